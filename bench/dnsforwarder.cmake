add_executable(dnsforwarder_bench ${CMAKE_CURRENT_LIST_DIR}/dnsforwarder_bench.cpp)
target_link_libraries(dnsforwarder_bench PRIVATE dnsforwarder dnsforwarder_testing
  benchmark::benchmark)
