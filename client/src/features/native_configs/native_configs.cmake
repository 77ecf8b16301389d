# Router and TV configs issued by the service: the repository over the control-plane client,
# the router script exporter, and the sheets' models.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/data/router_config_exporter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data/native_config_repository.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_sheet_model.cpp
)

vantorell_test(client_native_configs_test unit
  ${CMAKE_CURRENT_LIST_DIR}/data/router_config_exporter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/native_configs_sheet_model_test.cpp
)
target_link_libraries(client_native_configs_test PRIVATE clientcore_logic)
