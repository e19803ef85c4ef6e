# The plug-in library's Debian packages, made by the same cpack -G DEB run as
# the agent's (docs/packaging.md, docs/plugin-library.md):
#   libhvplugin1        component plugin-runtime: the shared library in
#                       /usr/lib/<multiarch>, its symbols file, the ldconfig
#                       trigger
#   libhvplugin-dev     component plugin-dev: headers, the .so link,
#                       hvplugin.pc and the CMake package
#   libhvplugin1-dbgsym component plugin-dbgsym: the library's debug
#                       information, by build ID (builds with -g only)
# Included by cmake/Package.cmake before CPack, after its own settings: it
# turns on one package per component and gives the agent's package-wide
# settings to the agent's component alone.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
if(NOT CPACK_COMPONENTS_ALL)
  set(CPACK_COMPONENTS_ALL agent)
endif()
list(APPEND CPACK_COMPONENTS_ALL plugin-runtime plugin-dev)
if(NOT DEFINED CPACK_DEBIAN_AGENT_PACKAGE_NAME)
  set(CPACK_DEBIAN_AGENT_PACKAGE_NAME ${CPACK_PACKAGE_NAME})
endif()
foreach(setting PACKAGE_CONTROL_EXTRA PACKAGE_DEPENDS PACKAGE_SECTION)
  if(DEFINED CPACK_DEBIAN_${setting} AND NOT DEFINED CPACK_DEBIAN_AGENT_${setting})
    set(CPACK_DEBIAN_AGENT_${setting} "${CPACK_DEBIAN_${setting}}")
  endif()
  unset(CPACK_DEBIAN_${setting})
endforeach()
# Each package has a synopsis of its own: CPack would put the package-wide
# one before every description.
if(NOT DEFINED CPACK_DEBIAN_AGENT_DESCRIPTION)
  set(CPACK_DEBIAN_AGENT_DESCRIPTION
      "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
endif()
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# The full Debian version, for the packages that depend on one another.
if(CPACK_DEBIAN_PACKAGE_VERSION)
  set(hv_plugin_deb_version ${CPACK_DEBIAN_PACKAGE_VERSION})
else()
  set(hv_plugin_deb_version ${CPACK_PACKAGE_VERSION})
endif()
if(CPACK_DEBIAN_PACKAGE_RELEASE)
  string(APPEND hv_plugin_deb_version "-${CPACK_DEBIAN_PACKAGE_RELEASE}")
endif()

# What dpkg-shlibdeps finds that the library needs.
set(HV_PLUGIN_LIBRARY_DEPENDS
    "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libsystemd0 (>= 243)")

set(hv_plugin_description
    "The plug-in's side of the channel between the Halvo Outlook plug-in, its\n\
agent and the HalvoDesk meeting client, as a C++ library for plug-in hosts:\n\
programs that play the plug-in's part. A host sends the meeting client\n\
envelopes through the agent, posts requests to it and receives the answers,\n\
over the agent's Unix-domain socket or the D-Bus session bus.")

set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_NAME libhvplugin1)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_DESCRIPTION
    "plug-in host library for the Halvo Outlook plug-in agent\n${hv_plugin_description}\n\
.\n\
This package holds the shared library.")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/libhvplugin1.symbols
               ${CMAKE_BINARY_DIR}/debian/libhvplugin1/symbols COPYONLY)
# The control files: the symbols and shlibs files, and dpkg's ldconfig
# trigger, which refreshes the loader's cache. The dependencies are written
# out rather than left to dpkg-shlibdeps: CPack would then add maintainer
# scripts that call ldconfig themselves. The package test checks them against
# dpkg-shlibdeps.
foreach(file symbols shlibs triggers)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/libhvplugin1.${file}
                 ${CMAKE_BINARY_DIR}/debian/libhvplugin1/${file} COPYONLY)
  list(APPEND CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_CONTROL_EXTRA
       ${CMAKE_BINARY_DIR}/debian/libhvplugin1/${file})
endforeach()
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_DEPENDS
    "default-dbus-session-bus | dbus-session-bus, ${HV_PLUGIN_LIBRARY_DEPENDS}")

set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_NAME libhvplugin-dev)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_DEPENDS "libhvplugin1 (= ${hv_plugin_deb_version})")
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PLUGIN-DEV_DESCRIPTION
    "plug-in host library for the Halvo Outlook plug-in agent (development)\n\
${hv_plugin_description}\n\
.\n\
This package holds the C++ headers, the pkg-config file hvplugin.pc and the\n\
CMake package hvplugin.")

# The library's debug information, split off the library in the build tree
# (the packaged library is stripped), under /usr/lib/debug/.build-id.
string(TOUPPER "${CMAKE_BUILD_TYPE}" hv_plugin_build_type)
if(hv_plugin_build_type MATCHES "^(DEBUG|RELWITHDEBINFO)$")
  list(APPEND CPACK_COMPONENTS_ALL plugin-dbgsym)
  set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_NAME libhvplugin1-dbgsym)
  set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_MULTIARCH same)
  set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_DEPENDS "libhvplugin1 (= ${hv_plugin_deb_version})")
  set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PLUGIN-DBGSYM_DESCRIPTION "debug symbols for libhvplugin1")
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"\")
      execute_process(COMMAND readelf -n \"$<TARGET_FILE:hvplugin>\" OUTPUT_VARIABLE notes)
      string(REGEX MATCH \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\" found \"\${notes}\")
      set(debug \"\$ENV{DESTDIR}\${prefix}/usr/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
      get_filename_component(folder \"\${debug}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${folder}\")
      message(STATUS \"Installing: \${debug}\")
      execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections
                              \"$<TARGET_FILE:hvplugin>\" \"\${debug}\" COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD \"\${debug}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  " COMPONENT plugin-dbgsym)
endif()

# Each package's copyright and changelog, as Debian wants them.
foreach(package libhvplugin1 libhvplugin-dev libhvplugin1-dbgsym)
  if(package STREQUAL libhvplugin-dev)
    set(component plugin-dev)
  elseif(package STREQUAL libhvplugin1)
    set(component plugin-runtime)
  elseif(plugin-dbgsym IN_LIST CPACK_COMPONENTS_ALL)
    set(component plugin-dbgsym)
  else()
    continue()
  endif()
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"\")
      file(INSTALL \"${CMAKE_SOURCE_DIR}/cmake/debian/copyright\" \"${CMAKE_BINARY_DIR}/debian/changelog.gz\"
           DESTINATION \"/usr/share/doc/${package}\")
    endif()
  " COMPONENT ${component})
endforeach()
