# zembo_add_test(<name> LABELS <label>... SOURCES <file>... LIBS <target>...)
# One GoogleTest executable; every discovered test carries all the given CTest labels.
function(zembo_add_test name)
  cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE zembo_options GTest::gtest_main GTest::gmock ${T_LIBS})
  zembo_hide_static_symbols(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)
  # gtest_discover_tests flattens a list given as PROPERTIES; set the labels once the
  # discovered tests are known instead.
  # Windows share the one virtual display: tests labelled gui run one at a time.
  set(_props "LABELS \"${T_LABELS}\"")
  if("gui" IN_LIST T_LABELS)
    string(APPEND _props " RESOURCE_LOCK display")
  endif()
  set(_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${_file}"
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ${_props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_file}")
endfunction()

# zembo_use_edf_fixture(<target> <fixture> [<define>])
# Builds tests/fixtures/defs/<fixture> with zbedf into
# <build>/tests/fixtures/defs/<fixture>/zembo.edf (once, whoever asks first) and gives
# <target> its path as ZEMBO_FIXTURE_EDF (or <define>) and the dependency on it.
function(zembo_use_edf_fixture target fixture)
  set(_src "${CMAKE_SOURCE_DIR}/tests/fixtures/defs/${fixture}")
  set(_dir "${CMAKE_BINARY_DIR}/tests/fixtures/defs/${fixture}")
  set(_out "${_dir}/zembo.edf")
  if(NOT TARGET zembo_fixture_${fixture})
    file(GLOB_RECURSE _inputs CONFIGURE_DEPENDS "${_src}/*")
    add_custom_command(OUTPUT "${_out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${_dir}"
      COMMAND zbedf "${_src}" -o "${_out}"
      DEPENDS zbedf ${_inputs}
      COMMENT "Building the ${fixture} zembo.edf fixture")
    add_custom_target(zembo_fixture_${fixture} ALL DEPENDS "${_out}")
  endif()
  set(_define ZEMBO_FIXTURE_EDF)
  if(ARGC GREATER 2)
    set(_define ${ARGV2})
  endif()
  target_compile_definitions(${target} PRIVATE ${_define}="${_out}")
  add_dependencies(${target} zembo_fixture_${fixture})
endfunction()
