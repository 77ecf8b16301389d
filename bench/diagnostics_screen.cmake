# The Diagnostics screen: the time from a published state to the frame that shows it, with a
# typical report and with a 9 MiB one, and the share of a core the client and its private X
# server spend over 60 s with the page shown and nothing changing.
add_executable(diagnostics_screen_bench
  ${CMAKE_CURRENT_LIST_DIR}/diagnostics_screen_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(diagnostics_screen_bench PRIVATE clientcore_ui)
