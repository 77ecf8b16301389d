# make run's demo end to end. Its client is a development build at the demo service with the
# test-login secret of its own directory: built once per test run by the fixture below, in a
# directory of its own inside this build, without the sanitizers (one client build instead of a
# whole release build); the daemon, the demo service and the vault tool are this build's.
set(vantorell_demo_client_dir ${CMAKE_BINARY_DIR}/demo_client)
add_test(NAME demo_client_build
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/demo_client_build.sh ${PROJECT_SOURCE_DIR}
          ${vantorell_demo_client_dir})
set_tests_properties(demo_client_build PROPERTIES LABELS e2e TIMEOUT 1800
  FIXTURES_SETUP vantorell_demo_client)

# In namespaces of its own, on a virtual display: the demo from sign-in to a connected tunnel
# and back, and make run's clean-up after Ctrl+C and after a killed run.
add_test(NAME demo_e2e COMMAND sh -c
  "exec env VANTORELL_TEST_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) unshare --net --mount -- \"$0\" \"$@\""
  ${CMAKE_CURRENT_SOURCE_DIR}/demo_e2e.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
  ${vantorell_demo_client_dir} ${CMAKE_BINARY_DIR}/demo_e2e_artefacts)
set_tests_properties(demo_e2e PROPERTIES LABELS e2e TIMEOUT 900 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED vantorell_demo_client RESOURCE_LOCK vantorell_demo_port)

# The refusals before anything starts: no root, no display, the demo's port in use.
add_test(NAME demo_run_checks COMMAND sh -c
  "exec env VANTORELL_TEST_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) unshare --net --mount -- \"$0\" \"$@\""
  ${CMAKE_CURRENT_SOURCE_DIR}/demo_e2e.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
  ${vantorell_demo_client_dir} ${CMAKE_BINARY_DIR}/demo_e2e_artefacts checks)
set_tests_properties(demo_run_checks PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77
  RESOURCE_LOCK vantorell_demo_port)

# Which of the catalog's other locations make run serves, by the engines it finds (stand-ins on a
# PATH of its own, found but never run): the servers' files against the bundles' members, the
# demo service's catalog, and the line for each location left out.
add_test(NAME demo_engines COMMAND sh -c
  "if [ \"$(id -u)\" -ne 0 ]; then echo 'needs root: skipped'; exit 77; fi; exec unshare --net -- \"$0\" \"$@\""
  /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/demo_engines.py ${PROJECT_SOURCE_DIR}
  ${CMAKE_BINARY_DIR})
set_tests_properties(demo_engines PROPERTIES LABELS e2e TIMEOUT 120 SKIP_RETURN_CODE 77
  RESOURCE_LOCK vantorell_demo_port)

# sudo make run from a desktop session: the client runs as the desktop user behind sudo, on
# that user's display, session bus and runtime directory, made in the test's namespaces.
add_test(NAME demo_sudo_e2e COMMAND sh -c
  "exec env VANTORELL_TEST_OUTER_NETNS=$(stat -L -c %i /proc/self/ns/net) VANTORELL_TEST_OUTER_MNTNS=$(stat -L -c %i /proc/self/ns/mnt) unshare --net --mount -- \"$0\" \"$@\""
  ${CMAKE_CURRENT_SOURCE_DIR}/demo_e2e.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
  ${vantorell_demo_client_dir} ${CMAKE_BINARY_DIR}/demo_sudo_e2e_artefacts sudo)
set_tests_properties(demo_sudo_e2e PROPERTIES LABELS e2e TIMEOUT 900 SKIP_RETURN_CODE 77
  FIXTURES_REQUIRED vantorell_demo_client RESOURCE_LOCK vantorell_demo_port)
