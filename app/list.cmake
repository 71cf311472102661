# The account list and the group tabs without windows: the line tree and its tree grid
# model, period statistics and totals, group tabs and the main-pane refresh.
find_package(OpenSSL REQUIRED)
add_library(app_list STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AccountList.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccountListGrid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AccountListTotals.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GroupTabs.cpp)
target_link_libraries(app_list PUBLIC zembo_options reports db platform OpenSSL::Crypto)
