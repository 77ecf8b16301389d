# The account page's view model: every text and figure of the page, testable without a display.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_view_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_route_controller.cpp
)

vantorell_test(client_account_test unit
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_view_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_route_controller_test.cpp
)
target_link_libraries(client_account_test PRIVATE clientcore_logic)

# The invitation over the real control-plane client and a scripted service.
vantorell_test(client_account_referral_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/client_referral_provider_test.cpp
)
target_link_libraries(client_account_referral_test PRIVATE clientcore_logic vantorell_http_testing)
