# Location names as the user reads them.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/vpn_location_localization.cpp)

vantorell_test(client_vpn_test unit
  ${CMAKE_CURRENT_LIST_DIR}/presentation/vpn_location_localization_test.cpp)
target_link_libraries(client_vpn_test PRIVATE clientcore_logic)

include(${CMAKE_CURRENT_LIST_DIR}/application/vpn_application.cmake)
