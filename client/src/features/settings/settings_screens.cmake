# The Settings tab's logic: the view model, its providers, the screen's and the route page's
# controllers and the site rules model, all testable without a display.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_error.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/site_rules_sheet_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/choice_sheets_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_screen_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_route_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_route_sources.cpp)

vantorell_test(client_settings_screens_test unit
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_view_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_providers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/site_rules_sheet_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_screen_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_route_controller_test.cpp)
target_link_libraries(client_settings_screens_test PRIVATE clientcore_logic clientcore_tunnel_testing
                      vantorell_secure_storage_testing vantorell_http_testing)


# The view model and its providers over the real coordinator, bridge and the scripted daemon.
vantorell_test(client_settings_screens_integration_test integration
  ${CMAKE_CURRENT_LIST_DIR}/presentation/settings_over_daemon_integration_test.cpp)
target_link_libraries(client_settings_screens_integration_test PRIVATE clientcore_logic
                      clientcore_vpn_testing clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_secure_storage_testing vantorell_http_testing)

# The support destination over the container, the real HTTP client and the fake service.
vantorell_test(client_settings_support_integration_test integration
  ${CMAKE_CURRENT_LIST_DIR}/route/settings_support_integration_test.cpp)
target_link_libraries(client_settings_support_integration_test PRIVATE clientcore_logic
                      vantorell_fake_control_plane vantorell_secure_storage_testing)
