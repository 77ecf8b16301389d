# A stand-in tunnel engine for namespace tests; never installed.
add_library(vantorell_test_engine_core STATIC
  test_engine/engine_config.cpp
  test_engine/socks5.cpp
  test_engine/tun_device.cpp
)
target_include_directories(vantorell_test_engine_core PUBLIC ${PROJECT_SOURCE_DIR})
pkg_check_modules(TEST_ENGINE_MNL REQUIRED IMPORTED_TARGET libmnl)
target_link_libraries(vantorell_test_engine_core PUBLIC vantorell_base vantorell_base_net
  PkgConfig::TEST_ENGINE_MNL)

add_executable(vantorell_test_engine test_engine/main.cpp)
target_link_libraries(vantorell_test_engine PRIVATE vantorell_test_engine_core)

vantorell_test(test_engine_test unit
  test_engine/engine_config_test.cpp
  test_engine/socks5_test.cpp
)
# The configuration test reads what the daemon itself compiles.
target_link_libraries(test_engine_test PRIVATE vantorell_test_engine_core tunneld_core)
