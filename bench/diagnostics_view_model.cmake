# A whole report assembly of the Diagnostics view model, and how long it holds the UI loop.
add_executable(diagnostics_view_model_bench ${CMAKE_CURRENT_LIST_DIR}/diagnostics_view_model_bench.cpp)
target_link_libraries(diagnostics_view_model_bench PRIVATE clientcore_logic benchmark::benchmark)
