# The live customer state over the session, subscription, catalog, tunnel and private servers.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/customer_state_providers.cpp
)

vantorell_test(client_customer_state_providers_test unit
  ${CMAKE_CURRENT_LIST_DIR}/customer_state_providers_test.cpp
)
target_link_libraries(client_customer_state_providers_test PRIVATE clientcore_logic
                      clientcore_vpn_testing vantorell_secure_storage_testing
                      vantorell_http_testing)
