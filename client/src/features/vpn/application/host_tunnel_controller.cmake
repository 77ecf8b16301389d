# The real tunnel controller: host snapshot intake, guard and filters, state trace, the commands
# that end or probe a tunnel, and the statistics poll.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/runtime_refresh_lease.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot_intake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_state_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_tunnel_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_connect_pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_connect_preflight.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_runtime_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_bundle_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_telemetry.cpp
)

vantorell_test(client_tunnel_controller_test unit
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot_intake_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_state_trace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_tunnel_controller_test.cpp
)
target_link_libraries(client_tunnel_controller_test PRIVATE clientcore_logic
                      clientcore_tunnel_testing vantorell_fake_daemon)

vantorell_test(client_connect_pipeline_test unit
  ${CMAKE_CURRENT_LIST_DIR}/host_connect_pipeline_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_bundle_cache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_runtime_handoff_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connect_telemetry_test.cpp
)
target_link_libraries(client_connect_pipeline_test PRIVATE clientcore_logic clientcore_vpn_testing
                      clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_secure_storage_testing vantorell_http_testing
                      vantorell_test_signing)
target_compile_definitions(client_connect_pipeline_test PRIVATE
  RUNTIME_TESTDATA_DIR="${CMAKE_SOURCE_DIR}/client/src/core/runtime/testdata"
  HANDOFF_TESTDATA_DIR="${CMAKE_CURRENT_LIST_DIR}/testdata")
