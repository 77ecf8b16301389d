# The Settings screen: the time one view-model change takes to reach the shown screen and be
# drawn, beside rendering a state equal to the shown one.
add_executable(settings_screen_bench
  ${CMAKE_CURRENT_LIST_DIR}/settings_screen_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(settings_screen_bench PRIVATE clientcore_ui vantorell_secure_storage_testing)
