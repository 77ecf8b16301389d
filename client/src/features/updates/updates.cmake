# The client's update requirement as the rest of the client reads it.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/update_requirement_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/linux_updater_launcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/other_platform_updaters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/update_cta.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/update_manifest_policy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_update_manifest_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/update_cta_localization.cpp
)

# The desktop update notice's content model, without a display; when the home shows it is the
# home's (home/presentation/desktop_update_notice).
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/desktop_updater_notice_model.cpp)

# The dialog and its presenter on the window, through the shell's modal host and snack bar.
add_library(clientcore_updates_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/desktop_updater_notice_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../home/presentation/desktop_update_notice_presenter.cpp)
set_target_properties(clientcore_updates_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_updates_ui PUBLIC clientcore_logic clientcore_shell_presenters
                      vantorell_ui_kit)

# The verdict's policy, action, texts, manifest cache and controller, on the fake loop.
vantorell_test(client_updates_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/update_manifest_policy_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/update_cta_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_update_manifest_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/update_requirement_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/update_cta_localization_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/other_platform_updaters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/desktop_updater_notice_model_test.cpp
)
target_link_libraries(client_updates_test PRIVATE clientcore_logic
                                                  vantorell_secure_storage_testing
                                                  vantorell_http_testing)

# The Linux package updater: its checks on scripted collaborators, then its download against
# the local HTTPS service and the real dpkg-deb.
vantorell_test(client_linux_updater_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/linux_updater_launcher_test.cpp)
target_link_libraries(client_linux_updater_test PRIVATE clientcore_logic)
vantorell_test(client_linux_updater_integration_test integration
  ${CMAKE_CURRENT_LIST_DIR}/application/linux_updater_download_test.cpp)
target_link_libraries(client_linux_updater_integration_test PRIVATE clientcore_logic
                      vantorell_fake_control_plane)

# The notice dialog on a private Xvfb display in the shell's modal host; the screenshots land in
# the build tree as artefacts.
vantorell_test(client_updates_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/desktop_updater_notice_dialog_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_updates_ui_test PRIVATE clientcore_updates_ui)
target_compile_definitions(client_updates_ui_test PRIVATE
  VANTORELL_UPDATES_SCREENSHOTS="${CMAKE_BINARY_DIR}/updates_screenshots")

# The accessibility check: the dialog's program read and pressed through the accessibility bus
# by pyatspi scripts, in a private session.
add_executable(vantorell_notice_a11y
  ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/notice_a11y_program.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/a11y_program.cpp)
target_link_libraries(vantorell_notice_a11y PRIVATE clientcore_updates_ui)
vantorell_test(client_updates_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/notice_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_updates_a11y_test PRIVATE vantorell_base vantorell_ui_kit)
target_compile_definitions(client_updates_a11y_test PRIVATE
  VANTORELL_NOTICE_A11Y_PROGRAM="$<TARGET_FILE:vantorell_notice_a11y>"
  VANTORELL_NOTICE_IDS="${CMAKE_CURRENT_LIST_DIR}/presentation/testing/notice_ids.py"
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")
add_dependencies(client_updates_a11y_test vantorell_notice_a11y)
