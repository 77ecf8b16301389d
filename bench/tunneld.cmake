add_executable(tunneld_bench ${CMAKE_CURRENT_LIST_DIR}/tunneld_bench.cpp)
target_link_libraries(tunneld_bench PRIVATE vantorell_base vantorell_test_signing Threads::Threads)
target_compile_definitions(tunneld_bench PRIVATE TUNNELD_BIN="$<TARGET_FILE:vantorell-tunneld>"
  TEST_ENGINE_BIN="$<TARGET_FILE:vantorell_test_engine>")
add_dependencies(tunneld_bench vantorell-tunneld vantorell_test_engine)
