# The Account tab's page and route page on the design kit and the shell's presenters, with the
# sheets it opens.
target_sources(clientcore_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_route_page.cpp)
target_link_libraries(clientcore_ui PUBLIC clientcore_notifications_ui clientcore_native_configs_ui
                                           clientcore_devices_ui clientcore_plans_ui)
set_target_properties(clientcore_native_configs_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The page on a private Xvfb display; screenshots land in the build tree.
vantorell_test(client_account_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_page_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_account_ui_test PRIVATE clientcore_ui)
target_compile_definitions(client_account_ui_test PRIVATE
  VANTORELL_ACCOUNT_SCREENSHOTS="${CMAKE_BINARY_DIR}/account_screenshots")

# The router's account view over scripted streams: one page for the route's life.
vantorell_test(client_account_route_ui_test ui
  ${PROJECT_SOURCE_DIR}/client/app/router/account_route_container_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_account_route_ui_test PRIVATE clientcore_ui)
