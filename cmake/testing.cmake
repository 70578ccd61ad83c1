# vexil_add_gtest(<source> LIBS <libs...>): one test executable per test source; the
# CTest name comes from the path below tests/ (tests/dacs/dacs_test.cpp -> dacs.dacs_test).
find_package(GTest REQUIRED)
include(GoogleTest)

function(vexil_add_gtest source)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(stem ${source} NAME_WE)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  get_filename_component(folder ${rel} DIRECTORY)
  string(REPLACE "/" "." prefix "${folder}")
  set(target ${stem})
  add_executable(${target} ${source})
  vexil_set_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    VEXIL_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VEXIL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." DISCOVERY_TIMEOUT 60)
endfunction()
