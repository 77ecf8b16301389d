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
