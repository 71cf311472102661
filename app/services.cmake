# The services of the main window without windows: the mobile synchronisation and its
# data file, the program and definitions update (signature-checked), the reference
# exchange rates, the problem report and the calls to the maker's web service.
# app_services_ui: their dialogs (the update's progress, the problem report), linked
# into the window build.
find_package(OpenSSL REQUIRED)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
add_library(app_services STATIC
  ${CMAKE_CURRENT_LIST_DIR}/MobileData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MobileSync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProblemReport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReferenceRates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceRequest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UpdateDownload.cpp)
target_link_libraries(app_services PUBLIC zembo_options app_core download db platform OpenSSL::Crypto PkgConfig::LIBZIP)

find_package(wxWidgets REQUIRED COMPONENTS html core base)
add_library(app_services_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/DownloadDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/ErrorReportDlg.cpp)
target_link_libraries(app_services_ui PUBLIC app_services)
target_include_directories(app_services_ui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(app_services_ui PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(app_services_ui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(app_services_ui PUBLIC ${wxWidgets_LIBRARIES})
target_link_libraries(app_ui PUBLIC app_services_ui)
