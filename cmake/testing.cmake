# vexil_add_gtest(<source> LIBS <libs...> [SHARDS <n>]): one test executable per test source and
# one CTest entry that runs the whole program; the CTest name comes from the path below tests/
# (tests/dacs/dacs_test.cpp -> dacs.dacs_test). A program much longer than the others is split
# with SHARDS into n entries (dacs.dacs_test.shard1of3 ...) that each run every n-th test
# through GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX, so that it runs side by side.
# Without SHARDS, a variable shards_<stem> seen from the calling folder (tests/CMakeLists.txt sets
# some for every folder) gives the count.
# No test depends on its working directory: each one works in fresh directories of its own.
find_package(GTest REQUIRED)

function(vexil_add_gtest source)
  cmake_parse_arguments(ARG "" "SHARDS" "LIBS" ${ARGN})
  get_filename_component(stem ${source} NAME_WE)
  if(NOT ARG_SHARDS AND DEFINED shards_${stem})
    set(ARG_SHARDS ${shards_${stem}})
  endif()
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
  if(NOT ARG_SHARDS OR ARG_SHARDS LESS 2)
    add_test(NAME ${prefix}.${stem} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    return()
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${prefix}.${stem}.shard${number}of${ARG_SHARDS})
    add_test(NAME ${name} COMMAND ${target} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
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
