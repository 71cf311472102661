# zembo_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <target>...)
# One GoogleTest executable; every discovered test carries the given CTest labels.
function(zembo_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zembo_options GTest::gtest_main GTest::gmock ${T_LIBS})
  zembo_hide_static_symbols(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
