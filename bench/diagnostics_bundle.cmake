# Redaction, the checker and the diagnostics bundle over a typical report and the largest one.
add_executable(diagnostics_bundle_bench ${CMAKE_CURRENT_LIST_DIR}/diagnostics_bundle_bench.cpp)
target_link_libraries(diagnostics_bundle_bench PRIVATE clientcore_logic benchmark::benchmark)
