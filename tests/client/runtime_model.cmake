# The client's bundle model against the daemon's reader and authenticity check.
vantorell_test(client_runtime_model_integration_test integration
  ${CMAKE_CURRENT_LIST_DIR}/runtime_model_integration_test.cpp)
target_link_libraries(client_runtime_model_integration_test PRIVATE
  clientcore_logic tunneld_core vantorell_test_signing)
target_compile_definitions(client_runtime_model_integration_test PRIVATE
  RUNTIME_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/client/src/core/runtime/testdata")
