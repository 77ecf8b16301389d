# The client from exec to its signed-in home, as make run runs it, against a GTK hello window's
# exec to mapped: a driver (also the launcher and the hello window) and the probe module it
# loads into the client. Built in the demo's build (build/run); run as root.
pkg_check_modules(CLIENT_HOME_BENCH_GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
add_executable(client_home_bench
  ${CMAKE_CURRENT_LIST_DIR}/client_home_bench.cpp
  ${PROJECT_SOURCE_DIR}/packages/ui_kit/testing/xvfb_session.cpp)
target_include_directories(client_home_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(client_home_bench PRIVATE PkgConfig::CLIENT_HOME_BENCH_GTK)
target_compile_definitions(client_home_bench PRIVATE VANTORELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_library(client_home_probe MODULE ${CMAKE_CURRENT_LIST_DIR}/client_home_probe.cpp)
target_include_directories(client_home_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(client_home_probe PRIVATE PkgConfig::CLIENT_HOME_BENCH_GTK)
set_target_properties(client_home_bench client_home_probe PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/client_home
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench/client_home)
