# The client's side of the tunnel host: the host bridge, the daemon adapter and its authority,
# the physical network and the platform facts.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_host_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/physical_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_platform_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daemon_channel.cpp
)
target_link_libraries(clientcore_logic PUBLIC vantorell_tunnel_api)

set(client_tunnel_tests
  ${CMAKE_CURRENT_LIST_DIR}/physical_network_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_platform_contract_test.cpp
)
# The adapter and the authority fail with the host-call error of the customer-truth work; they
# join the build once that header is on this branch.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/host_call_error.h)
  target_sources(clientcore_logic PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/native_reconnect_authority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_daemon_tunnel_control_api.cpp
  )
  list(APPEND client_tunnel_tests
    ${CMAKE_CURRENT_LIST_DIR}/native_reconnect_authority_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux_daemon_tunnel_control_api_test.cpp
  )
endif()

vantorell_test(client_tunnel_test unit ${client_tunnel_tests})
target_link_libraries(client_tunnel_test PRIVATE clientcore_logic vantorell_fake_daemon)
