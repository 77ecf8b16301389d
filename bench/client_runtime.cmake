# The client's runtime-bundle model: reading a bundle, and the site-rules text form.
add_executable(client_runtime_bench ${CMAKE_CURRENT_LIST_DIR}/client_runtime_bench.cpp)
target_link_libraries(client_runtime_bench PRIVATE clientcore_logic benchmark::benchmark)
target_compile_definitions(client_runtime_bench PRIVATE
  RUNTIME_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/client/src/core/runtime/testdata")
