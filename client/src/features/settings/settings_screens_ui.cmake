# The Settings tab's widgets and route page on the design kit and the shell's presenters.
target_sources(clientcore_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_sheets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_about_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_route_page.cpp)

# The screen and its sheets on a private Xvfb display; screenshots land in the build tree.
vantorell_test(client_settings_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_screen_ui_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_about_sheet_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_settings_ui_test PRIVATE clientcore_ui clientcore_tunnel_testing
                      vantorell_secure_storage_testing)
target_compile_definitions(client_settings_ui_test PRIVATE
  VANTORELL_SETTINGS_SCREENSHOTS="${CMAKE_BINARY_DIR}/settings_screenshots")
