# The client's start-up: from the engine's call of the client library's entry to the first
# frame of the branded start-up frame, on a private X display. It finds libclientcore.so and the
# engine's libraries in lib/ beside itself, as the runner does: lib/ links to the runner's.
add_executable(startup_bench
  ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp
)
target_include_directories(startup_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(startup_bench PRIVATE vantorell_runner_core ${CMAKE_DL_LIBS})
set_target_properties(startup_bench PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/startup
  BUILD_WITH_INSTALL_RPATH ON
  INSTALL_RPATH "$ORIGIN/lib")
add_custom_command(TARGET startup_bench POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE_DIR:vantorell_engine>
          $<TARGET_FILE_DIR:startup_bench>/lib
  VERBATIM)
add_dependencies(startup_bench vantorell_client_bundle)
