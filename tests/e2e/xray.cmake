# The managed Xray tunnel against the stand-in engine of tests/tools/test_engine.
vantorell_namespace_test(xray_e2e)
target_link_libraries(xray_e2e_test PRIVATE vantorell_test_signing)
target_compile_definitions(xray_e2e_test PRIVATE
  XRAY_ENGINE_BIN="$<TARGET_FILE:vantorell_test_engine>")
add_dependencies(xray_e2e_test vantorell_test_engine)
