# The user's own servers: the validated profile and the rules its configuration passes.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/private_server_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_servers_page_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/private_server_selection.cpp)
# The import runs the daemon's own REALITY and AmneziaWG rules, so what it saves can connect.
target_link_libraries(clientcore_logic PUBLIC profilerules)

vantorell_test(client_private_servers_test unit
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_profile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_parser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/private_server_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_servers_page_model_test.cpp)
target_link_libraries(client_private_servers_test PRIVATE clientcore_logic vantorell_secure_storage_testing)

# Against a real secret service: the test enters its own session bus and keyring.
vantorell_test(client_private_servers_keyring_test integration
  ${CMAKE_CURRENT_LIST_DIR}/data/private_server_repository_keyring_test.cpp)
target_link_libraries(client_private_servers_keyring_test PRIVATE clientcore_logic
                      vantorell_secure_storage_testing vantorell_secure_storage_keyring)

# The page, its import sheet and dialogs: gtkmm on the design kit, shown through the shell's
# presenters; the file picker is the engine's plug-in, reached over the messenger.
add_library(clientcore_private_servers_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_server_read_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_servers_page.cpp)
set_target_properties(clientcore_private_servers_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_private_servers_ui PUBLIC clientcore_logic clientcore_shell_presenters
                      vantorell_engine vantorell_ui_kit)

# Drawn on a private Xvfb display; the screenshots land in the build tree as artefacts.
vantorell_test(client_private_servers_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/private_servers_page_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_private_servers_ui_test PRIVATE clientcore_private_servers_ui
                      vantorell_secure_storage_testing)
target_compile_definitions(client_private_servers_ui_test PRIVATE
  VANTORELL_PRIVATE_SERVERS_SCREENSHOTS="${CMAKE_BINARY_DIR}/private_servers_screenshots")

# The import under a fuzzer, up to the longest text it accepts.
vantorell_fuzz_target(private_server_parser_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/private_server_parser_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_parser.cpp
    ${CMAKE_CURRENT_LIST_DIR}/domain/private_server_profile.cpp
    ${PROJECT_SOURCE_DIR}/native/shared/profilerules/reality_rules.cpp
    ${PROJECT_SOURCE_DIR}/native/shared/profilerules/awg_instruction.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/runtime/reading_rules.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/packages/secure_storage/src/secure_vault.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${PROJECT_SOURCE_DIR}/base/json/tokens.cpp
    ${PROJECT_SOURCE_DIR}/base/net/ip.cpp
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
    ${PROJECT_SOURCE_DIR}/base/time/time.cpp
    ${PROJECT_SOURCE_DIR}/base/async/event_loop.cpp
    ${PROJECT_SOURCE_DIR}/base/async/future.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  DICT ${CMAKE_CURRENT_LIST_DIR}/fuzz/private_server.dict
  MAX_LEN 65536
  CLANG_LIBS -lsodium)
