# The Diagnostics screen's logic: the support form, the report panel, the lower panels and the
# system state grid, all testable without a display.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_screen_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/system_proof_items.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_panels.cpp
)

vantorell_test(client_diagnostics_screen_test unit
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_screen_model_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/system_proof_items_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/diagnostics_panels_test.cpp
)
target_link_libraries(client_diagnostics_screen_test PRIVATE clientcore_logic)
