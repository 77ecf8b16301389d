# Connect candidates: resolution and ordering over a full catalog, run before every connect.
add_executable(connect_candidates_bench ${CMAKE_CURRENT_LIST_DIR}/connect_candidates_bench.cpp)
target_link_libraries(connect_candidates_bench PRIVATE clientcore_logic benchmark::benchmark)
