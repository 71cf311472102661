# The account list, its tree grid layout, period totals and the group tabs, over the
# totals fixture zembo.edf (no display needed).
zembo_add_test(app_list_tests LABELS app
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/AccountListLayoutTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AccountListTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/PeriodTotalsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/GroupTabsTest.cpp
  LIBS app_list testsupport)
zembo_use_edf_fixture(app_list_tests totals)
add_dependencies(app_list_tests zembo_resources)

# The wx view of the account list under a display (xvfb-run -a); saves a screenshot to
# <build>/artifacts/account_list.png.
zembo_add_test(app_list_view_tests LABELS gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AccountListViewTest.cpp
  LIBS app_list reports_view wxtestsupport)
zembo_use_edf_fixture(app_list_view_tests totals)
add_dependencies(app_list_view_tests zembo_resources)
