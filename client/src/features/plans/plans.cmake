# Plans and prices: how the service's amounts are shown.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_money.cpp
)

vantorell_test(client_plans_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/plan_money_test.cpp
)
target_link_libraries(client_plans_test PRIVATE clientcore_logic)
