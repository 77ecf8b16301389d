# The signed-in session: its stored forms, the repository that owns it, and sign-out.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/session_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/customer_connect_failure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/session_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/device_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/browser_auth_broker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/email_trial_pending.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/session_refresh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/session_sign_in.cpp
)

vantorell_test(client_session_test unit
  ${CMAKE_CURRENT_LIST_DIR}/data/session_record_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/session_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/device_profile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/email_trial_pending_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/session_refresh_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/session_sign_in_test.cpp
)
target_link_libraries(client_session_test PRIVATE clientcore_logic vantorell_secure_storage_testing
                                                  vantorell_http_testing)

target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/session_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/session_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/email_trial_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/browser_auth_broker_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/tv_pairing_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/tv_pairing_texts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/deep_link_source.cpp
)
# The deep-link source speaks to the runner and the plug-ins over the engine's channels.
target_link_libraries(clientcore_logic PUBLIC vantorell_engine)

vantorell_test(client_session_controller_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/session_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/session_sign_in_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/tv_pairing_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/deep_link_source_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/browser_auth_broker_test.cpp
)
target_link_libraries(client_session_controller_test PRIVATE clientcore_logic
                      clientcore_tunnel_testing vantorell_secure_storage_testing
                      vantorell_http_testing)

# The TV pairing panel: gtkmm on the design kit, its QR code drawn by the shell's.
add_library(clientcore_session_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/tv_pairing_panel.cpp
)
target_link_libraries(clientcore_session_ui PUBLIC clientcore_logic vantorell_ui_kit
                      clientcore_shell_presenters)

# Drawn on a private Xvfb display; the screenshots land in the build tree as artefacts and the
# QR code is read back from them with zbarimg.
vantorell_test(client_session_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/tv_pairing_panel_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_session_ui_test PRIVATE clientcore_session_ui
                      vantorell_secure_storage_testing vantorell_http_testing)
target_compile_definitions(client_session_ui_test PRIVATE
  VANTORELL_SESSION_SCREENSHOTS="${CMAKE_BINARY_DIR}/session_screenshots")

# Browser sign-in end to end on the GLib loop against the fake service.
vantorell_test(client_browser_sign_in_test integration
  ${CMAKE_CURRENT_LIST_DIR}/application/browser_sign_in_integration_test.cpp)
target_link_libraries(client_browser_sign_in_test PRIVATE clientcore_logic clientcore_tunnel_testing
                      vantorell_fake_control_plane vantorell_secure_storage_testing)

# The links and the sign-in callback under a fuzzer.
vantorell_fuzz_target(deep_link_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/deep_link_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data/browser_auth_broker.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${CMAKE_CURRENT_LIST_DIR}/data/deep_link_source.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/network/sign_in_records.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/app_environment.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/error_text.cpp
    ${PROJECT_SOURCE_DIR}/engine/method_channel.cpp
    ${PROJECT_SOURCE_DIR}/engine/standard_codec.cpp
    ${PROJECT_SOURCE_DIR}/engine/encodable_value.cpp
    ${PROJECT_SOURCE_DIR}/base/async/event_loop.cpp
    ${PROJECT_SOURCE_DIR}/base/async/future.cpp
    ${PROJECT_SOURCE_DIR}/base/async/timer.cpp
    ${PROJECT_SOURCE_DIR}/base/net/ip.cpp
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
    ${PROJECT_SOURCE_DIR}/base/time/time.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  DICT ${CMAKE_CURRENT_LIST_DIR}/fuzz/deep_link.dict
  MAX_LEN 16384
  CLANG_FLAGS -I${CMAKE_BINARY_DIR}/client/generated
  CLANG_LIBS -lsodium)
