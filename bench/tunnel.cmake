add_executable(tunnel_bench ${CMAKE_CURRENT_LIST_DIR}/tunnel_bench.cpp)
target_link_libraries(tunnel_bench PRIVATE vantorell_base vantorell_test_signing)
target_compile_definitions(tunnel_bench PRIVATE TUNNELD_BIN="$<TARGET_FILE:vantorell-tunneld>"
  TEST_ENGINE_BIN="$<TARGET_FILE:vantorell_test_engine>")
add_dependencies(tunnel_bench vantorell-tunneld vantorell_test_engine)
