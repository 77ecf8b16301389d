# The Linux updater: a 256 MiB package streamed from the local HTTPS service to disk with its
# digest, and the re-hash of a kept package, each beside sha256sum of the same file.
add_executable(linux_updater_bench ${CMAKE_CURRENT_LIST_DIR}/linux_updater_bench.cpp)
target_link_libraries(linux_updater_bench PRIVATE clientcore_logic vantorell_fake_control_plane)
