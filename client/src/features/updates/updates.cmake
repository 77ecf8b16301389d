# The client's update requirement as the rest of the client reads it.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/application/update_requirement_controller.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application/linux_updater_launcher.cpp
)
