# The status orb: the share of a core it takes while it animates on a private X display, and
# the time its canvas painter needs for one frame.
add_executable(orb_bench
  ${CMAKE_CURRENT_LIST_DIR}/orb_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_link_libraries(orb_bench PRIVATE vantorell_ui_kit)
