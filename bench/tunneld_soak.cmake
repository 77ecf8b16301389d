# The daemon's memory over many WireGuard connect/disconnect cycles; in the sanitizer build it
# also checks the daemon with LeakSanitizer.
add_executable(tunneld_soak_bench ${CMAKE_CURRENT_LIST_DIR}/tunneld_soak_bench.cpp)
target_link_libraries(tunneld_soak_bench PRIVATE vantorell_base vantorell_test_signing
                      Threads::Threads)
target_compile_definitions(tunneld_soak_bench PRIVATE TUNNELD_BIN="$<TARGET_FILE:vantorell-tunneld>"
  TEST_ENGINE_BIN="$<TARGET_FILE:vantorell_test_engine>"
  $<$<BOOL:${VANTORELL_SANITIZE}>:VANTORELL_SANITIZED>)
add_dependencies(tunneld_soak_bench vantorell-tunneld vantorell_test_engine)

# In the sanitizer build a few cycles run as a test that fails on any leak the daemon reports.
if(VANTORELL_SANITIZE)
  add_test(NAME tunneld_soak_leak_check COMMAND tunneld_soak_bench 5)
  set_tests_properties(tunneld_soak_leak_check PROPERTIES LABELS e2e TIMEOUT 120)
endif()
