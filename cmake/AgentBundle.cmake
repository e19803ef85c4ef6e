# The agent is built as the bundle hOutlookPluginAgent.app:
#   Contents/Info.plist
#   Contents/MacOS/hOutlookPluginAgent
set(HV_AGENT_BUNDLE ${CMAKE_BINARY_DIR}/hOutlookPluginAgent.app)
add_executable(hOutlookPluginAgent ${CMAKE_SOURCE_DIR}/src/agent/main.cpp)
target_link_libraries(hOutlookPluginAgent PRIVATE agentcore hvplatform_linux)
# The agent checks installer packages and certificates seldom, if ever: it
# loads libcrypto when it first does, not at every start for weeks.
set_target_properties(hOutlookPluginAgent PROPERTIES HV_CRYPTO_ON_DEMAND ON)
set_target_properties(hOutlookPluginAgent PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${HV_AGENT_BUNDLE}/Contents/MacOS)
configure_file(${CMAKE_SOURCE_DIR}/cmake/Info.plist.in ${HV_AGENT_BUNDLE}/Contents/Info.plist @ONLY)
# The trust anchor that signature checks use by default: the public "Apple
# Root CA" certificate, in the bundle's resources.
configure_file(${CMAKE_SOURCE_DIR}/resources/AppleIncRootCertificate.pem
               ${HV_AGENT_BUNDLE}/Contents/Resources/AppleIncRootCertificate.pem COPYONLY)
# The version the agent reports on the session bus.
target_compile_definitions(hOutlookPluginAgent PRIVATE HV_AGENT_VERSION="${PROJECT_VERSION}")
