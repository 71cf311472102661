# The campaign views (view modes 1-4). app_campaigns: the regrouping of the account
# list's sub-account lines, the group sums, the selection and its total (no windows).
# app_campaigns_ui: the wx window of one view, which app_ui links for the frame.
add_library(app_campaigns STATIC ${CMAKE_CURRENT_LIST_DIR}/CampaignsView.cpp)
target_link_libraries(app_campaigns PUBLIC app_list)

find_package(wxWidgets REQUIRED COMPONENTS core base)
add_library(app_campaigns_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/ui/CampaignsWindow.cpp)
target_link_libraries(app_campaigns_ui PUBLIC app_campaigns reports_view)
target_include_directories(app_campaigns_ui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(app_campaigns_ui PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(app_campaigns_ui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(app_campaigns_ui PUBLIC ${wxWidgets_LIBRARIES})
target_link_libraries(app_ui PUBLIC app_campaigns_ui)
