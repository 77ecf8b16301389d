# Settings rows and sections, toggle, country flag, server card, scaffold and navigation.
target_sources(vantorell_ui_kit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/components/component_style.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/semantics_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/tap_surface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/tile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/row_value.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/toggle_switch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/country_flag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/settings_row.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/server_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/components/scaffold.cpp
)
# The flag trims its code as the rest of the system trims text.
target_link_libraries(vantorell_ui_kit PUBLIC vantorell_base)

vantorell_test(vantorell_ui_kit_rows_test unit
  ${CMAKE_CURRENT_LIST_DIR}/src/components/rows_test.cpp
)
target_link_libraries(vantorell_ui_kit_rows_test PRIVATE vantorell_ui_kit)

vantorell_test(vantorell_ui_kit_rows_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/src/components/rows_ui_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/xvfb_session.cpp
)
target_link_libraries(vantorell_ui_kit_rows_ui_test PRIVATE vantorell_ui_kit)

