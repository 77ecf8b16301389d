# The session repository against a real keyring: restore and sign-in persist, with vault calls.
add_executable(session_vault_bench ${CMAKE_CURRENT_LIST_DIR}/session_vault_bench.cpp)
target_link_libraries(session_vault_bench PRIVATE clientcore_logic vantorell_secure_storage_keyring)
