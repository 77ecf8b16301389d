# The client's side of the tunnel host: the host bridge, physical network and platform facts.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_host_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/physical_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_platform_contract.cpp
)

vantorell_test(client_tunnel_test unit
  ${CMAKE_CURRENT_LIST_DIR}/physical_network_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_platform_contract_test.cpp
)
target_link_libraries(client_tunnel_test PRIVATE clientcore_logic)
