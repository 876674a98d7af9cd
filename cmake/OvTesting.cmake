# GoogleTest built from Debian's sources with this build's own compiler and flags, so the
# same test code runs natively, under the sanitizers and, cross-built, under Wine.

set(OV_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${OV_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)

include(GoogleTest)

# Every test file parses the GoogleTest and gmock headers; in the sanitizer builds, the slow
# ones to compile, they are precompiled once and shared by all test executables. (At -O3
# GCC 12 reports false -Warray-bounds findings in libstdc++ through a precompiled header.)
# GCC uses it only where the same macros are defined: SDL2's flags define _REENTRANT, which
# glibc ignores, so every test target defines it.
if(OV_SANITIZE)
  add_library(ov_test_pch OBJECT ${CMAKE_CURRENT_LIST_DIR}/ov_test_pch.cpp)
  target_link_libraries(ov_test_pch PRIVATE ov_options GTest::gmock)
  target_compile_definitions(ov_test_pch PRIVATE OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" _REENTRANT)
  target_precompile_headers(ov_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
endif()

# ov_test(NAME SOURCES ... DEPS ... [TIMEOUT s] [RESOURCE_LOCK name]): one test executable,
# each TEST registered with CTest. Discovery runs at test time, so cross-built executables are
# listed under Wine. Tests holding the same RESOURCE_LOCK never run at the same time.
function(ov_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT;RESOURCE_LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ov_options ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE OV_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(TARGET ov_test_pch)
    target_precompile_headers(${name} REUSE_FROM ov_test_pch)
    target_compile_definitions(${name} PRIVATE _REENTRANT)
  endif()
  if(WIN32)
    set(_prefix "win.")
  else()
    set(_prefix "")
  endif()
  set(_props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND _props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND _props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${_prefix}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${_props})
endfunction()

# ov_clean_env_test(TARGET FILTER): runs the GoogleTest cases of TARGET that FILTER selects
# once more with an empty environment apart from what the scripts set (cmake/clean-env-run.sh),
# natively or under Wine, so a test that passes only thanks to the caller's shell (its locale,
# say) fails here rather than on a new user's machine. A filter that selects nothing fails too.
function(ov_clean_env_test target filter)
  if(WIN32)
    set(_name "win.clean_env.${target}")
  else()
    set(_name "clean_env.${target}")
  endif()
  add_test(NAME ${_name}
    COMMAND bash ${PROJECT_SOURCE_DIR}/cmake/clean-env-run.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
      $<TARGET_FILE:${target}> --gtest_filter=${filter})
  set_tests_properties(${_name} PROPERTIES TIMEOUT 120
    FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from")
endfunction()
