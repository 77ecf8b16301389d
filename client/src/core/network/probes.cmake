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
