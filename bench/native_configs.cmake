# Router script export and the config sheet's QR code: the exporter runs on every build of the
# config sheet, the QR code once per payload.
pkg_check_modules(NATIVE_CONFIGS_BENCH_GTKMM REQUIRED IMPORTED_TARGET gtkmm-3.0)
pkg_check_modules(NATIVE_CONFIGS_BENCH_QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
add_executable(native_configs_bench
  ${CMAKE_CURRENT_LIST_DIR}/native_configs_bench.cpp
  ${PROJECT_SOURCE_DIR}/client/src/features/native_configs/data/router_config_exporter.cpp
  ${PROJECT_SOURCE_DIR}/client/src/features/shell/qr_code.cpp)
target_link_libraries(native_configs_bench PRIVATE vantorell_base vantorell_base_net
                      PkgConfig::NATIVE_CONFIGS_BENCH_GTKMM PkgConfig::NATIVE_CONFIGS_BENCH_QRENCODE
                      benchmark::benchmark)
