# The client's memory: resident and private memory of the connected home page after start and
# over an hour of snapshots, beside a plain GTK window measured in the same run; then the whole
# client program after start against a GTK hello window (a program of GTK alone).
add_executable(client_memory_bench
  ${CMAKE_CURRENT_LIST_DIR}/client_memory_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_memory_bench PRIVATE clientcore_ui clientcore_tunnel_testing)
pkg_check_modules(CLIENT_MEMORY_HELLO_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(client_memory_hello ${CMAKE_CURRENT_LIST_DIR}/client_memory_hello.cpp)
target_link_libraries(client_memory_hello PRIVATE PkgConfig::CLIENT_MEMORY_HELLO_GTK)
target_compile_definitions(client_memory_bench PRIVATE
  VANTORELL_CLIENT_PROGRAM="$<TARGET_FILE:vantorell_client>"
  VANTORELL_HELLO_PROGRAM="$<TARGET_FILE:client_memory_hello>")
add_dependencies(client_memory_bench client_memory_hello vantorell_client vantorell_client_bundle)
