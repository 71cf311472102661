# The mobile page (resources/mobile) in the real headless Chromium, on data files the
# real builder makes from a fixture database. Each test starts a Chromium: they share
# the browser tests' lock. Saves <build>/artifacts/mobile_page.png and mobile_page_key.png.
zembo_add_test(app_mobile_page_tests LABELS "app;chromium" SOURCES MobilePageTest.cpp
  LIBS app_services browser e2e_pages testsupport)
zembo_use_edf_fixture(app_mobile_page_tests totals)
target_compile_definitions(app_mobile_page_tests PRIVATE ZEMBO_ARTIFACT_DIR="${CMAKE_BINARY_DIR}/artifacts")
add_dependencies(app_mobile_page_tests zembo_resources)
set(_lock "${CMAKE_CURRENT_BINARY_DIR}/app_mobile_page_lock.cmake")
file(WRITE "${_lock}"
  "if(app_mobile_page_tests_TESTS)\n"
  "  set_tests_properties(\${app_mobile_page_tests_TESTS} PROPERTIES RESOURCE_LOCK chromium TIMEOUT 300)\n"
  "endif()\n")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${_lock}")
