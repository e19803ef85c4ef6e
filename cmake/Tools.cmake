# Command-line tools: each folder under src/tools/ is one program.
# Libraries a tool needs beyond the common ones:
set(hv_tool_extras_hvcodesign codesign)
file(GLOB hv_tool_dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tools/*)
foreach(dir ${hv_tool_dirs})
  if(IS_DIRECTORY ${dir})
    get_filename_component(tool ${dir} NAME)
    file(GLOB tool_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
    if(tool_sources)
      add_executable(${tool} ${tool_sources})
      target_link_libraries(${tool} PRIVATE apphelper ipc hvplatform_linux ${hv_tool_extras_${tool}})
    endif()
  endif()
endforeach()

# Most hvhelper commands need no bus: it loads libsystemd (and the six
# libraries that come with it) only when a command uses the bus.
set_target_properties(hvhelper PROPERTIES HV_SYSTEMD_ON_DEMAND ON)
