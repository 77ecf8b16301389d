# The animated status orb, its canvas painter and the brand mark.
target_sources(vantorell_ui_kit PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/eclipse_style.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/orb_motion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/eclipse_painter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/orb.cpp
)

vantorell_test(vantorell_ui_kit_orb_test unit
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/orb_motion_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/eclipse_painter_test.cpp
)
target_link_libraries(vantorell_ui_kit_orb_test PRIVATE vantorell_ui_kit)

# The orb widget on a private Xvfb display.
vantorell_test(vantorell_ui_kit_orb_ui_test ui
  ${CMAKE_CURRENT_LIST_DIR}/src/orb/orb_ui_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/testing/xvfb_session.cpp
)
target_link_libraries(vantorell_ui_kit_orb_ui_test PRIVATE vantorell_ui_kit)
