# The settings store: preferences in the vault, the updater's records, trust and suppression.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/settings_values.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/desktop_updater_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/desktop_updater_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/network_auto_connect_suppression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/settings_snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/settings_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/app_presets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/desktop_login_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/network_trust.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/physical_network_sampling.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/ad_blocking.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/app_split_tunnel_sheet_model.cpp
)

vantorell_test(client_settings_test unit
  ${CMAKE_CURRENT_LIST_DIR}/data/desktop_updater_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/desktop_updater_errors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/network_auto_connect_suppression_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/settings_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/app_presets_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/network_trust_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/physical_network_sampling_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/ad_blocking_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/app_split_tunnel_sheet_model_test.cpp
)
target_link_libraries(client_settings_test PRIVATE clientcore_logic
                                                   clientcore_tunnel_testing
                                                   vantorell_secure_storage_testing
                                                   vantorell_http_testing)

# The DNS filtering switch against the fake service, over the real HTTP client.
vantorell_test(client_settings_service_test integration
  ${CMAKE_CURRENT_LIST_DIR}/application/ad_blocking_service_test.cpp)
target_link_libraries(client_settings_service_test PRIVATE clientcore_logic
                                                           vantorell_fake_control_plane)

# The per-app VPN sheet: gtkmm on the design kit, on the shell's modal host. Only its own tests
# show it on this client.
add_library(clientcore_settings_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/app_split_tunnel_sheet.cpp)
target_link_libraries(clientcore_settings_ui PUBLIC clientcore_logic vantorell_ui_kit
                      clientcore_shell_presenters)

vantorell_test(client_app_split_tunnel_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/app_split_tunnel_sheet_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_app_split_tunnel_ui_test PRIVATE clientcore_settings_ui)
target_compile_definitions(client_app_split_tunnel_ui_test PRIVATE
  VANTORELL_SETTINGS_SCREENSHOTS="${CMAKE_BINARY_DIR}/settings_screenshots")
