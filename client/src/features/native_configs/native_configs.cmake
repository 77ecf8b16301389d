# Router and TV configs issued by the service: the repository over the control-plane client,
# the router script exporter, and the sheets' models.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/router_config_exporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/native_config_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_sheet_model.cpp
)

vantorell_test(client_native_configs_test unit
  ${CMAKE_CURRENT_LIST_DIR}/data/router_config_exporter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_sheet_model_test.cpp
)
target_link_libraries(client_native_configs_test PRIVATE clientcore_logic)

# The sheets: gtkmm on the design kit, shown on the shell's modal host.
add_library(clientcore_native_configs_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/shell_native_configs_sheet_presenter.cpp
)
target_link_libraries(clientcore_native_configs_ui PUBLIC clientcore_logic vantorell_ui_kit
                      clientcore_shell_presenters)

# Drawn on a private Xvfb display; the screenshots land in the build tree as artefacts.
vantorell_test(client_native_configs_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_sheet_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_native_configs_ui_test PRIVATE clientcore_native_configs_ui)
target_compile_definitions(client_native_configs_ui_test PRIVATE
  VANTORELL_NATIVE_CONFIGS_SCREENSHOTS="${CMAKE_BINARY_DIR}/native_configs_screenshots")

# The four requests against the fake service, over the real HTTP client.
vantorell_test(client_native_configs_service_test integration
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_service_test.cpp)
target_link_libraries(client_native_configs_service_test PRIVATE clientcore_logic
                                                                 vantorell_fake_control_plane)

# The accessibility check: the config sheet pressed by its keys through the accessibility bus
# by a pyatspi script, in a private session.
add_executable(vantorell_native_configs_a11y
  ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/native_configs_a11y_program.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/a11y_program.cpp)
target_link_libraries(vantorell_native_configs_a11y PRIVATE clientcore_native_configs_ui)
vantorell_test(client_native_configs_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/native_configs_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_native_configs_a11y_test PRIVATE clientcore_logic vantorell_ui_kit)
target_compile_definitions(client_native_configs_a11y_test PRIVATE
  VANTORELL_NATIVE_CONFIGS_A11Y_PROGRAM="$<TARGET_FILE:vantorell_native_configs_a11y>"
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")
add_dependencies(client_native_configs_a11y_test vantorell_native_configs_a11y)

# The router config reader and its scripts under a fuzzer, up to the answer size the client takes.
vantorell_fuzz_target(router_config_fuzz
  ENTRY ${CMAKE_CURRENT_LIST_DIR}/fuzz/router_config_fuzz.cpp
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/data/router_config_exporter.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${PROJECT_SOURCE_DIR}/base/net/ip.cpp
  LINK clientcore_logic
  SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds
  DICT ${CMAKE_CURRENT_LIST_DIR}/fuzz/router_config.dict
  MAX_LEN 1048576
  CLANG_LIBS -lsodium)
