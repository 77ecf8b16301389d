# What the build may offer and the customer's situation: a pure model, no screens and no I/O.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client_commerce_authority.cpp
  ${CMAKE_CURRENT_LIST_DIR}/customer_recovery_action.cpp
  ${CMAKE_CURRENT_LIST_DIR}/managed_recovery_contract.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canonical_customer_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canonical_customer_presentation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canonical_customer_localization.cpp
  ${CMAKE_CURRENT_LIST_DIR}/customer_recovery_dispatcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_status_taxonomy.cpp
)

# With the tests of the build's product contract (core/platform), the connect failure reasons
# (session/data) and the connection proof (vpn/application) that moved below this room.
vantorell_test(client_product_truth_test unit
  ${PROJECT_SOURCE_DIR}/client/src/core/platform/client_product_contract_test.cpp
  ${PROJECT_SOURCE_DIR}/client/src/features/session/data/customer_connect_failure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_commerce_authority_test.cpp
  ${PROJECT_SOURCE_DIR}/client/src/features/vpn/application/customer_connection_proof_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canonical_customer_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/canonical_customer_presentation_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/customer_recovery_dispatcher_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_status_taxonomy_test.cpp
)
target_link_libraries(client_product_truth_test PRIVATE clientcore_logic)
