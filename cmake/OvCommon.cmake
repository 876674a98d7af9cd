# Project-wide compile settings and the helper that makes one library per folder.

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

add_library(ov_options INTERFACE)
target_include_directories(ov_options INTERFACE ${PROJECT_SOURCE_DIR})
target_compile_options(ov_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
target_link_libraries(ov_options INTERFACE Threads::Threads)
if(WIN32)
  # Windows 10 APIs; UTF-16 only at the platform calls, so no UNICODE macro games.
  target_compile_definitions(ov_options INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
endif()

if(OV_SANITIZE)
  # Applied to everything, GoogleTest included, so the runtime sees every allocation.
  string(REPLACE ";" "," _ov_san "${OV_SANITIZE}")
  add_compile_options(-fsanitize=${_ov_san} -fno-omit-frame-pointer -fno-sanitize-recover=all -g)
  add_link_options(-fsanitize=${_ov_san})
endif()

# ov_library(NAME SOURCES ... [DEPS ...]): one static library per folder.
function(ov_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC ov_options ${ARG_DEPS})
endfunction()
