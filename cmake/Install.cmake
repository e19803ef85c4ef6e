# cmake --install lays the agent out under the prefix.
set(HV_INSTALL_BUNDLE "Library/Application Support/HalvoOutlookPlugin/hOutlookPluginAgent.app")
install(TARGETS hOutlookPluginAgent DESTINATION "${HV_INSTALL_BUNDLE}/Contents/MacOS")
install(FILES ${HV_AGENT_BUNDLE}/Contents/Info.plist DESTINATION "${HV_INSTALL_BUNDLE}/Contents")
