# The routing asset: the strict reader of the largest asset, a cached prepare of an 8 MiB asset
# and its download and verification over loopback HTTPS, each beside its floor.
add_executable(routing_assets_bench ${CMAKE_CURRENT_LIST_DIR}/routing_assets_bench.cpp)
target_link_libraries(routing_assets_bench PRIVATE clientcore_logic vantorell_fake_control_plane)
