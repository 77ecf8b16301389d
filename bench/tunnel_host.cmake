# The client's tunnel host boundary: one daemon snapshot reply decoded, mapped and published, and
# an 8 MiB routing asset inlined into a connect handoff.
add_executable(tunnel_host_bench ${CMAKE_CURRENT_LIST_DIR}/tunnel_host_bench.cpp)
target_link_libraries(tunnel_host_bench PRIVATE clientcore_logic vantorell_fake_daemon
                      benchmark::benchmark)
