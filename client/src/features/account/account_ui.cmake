# The Account tab's page and route page on the design kit and the shell's presenters, with the
# sheets it opens.
target_sources(clientcore_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_page.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presentation/account_route_page.cpp)
target_link_libraries(clientcore_ui PUBLIC clientcore_notifications_ui clientcore_native_configs_ui
                                           clientcore_devices_ui clientcore_plans_ui)
set_target_properties(clientcore_native_configs_ui PROPERTIES POSITION_INDEPENDENT_CODE ON)
