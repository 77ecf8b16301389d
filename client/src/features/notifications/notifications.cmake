# News, the notification inbox and push sync: the session's feeds and their controllers.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/news_inbox_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/news_inbox_providers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/news_inbox_refresh_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/push_messaging_gateway.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/push_notification_sync.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/news_sheet_model.cpp
)

vantorell_test(client_notifications_test unit
  ${CMAKE_CURRENT_LIST_DIR}/application/news_inbox_providers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/news_inbox_refresh_controller_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/push_notification_sync_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/news_sheet_model_test.cpp
)
target_link_libraries(client_notifications_test PRIVATE clientcore_logic
                                                        vantorell_secure_storage_testing)

# The news sheet and the article sheet: gtkmm on the design kit, shown through the shell's
# modal presenter.
add_library(clientcore_notifications_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presentation/news_cover_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/news_sheet.cpp)
set_target_properties(clientcore_notifications_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_notifications_ui PUBLIC clientcore_logic clientcore_shell_presenters
                      vantorell_ui_kit)

# Drawn on a private Xvfb display; the screenshots land in the build tree as artefacts.
vantorell_test(client_notifications_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/presentation/news_sheet_ui_test.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_notifications_ui_test PRIVATE clientcore_notifications_ui
                      vantorell_secure_storage_testing)
target_compile_definitions(client_notifications_ui_test PRIVATE
  VANTORELL_NEWS_SCREENSHOTS="${CMAKE_BINARY_DIR}/news_screenshots")
