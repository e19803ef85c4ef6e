# The library for plug-in writers, libhvplugin.so: the plug-in's side of the
# channel (src/ipc), the host platform of src/pluginlib, and exactly the
# pieces of the value model, util and Linux backend that they use. It is
# built from those sources rather than from the static libraries, so that it
# holds nothing else and a host needs nothing else from this project. Only
# the API of its installed headers is exported (cmake/hvplugin.map).
#
# cmake --install lays it out under the prefix:
#   <libdir>/libhvplugin.so.1.0.0, libhvplugin.so.1      component plugin-runtime
#   <libdir>/libhvplugin.so, <libdir>/pkgconfig/hvplugin.pc,
#   <libdir>/cmake/hvplugin/, include/hvplugin/          component plugin-dev
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(hv_plugin_sources
    pluginlib/PluginHost.cpp
    ipc/hvIPCChannel.cpp ipc/hSocketClientImpl.cpp ipc/ClientSocket.cpp
    ipc/UnixSocketAddress.cpp ipc/UnixStream.cpp ipc/JsonMessageSplitter.cpp
    util/ActionCode.cpp util/hStringUtils.cpp util/JSONValueBuilder.cpp util/hvSafeHelper.cpp
    platform/Value.cpp platform/UnicodeText.cpp platform/Platform.cpp platform/SystemPaths.cpp
    platform/LocalNotificationCenter.cpp platform/ThreadChecker.cpp platform/Threads.cpp
    platform/linux/PluginHostPlatform.cpp platform/linux/LinuxCoreServices.cpp
    platform/linux/LinuxRunLoop.cpp
    platform/linux/LinuxTimer.cpp platform/linux/DBusNotificationCenter.cpp
    platform/linux/DBusConnection.cpp platform/linux/DBusValue.cpp
    platform/linux/DBusBodyLimits.cpp platform/linux/LinuxSystemInfo.cpp)
list(TRANSFORM hv_plugin_sources PREPEND ${CMAKE_SOURCE_DIR}/src/)

# The installed headers, by their paths under src/ (and so under
# include/hvplugin/): the public API and what it includes.
set(hv_plugin_headers
    pluginlib/PluginHost.h ipc/hvIPCChannel.h ipc/hSocketClientImpl.h ipc/ChannelNames.h
    platform/Notification.h platform/RunLoop.h platform/Value.h)

set(hv_plugin_map ${CMAKE_SOURCE_DIR}/cmake/hvplugin.map)
add_library(hvplugin SHARED ${hv_plugin_sources})
target_include_directories(hvplugin PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/src>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/hvplugin>)
target_compile_features(hvplugin PUBLIC cxx_std_20)
target_link_libraries(hvplugin PRIVATE PkgConfig::SYSTEMD Threads::Threads
                                       nlohmann_json::nlohmann_json)
# --as-needed keeps NEEDED to the libraries used; -z defs makes a source
# missing from the list above fail the link (sanitizer runtimes are not
# linked into shared libraries, so it is left out there).
target_link_options(hvplugin PRIVATE -Wl,--version-script=${hv_plugin_map} -Wl,--as-needed
                    $<$<STREQUAL:${HV_SANITIZE},>:-Wl,-z,defs>)
set_target_properties(hvplugin PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  LINK_DEPENDS ${hv_plugin_map})

install(TARGETS hvplugin EXPORT hvpluginTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                COMPONENT plugin-runtime
                NAMELINK_COMPONENT plugin-dev)
foreach(header ${hv_plugin_headers})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${CMAKE_SOURCE_DIR}/src/${header}
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/hvplugin/${folder} COMPONENT plugin-dev)
endforeach()

# The pkg-config file finds the prefix from its own place, so that it is
# right under whatever prefix the install is given.
set(hv_plugin_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/hvplugin)
file(RELATIVE_PATH HV_PLUGIN_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" HV_PLUGIN_PC_TO_PREFIX "${HV_PLUGIN_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/hvplugin.pc.in ${CMAKE_BINARY_DIR}/hvplugin.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/hvplugin.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT plugin-dev)

install(EXPORT hvpluginTargets NAMESPACE hvplugin:: DESTINATION ${hv_plugin_package_dir}
        COMPONENT plugin-dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/hvpluginConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/hvpluginConfig.cmake
                              INSTALL_DESTINATION ${hv_plugin_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/hvpluginConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/hvpluginConfig.cmake
              ${CMAKE_BINARY_DIR}/hvpluginConfigVersion.cmake
        DESTINATION ${hv_plugin_package_dir} COMPONENT plugin-dev)
