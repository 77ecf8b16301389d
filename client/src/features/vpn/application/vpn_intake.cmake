# What the screens read around tunnel control: traffic-block status, the other platforms' settings
# bridges, the preference revision bus and managed-profile recovery.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/traffic_block_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_settings_bridges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_preference_revision_bus.cpp
  ${CMAKE_CURRENT_LIST_DIR}/managed_profile_recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_results.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_runners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_start.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_connect_host_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_connect_intent_coordinator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/auto_connect_coordinator.cpp
)

vantorell_test(client_vpn_intake_test unit
  ${CMAKE_CURRENT_LIST_DIR}/traffic_block_status_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_settings_bridges_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/managed_profile_recovery_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_checks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_results_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_runners_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_connect_host_api_test.cpp
)
target_link_libraries(client_vpn_intake_test PRIVATE clientcore_logic clientcore_tunnel_testing
                      vantorell_fake_daemon)

# The egress probe against a local HTTPS echo service.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
vantorell_test(client_vpn_smoke_probe_test integration
  ${CMAKE_CURRENT_LIST_DIR}/release_smoke_probe_test.cpp
)
target_link_libraries(client_vpn_smoke_probe_test PRIVATE clientcore_logic vantorell_test_ca
                      PkgConfig::HTTPLIB)

# Auto-connect and quick-connect against the real connection coordinator over the fake daemon.
vantorell_test(client_vpn_auto_connect_test unit
  ${CMAKE_CURRENT_LIST_DIR}/auto_connect_coordinator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quick_connect_intent_coordinator_test.cpp
)
target_link_libraries(client_vpn_auto_connect_test PRIVATE clientcore_logic clientcore_vpn_testing
                      clientcore_tunnel_testing vantorell_fake_daemon vantorell_secure_storage_testing
                      vantorell_http_testing)

# Auto-connect end to end across relaunches, over the connect pipeline harness.
vantorell_test(client_vpn_auto_connect_pipeline_test unit
  ${CMAKE_CURRENT_LIST_DIR}/auto_connect_pipeline_test.cpp
)
target_link_libraries(client_vpn_auto_connect_pipeline_test PRIVATE clientcore_logic
                      clientcore_vpn_testing clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_fake_control_plane vantorell_secure_storage_testing
                      vantorell_http_testing vantorell_test_signing)
target_compile_definitions(client_vpn_auto_connect_pipeline_test PRIVATE
  RUNTIME_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/client/src/core/runtime/testdata")
