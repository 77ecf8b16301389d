# The tunnel controller's statistics tick: from the host's reply to the skip-or-publish decision.
add_executable(tunnel_controller_bench ${CMAKE_CURRENT_LIST_DIR}/tunnel_controller_bench.cpp)
target_link_libraries(tunnel_controller_bench PRIVATE clientcore_logic benchmark::benchmark)
# The benchmark counts allocations by replacing the global operator new and delete over malloc.
target_compile_options(tunnel_controller_bench PRIVATE -Wno-mismatched-new-delete)
