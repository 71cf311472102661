# Notifications, mail and the daily report. app_notify: which notifications fire and
# their texts and templates, the notification address, the mail queue on the SMTP
# client, the daily report and its timer rule, the pop-up queue's rules (no windows).
# app_notify_ui: the pop-up window and toasts of the main frame (wx), which app_ui
# links for the frame.
add_library(app_notify STATIC
  ${CMAKE_CURRENT_LIST_DIR}/DailyReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MailQueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Notifications.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PopupQueue.cpp)
target_link_libraries(app_notify PUBLIC zembo_options app_frame reports db platform platform_sound)

find_package(wxWidgets REQUIRED COMPONENTS html core base)
add_library(app_notify_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/ui/NotifyPopup.cpp)
target_link_libraries(app_notify_ui PUBLIC app_notify)
target_include_directories(app_notify_ui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(app_notify_ui PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(app_notify_ui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(app_notify_ui PUBLIC ${wxWidgets_LIBRARIES})
target_link_libraries(app_ui PUBLIC app_notify_ui)
