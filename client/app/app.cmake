# The client's screens: router, route gate, shell frame and the root view, on the design kit.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/router/route_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/dev_sign_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/app_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/route_pages.cpp
)

add_library(clientcore_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/router/router_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/route_placeholders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branded_startup_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell/desktop_shell_scaffold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell/vantorell_tab_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/home/presentation/home_connection_hero.cpp
)
set_target_properties(clientcore_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_ui PUBLIC clientcore_logic clientcore_onboarding_ui vantorell_ui_kit)

vantorell_test(client_app_test unit
  ${CMAKE_CURRENT_LIST_DIR}/router/route_gate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/app_router_test.cpp
)
target_link_libraries(client_app_test PRIVATE clientcore_logic)

vantorell_test(client_app_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/router/router_view_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_app_ui_test PRIVATE clientcore_ui vantorell_base)
target_compile_definitions(client_app_ui_test PRIVATE
  VANTORELL_CLIENT_SCREENSHOTS="${CMAKE_BINARY_DIR}/client_screenshots")
