# cmake --install lays the agent out in one of two ways, chosen when
# installing (CPack installs into a staging folder at install time too):
#
# Under a prefix (any but "/", such as ~/.local):
#   Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app
#   bin/hvpeer, bin/hvhelper, bin/hvcodesign
#   share/hOutlookPluginAgent/AppleIncRootCertificate.pem (the default trust
#   anchor of the tools; the bundle carries its own copy in its resources)
#   and share/hOutlookPluginAgent/defaults.conf (the tools' default system
#   root and code-signing tool, those of the unit's settings)
#   <unit dir>/halvo-outlook-plugin-agent.service, and its settings in
#   etc/hOutlookPluginAgent/settings.env; share/man/man1 the manual pages;
#   share/doc/hOutlookPluginAgent
#
# Into "/" (the Debian package, docs/packaging.md), by the FHS: the agent's
# system root in HV_FHS_AGENT_ROOT (its /Library and /Applications), the tools
# in HV_FHS_BIN_DIR with the trust anchor and their defaults in
# ../share/hOutlookPluginAgent beside them, the unit in HV_FHS_UNIT_DIR, enabled by a preset in
# HV_FHS_PRESET_DIR, its settings drop-in in HV_FHS_SETTINGS_DIR, the manual
# pages in HV_FHS_MAN_DIR and the documents in HV_FHS_DOC_DIR.
#
# Every rule here belongs to the install component "agent".
set(HV_SYSTEMD_USER_UNIT_DIR "share/systemd/user" CACHE STRING
    "Where the systemd user unit is installed, relative to the prefix")
set(HV_PACKAGE_NAME "halvo-outlook-plugin-agent" CACHE STRING "The Debian package's name")
set(HV_FHS_AGENT_ROOT "/opt/halvo" CACHE PATH
    "Installing into /: the agent's system root (HV_SYSTEM_ROOT), holding its /Library")
set(HV_FHS_BIN_DIR "/usr/bin" CACHE PATH "Installing into /: the tools' folder")
set(HV_FHS_UNIT_DIR "/usr/lib/systemd/user" CACHE PATH "Installing into /: the systemd user unit's folder")
set(HV_FHS_PRESET_DIR "/usr/lib/systemd/user-preset" CACHE PATH
    "Installing into /: the folder of the preset that enables the unit for every user")
set(HV_FHS_SETTINGS_DIR "/etc/systemd/user" CACHE PATH
    "Installing into /: the folder of the unit's settings drop-in (<unit>.service.d/settings.conf)")
set(HV_FHS_DOC_DIR "/usr/share/doc/${HV_PACKAGE_NAME}" CACHE PATH "Installing into /: the documents' folder")
set(HV_FHS_MAN_DIR "/usr/share/man" CACHE PATH "Installing into /: the manual pages' root")

set(HV_UNIT_NAME "halvo-outlook-plugin-agent.service")
set(HV_BUNDLE_PATH "Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app")

# Sets the HV_INSTALL_* folders (relative to the prefix) that the rules below
# name as "\${HV_INSTALL_...}", resolved when installing.
configure_file(${CMAKE_SOURCE_DIR}/cmake/InstallLayout.cmake.in
               ${CMAKE_BINARY_DIR}/InstallLayout.cmake @ONLY)
install(CODE "include(\"${CMAKE_BINARY_DIR}/InstallLayout.cmake\")" COMPONENT agent)

install(TARGETS hOutlookPluginAgent DESTINATION "\${HV_INSTALL_BUNDLE}/Contents/MacOS" COMPONENT agent)
install(FILES ${HV_AGENT_BUNDLE}/Contents/Info.plist DESTINATION "\${HV_INSTALL_BUNDLE}/Contents"
        COMPONENT agent)
install(FILES ${CMAKE_SOURCE_DIR}/resources/AppleIncRootCertificate.pem
        DESTINATION "\${HV_INSTALL_BUNDLE}/Contents/Resources" COMPONENT agent)
install(FILES ${CMAKE_SOURCE_DIR}/resources/AppleIncRootCertificate.pem
        DESTINATION "\${HV_INSTALL_DATA}" COMPONENT agent)
foreach(tool hvpeer hvhelper hvcodesign)
  if(TARGET ${tool})
    install(TARGETS ${tool} DESTINATION "\${HV_INSTALL_BIN}" COMPONENT agent)
  endif()
endforeach()

# The unit names the agent, and its settings the system root and the
# code-signing tool, by their installed paths, so both are made when
# installing, when the prefix (cmake --install --prefix) is known. Into "/"
# the settings are the drop-in <unit>.d/settings.conf in HV_FHS_SETTINGS_DIR;
# under a prefix they are <prefix>/etc/hOutlookPluginAgent/settings.env, which
# the unit reads (EnvironmentFile=), so that they win over the Debian
# package's drop-in, which applies to every user unit of the same name.
install(CODE "
  # 0644 whatever the mode of the templates in the checkout.
  set(hv_file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(HV_INSTALLED_AGENT \"\${HV_INSTALLED_BUNDLE}/Contents/MacOS/hOutlookPluginAgent\")
  set(HV_DOC_DIR \"\${HV_INSTALLED_DOC}\")
  set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${HV_INSTALL_UNIT}/${HV_UNIT_NAME}\")
  set(settings \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${HV_INSTALL_SETTINGS}\")
  message(STATUS \"Installing: \${unit}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/hOutlookPluginAgent.service.in\" \"\${unit}\" @ONLY FILE_PERMISSIONS \${hv_file_mode})
  message(STATUS \"Installing: \${settings}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/\${HV_SETTINGS_TEMPLATE}\" \"\${settings}\" @ONLY FILE_PERMISSIONS \${hv_file_mode})
  # The tools' defaults, beside the trust anchor (InstallDefaults.h).
  set(defaults \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${HV_INSTALL_DATA}/defaults.conf\")
  message(STATUS \"Installing: \${defaults}\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/defaults.conf.in\" \"\${defaults}\" @ONLY FILE_PERMISSIONS \${hv_file_mode})
  # Into \"/\" only: the preset that enables the unit for every user, and
  # lintian's overrides (docs/packaging.md).
  if(HV_INSTALL_PRESET)
    file(INSTALL \"${CMAKE_SOURCE_DIR}/cmake/90-halvo-outlook-plugin-agent.preset\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${HV_INSTALL_PRESET}\")
    file(INSTALL \"${CMAKE_SOURCE_DIR}/cmake/debian/lintian-overrides\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/usr/share/lintian/overrides\"
         RENAME ${HV_PACKAGE_NAME})
  endif()
" COMPONENT agent)

# The documents an administrator reads, gzipped as Debian's policy asks
# (README.md.gz, docs/<name>.md.gz); the developers' documents stay in the
# source.
set(hv_admin_docs README.md docs/settings.md docs/packaging.md docs/hvhelper.md)
set(hv_admin_docs_gz)
foreach(doc ${hv_admin_docs})
  set(output ${CMAKE_BINARY_DIR}/doc/${doc}.gz)
  get_filename_component(folder ${doc} DIRECTORY)
  add_custom_command(OUTPUT ${output}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc/${folder}
                     COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/${doc} > ${output}
                     DEPENDS ${CMAKE_SOURCE_DIR}/${doc} COMMENT "Compressing ${doc}")
  install(FILES ${output} DESTINATION "\${HV_INSTALL_DOC}/${folder}" COMPONENT agent)
  list(APPEND hv_admin_docs_gz ${output})
endforeach()
add_custom_target(admin-docs ALL DEPENDS ${hv_admin_docs_gz})
include(cmake/ManPages.cmake)
include(cmake/Package.cmake)
