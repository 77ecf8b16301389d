# The catalog as the location pickers use it at every rebuild: grouping by country and reading
# the cached snapshot back from its stored text.
add_executable(vpn_catalog_bench ${CMAKE_CURRENT_LIST_DIR}/vpn_catalog_bench.cpp)
target_link_libraries(vpn_catalog_bench PRIVATE clientcore_logic benchmark::benchmark)
