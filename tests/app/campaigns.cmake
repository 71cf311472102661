# The campaign views without windows over the totals fixture zembo.edf.
zembo_add_test(app_campaigns_tests LABELS app
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CampaignsViewTest.cpp
  LIBS app_campaigns testsupport)
zembo_use_edf_fixture(app_campaigns_tests totals)
add_dependencies(app_campaigns_tests zembo_resources)

# The window of a campaign view under a display (xvfb-run -a); saves a screenshot to
# <build>/artifacts/campaigns_view.png.
zembo_add_test(app_campaigns_window_tests LABELS "app;gui"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CampaignsWindowTest.cpp
  LIBS app_campaigns_ui wxtestsupport)
zembo_use_edf_fixture(app_campaigns_window_tests totals)
add_dependencies(app_campaigns_window_tests zembo_resources)
