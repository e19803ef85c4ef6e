# The library for plug-in writers, libhvplugin.so: the host API of
# include/hvplugin/ (src/pluginlib) over the plug-in's side of the channel
# (src/ipc), and exactly the pieces of the value model, util and Linux backend
# that they use. It is built from those sources rather than from the static
# libraries, so that it holds nothing else and a host needs nothing else from
# this project. Only the API of its installed headers is exported
# (cmake/hvplugin.map); cmake/debian/libhvplugin1.symbols lists it.
#
# The SONAME follows the library's ABI (HV_PLUGIN_ABI_VERSION), never the
# product's version: docs/plugin-library.md says what changes it.
#
# cmake --install lays it out under the prefix, in the multiarch library
# folder where the compiler has one (lib/x86_64-linux-gnu), else lib:
#   <libdir>/libhvplugin.so.1.0.0, libhvplugin.so.1     component plugin-runtime
#   <libdir>/libhvplugin.so, <libdir>/pkgconfig/hvplugin.pc,
#   <libdir>/cmake/hvplugin/, include/hvplugin/         component plugin-dev
# Installed into "/" (the Debian packages, cmake/debian/plugin-*.cmake) the
# same folders lie under /usr.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(HV_PLUGIN_ABI_VERSION 1.0.0)
string(REGEX MATCH "^[0-9]+" HV_PLUGIN_SOVERSION ${HV_PLUGIN_ABI_VERSION})

set(hv_plugin_sources
    pluginlib/Host.cpp pluginlib/Options.cpp pluginlib/Message.cpp pluginlib/Subscription.cpp
    pluginlib/Status.cpp
    ipc/hvIPCChannel.cpp ipc/hSocketClientImpl.cpp ipc/ClientSocket.cpp
    ipc/UnixSocketAddress.cpp ipc/UnixStream.cpp ipc/JsonMessageSplitter.cpp
    util/ActionCode.cpp util/hStringUtils.cpp util/JSONValueBuilder.cpp util/hvSafeHelper.cpp
    base/Value.cpp base/UnicodeText.cpp platform/Platform.cpp platform/SystemPaths.cpp
    platform/LocalNotificationCenter.cpp base/ThreadChecker.cpp base/Threads.cpp base/ScopedFd.cpp
    platform/linux/PluginHostPlatform.cpp platform/linux/LinuxCoreServices.cpp
    platform/linux/LinuxRunLoop.cpp platform/linux/AgentTransportQuery.cpp
    platform/linux/LinuxTimer.cpp platform/linux/DBusNotificationCenter.cpp
    platform/linux/DBusConnection.cpp platform/linux/DBusValue.cpp
    platform/linux/DBusBodyLimits.cpp platform/linux/LinuxSystemInfo.cpp)
list(TRANSFORM hv_plugin_sources PREPEND ${CMAKE_SOURCE_DIR}/src/)

# The installed headers: the public API, under include/hvplugin/ in the
# source tree as under the prefix.
set(hv_plugin_headers Host.h Message.h Options.h Status.h Subscription.h)
list(TRANSFORM hv_plugin_headers PREPEND ${CMAKE_SOURCE_DIR}/include/hvplugin/)

set(hv_plugin_map ${CMAKE_SOURCE_DIR}/cmake/hvplugin.map)
add_library(hvplugin SHARED ${hv_plugin_sources})
target_include_directories(hvplugin PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>
                                    PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(hvplugin PRIVATE PkgConfig::SYSTEMD Threads::Threads
                                       nlohmann_json::nlohmann_json)
# Only what the version script names is exported; --as-needed
# keeps NEEDED to the libraries used; -z defs makes a source missing from the
# list above fail the link (sanitizer runtimes are not linked into shared
# libraries, so it is left out there); relro and now make the relocations
# read-only before the first call.
target_compile_options(hvplugin PRIVATE -fvisibility-inlines-hidden)
target_link_options(hvplugin PRIVATE -Wl,--version-script=${hv_plugin_map} -Wl,--as-needed
                    -Wl,-z,relro -Wl,-z,now $<$<STREQUAL:${HV_SANITIZE},>:-Wl,-z,defs>)
set_target_properties(hvplugin PROPERTIES
  VERSION ${HV_PLUGIN_ABI_VERSION}
  SOVERSION ${HV_PLUGIN_SOVERSION}
  LINK_DEPENDS ${hv_plugin_map})

# The folders, relative to the prefix, chosen when installing: under /usr
# when installing into "/".
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(HV_PLUGIN_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE})
else()
  set(HV_PLUGIN_LIBDIR ${CMAKE_INSTALL_LIBDIR})
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/PluginInstallLayout.cmake.in
               ${CMAKE_BINARY_DIR}/PluginInstallLayout.cmake @ONLY)
foreach(component plugin-runtime plugin-dev)
  install(CODE "include(\"${CMAKE_BINARY_DIR}/PluginInstallLayout.cmake\")" COMPONENT ${component})
endforeach()

install(TARGETS hvplugin
        LIBRARY DESTINATION "\${HV_INSTALL_PLUGIN_LIBDIR}"
                COMPONENT plugin-runtime
                NAMELINK_COMPONENT plugin-dev)
install(FILES ${hv_plugin_headers} DESTINATION "\${HV_INSTALL_PLUGIN_INCLUDEDIR}/hvplugin"
        COMPONENT plugin-dev)

# The pkg-config file and the CMake package find the prefix from their own
# place, so they are right under whatever prefix the install is given; they
# are made when installing, when the folders are known.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/hvpluginConfigVersion.cmake
                                 VERSION ${HV_PLUGIN_ABI_VERSION} COMPATIBILITY SameMajorVersion)
install(CODE "
  # 0644 whatever the mode of the templates in the checkout.
  set(mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(HV_PLUGIN_VERSION ${HV_PLUGIN_ABI_VERSION})
  set(HV_PLUGIN_SOVERSION ${HV_PLUGIN_SOVERSION})
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(RELATIVE_PATH HV_PLUGIN_PC_TO_PREFIX \"/\${HV_INSTALL_PLUGIN_LIBDIR}/pkgconfig\" /)
  string(REGEX REPLACE \"/$\" \"\" HV_PLUGIN_PC_TO_PREFIX \"\${HV_PLUGIN_PC_TO_PREFIX}\")
  file(RELATIVE_PATH HV_PLUGIN_CONFIG_TO_PREFIX \"/\${HV_INSTALL_PLUGIN_LIBDIR}/cmake/hvplugin\" /)
  set(pc \"\${root}/\${HV_INSTALL_PLUGIN_LIBDIR}/pkgconfig/hvplugin.pc\")
  set(config \"\${root}/\${HV_INSTALL_PLUGIN_LIBDIR}/cmake/hvplugin/hvpluginConfig.cmake\")
  message(STATUS \"Installing: \${pc}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/hvplugin.pc.in\" \"\${pc}\" @ONLY FILE_PERMISSIONS \${mode})
  message(STATUS \"Installing: \${config}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/hvpluginConfig.cmake.in\" \"\${config}\" @ONLY FILE_PERMISSIONS \${mode})
" COMPONENT plugin-dev)
install(FILES ${CMAKE_BINARY_DIR}/hvpluginConfigVersion.cmake
        DESTINATION "\${HV_INSTALL_PLUGIN_LIBDIR}/cmake/hvplugin" COMPONENT plugin-dev)
