# The client's memory: resident and private memory of the connected home page after start and
# over an hour of snapshots, beside a plain GTK window measured in the same run.
add_executable(client_memory_bench
  ${CMAKE_CURRENT_LIST_DIR}/client_memory_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(client_memory_bench PRIVATE clientcore_ui clientcore_tunnel_testing)
