# Configures (once) and builds the program of a development build whose web application is
# on loopback, for the WebDriver tests. Only pelmo-desktop and what it links are built.
#   cmake -DSOURCE_DIR=DIR -DBINARY_DIR=DIR -DAPP_ORIGIN=URL -P build_program.cmake
# The compile jobs follow CMAKE_BUILD_PARALLEL_LEVEL when it is set (the Makefile sets JOBS).
if(NOT EXISTS "${BINARY_DIR}/CMakeCache.txt")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --preset development -B "${BINARY_DIR}"
            "-DPELMO_APP_ORIGIN=${APP_ORIGIN}" "-DPELMO_PUBLIC_WEBSITE=${APP_ORIGIN}/"
    WORKING_DIRECTORY "${SOURCE_DIR}"
    OUTPUT_QUIET
    RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    file(REMOVE "${BINARY_DIR}/CMakeCache.txt")
    message(FATAL_ERROR "configuring the development build in ${BINARY_DIR} failed")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BINARY_DIR}" --target pelmo-desktop RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "building the development build's pelmo-desktop in ${BINARY_DIR} failed")
endif()
