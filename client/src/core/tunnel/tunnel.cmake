# The client's side of the tunnel host: the tunnel's state as the client records it, the host
# bridge, the daemon adapter and its reconnect authority, the physical network and the platform
# facts.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_host_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/physical_network.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_platform_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/daemon_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_reconnect_authority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_daemon_tunnel_control_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_channel_tunnel_bridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_metadata.cpp
)
target_link_libraries(clientcore_logic PUBLIC vantorell_tunnel_api)

vantorell_test(client_tunnel_test unit
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tunnel_host_bridge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/physical_network_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vpn_platform_contract_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_reconnect_authority_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux_daemon_tunnel_control_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_channel_tunnel_bridge_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/device_metadata_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_tunnel_host_bridge_test.cpp
)
target_link_libraries(client_tunnel_test PRIVATE clientcore_logic vantorell_fake_daemon)

# The scripted host bridge for the tunnel-control tests.
add_library(clientcore_tunnel_testing STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testing/scripted_operations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/fake_tunnel_host_bridge.cpp)
target_link_libraries(clientcore_tunnel_testing PUBLIC clientcore_logic)
target_link_libraries(client_tunnel_test PRIVATE clientcore_tunnel_testing)

# The host channel's codec and the daemon's tunnel snapshot under a fuzzer.
vantorell_fuzz_target(host_channel_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/host_channel_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/linux_daemon_tunnel_control_api.cpp
    ${CMAKE_CURRENT_LIST_DIR}/host_channel_tunnel_bridge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot.cpp
    ${PROJECT_SOURCE_DIR}/packages/tunnel_api/messages.cpp
    ${PROJECT_SOURCE_DIR}/engine/standard_codec.cpp
    ${PROJECT_SOURCE_DIR}/engine/encodable_value.cpp
    ${PROJECT_SOURCE_DIR}/base/json/json.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${CMAKE_CURRENT_LIST_DIR}/daemon_channel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/native_reconnect_authority.cpp
    ${CMAKE_CURRENT_LIST_DIR}/physical_network.cpp
    ${CMAKE_CURRENT_LIST_DIR}/network_identity.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_host_bridge.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/packages/tunnel_api/host_channel.cpp
    ${PROJECT_SOURCE_DIR}/engine/method_channel.cpp
    ${PROJECT_SOURCE_DIR}/base/async/event_loop.cpp
    ${PROJECT_SOURCE_DIR}/base/async/future.cpp
    ${PROJECT_SOURCE_DIR}/base/async/offload.cpp
    ${PROJECT_SOURCE_DIR}/base/async/timer.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${PROJECT_SOURCE_DIR}/base/fs/state_file.cpp
    ${PROJECT_SOURCE_DIR}/base/state/provider_container.cpp
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
    ${PROJECT_SOURCE_DIR}/base/time/time.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  MAX_LEN 65536
  CLANG_FLAGS ${RUNTIME_FUZZ_GLIB_CFLAGS}
  CLANG_LIBS ${RUNTIME_FUZZ_GLIB_LDFLAGS} -lsodium)
