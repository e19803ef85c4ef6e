# The agent's package (component "agent"): the agent, its tools, unit,
# settings, trust anchor, documents and manual pages; nothing of the plug-in
# library or the tests. Included by cmake/Package.cmake.
set(CPACK_DEBIAN_AGENT_PACKAGE_NAME ${HV_PACKAGE_NAME})
set(CPACK_DEBIAN_AGENT_PACKAGE_SECTION net)
set(CPACK_DEBIAN_AGENT_DESCRIPTION
    "per-user agent between Outlook, its Halvo plug-in and the meeting client\n\
A per-user background agent that sends Outlook the events that make it load\n\
the Halvo plug-in, carries messages between the sandboxed plug-in and the\n\
HalvoDesk meeting client (on the D-Bus session bus, or over a Unix-domain\n\
socket), and runs the signed plug-in launcher's update checks. It starts in\n\
every user's session as a systemd user unit. The tools hvhelper, hvpeer and\n\
hvcodesign diagnose the installation, stand in for the peers, and check code\n\
signatures.")
# The libraries come from dpkg-shlibdeps (the agent loads libcrypto only on
# first use, but hvhelper and hvcodesign link it, so libssl3 is found all the
# same); the unit needs the user's session bus (dbus.socket of the user
# manager).
set(CPACK_DEBIAN_AGENT_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_AGENT_PACKAGE_DEPENDS "dbus-user-session")

# Maintainer scripts and conffiles.
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/conffiles.in ${hv_deb}/agent/conffiles @ONLY)
foreach(script postinst postrm)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/${script}.in ${hv_deb}/agent/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_AGENT_PACKAGE_CONTROL_EXTRA
    ${hv_deb}/agent/conffiles ${hv_deb}/agent/postinst ${hv_deb}/agent/postrm)

hv_debian_docs(agent "\${HV_INSTALL_DOC}")
