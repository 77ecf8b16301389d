# The configure-time checks of the build settings, run in script mode over a table of settings.
add_test(NAME client_build_settings
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/build_settings_test.sh ${CMAKE_COMMAND}
          ${CMAKE_CURRENT_LIST_DIR}/build_settings.cmake)
set_tests_properties(client_build_settings PROPERTIES LABELS unit)
