# The Diagnostics page's widgets on the design kit and the shell's presenters, and its route page.
target_sources(clientcore_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_screen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/raw_text_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/diagnostics_route_page.cpp)

# The page on a private Xvfb display over recorded actions; screenshots land in the build tree.
vantorell_test(client_diagnostics_screen_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_screen_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_diagnostics_screen_ui_test PRIVATE clientcore_ui)
target_compile_definitions(client_diagnostics_screen_ui_test PRIVATE
  VANTORELL_DIAGNOSTICS_SCREENSHOTS="${CMAKE_BINARY_DIR}/diagnostics_screenshots")

# The page in the client's window size: it scrolls inside the window, and its icons are the
# theme's.
vantorell_test(client_diagnostics_page_window_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_page_window_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_diagnostics_page_window_ui_test PRIVATE clientcore_ui)
target_compile_definitions(client_diagnostics_page_window_ui_test PRIVATE
  VANTORELL_DIAGNOSTICS_SCREENSHOTS="${CMAKE_BINARY_DIR}/diagnostics_screenshots")

# The route page over the real view model in the coordinator's world, on a private display.
vantorell_test(client_diagnostics_route_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/route/diagnostics_route_page_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_diagnostics_route_ui_test PRIVATE clientcore_ui clientcore_vpn_testing
                      clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_secure_storage_testing vantorell_http_testing)
target_compile_definitions(client_diagnostics_route_ui_test PRIVATE
  VANTORELL_DIAGNOSTICS_SCREENSHOTS="${CMAKE_BINARY_DIR}/diagnostics_screenshots")

# The accessibility check: the page's program pressed by widget key through the accessibility
# bus by a pyatspi script, in a private session.
add_executable(vantorell_diagnostics_a11y
  ${CMAKE_CURRENT_LIST_DIR}/route/testing/diagnostics_page_a11y_program.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/a11y_program.cpp)
target_link_libraries(vantorell_diagnostics_a11y PRIVATE clientcore_ui clientcore_vpn_testing
                      clientcore_tunnel_testing vantorell_fake_daemon
                      vantorell_secure_storage_testing vantorell_http_testing GTest::gtest)
vantorell_test(client_diagnostics_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/route/testing/diagnostics_page_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_diagnostics_a11y_test PRIVATE vantorell_base vantorell_ui_kit)
target_compile_definitions(client_diagnostics_a11y_test PRIVATE
  VANTORELL_DIAGNOSTICS_A11Y_PROGRAM="$<TARGET_FILE:vantorell_diagnostics_a11y>"
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")
add_dependencies(client_diagnostics_a11y_test vantorell_diagnostics_a11y)
