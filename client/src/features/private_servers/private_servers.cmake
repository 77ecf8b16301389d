# The user's own servers: the validated profile and the rules its configuration passes.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/private_server_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_servers_page_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/private_server_selection.cpp)

vantorell_test(client_private_servers_test unit
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_profile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_parser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/private_server_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_servers_page_model_test.cpp)
target_link_libraries(client_private_servers_test PRIVATE clientcore_logic vantorell_secure_storage_testing)

# Against a real secret service: the test enters its own session bus and keyring.
vantorell_test(client_private_servers_keyring_test integration
  ${CMAKE_CURRENT_LIST_DIR}/data/private_server_repository_keyring_test.cpp)
target_link_libraries(client_private_servers_keyring_test PRIVATE clientcore_logic
                      vantorell_secure_storage_testing vantorell_secure_storage_keyring)
