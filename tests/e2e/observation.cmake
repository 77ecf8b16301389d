# The daemon's in-process observation against the commands it stands in for, with WireGuard and
# the stand-in Xray engine.
vantorell_namespace_test(observation_e2e)
target_link_libraries(observation_e2e_test PRIVATE tunneld_core vantorell_test_signing)
target_compile_definitions(observation_e2e_test PRIVATE
  XRAY_ENGINE_BIN="$<TARGET_FILE:vantorell_test_engine>")
add_dependencies(observation_e2e_test vantorell_test_engine)
