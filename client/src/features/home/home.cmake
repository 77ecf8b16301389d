# The home screen's logic: location picking, the view model and the route page's actions, all
# testable without a display.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/location/managed_location_picker_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_status_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_snapshot_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/desktop_update_notice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_update_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_updates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_operational_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_connection_hero_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_location_controls_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_page_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_controller_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_recovery_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_location_changes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_update_reactions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_actions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_update_actions.cpp)

vantorell_test(client_home_test unit
  ${CMAKE_CURRENT_LIST_DIR}/location/managed_location_picker_flow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_locations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_status_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_snapshot_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_actions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_view_model_update_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_operational_column_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_recovery_actions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_location_changes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_update_reactions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_actions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_plans_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_update_actions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_page_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_connection_hero_model_test.cpp)
target_link_libraries(client_home_test PRIVATE clientcore_logic clientcore_tunnel_testing
                      vantorell_secure_storage_testing vantorell_http_testing)

# The view model fed by the real tunnel controller over the Linux bridge and the fake daemon.
vantorell_test(client_home_integration_test integration
  ${CMAKE_CURRENT_LIST_DIR}/route/home_over_daemon_integration_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_controller_integration_test.cpp)
target_link_libraries(client_home_integration_test PRIVATE clientcore_logic
                      clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_secure_storage_testing)
include(${CMAKE_CURRENT_LIST_DIR}/home_location_ui.cmake)

# The My servers page pushed over the home route page on a private Xvfb display, over scripted
# sources and the real private server store on an in-memory vault.
vantorell_test(client_home_private_servers_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_private_servers_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_home_private_servers_ui_test PRIVATE clientcore_ui
                      clientcore_tunnel_testing vantorell_secure_storage_testing)
target_compile_definitions(client_home_private_servers_ui_test PRIVATE
  VANTORELL_HOME_SCREENSHOTS="${CMAKE_BINARY_DIR}/home_private_servers_screenshots")
