# The plug-in library's debug information (component "plugin-dbgsym"):
# libhvplugin1-dbgsym, split off the library in the build tree (the packaged
# library is stripped) under /usr/lib/debug/.build-id. Only in builds with
# debug information. Included by cmake/Package.cmake.
set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_NAME libhvplugin1-dbgsym)
set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_SECTION debug)
set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_DEPENDS "libhvplugin1 (= ${HV_DEBIAN_VERSION})")
set(CPACK_DEBIAN_PLUGIN-DBGSYM_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PLUGIN-DBGSYM_DESCRIPTION "debug symbols for libhvplugin1")
install(CODE "
  string(REGEX REPLACE \"/+$\" \"\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(prefix STREQUAL \"\")
    execute_process(COMMAND readelf -n \"$<TARGET_FILE:hvplugin>\" OUTPUT_VARIABLE notes)
    string(REGEX MATCH \"Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)\" found \"\${notes}\")
    set(debug \"\$ENV{DESTDIR}/usr/lib/debug/.build-id/\${CMAKE_MATCH_1}/\${CMAKE_MATCH_2}.debug\")
    get_filename_component(folder \"\${debug}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    message(STATUS \"Installing: \${debug}\")
    execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections
                            \"$<TARGET_FILE:hvplugin>\" \"\${debug}\" COMMAND_ERROR_IS_FATAL ANY)
    file(CHMOD \"\${debug}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
" COMPONENT plugin-dbgsym)

hv_debian_docs(plugin-dbgsym usr/share/doc/libhvplugin1-dbgsym PACKAGE_ONLY)
hv_debian_first_upload(plugin-dbgsym libhvplugin1-dbgsym)
