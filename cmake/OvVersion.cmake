# The build's version: CMake's project version and, when the sources are a git checkout, the
# commit they were built from. cmake/write-version.cmake writes it into ov_build_version.h at
# every build (rewritten only when it changes, so a new commit recompiles only what shows it);
# the target ov_version gives that header to whoever includes it, C++ and resource scripts.

set(OV_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/ov_build_version.h)
add_custom_target(ov_version_header
  BYPRODUCTS ${OV_VERSION_HEADER}
  COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
    -DOUTPUT=${OV_VERSION_HEADER}
    -DVERSION=${PROJECT_VERSION}
    -P ${CMAKE_CURRENT_LIST_DIR}/write-version.cmake
  COMMENT "Checking the build's version and commit"
  VERBATIM)

add_library(ov_version INTERFACE)
target_include_directories(ov_version INTERFACE ${CMAKE_BINARY_DIR}/generated)
add_dependencies(ov_version ov_version_header)

if(OV_BUILD_TESTS AND NOT WIN32 AND OV_SANITIZE STREQUAL "")
  add_test(NAME version_header
    COMMAND ${CMAKE_COMMAND} -DWORK=${CMAKE_BINARY_DIR}/version_header_test
      -P ${CMAKE_CURRENT_LIST_DIR}/write_version_test.cmake)
endif()
