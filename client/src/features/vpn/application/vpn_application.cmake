# Tunnel control as the rest of the client reaches it: the controller's interface, the connection
# coordinator and the vocabulary they share.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vpn_connect_initiator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/network_diagnosis_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_observability_mapping.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_controller_wiring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/managed_ingress_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_neighbours.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_connection_coordinator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_failover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_proofs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_disconnect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_observation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_attempt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/coordinator_arming.cpp)

# The scripted controller for tunnel-control tests.
add_library(clientcore_vpn_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testing/scripted_tunnel_controller.cpp)
target_link_libraries(clientcore_vpn_testing PUBLIC clientcore_logic clientcore_tunnel_testing)

vantorell_test(client_vpn_application_test unit
  ${CMAKE_CURRENT_LIST_DIR}/connection_types_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/managed_ingress_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_connection_coordinator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/scripted_tunnel_controller_test.cpp)
target_link_libraries(client_vpn_application_test PRIVATE clientcore_logic clientcore_vpn_testing
                      clientcore_tunnel_testing vantorell_fake_daemon vantorell_secure_storage_testing
                      vantorell_http_testing)
