# The account page's view model: every text and figure of the page, testable without a display.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_view_model.cpp
)

vantorell_test(client_account_test unit
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_view_model_test.cpp
)
target_link_libraries(client_account_test PRIVATE clientcore_logic)
