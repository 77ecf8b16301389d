# The news sheet: the median time to open it with 20 notices and 12 articles until it is drawn,
# and to apply one mark-read to it.
add_executable(news_sheet_bench
  ${CMAKE_CURRENT_LIST_DIR}/news_sheet_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(news_sheet_bench PRIVATE clientcore_notifications_ui
                      vantorell_secure_storage_testing)
