# Builds the Debian package of a build directory: installs it into a fresh tree and has
# pelmo-release pack the tree.
#   cmake -DBUILD_DIR=DIR -DRELEASE_TOOL=PATH -DOUTPUT=FILE.deb [-DPUBKEY_SET=0|1] -P build_deb.cmake
if(DEFINED PUBKEY_SET AND NOT PUBKEY_SET)
  message(WARNING "This package has no update key (PELMO_UPDATE_PUBKEY is empty): it never updates itself.")
endif()
set(tree "${OUTPUT}.tree")
file(REMOVE_RECURSE "${tree}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${tree}"
                OUTPUT_QUIET RESULT_VARIABLE installed)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()
execute_process(COMMAND "${RELEASE_TOOL}" pack "${tree}" "${OUTPUT}" RESULT_VARIABLE packed)
file(REMOVE_RECURSE "${tree}")
if(NOT packed EQUAL 0)
  message(FATAL_ERROR "pelmo-release pack failed")
endif()
