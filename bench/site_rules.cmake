# The site rules editor: one merge of a 2,000-selector paste into the sheet's lists, beside
# parsing the same text once with the rules model (the floor: the merge parses it, absorbs it and
# checks the merged whole).
add_executable(site_rules_bench ${CMAKE_CURRENT_LIST_DIR}/site_rules_bench.cpp)
target_link_libraries(site_rules_bench PRIVATE clientcore_logic benchmark::benchmark)
