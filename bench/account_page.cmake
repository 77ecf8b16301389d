# The account page: the time to build it from its inputs and to apply a new subscription to it in
# place, and the share of a core the client and its private X server spend over 60 s with the
# page shown and its countdown running.
add_executable(account_page_bench
  ${CMAKE_CURRENT_LIST_DIR}/account_page_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(account_page_bench PRIVATE clientcore_ui)
