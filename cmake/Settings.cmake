# Build-time settings of the publisher and the service. Each may be given on
# the cmake command line (-DHV_TEAM_IDENTIFIER=...).
set(HV_TEAM_IDENTIFIER "H4LV0M33T1" CACHE STRING
    "The publisher's ten-character code-signing team identifier")
set(HV_ORGANISATION_NAME "Halvo Communications, Inc." CACHE STRING
    "The publisher's organisation name, as in its installer certificate")
set(HV_SERVICE_HOST "meet.halvo.example" CACHE STRING
    "The meeting service host named in the client start URL")
set(HV_AGENT_VERSION "1.0.0" CACHE STRING "The agent bundle's version")

configure_file(${CMAKE_SOURCE_DIR}/cmake/BuildSettings.h.in
               ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
