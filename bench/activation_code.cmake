# Activation code parsing: every paste into the activation field runs it on the UI loop.
add_executable(activation_code_bench ${CMAKE_CURRENT_LIST_DIR}/activation_code_bench.cpp)
target_link_libraries(activation_code_bench PRIVATE clientcore_logic benchmark::benchmark)
