# cpack -G DEB (in the build folder) makes one Debian package per install
# component, each installed into "/" (so that the agent takes the FHS layout
# of cmake/Install.cmake). The build for it is HV_PACKAGE_BUILD
# (cmake/PackageBuild.cmake). How it is built and checked: docs/packaging.md.
#
# Settings common to every package are here; each package's own (name,
# description, dependencies, maintainer scripts, documents) are in
# cmake/debian/<component>.cmake, one file per entry of hv_package_components.
set(HV_PACKAGE_MAINTAINER "Halvo Communications packaging <packaging@halvo.example>" CACHE STRING
    "The Debian packages' maintainer")
# agent: halvo-outlook-plugin-agent; plugin-runtime: libhvplugin1;
# plugin-dev: libhvplugin-dev; plugin-dbgsym: libhvplugin1-dbgsym, the
# library's debug information, in builds with it only.
set(hv_package_components agent plugin-runtime plugin-dev)
if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$")
  list(APPEND hv_package_components plugin-dbgsym)
endif()

# The version comes from the Debian changelog, as dpkg takes it: its first
# entry gives <upstream version>-<Debian revision>, and the upstream version
# must be the project's. Its date is SOURCE_DATE_EPOCH, the time stamp of
# every file in the packages.
set(hv_debian_changelog ${CMAKE_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${hv_debian_changelog})
file(STRINGS ${hv_debian_changelog} hv_changelog_head LIMIT_COUNT 1)
if(NOT hv_changelog_head MATCHES "^[a-z0-9.+-]+ \\(([^()-]+)-([^()-]+)\\) ")
  message(FATAL_ERROR "cmake/debian/changelog: the first line names no <version>-<revision>")
endif()
set(HV_DEBIAN_REVISION ${CMAKE_MATCH_2})
set(HV_DEBIAN_VERSION ${CMAKE_MATCH_1}-${CMAKE_MATCH_2})
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "cmake/debian/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
file(STRINGS ${hv_debian_changelog} hv_changelog_date REGEX "^ -- .*  " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- .*  " "" hv_changelog_date "${hv_changelog_date}")
execute_process(COMMAND date -u -d "${hv_changelog_date}" +%s OUTPUT_VARIABLE HV_SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${HV_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${HV_ORGANISATION_NAME}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${hv_package_components})
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${HV_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${HV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${HV_SERVICE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Folders are 0755 whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Reproducible archives: CPack stamps every member with SOURCE_DATE_EPOCH
# when cpack runs with it; CPackProperties.cmake sets it in cpack's
# environment. Then no package may claim /opt, which base-files makes and
# which nobody owns (cmake/debian/unclaim-opt.cmake).
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/debian/CPackProperties.cmake)
file(WRITE ${CMAKE_BINARY_DIR}/debian/CPackProperties.cmake
     "set(ENV{SOURCE_DATE_EPOCH} ${HV_SOURCE_DATE_EPOCH})\n")
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/debian/unclaim-opt.cmake)

# The copyright and the Debian changelog that every package carries in
# /usr/share/doc/<package> (the agent's under any prefix too).
set(hv_deb ${CMAKE_BINARY_DIR}/debian)
add_custom_command(OUTPUT ${hv_deb}/changelog.Debian.gz
                   COMMAND gzip -9n -c ${hv_debian_changelog} > ${hv_deb}/changelog.Debian.gz
                   DEPENDS ${hv_debian_changelog} COMMENT "Compressing the Debian changelog")
add_custom_target(debian-changelog ALL DEPENDS ${hv_deb}/changelog.Debian.gz)
# hv_debian_docs(<component> <folder> [PACKAGE_ONLY]): the component's
# package carries them in <folder>, a path relative to the prefix or
# "\${HV_INSTALL_...}". PACKAGE_ONLY: only when installed into "/", as cpack
# does, so that cmake --install to /usr/local gets no Debian files.
function(hv_debian_docs component folder)
  set(files ${CMAKE_SOURCE_DIR}/cmake/debian/copyright ${hv_deb}/changelog.Debian.gz)
  if(NOT "PACKAGE_ONLY" IN_LIST ARGN)
    install(FILES ${files} DESTINATION "${folder}" COMPONENT ${component})
    return()
  endif()
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"\")
      file(INSTALL ${files} DESTINATION \"/${folder}\")
    endif()
  " COMPONENT ${component})
endfunction()

# hv_debian_first_upload(<component> <package>): lintian's override of the
# package's first changelog entry, which closes no Debian bug (no package of
# the distribution); only when installed into "/", as cpack does.
function(hv_debian_first_upload component package)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/first-upload.lintian-overrides.in
                 ${hv_deb}/${package}/lintian-overrides @ONLY)
  install(CODE "
    string(REGEX REPLACE \"/+$\" \"\" prefix \"\${CMAKE_INSTALL_PREFIX}\")
    if(prefix STREQUAL \"\")
      file(INSTALL ${hv_deb}/${package}/lintian-overrides DESTINATION \"/usr/share/lintian/overrides\"
           RENAME ${package})
    endif()
  " COMPONENT ${component})
endfunction()

foreach(component ${hv_package_components})
  include(${CMAKE_SOURCE_DIR}/cmake/debian/${component}.cmake)
endforeach()

include(CPack)
