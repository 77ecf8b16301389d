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
