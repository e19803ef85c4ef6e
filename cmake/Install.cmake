# cmake --install lays the agent out under the prefix:
#   Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app
#   bin/hvpeer, bin/hvhelper, bin/hvcodesign
#   share/hOutlookPluginAgent/AppleIncRootCertificate.pem (the default trust
#   anchor of the tools; the bundle carries its own copy in its resources)
#   <unit dir>/halvo-outlook-plugin-agent.service and its settings drop-in
set(HV_INSTALL_BUNDLE "Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app")
set(HV_SYSTEMD_USER_UNIT_DIR "share/systemd/user" CACHE STRING
    "Where the systemd user unit is installed, relative to the prefix")

install(TARGETS hOutlookPluginAgent DESTINATION "${HV_INSTALL_BUNDLE}/Contents/MacOS")
install(FILES ${HV_AGENT_BUNDLE}/Contents/Info.plist DESTINATION "${HV_INSTALL_BUNDLE}/Contents")
install(FILES ${CMAKE_SOURCE_DIR}/resources/AppleIncRootCertificate.pem
        DESTINATION "${HV_INSTALL_BUNDLE}/Contents/Resources")
install(FILES ${CMAKE_SOURCE_DIR}/resources/AppleIncRootCertificate.pem
        DESTINATION share/hOutlookPluginAgent)
foreach(tool hvpeer hvhelper hvcodesign)
  if(TARGET ${tool})
    install(TARGETS ${tool} DESTINATION bin)
  endif()
endforeach()

# The unit names the agent, and its settings drop-in the code-signing tool,
# by their installed paths, so both are made at install time, when the prefix
# (cmake --install --prefix) is known.
install(CODE "
  set(unit_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${HV_SYSTEMD_USER_UNIT_DIR}\")
  set(HV_INSTALLED_AGENT
      \"\${CMAKE_INSTALL_PREFIX}/${HV_INSTALL_BUNDLE}/Contents/MacOS/hOutlookPluginAgent\")
  set(HV_INSTALLED_CODESIGN \"\${CMAKE_INSTALL_PREFIX}/bin/hvcodesign\")
  set(HV_DOC_DIR \"\${CMAKE_INSTALL_PREFIX}/share/doc/hOutlookPluginAgent\")
  message(STATUS \"Installing: \${unit_dir}/halvo-outlook-plugin-agent.service\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/hOutlookPluginAgent.service.in\"
                 \"\${unit_dir}/halvo-outlook-plugin-agent.service\" @ONLY)
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/settings.conf.in\"
                 \"\${unit_dir}/halvo-outlook-plugin-agent.service.d/settings.conf\" @ONLY)
")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/hOutlookPluginAgent)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION share/doc/hOutlookPluginAgent/docs)
