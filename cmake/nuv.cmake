# Small helpers shared by every folder's CMakeLists.txt.

# nuv_test(NAME name SOURCES a_test.cc ... [LIBS lib ...] [LABELS e2e ...] [TIMEOUT s]
#          [CHROMIUM] [UNPRIVILEGED])
# One GoogleTest binary registered with CTest. Unit tests carry the label "unit".
#   CHROMIUM      the test starts Chromium: it takes one of the "chromium" slots of the
#                 resource spec that ./nuv test writes (one for every core), so
#                 such tests never crowd a small machine while unit tests fill the rest.
#   UNPRIVILEGED  the test checks permission refusals: as root it runs without root's
#                 capabilities (scripts/run-unprivileged) instead of skipping them.
function(nuv_test)
  cmake_parse_arguments(T "CHROMIUM;UNPRIVILEGED" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NUV_FUZZ)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  nuv_add_test(${T_NAME} ${T_NAME} "" ${ARGN})
endfunction()

# nuv_test_program(NAME program TESTS a_test b_test ... [LIBS lib ...] [LABELS e2e ...]
#                  [TIMEOUT s] [CHROMIUM] [UNPRIVILEGED])
# One GoogleTest binary built from a_test.cc, b_test.cc, ... that CTest runs once per
# file, as the tests a_test, b_test, ... (options as for nuv_test): each file's tests run
# in a process of their own, but the files are compiled together and linked once.
function(nuv_test_program)
  cmake_parse_arguments(T "CHROMIUM;UNPRIVILEGED" "NAME;TIMEOUT" "TESTS;LIBS;LABELS" ${ARGN})
  if(NUV_FUZZ)
    return()
  endif()
  list(TRANSFORM T_TESTS APPEND .cc OUTPUT_VARIABLE sources)
  add_executable(${T_NAME} ${sources} ${CMAKE_SOURCE_DIR}/tests/test_file_main.cc)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  foreach(test IN LISTS T_TESTS)
    nuv_add_test(${test} ${T_NAME} --test_file=${test}.cc ${ARGN})
  endforeach()
endfunction()

# nuv_add_test(name program argument [nuv_test options...])
# Registers `program argument` (an empty argument is left out) as the CTest test `name`.
function(nuv_add_test name program argument)
  cmake_parse_arguments(T "CHROMIUM;UNPRIVILEGED" "NAME;TIMEOUT" "SOURCES;TESTS;LIBS;LABELS" ${ARGN})
  if(T_UNPRIVILEGED)
    add_test(NAME ${name} COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-unprivileged $<TARGET_FILE:${program}> ${argument})
  else()
    add_test(NAME ${name} COMMAND ${program} ${argument})
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_CHROMIUM)
    set_tests_properties(${name} PROPERTIES RESOURCE_GROUPS "chromium:1")
  endif()
endfunction()

# nuv_fuzz(NAME name SOURCES fuzz.cc ... [LIBS lib ...] [SECONDS s])
# A libFuzzer target, built only in the clang fuzz build (-DNUV_FUZZ=ON) and run by
# CTest for a short, bounded time.
function(nuv_fuzz)
  cmake_parse_arguments(F "" "NAME;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT NUV_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  add_dependencies(nuv_fuzz_all ${F_NAME})
  add_test(NAME ${F_NAME} COMMAND ${F_NAME} -max_total_time=${F_SECONDS} -rss_limit_mb=2048)
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# nuv_apply_build_settings(DIRECTORY)
# The build settings every target of DIRECTORY and its subfolders shares, applied once
# after all folders are added, so that a new or renamed folder needs no entry anywhere.
#   Unity build: each target compiles its sources in batches of 8 files joined into one
#   translation unit. Nearly every file includes the same heavy headers (JSON, the
#   standard library, gtest), which cost several times more than the file's own code;
#   a batch pays for them once. Names in anonymous namespaces and static functions must
#   therefore be unique within a target. NUV_UNITY_BUILD=OFF compiles file by file.
option(NUV_UNITY_BUILD "Compile each target's sources in batches (unity build)" ON)

function(nuv_target_build_settings target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  if(NUV_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
endfunction()

function(nuv_apply_build_settings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    nuv_target_build_settings(${target})
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    nuv_apply_build_settings(${subdirectory})
  endforeach()
endfunction()
