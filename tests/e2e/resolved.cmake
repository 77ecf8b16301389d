# The daemon against the real systemd-resolved on a private system bus.
vantorell_namespace_test(resolved_e2e)
target_link_libraries(resolved_e2e_test PRIVATE vantorell_test_signing)
# Failures of single resolvectl steps are made by a stand-in, not seen from resolved itself:
# they run apart, as an integration test.
set_tests_properties(resolved_e2e PROPERTIES ENVIRONMENT
  "GTEST_FILTER=-ResolvedE2E.AFailingStepIsRevertedWhileTheLinkExists")
add_test(NAME resolved_steps COMMAND sh -c
  "exec env VANTORELL_TEST_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) unshare --net --mount -- \"$0\" --gtest_filter=ResolvedE2E.AFailingStepIsRevertedWhileTheLinkExists"
  $<TARGET_FILE:resolved_e2e_test>)
set_tests_properties(resolved_steps PROPERTIES LABELS integration TIMEOUT 300)
