# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): takes
# the entry of /opt itself out of each package's data archive, keeping what
# lies under it. base-files makes /opt on every Debian system and no package
# owns it; a package that listed it would own it, and dpkg would try to
# remove it (and warn that it is not empty) when the package is purged.
# The other members are packed again in their order, owned by root and
# stamped SOURCE_DATE_EPOCH, reproducibly (ar D: no time stamps, owners or
# modes in the ar archive; gzip -n: no name or time).
foreach(deb ${CPACK_PACKAGE_FILES})
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${deb}.unpacked")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND ar x "${deb}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB data RELATIVE "${work}" "${work}/data.tar.*")
  if(NOT data STREQUAL "data.tar.gz" OR NOT DEFINED ENV{SOURCE_DATE_EPOCH})
    message(FATAL_ERROR "unclaim-opt: ${deb} holds ${data}, not data.tar.gz, or no SOURCE_DATE_EPOCH")
  endif()
  execute_process(COMMAND tar -tzf data.tar.gz WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE members
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "(^|\n)\\./opt/\n" "\\1" members "${members}")
  file(WRITE "${work}/members" "${members}")
  file(MAKE_DIRECTORY "${work}/data")
  execute_process(COMMAND tar -xpzf ../data.tar.gz WORKING_DIRECTORY "${work}/data"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${work}/data.tar.gz")
  # The same members in the same order, as dpkg-deb writes them.
  execute_process(COMMAND tar -cf ../data.tar --format=gnu --no-recursion --owner=root:0 --group=root:0
                          --mtime=@$ENV{SOURCE_DATE_EPOCH} -T ../members
                  WORKING_DIRECTORY "${work}/data" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND gzip -9n data.tar WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB control RELATIVE "${work}" "${work}/control.tar.*")
  file(REMOVE "${deb}")
  execute_process(COMMAND ar rcD "${deb}" debian-binary ${control} data.tar.gz
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
