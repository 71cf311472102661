# The account list's item commands (totals fixture) and backup and restore, headless.
zembo_add_test(app_itemcmds_tests LABELS app
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ItemCommandsTest.cpp
  LIBS app_frame testsupport)
zembo_use_edf_fixture(app_itemcmds_tests totals)
add_dependencies(app_itemcmds_tests zembo_resources)

zembo_add_test(app_backup_restore_tests LABELS "app;backup"
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackupRestoreTest.cpp
  LIBS app_frame testsupport)
zembo_use_edf_fixture(app_backup_restore_tests totals)
add_dependencies(app_backup_restore_tests zembo_resources)

# "Add Custom Data" over the default definitions, which ship the custom-data programs
# 100-103.
zembo_add_test(app_itemcmds_custom_tests LABELS app
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ItemCommandsCustomDataTest.cpp
  LIBS app_frame testsupport)
target_compile_definitions(app_itemcmds_custom_tests PRIVATE ZEMBO_FIXTURE_EDF="${ZEMBO_DEFAULT_EDF}")
add_dependencies(app_itemcmds_custom_tests zembo_default_defs zembo_resources)
