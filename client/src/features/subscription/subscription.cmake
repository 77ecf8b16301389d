# The signed-in customer's plan: the cached snapshot, its repository and the refresh scheduler.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/subscription_cache_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/subscription_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/subscription_refresh_scheduler.cpp
)

vantorell_test(client_subscription_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/subscription_refresh_scheduler_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/cache_envelope_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/watch_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/records_test.cpp
)
target_link_libraries(client_subscription_test PRIVATE clientcore_logic
                      vantorell_secure_storage_testing vantorell_http_testing)
target_compile_definitions(client_subscription_test PRIVATE
  SUBSCRIPTION_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/data/testdata")
