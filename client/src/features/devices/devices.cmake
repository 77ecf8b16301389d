# The account's device places: the capacity session, the device and add-on repositories, and the
# devices sheet's model, all testable without a display.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/device_capacity_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/devices_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/device_addon_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/device_row_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/devices_sheet_model.cpp
)

vantorell_test(client_devices_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/devices_repository_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/device_row_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/devices_sheet_model_test.cpp
)
target_link_libraries(client_devices_test PRIVATE clientcore_logic vantorell_http_testing)

# The sheet and its rows: gtkmm on the design kit and the shell's modal host.
add_library(clientcore_devices_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/device_row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/devices_sheet.cpp
)
set_target_properties(clientcore_devices_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_devices_ui PUBLIC clientcore_logic clientcore_shell_presenters
                      vantorell_ui_kit)

# The sheet on a private Xvfb display over the scripted service; screenshots land in the build
# tree as artefacts.
vantorell_test(client_devices_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/devices_sheet_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_devices_ui_test PRIVATE clientcore_devices_ui vantorell_http_testing)
target_compile_definitions(client_devices_ui_test PRIVATE
  VANTORELL_DEVICES_SCREENSHOTS="${CMAKE_BINARY_DIR}/devices_screenshots")

# The accessibility check: the sheet's program over the fake control plane, pressed through the
# accessibility bus by a pyatspi script, in a private session.
add_executable(vantorell_devices_a11y ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/devices_a11y_program.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/a11y_program.cpp)
target_link_libraries(vantorell_devices_a11y PRIVATE clientcore_devices_ui vantorell_http_testing
                      vantorell_fake_control_plane)
vantorell_test(client_devices_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/testing/devices_sheet_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_devices_a11y_test PRIVATE vantorell_base vantorell_ui_kit)
target_compile_definitions(client_devices_a11y_test PRIVATE
  VANTORELL_DEVICES_A11Y_PROGRAM="$<TARGET_FILE:vantorell_devices_a11y>"
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")
add_dependencies(client_devices_a11y_test vantorell_devices_a11y)
