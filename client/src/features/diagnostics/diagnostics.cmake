# Diagnostics: the redacted reports, the support bundle and packet, and the reporters that send
# diagnoses and observability events to the service.
target_sources(clientcore_logic PRIVATE
  ${PROJECT_SOURCE_DIR}/client/src/core/platform/redaction.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/diagnostics_tier.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/network_diagnosis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/support_packet_intake.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/diagnostics_file_exporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/diagnostics_support_summary.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/apple_diagnostics_triage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/session_access_token.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/default_remote_observability_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/network_diagnosis_reporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/managed_recovery_diagnosis_reporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_report_metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_view_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_bundle_assembly.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_upload_flow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_view_model_metadata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_view_model_actions.cpp
)
target_link_libraries(clientcore_logic PUBLIC ZLIB::ZLIB)
# OpenSSL's SHA-256 of the bundle's diagnostics entry.
find_package(OpenSSL REQUIRED)
target_link_libraries(clientcore_logic PRIVATE OpenSSL::Crypto)

vantorell_test(client_diagnostics_test unit
  ${PROJECT_SOURCE_DIR}/client/src/core/platform/redaction_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/host_redaction_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/host_redaction_proof_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/diagnostics_file_exporter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/support_packet_intake_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/network_diagnosis_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/diagnostics_tier_test.cpp
)
target_link_libraries(client_diagnostics_test PRIVATE clientcore_logic)
target_compile_definitions(client_diagnostics_test PRIVATE
  DIAGNOSTICS_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/data/testdata")

vantorell_test(client_diagnostics_application_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/diagnostics_application_test.cpp
)
target_link_libraries(client_diagnostics_application_test PRIVATE clientcore_logic
                      vantorell_secure_storage_testing vantorell_http_testing)

# The reporters, the sink and the bundle upload against the fake service over HTTPS on loopback.
vantorell_test(client_diagnostics_service_test integration
  ${CMAKE_CURRENT_LIST_DIR}/application/diagnostics_service_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_upload_service_test.cpp
)
target_link_libraries(client_diagnostics_service_test PRIVATE clientcore_logic
                      vantorell_fake_control_plane vantorell_secure_storage_testing)

# The screen's view model: report assembly and the operations, on the fake loop.
vantorell_test(client_diagnostics_view_model_test unit
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_report_metadata_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_view_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_bundle_assembly_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_upload_flow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_view_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/apple_diagnostics_triage_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_report_golden_test.cpp
)
target_link_libraries(client_diagnostics_view_model_test PRIVATE clientcore_logic
                      clientcore_vpn_testing clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_secure_storage_testing vantorell_http_testing)
target_compile_definitions(client_diagnostics_view_model_test PRIVATE
  DIAGNOSTICS_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/data/testdata")

# The redaction of texts and of a host's diagnostics export under a fuzzer, up to the largest
# export the bundle takes (16 MiB) and the selector byte.
vantorell_fuzz_target(redaction_fuzz
  ENTRY ${PROJECT_SOURCE_DIR}/client/src/core/platform/fuzz/redaction_fuzz.cpp
  SOURCES
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/redaction.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/js_regex.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/base/json/json.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
  LINK clientcore_logic
  SEEDS ${PROJECT_SOURCE_DIR}/client/src/core/platform/fuzz/seeds
  DICT ${PROJECT_SOURCE_DIR}/client/src/core/platform/fuzz/redaction.dict
  MAX_LEN 16777217
  CLANG_FLAGS -I${CMAKE_BINARY_DIR}/client/generated
  CLANG_LIBS -lpcre2-8)
