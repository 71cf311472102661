# The account list's item commands and the backup and restore commands: the logic
# without windows in app_frame, their dialogs in app_ui.
target_sources(app_frame PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BackupRestore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ItemCommands.cpp)
target_sources(app_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ui/BackupRestoreDlg.cpp)
