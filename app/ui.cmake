# The main window. app_frame: its decisions without wx windows (command states, the
# start-up load's steps, the close, the day boundary and automatic payments, what the
# bottom tabs and bars get, the "Properties" command, the tray's click rule, the About
# texts), tested headless. app_ui: the wx windows on top (frame, analyze bar, bottom
# tab view, status bar, tray, About box, clipboard, bitmaps, message boxes, the
# application object), with the report pages, the period bars and the settings
# dialogs it opens. stats links app_ui.
add_library(app_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AboutInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DayBoundary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameCommands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FrameTabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PropertiesCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ScheduledAmounts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TrayClicks.cpp)
target_link_libraries(app_frame PUBLIC zembo_options app_core app_list settings)

find_package(wxWidgets REQUIRED COMPONENTS aui core base adv)
add_library(app_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/AboutDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/AccountListWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/Bars.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/Bitmaps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/BottomTabs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/Clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/MainApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/MainFrame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/Menus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/ModalDialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/StatusBar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/TrayIcon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/WxMessageBoxes.cpp)
target_link_libraries(app_ui PUBLIC app_frame reports_ui settings_ui settings_export browser)
target_include_directories(app_ui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(app_ui PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(app_ui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(app_ui PUBLIC ${wxWidgets_LIBRARIES})

target_link_libraries(stats PRIVATE app_ui)
target_sources(stats PRIVATE ${CMAKE_CURRENT_LIST_DIR}/ui/SanitizerOptions.cpp)
