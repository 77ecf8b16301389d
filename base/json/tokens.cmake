# Strict JSON token reader that keeps number literals and raw value text.
add_library(vantorell_base_tokens STATIC ${CMAKE_CURRENT_LIST_DIR}/tokens.cpp)
target_include_directories(vantorell_base_tokens PUBLIC ${PROJECT_SOURCE_DIR})

vantorell_test(base_tokens_test unit ${CMAKE_CURRENT_LIST_DIR}/tokens_test.cpp)
target_link_libraries(base_tokens_test PRIVATE vantorell_base_tokens)
