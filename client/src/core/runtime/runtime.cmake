# The client's strict model of the runtime bundle and of the user's routing choices.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/reading_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/awg_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dns_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_split_tunnel_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_geo_asset_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/punycode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_site_rules.cpp
)
target_link_libraries(clientcore_logic PUBLIC vantorell_base_net vantorell_base_tokens)

vantorell_test(client_runtime_test unit
  ${CMAKE_CURRENT_LIST_DIR}/reading_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_split_tunnel_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_site_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/equality_test.cpp
)
target_link_libraries(client_runtime_test PRIVATE clientcore_logic)
target_compile_definitions(client_runtime_test PRIVATE
  RUNTIME_TESTDATA_DIR="${CMAKE_CURRENT_LIST_DIR}/testdata")

# libFuzzer target over the bundle reader and the site-rules text form.
pkg_check_modules(RUNTIME_FUZZ_GLIB glib-2.0)
if(RUNTIME_FUZZ_GLIB_FOUND)
  vantorell_fuzz_target(client_runtime_fuzz
    ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/runtime_model_fuzz.cpp
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/reading_rules.cpp
      ${CMAKE_CURRENT_LIST_DIR}/awg_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/dns_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/server_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/policy_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/app_split_tunnel_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/routing_rules.cpp
      ${CMAKE_CURRENT_LIST_DIR}/routing_geo_asset_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/routing_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/runtime_config.cpp
      ${CMAKE_CURRENT_LIST_DIR}/punycode.cpp
      ${CMAKE_CURRENT_LIST_DIR}/local_site_rules.cpp
      ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
      ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
      ${PROJECT_SOURCE_DIR}/base/text/text.cpp
      ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
      ${PROJECT_SOURCE_DIR}/base/json/tokens.cpp
      ${PROJECT_SOURCE_DIR}/base/net/ip.cpp
      ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
    LINK clientcore_logic
    SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
    CLANG_FLAGS -I${CMAKE_CURRENT_BINARY_DIR}/generated ${RUNTIME_FUZZ_GLIB_CFLAGS}
    CLANG_LIBS ${RUNTIME_FUZZ_GLIB_LDFLAGS} -lsodium)
endif()
