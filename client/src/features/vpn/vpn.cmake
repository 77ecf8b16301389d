# The catalog against the fake service over HTTPS on loopback, with the real session repository.
vantorell_test(client_vpn_catalog_service_test integration
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_service_test.cpp)
target_link_libraries(client_vpn_catalog_service_test PRIVATE clientcore_logic
                      vantorell_fake_control_plane vantorell_secure_storage_testing)

# The managed server catalog and location names as the user reads them.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_types.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_server_words.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_selection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_saved_locations.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/apple_system_action_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/vpn_location_localization.cpp)

vantorell_test(client_vpn_test unit
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_types_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_snapshot_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_locations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_catalog_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_selection_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/vpn_saved_locations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/apple_system_action_host_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/vpn_location_localization_test.cpp)
target_link_libraries(client_vpn_test PRIVATE clientcore_logic vantorell_secure_storage_testing
                      vantorell_http_testing)

# Connect candidates: which servers a connect tries, in which order.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/connect_candidates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/customer_connection_proof.cpp)
vantorell_test(client_vpn_candidates_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/connect_candidates_test.cpp)
target_link_libraries(client_vpn_candidates_test PRIVATE clientcore_logic)

include(${CMAKE_CURRENT_LIST_DIR}/application/vpn_application.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/application/host_tunnel_controller.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/application/vpn_intake.cmake)

# The routing asset: its strict reader, the prepare result and the verified download cache.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_prepare_result.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_file_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_repository.cpp)
# OpenSSL's SHA-256 for the asset's digest (libcurl loads the same library already).
find_package(OpenSSL REQUIRED)
target_link_libraries(clientcore_logic PRIVATE OpenSSL::Crypto)
vantorell_test(client_routing_asset_test unit
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_prepare_result_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_reading_test.cpp)
target_link_libraries(client_routing_asset_test PRIVATE clientcore_logic)
target_compile_definitions(client_routing_asset_test PRIVATE
  ROUTING_ASSET_TESTDATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data/testdata")

# The routing asset reader under a fuzzer, up to the largest asset the repository downloads
# (8 MiB) and the selector byte.
vantorell_fuzz_target(routing_asset_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/routing_asset_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data/routing_asset_rules.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/routing_config.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/routing_rules.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/dns_config.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/routing_geo_asset_config.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/app_split_tunnel_config.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/awg_config.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/reading_rules.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/punycode.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/base/json/json.cpp
    ${PROJECT_SOURCE_DIR}/base/json/tokens.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${PROJECT_SOURCE_DIR}/base/net/ip.cpp
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
    ${PROJECT_SOURCE_DIR}/base/time/time.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  DICT ${CMAKE_CURRENT_LIST_DIR}/fuzz/routing_asset.dict
  MAX_LEN 8388609
  CLANG_FLAGS -I${CMAKE_BINARY_DIR}/client/generated
  CLANG_LIBS -lsodium -lcrypto)
