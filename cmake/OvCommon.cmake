# Project-wide compile settings and the helper that makes one library per folder.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(ov_options INTERFACE)
target_include_directories(ov_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(ov_options INTERFACE -Wall -Wextra -Wshadow -Wno-missing-field-initializers)
target_link_libraries(ov_options INTERFACE Threads::Threads)
if(NOT WIN32)
  # hiredis's pkg-config flags define it for everything linking the signaling server, tests
  # included; defined everywhere (it changes nothing on 64-bit Linux), the tests' precompiled
  # header stays usable for those too.
  target_compile_definitions(ov_options INTERFACE _FILE_OFFSET_BITS=64)
endif()
if(WIN32)
  # Windows 10 APIs; UTF-16 only at the platform calls, so no UNICODE macro games.
  target_compile_definitions(ov_options INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

if(OV_SANITIZE)
  # Applied to everything, GoogleTest included, so the runtime sees every allocation. Line
  # tables (-g1) are all that reports need, and they compile in half the time of full debug
  # information, which matters on a two-core CI machine that builds both sanitizer sets.
  string(REPLACE ";" "," _ov_san "${OV_SANITIZE}")
  add_compile_options(-fsanitize=${_ov_san} -fno-omit-frame-pointer -fno-sanitize-recover=all -g1)
  add_link_options(-fsanitize=${_ov_san})
endif()

# ov_module(NAME [DEPS ...] [LINUX_DEPS ...] [WIN_DEPS ...] [TEST_DEPS ...] [LINUX_TEST_DEPS ...])
# The library of one folder: its *.cpp, plus linux/*.cpp or win/*.cpp for the platform being
# built. Files ending in _test.cpp (in the folder and its platform subfolder) form the
# folder's test executable, NAME_tests.
function(ov_module name)
  cmake_parse_arguments(ARG "" "TEST_TIMEOUT"
    "DEPS;LINUX_DEPS;WIN_DEPS;TEST_DEPS;LINUX_TEST_DEPS;WIN_TEST_DEPS" ${ARGN})
  if(WIN32)
    set(_plat win)
    set(_plat_deps ${ARG_WIN_DEPS})
    set(_plat_test_deps ${ARG_WIN_TEST_DEPS})
  else()
    set(_plat linux)
    set(_plat_deps ${ARG_LINUX_DEPS})
    set(_plat_test_deps ${ARG_LINUX_TEST_DEPS})
  endif()
  file(GLOB _all CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_plat}/*.cpp)
  set(_src)
  set(_tests)
  set(_display_tests)
  foreach(f ${_all})
    if(f MATCHES "_display_test\\.cpp$")
      list(APPEND _display_tests ${f})
    elseif(f MATCHES "_test\\.cpp$")
      list(APPEND _tests ${f})
    else()
      list(APPEND _src ${f})
    endif()
  endforeach()
  add_library(${name} STATIC ${_src})
  target_link_libraries(${name} PUBLIC ov_options ${ARG_DEPS} ${_plat_deps})
  if(OV_BUILD_TESTS AND _tests)
    ov_test(${name}_tests SOURCES ${_tests}
      DEPS ${name} ${ARG_TEST_DEPS} ${_plat_test_deps}
      TIMEOUT ${ARG_TEST_TIMEOUT})
  endif()
  if(OV_BUILD_TESTS AND _display_tests)
    ov_test(${name}_display_tests SOURCES ${_display_tests}
      DEPS ${name} ${ARG_TEST_DEPS} ${_plat_test_deps}
      TIMEOUT ${ARG_TEST_TIMEOUT} RESOURCE_LOCK display)
  endif()
endfunction()
