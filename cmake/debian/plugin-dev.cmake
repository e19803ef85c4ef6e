# The plug-in library's development package (component "plugin-dev"):
# libhvplugin-dev, the headers, the .so link, hvplugin.pc and the CMake
# package, tied to its own libhvplugin1. Included by cmake/Package.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/plugin-description.cmake)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_NAME libhvplugin-dev)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_DEPENDS "libhvplugin1 (= ${HV_DEBIAN_VERSION})")
set(CPACK_DEBIAN_PLUGIN-DEV_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PLUGIN-DEV_DESCRIPTION
    "plug-in host library for the Halvo Outlook plug-in agent (development)\n\
${hv_plugin_description}\n\
.\n\
This package holds the C++ headers, the pkg-config file hvplugin.pc and the\n\
CMake package hvplugin.")

hv_debian_docs(plugin-dev usr/share/doc/libhvplugin-dev PACKAGE_ONLY)
hv_debian_first_upload(plugin-dev libhvplugin-dev)
