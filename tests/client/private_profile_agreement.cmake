# The private-server import beside the daemon's private-profile reader: what one saves, the other
# runs.
vantorell_test(private_profile_agreement_test unit
  ${CMAKE_CURRENT_LIST_DIR}/private_profile_agreement_test.cpp)
target_link_libraries(private_profile_agreement_test PRIVATE clientcore_logic desktopruntime)
