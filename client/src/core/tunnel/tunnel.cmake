# The tunnel's state as the client records it.
target_sources(clientcore_logic PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot.cpp)

vantorell_test(client_tunnel_test unit ${CMAKE_CURRENT_LIST_DIR}/tunnel_snapshot_test.cpp)
target_link_libraries(client_tunnel_test PRIVATE clientcore_logic)
