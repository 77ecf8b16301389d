# The shell's modal host and snack bars, for every screen that shows a sheet, a dialog or a
# brief message.
add_library(clientcore_shell_presenters STATIC
  ${CMAKE_CURRENT_LIST_DIR}/modal_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snack_bar_presenter.cpp)
set_target_properties(clientcore_shell_presenters PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_shell_presenters PUBLIC vantorell_async vantorell_ui_kit)
target_include_directories(clientcore_shell_presenters PUBLIC ${PROJECT_SOURCE_DIR})
