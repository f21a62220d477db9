# Shared helpers for the project's targets.

# Adds every immediate subdirectory of the current source directory that has a CMakeLists.txt,
# in name order, so folders owned by different people need no shared list.
function(pelmo_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Where the tests of the shop's settings make files only root can change: below /run, which is
# root's alone on every Debian system, rather than below the build folder, whose clone may sit in
# a folder others can write to (/tmp), where no file counts. One folder per build folder.
string(SHA1 pelmo_build_folder_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${pelmo_build_folder_hash}" 0 12 pelmo_build_folder_hash)
set(PELMO_TEST_ROOT_FILES_DIR "/run/pelmo-tests-${pelmo_build_folder_hash}" CACHE PATH
    "Folder of the files the settings tests make for root (root's alone, and every folder above it)")

# The compile settings of every test executable. They are the same for all of them, so that they
# can share one set of precompiled headers. An optimised build compiles tests with -Og: their
# code is only run once, and -O2 costs a third more time to compile it; what they test is
# compiled as shipped.
function(pelmo_compile_as_test name)
  target_compile_definitions(${name} PRIVATE
    PELMO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PELMO_VERSION="${PROJECT_VERSION}"
    PELMO_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    PELMO_BINARY_DIR="${PROJECT_BINARY_DIR}"
    PELMO_TEST_ROOT_FILES_DIR="${PELMO_TEST_ROOT_FILES_DIR}")
  # Some tests link GTK, whose flags bring -pthread (and with it _REENTRANT); all take it.
  target_compile_options(${name} PRIVATE -pthread $<$<CONFIG:Release>:-Og>)
endfunction()

# pelmo_add_gtest(NAME SOURCES ... LINK ... [LABELS ...] [TIMEOUT s])
# A GoogleTest executable registered with CTest. Tests labelled "gui" need a display and a
# session bus; `make test` provides both.
function(pelmo_add_gtest name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LINK;LABELS" ${ARGN})
  if(NOT PELMO_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
  # tests/include: pelmo/testing/test_data.h (the test data of tests/data) and pelmo/testing/poll.h.
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/include")
  pelmo_compile_as_test(${name})
  if(TARGET pelmo_test_headers)
    target_precompile_headers(${name} REUSE_FROM pelmo_test_headers)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(NOT arg_LABELS)
    set(arg_LABELS unit)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(${name} PROPERTIES LABELS "${arg_LABELS}" TIMEOUT ${arg_TIMEOUT})
endfunction()

# pelmo_add_fuzzer(NAME SOURCES ... LINK ... [CORPUS dir])
# With PELMO_FUZZ the target is a libFuzzer binary. Otherwise it is built with a small driver
# that runs the entry point over the given corpus files, and CTest runs it over CORPUS so the
# target keeps building and its seeds keep passing.
function(pelmo_add_fuzzer name)
  cmake_parse_arguments(arg "" "CORPUS" "SOURCES;LINK" ${ARGN})
  if(PELMO_FUZZ)
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${arg_SOURCES} "${PROJECT_SOURCE_DIR}/tests/fuzz_driver.cpp")
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    if(PELMO_BUILD_TESTS AND arg_CORPUS)
      add_test(NAME ${name}_corpus COMMAND ${name} "${arg_CORPUS}")
      set_tests_properties(${name}_corpus PROPERTIES LABELS "unit;fuzz")
    endif()
  endif()
endfunction()

# pelmo_add_program_variant(NAME DIR dir SOURCES ... [LINK ...])
# A program for tests that differs from the shipped one only in its build settings, made here
# from the PELMO_* values the caller sets in its own scope (the start page is told the web
# application's origin as it is served, so the packaged assets stay the shipped ones). It is
# linked from the default build's libraries with that table as an object of its own, which the
# linker takes instead of the library's one, so nothing else is compiled twice. The executable
# is DIR/NAME.
function(pelmo_add_program_variant name)
  cmake_parse_arguments(arg "" "DIR" "SOURCES;LINK" ${ARGN})
  pelmo_write_build_settings("${arg_DIR}/build_settings.cpp")
  add_executable(${name} ${arg_SOURCES} "${arg_DIR}/build_settings.cpp")
  target_link_libraries(${name} PRIVATE pelmo_program_lib pelmo_config_settings ${arg_LINK})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${arg_DIR}")
  pelmo_add_roll_cutter_beside(${name} "${arg_DIR}")
endfunction()

# pelmo_add_roll_cutter_beside(TARGET DIR)
# The program runs the roll cutter (pelmo-roll-cutter) from its own folder: a program built
# into another folder than build/<preset>/src gets a copy of the build's beside it.
function(pelmo_add_roll_cutter_beside target dir)
  add_custom_command(OUTPUT "${dir}/pelmo-roll-cutter"
    COMMAND ${CMAKE_COMMAND} -E copy "$<TARGET_FILE:pelmo-roll-cutter>" "${dir}/pelmo-roll-cutter"
    DEPENDS pelmo-roll-cutter
    VERBATIM)
  add_custom_target(${target}_roll_cutter DEPENDS "${dir}/pelmo-roll-cutter")
  add_dependencies(${target} ${target}_roll_cutter)
endfunction()
