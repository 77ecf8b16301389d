# Network probes: the TLS server-name probe, the restriction check and the trust decision.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tls_sni_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_restriction_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/public_ip_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_trust_policy.cpp
)

vantorell_test(client_network_probes_test unit
  ${CMAKE_CURRENT_LIST_DIR}/tls_sni_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_restriction_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/public_ip_probe_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_trust_decision_test.cpp
)
target_link_libraries(client_network_probes_test PRIVATE clientcore_logic vantorell_http_testing)

vantorell_test(client_network_probes_integration_test integration
  ${CMAKE_CURRENT_LIST_DIR}/network_probes_integration_test.cpp
)
target_link_libraries(client_network_probes_integration_test PRIVATE clientcore_logic
                      vantorell_test_ca)

# The readers of the service's JSON answers under a fuzzer, up to the answer size the client
# takes (1,048,576 bytes).
vantorell_fuzz_target(control_plane_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/control_plane_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/client_auth_session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_me_snapshot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_catalog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_update_manifest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/news_inbox.cpp
    ${CMAKE_CURRENT_LIST_DIR}/devices.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan_catalog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_bundle_response.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sign_in_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control_plane_readers.cpp
    ${CMAKE_CURRENT_LIST_DIR}/control_plane_errors.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_commerce_authority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subscription_access.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_diagnostics_records.cpp
    ${CMAKE_CURRENT_LIST_DIR}/observability_enums.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/plan_change.cpp
    ${CMAKE_CURRENT_LIST_DIR}/device_addons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_referral.cpp
    ${CMAKE_CURRENT_LIST_DIR}/client_trial.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ad_blocking_state.cpp
    ${PROJECT_SOURCE_DIR}/client/src/features/subscription/data/subscription_snapshot.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/diag_log_sink.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/base/json/json.cpp
    ${PROJECT_SOURCE_DIR}/base/json/tokens.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
    ${PROJECT_SOURCE_DIR}/base/time/time.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  MAX_LEN 1048577
  CLANG_FLAGS -I${CMAKE_BINARY_DIR}/client/generated
  CLANG_LIBS -lsodium)
