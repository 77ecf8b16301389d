# First run: the onboarding facts in the vault, the data-use disclosure, and the controllers the
# route gate and the onboarding page read.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/client_vpn_disclosure.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_onboarding_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/activation_setup_input_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/first_connect_mark.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/native_setup_import.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/activation_submission.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_sign_in_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/email_trial_sheet_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_texts.cpp
)

vantorell_test(client_onboarding_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/client_vpn_disclosure_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_onboarding_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/activation_setup_input_parser_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/native_setup_import_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/activation_submission_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_view_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_sign_in_controls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/email_trial_sheet_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_texts_test.cpp
)
target_link_libraries(client_onboarding_test PRIVATE clientcore_logic clientcore_tunnel_testing
                                                     vantorell_secure_storage_testing
                                                     vantorell_http_testing)
target_compile_definitions(client_onboarding_test PRIVATE
  ONBOARDING_TESTDATA="${CMAKE_CURRENT_LIST_DIR}/application/testdata")

# The onboarding page: gtkmm on the design kit.
add_library(clientcore_onboarding_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/onboarding_route_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/activation_code_field.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/email_trial_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/tv_remote_code_dialog.cpp
)
target_link_libraries(clientcore_onboarding_ui PUBLIC clientcore_logic vantorell_ui_kit
                      clientcore_session_ui clientcore_shell_presenters)

# Drawn on a private Xvfb display; the screenshots land in the build tree as artefacts.
vantorell_test(client_onboarding_ui_test ui
  ${PROJECT_SOURCE_DIR}/client/app/onboarding_route_page_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_onboarding_ui_test PRIVATE clientcore_onboarding_ui clientcore_ui
                      clientcore_tunnel_testing vantorell_secure_storage_testing
                      vantorell_http_testing)
target_compile_definitions(client_onboarding_ui_test PRIVATE
  VANTORELL_ONBOARDING_SCREENSHOTS="${CMAKE_BINARY_DIR}/onboarding_screenshots")

# The page as a screen reader hears it: shown in a private session with an accessibility bus,
# its announcements heard by a pyatspi script.
vantorell_test(client_onboarding_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/onboarding_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_onboarding_a11y_test PRIVATE clientcore_onboarding_ui clientcore_ui
                      clientcore_tunnel_testing vantorell_secure_storage_testing
                      vantorell_http_testing)
target_compile_definitions(client_onboarding_a11y_test PRIVATE
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")

# The first run end to end: a real keyring on the test's own session bus, the app's router in a
# window on Xvfb, the fake service over HTTPS.
vantorell_test(client_first_run_e2e_ui_test ui
  ${PROJECT_SOURCE_DIR}/client/app/first_run_e2e_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_first_run_e2e_ui_test PRIVATE clientcore_ui clientcore_tunnel_testing
                      vantorell_fake_control_plane vantorell_secure_storage_keyring)

# The activation-code reader of pasted text under a fuzzer, past the cap it applies first.
vantorell_fuzz_target(activation_code_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/activation_code_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/application/activation_setup_input_parser.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/js_regex.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  DICT ${CMAKE_CURRENT_LIST_DIR}/fuzz/activation_code.dict
  MAX_LEN 16384
  CLANG_FLAGS -I${CMAKE_BINARY_DIR}/client/generated
  CLANG_LIBS -lpcre2-8)
