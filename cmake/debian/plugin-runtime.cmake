# The plug-in library's runtime package (component "plugin-runtime"):
# libhvplugin1, the shared library in /usr/lib/<multiarch>, its symbols and
# shlibs files and the ldconfig trigger. Included by cmake/Package.cmake.
include(${CMAKE_CURRENT_LIST_DIR}/plugin-description.cmake)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_NAME libhvplugin1)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_DESCRIPTION
    "plug-in host library for the Halvo Outlook plug-in agent\n${hv_plugin_description}\n\
.\n\
This package holds the shared library.")

# The control files: the symbols and shlibs files, and dpkg's ldconfig
# trigger, which refreshes the loader's cache. The dependencies are written
# out rather than left to dpkg-shlibdeps: CPack would then add maintainer
# scripts that call ldconfig themselves. The package test checks them against
# dpkg-shlibdeps.
foreach(file symbols shlibs triggers)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/libhvplugin1.${file} ${hv_deb}/libhvplugin1/${file}
                 COPYONLY)
  list(APPEND CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_CONTROL_EXTRA ${hv_deb}/libhvplugin1/${file})
endforeach()
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PLUGIN-RUNTIME_PACKAGE_DEPENDS
    "default-dbus-session-bus | dbus-session-bus, libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libsystemd0 (>= 243)")

hv_debian_docs(plugin-runtime usr/share/doc/libhvplugin1 PACKAGE_ONLY)
hv_debian_first_upload(plugin-runtime libhvplugin1)
