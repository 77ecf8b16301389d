# The home page: the share of a core the client and its private X server spend over 60 s with the
# page shown while connected (one snapshot a second) and while idle, and the time one snapshot
# takes to reach the page.
add_executable(home_page_bench
  ${CMAKE_CURRENT_LIST_DIR}/home_page_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(home_page_bench PRIVATE clientcore_ui clientcore_tunnel_testing)
