# HV_PACKAGE_BUILD: the build that makes the Debian packages
# (docs/packaging.md). It builds only what the packages hold (no tests, no
# benchmarks, no fuzz targets), with Debian's hardening flags from
# dpkg-buildflags (stack protector, _FORTIFY_SOURCE, -z relro -z now, PIE),
# and reproducibly: the source and build folders are mapped out of every
# object, so two build folders of one commit give identical packages. The
# flags apply to every target, executables and shared libraries alike.
# Included before any target is defined.
option(HV_PACKAGE_BUILD "Build the Debian packages only: hardened, reproducible, no tests or benchmarks"
       OFF)
if(NOT HV_PACKAGE_BUILD)
  return()
endif()
if(NOT HV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "HV_PACKAGE_BUILD and HV_SANITIZE do not go together")
endif()

set(BUILD_TESTING OFF)
set(HV_BUILD_BENCH OFF)
set(HV_BUILD_FUZZ OFF)

# Debian's flags, less the optimisation and debug flags that the build type
# gives and the prefix maps that name the folder dpkg-buildflags ran in.
find_program(HV_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(hv_package_flags)
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            ${HV_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?|f(file|debug)-prefix-map=.*)$")
  set(hv_${kind} ${flags})
endforeach()
add_compile_options(${hv_CPPFLAGS} ${hv_CXXFLAGS})
add_link_options(${hv_LDFLAGS})
# The packaged programs are stripped and have no debug package, so only the
# plug-in library, whose debug information libhvplugin1-dbgsym carries, is
# compiled with -g: the rest compiles a fifth faster.
string(TOUPPER "${CMAKE_BUILD_TYPE}" hv_build_type)
foreach(lang C CXX)
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_${lang}_FLAGS_${hv_build_type}
                       "${CMAKE_${lang}_FLAGS_${hv_build_type}}")
endforeach()
if(hv_build_type MATCHES "^(DEBUG|RELWITHDEBINFO)$")
  add_compile_options($<$<STREQUAL:$<TARGET_PROPERTY:NAME>,hvplugin>:-g>)
endif()
# Executables are linked as PIE (CMAKE_POSITION_INDEPENDENT_CODE is on).
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)

# No absolute folder in the objects: the last map that matches wins, so the
# build folder's comes after the source folder's (it may lie inside it).
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
