# The home's location picker, its desktop list and the pause sheet: the logic without a display
# in clientcore_logic, the gtkmm widgets on the design kit in their own library.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/location/location_picker_sheet_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location/managed_location_list_model.cpp)

add_library(clientcore_home_location_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/location/location_picker_sheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location/location_picker_sheet_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location/managed_location_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location/pause_sheet.cpp)
set_target_properties(clientcore_home_location_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_home_location_ui PUBLIC clientcore_logic clientcore_shell_presenters
                      clientcore_updates_ui vantorell_ui_kit)

# The picker, the list and the update notice on a fake loop, without a display.
vantorell_test(client_home_location_test unit
  ${CMAKE_CURRENT_LIST_DIR}/location/location_picker_sheet_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/location/managed_location_list_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/desktop_update_notice_test.cpp)
target_link_libraries(client_home_location_test PRIVATE clientcore_logic clientcore_tunnel_testing
                      vantorell_secure_storage_testing)

# Drawn on a private Xvfb display; the screenshots land in the build tree as artefacts.
vantorell_test(client_home_location_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/location/home_location_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_home_location_ui_test PRIVATE clientcore_home_location_ui
                      clientcore_tunnel_testing vantorell_secure_storage_testing)
target_compile_definitions(client_home_location_ui_test PRIVATE
  VANTORELL_HOME_LOCATION_SCREENSHOTS="${CMAKE_BINARY_DIR}/home_location_screenshots")
