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

# vexil_check_headers(<name> LIBS <libs...> HEADERS <paths below src/...>): every header compiles
# on its own and twice in a row, one generated translation unit per header, built with the tests.
function(vexil_check_headers name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  set(sources)
  foreach(header ${ARG_HEADERS})
    string(MAKE_C_IDENTIFIER ${header} stem)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/header_${stem}.cpp
         CONTENT "#include \"${header}\"\n#include \"${header}\"\n")
    list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/header_${stem}.cpp)
  endforeach()
  add_library(${name} OBJECT ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  vexil_set_warnings(${name})
endfunction()
