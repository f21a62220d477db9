# The package's checks: lintian with no error or warning (its one override, with its reason,
# is in the package; --show-overrides would count it as a failure),
# desktop-file-validate on the desktop entry, appstreamcli on the metainfo, and
# hardening-check on the program, the install helper, the settings tool, the roll cutter and the
# release tool.
#   cmake -DDEB=FILE -DWORK=DIR -DRELEASE_TOOL=PATH -P check_package.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(failed "")
execute_process(COMMAND lintian --no-cfg --display-info --fail-on error,warning "${DEB}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND failed lintian)
endif()
execute_process(COMMAND dpkg-deb -x "${DEB}" "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dpkg-deb -x ${DEB} failed")
endif()
execute_process(COMMAND desktop-file-validate "${WORK}/usr/share/applications/com.pelmo.app.desktop"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND failed desktop-file-validate)
endif()
execute_process(COMMAND appstreamcli validate --no-net "${WORK}/usr/share/metainfo/com.pelmo.app.metainfo.xml"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND failed appstreamcli)
endif()
# Control-flow protection is compiled in (-fcf-protection), but Debian 12's C start files carry
# no IBT/SHSTK property, so the linker can mark no program of this system with it: the one
# check hardening-check is told to skip.
execute_process(COMMAND hardening-check --nocfprotection "${WORK}/opt/pelmo/pelmo-desktop"
                        "${WORK}/opt/pelmo/pelmo-install-helper" "${WORK}/opt/pelmo/pelmo-settings"
                        "${WORK}/opt/pelmo/pelmo-roll-cutter" "${RELEASE_TOOL}"
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  list(APPEND failed hardening-check)
endif()
file(REMOVE_RECURSE "${WORK}")
if(failed)
  message(FATAL_ERROR "failed: ${failed}")
endif()
message(STATUS "lintian, desktop-file-validate, appstreamcli and hardening-check accept the package")
