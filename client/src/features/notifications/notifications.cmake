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
