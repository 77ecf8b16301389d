# Client foundation: the diagnostic log's per-line redaction and the async core's dispatch.
add_executable(client_bench ${CMAKE_CURRENT_LIST_DIR}/client_bench.cpp)
target_link_libraries(client_bench PRIVATE clientcore_logic benchmark::benchmark)
