# The shell's modal host and snack bars, for every screen that shows a sheet, a dialog or a
# brief message, and the QR code of the screens that hand a text to another device
# (libqrencode).
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_library(clientcore_shell_presenters STATIC
  ${CMAKE_CURRENT_LIST_DIR}/modal_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snack_bar_presenter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qr_code.cpp)
set_target_properties(clientcore_shell_presenters PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(clientcore_shell_presenters PUBLIC vantorell_async vantorell_ui_kit
                      PkgConfig::QRENCODE)
target_include_directories(clientcore_shell_presenters PUBLIC ${PROJECT_SOURCE_DIR})

# The modal host and the page frame drawn on a private Xvfb display; screenshots land in the
# build tree.
vantorell_test(client_shell_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/shell_ui_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_shell_scaffold.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_link_libraries(client_shell_ui_test PRIVATE clientcore_shell_presenters)
target_compile_definitions(client_shell_ui_test PRIVATE
  VANTORELL_SHELL_SCREENSHOTS="${CMAKE_BINARY_DIR}/shell_screenshots")
