# The plug-in library's packages' common description (included by
# plugin-runtime.cmake and plugin-dev.cmake).
set(hv_plugin_description
    "The plug-in's side of the channel between the Halvo Outlook plug-in, its\n\
agent and the HalvoDesk meeting client, as a C++ library for plug-in hosts:\n\
programs that play the plug-in's part. A host sends the meeting client\n\
envelopes through the agent, posts requests to it and receives the answers,\n\
over the agent's Unix-domain socket or the D-Bus session bus.")
