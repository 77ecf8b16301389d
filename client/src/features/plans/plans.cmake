# Plans and prices: how the service's amounts are shown, the free trial, the plan flow with its
# web checkout hand-off, the catalog and the plan change.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_money.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/account_activation_handoff.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/free_trial.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_checkout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_catalog_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_plan_change_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_plan_change_provider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/plan_change_sheet_model.cpp
)

vantorell_test(client_plans_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_money_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/account_activation_handoff_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_checkout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/free_trial_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_catalog_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/client_plan_change_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/plan_change_sheet_model_test.cpp
)
target_link_libraries(client_plans_test PRIVATE clientcore_logic vantorell_http_testing)

# The picker and the plan-change sheet on the design kit and the shell's modal host.
add_library(clientcore_plans_ui STATIC ${CMAKE_CURRENT_LIST_DIR}/presentation/plan_sheets.cpp)
set_target_properties(clientcore_plans_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_plans_ui PUBLIC clientcore_logic clientcore_shell_presenters
                      vantorell_ui_kit)

# Both sheets presented directly on a private Xvfb display; screenshots land in the build tree.
vantorell_test(client_plans_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/plan_sheets_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_plans_ui_test PRIVATE clientcore_plans_ui vantorell_http_testing)
target_compile_definitions(client_plans_ui_test PRIVATE
  VANTORELL_PLANS_SCREENSHOTS="${CMAKE_BINARY_DIR}/plans_screenshots")

# The trial and a plan change against the fake service, over the real HTTP client.
vantorell_test(client_plans_service_test integration
  ${CMAKE_CURRENT_LIST_DIR}/application/plans_service_test.cpp)
target_link_libraries(client_plans_service_test PRIVATE clientcore_logic vantorell_fake_control_plane
                      vantorell_http_testing)
