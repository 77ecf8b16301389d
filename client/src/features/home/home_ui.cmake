# The home's screens: the route page, the home page with its column, hero and location controls,
# on the design kit and the shell's presenters.
target_sources(clientcore_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_location_controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_page_column.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/home_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/home_route_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route/route_page_outlets.cpp)
target_link_libraries(clientcore_ui PUBLIC clientcore_shell_presenters clientcore_home_location_ui
                                           clientcore_plans_ui
                                           clientcore_devices_ui)

# The home page on a private Xvfb display over scripted sources; screenshots land in the build
# tree as artefacts.
vantorell_test(client_home_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/route/home_page_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_home_ui_test PRIVATE clientcore_ui clientcore_tunnel_testing
                      vantorell_http_testing)
target_compile_definitions(client_home_ui_test PRIVATE
  VANTORELL_HOME_SCREENSHOTS="${CMAKE_BINARY_DIR}/home_screenshots")

# The accessibility check: the home program pressed through the accessibility bus by a pyatspi
# script, in a private session.
add_executable(vantorell_home_a11y ${CMAKE_CURRENT_LIST_DIR}/route/testing/home_page_a11y_program.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/a11y_program.cpp)
target_link_libraries(vantorell_home_a11y PRIVATE clientcore_ui clientcore_tunnel_testing)
vantorell_test(client_home_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/route/testing/home_page_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_home_a11y_test PRIVATE vantorell_base vantorell_ui_kit)
target_compile_definitions(client_home_a11y_test PRIVATE
  VANTORELL_HOME_A11Y_PROGRAM="$<TARGET_FILE:vantorell_home_a11y>"
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")
add_dependencies(client_home_a11y_test vantorell_home_a11y)
