# cpack -G DEB (in the build folder) makes the Debian package of the install
# component "agent", installed into "/" so that it takes the FHS layout of
# cmake/Install.cmake. How it is built and checked: docs/packaging.md.
set(HV_PACKAGE_MAINTAINER "Halvo Communications packaging <packaging@halvo.example>" CACHE STRING
    "The Debian package's maintainer")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${HV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${HV_ORGANISATION_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "per-user agent between Outlook, its Halvo plug-in and the meeting client")
set(CPACK_PACKAGE_DESCRIPTION
    "A per-user background agent that sends Outlook the events that make it load\n\
the Halvo plug-in, carries messages between the sandboxed plug-in and the\n\
HalvoDesk meeting client (on the D-Bus session bus, or over a Unix-domain\n\
socket), and runs the signed plug-in launcher's update checks. It starts in\n\
every user's session as a systemd user unit. The tools hvhelper, hvpeer and\n\
hvcodesign diagnose the installation, stand in for the peers, and check code\n\
signatures.")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};agent;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${HV_SERVICE_HOST}/")
# The libraries come from dpkg-shlibdeps; the unit needs the user's session
# bus (dbus.socket of the user manager).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus-user-session")
# Folders are 0755 whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Maintainer scripts, conffiles, and the copyright and changelog Debian wants
# in the documents' folder (made at build time, in the agent component).
set(hv_deb ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/conffiles.in ${hv_deb}/conffiles @ONLY)
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/${script}.in ${hv_deb}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${hv_deb}/conffiles ${hv_deb}/postinst ${hv_deb}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${hv_deb}/changelog @ONLY)
add_custom_command(OUTPUT ${hv_deb}/changelog.gz
                   COMMAND gzip -9n -c ${hv_deb}/changelog > ${hv_deb}/changelog.gz
                   DEPENDS ${hv_deb}/changelog COMMENT "Compressing the Debian changelog")
add_custom_target(debian-changelog ALL DEPENDS ${hv_deb}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${hv_deb}/changelog.gz
        DESTINATION "\${HV_INSTALL_DOC}" COMPONENT agent)

include(cmake/PluginPackage.cmake)
include(CPack)
