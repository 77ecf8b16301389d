# The kit's gallery: every component in the dark, light and high-contrast variants, written out
# as screenshots and driven through the accessibility bus by its ui test.
add_library(vantorell_ui_kit_gallery_page STATIC
  gallery/gallery_variant.cpp
  gallery/gallery_page.cpp
)
target_link_libraries(vantorell_ui_kit_gallery_page PUBLIC vantorell_ui_kit)

add_executable(vantorell_ui_kit_gallery gallery/gallery_main.cpp)
target_link_libraries(vantorell_ui_kit_gallery PRIVATE vantorell_ui_kit_gallery_page)

# The screenshots land in the build tree, where CI keeps them as artefacts.
vantorell_test(vantorell_ui_kit_gallery_test ui
  gallery/gallery_test.cpp
  testing/private_session.cpp
  testing/xvfb_session.cpp
)
target_link_libraries(vantorell_ui_kit_gallery_test PRIVATE vantorell_ui_kit_gallery_page vantorell_base)
target_compile_definitions(vantorell_ui_kit_gallery_test PRIVATE
  VANTORELL_GALLERY_PROGRAM="$<TARGET_FILE:vantorell_ui_kit_gallery>"
  VANTORELL_ATSPI_DRIVER="${CMAKE_CURRENT_SOURCE_DIR}/testing/atspi_driver.py"
  VANTORELL_GALLERY_SCREENSHOTS="${CMAKE_BINARY_DIR}/ui_kit_screenshots"
)
add_dependencies(vantorell_ui_kit_gallery_test vantorell_ui_kit_gallery)
