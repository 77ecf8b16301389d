# The client's screens: router, route gate, shell frame and the root view, on the design kit.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/router/route_gate.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/dev_sign_in.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/app_router.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/route_pages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/route_gate_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/app_router_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell/desktop_shell_integration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vantorell_app_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_route_container.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/account/application/client_referral_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../bootstrap/bootstrap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/vpn/application/start_up_neighbours.cpp
)

add_library(clientcore_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/router/router_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/route_placeholders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/branded_startup_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vantorell_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell/desktop_shell_scaffold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell/vantorell_tab_bar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/home/presentation/home_connection_hero.cpp
)
set_target_properties(clientcore_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_ui PUBLIC clientcore_logic clientcore_onboarding_ui vantorell_ui_kit
                      clientcore_private_servers_ui)

vantorell_test(client_app_test unit
  ${CMAKE_CURRENT_LIST_DIR}/router/route_gate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/router/app_router_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../src/features/shell/desktop_shell_integration_test.cpp
)
target_link_libraries(client_app_test PRIVATE clientcore_logic)

vantorell_test(client_app_state_test unit
  ${CMAKE_CURRENT_LIST_DIR}/vantorell_app_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/account_route_container_test.cpp
)
target_link_libraries(client_app_state_test PRIVATE clientcore_logic clientcore_vpn_testing)

vantorell_test(client_bootstrap_test unit
  ${CMAKE_CURRENT_LIST_DIR}/../bootstrap/bootstrap_test.cpp
)
target_link_libraries(client_bootstrap_test PRIVATE clientcore_logic vantorell_secure_storage_testing
                                                    clientcore_tunnel_testing)

vantorell_test(client_app_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/router/router_view_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_app_ui_test PRIVATE clientcore_ui vantorell_base)
target_compile_definitions(client_app_ui_test PRIVATE
  VANTORELL_CLIENT_SCREENSHOTS="${CMAKE_BINARY_DIR}/client_screenshots")

# The screens go into the shared client library, so the kit and the base code they pull in are
# built position independent as well.
foreach(lib vantorell_ui_kit vantorell_base vantorell_base_tokens vantorell_base_net
            vantorell_tunnel_api vantorell_secure_storage vantorell_state vantorell_async
            vantorell_http clientcore_onboarding_ui clientcore_session_ui
            clientcore_private_servers_ui clientcore_shell_presenters)
  if(TARGET ${lib})
    set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endforeach()

# The real program in the runner's private desktop session.
find_package(X11 REQUIRED)
vantorell_test(client_program_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/client_program_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/runner/testing/ui_session.cpp
  ${PROJECT_SOURCE_DIR}/runner/testing/runner_process.cpp
)
target_include_directories(client_program_ui_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(client_program_ui_test PRIVATE nlohmann_json::nlohmann_json X11::X11
                                                     Threads::Threads)
target_compile_definitions(client_program_ui_test PRIVATE
  VANTORELL_RUNNER_DIR="${VANTORELL_RUNNER_DIR}"
  VANTORELL_UI_ARTIFACTS="${CMAKE_BINARY_DIR}/ui-artifacts"
  VANTORELL_LSAN_SUPPRESSIONS="${PROJECT_SOURCE_DIR}/runner/testing/lsan.supp")
add_dependencies(client_program_ui_test vantorell_client vantorell_client_bundle)
target_sources(clientcore_ui PRIVATE ${CMAKE_CURRENT_LIST_DIR}/theme_transition.cpp)
vantorell_test(client_theme_ui_test ui ${CMAKE_CURRENT_LIST_DIR}/theme_transition_ui_test.cpp ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_theme_ui_test PRIVATE clientcore_ui)
include(${CMAKE_CURRENT_LIST_DIR}/../src/features/home/home_ui.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../src/features/settings/settings_screens_ui.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../src/features/diagnostics/diagnostics_screen_ui.cmake)

# The screen-reader walk: the desktop screens in a program of their own, read and pressed through
# the accessibility bus by a pyatspi script, in a private session.
add_executable(vantorell_desktop_a11y ${CMAKE_CURRENT_LIST_DIR}/testing/desktop_a11y_program.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/a11y_program.cpp)
target_link_libraries(vantorell_desktop_a11y PRIVATE clientcore_ui clientcore_tunnel_testing
                      vantorell_secure_storage_testing vantorell_http_testing GTest::gtest
                      GTest::gmock)
vantorell_test(client_desktop_a11y_test ui
  ${CMAKE_CURRENT_LIST_DIR}/testing/desktop_a11y_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/private_session.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_desktop_a11y_test PRIVATE vantorell_base vantorell_ui_kit)
target_compile_definitions(client_desktop_a11y_test PRIVATE
  VANTORELL_DESKTOP_A11Y_PROGRAM="$<TARGET_FILE:vantorell_desktop_a11y>"
  VANTORELL_DESKTOP_A11Y_WALK="${CMAKE_CURRENT_LIST_DIR}/testing/desktop_a11y_walk.py"
  VANTORELL_ATSPI_DRIVER="${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/atspi_driver.py")
add_dependencies(client_desktop_a11y_test vantorell_desktop_a11y)
include(${CMAKE_CURRENT_LIST_DIR}/../src/features/account/account_ui.cmake)
