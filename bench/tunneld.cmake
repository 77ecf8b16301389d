add_executable(tunneld_bench ${CMAKE_CURRENT_LIST_DIR}/tunneld_bench.cpp)
target_link_libraries(tunneld_bench PRIVATE Threads::Threads)
target_compile_definitions(tunneld_bench PRIVATE TUNNELD_BIN="$<TARGET_FILE:vantorell-tunneld>")
add_dependencies(tunneld_bench vantorell-tunneld)
