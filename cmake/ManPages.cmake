# Manual pages, made at build time with go-md2man from the documents: each
# docs/man/<command>.<section>.md gives the title, NAME and SYNOPSIS, and the
# body is the command's document in docs/ (see cmake/make-man-page.sh);
# links name manual pages, or the Debian package's documents (HV_FHS_DOC_DIR).
# Installed gzipped in <man dir>/man<section>, with the agent component.
find_program(HV_GO_MD2MAN go-md2man)
if(NOT HV_GO_MD2MAN)
  message(WARNING "go-md2man not found (scripts/install-deps installs it): no manual pages")
  return()
endif()

set(hv_man_bodies hvhelper.1=hvhelper.md hvpeer.1=hvpeer.md hvcodesign.1=codesign.md
                  hOutlookPluginAgent.1=settings.md)
set(hv_man_pages)
foreach(entry ${hv_man_bodies})
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 page)
  list(GET entry 1 body)
  set(header ${CMAKE_SOURCE_DIR}/docs/man/${page}.md)
  set(output ${CMAKE_BINARY_DIR}/man/${page}.gz)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/make-man-page.sh ${HV_GO_MD2MAN} ${PROJECT_VERSION} ${HV_FHS_DOC_DIR}
            ${header}
            ${CMAKE_SOURCE_DIR}/docs/${body} ${output}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/make-man-page.sh ${header} ${CMAKE_SOURCE_DIR}/docs/${body}
    COMMENT "Generating manual page ${page}")
  list(APPEND hv_man_pages ${output})
  string(REGEX MATCH "[0-9]+$" section "${page}")
  install(FILES ${output} DESTINATION "\${HV_INSTALL_MAN}/man${section}" COMPONENT agent)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${hv_man_pages})
