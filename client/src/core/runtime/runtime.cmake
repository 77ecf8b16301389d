# The client's strict model of the runtime bundle and of the user's routing choices.
target_sources(clientcore_logic PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/reading_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/awg_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dns_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/policy_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_split_tunnel_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_rules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_geo_asset_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/punycode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_site_rules.cpp
)
target_link_libraries(clientcore_logic PUBLIC vantorell_base_net vantorell_base_tokens)

vantorell_test(client_runtime_test unit
  ${CMAKE_CURRENT_LIST_DIR}/reading_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/blocks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_split_tunnel_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routing_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/runtime_config_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_site_rules_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/equality_test.cpp
)
target_link_libraries(client_runtime_test PRIVATE clientcore_logic)
target_compile_definitions(client_runtime_test PRIVATE
  RUNTIME_TESTDATA_DIR="${CMAKE_CURRENT_LIST_DIR}/testdata")

# libFuzzer target over the bundle reader and the site-rules text form, built with clang in one
# call per source as the daemon's fuzzer is; the unit label runs it briefly on the seeds.
find_program(VANTORELL_CLANGXX NAMES clang++ clang++-14)
pkg_check_modules(RUNTIME_FUZZ_GLIB glib-2.0)
if(VANTORELL_CLANGXX AND RUNTIME_FUZZ_GLIB_FOUND)
  set(runtime_fuzz_sources
    ${CMAKE_CURRENT_LIST_DIR}/fuzz/runtime_model_fuzz.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reading_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/awg_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dns_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/server_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/policy_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/app_split_tunnel_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routing_rules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routing_geo_asset_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/routing_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/punycode.cpp
    ${CMAKE_CURRENT_LIST_DIR}/local_site_rules.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.cpp
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.cpp
    ${PROJECT_SOURCE_DIR}/base/text/text.cpp
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.cpp
    ${PROJECT_SOURCE_DIR}/base/json/tokens.cpp
    ${PROJECT_SOURCE_DIR}/base/net/ip.cpp
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.cpp
  )
  file(GLOB runtime_fuzz_headers ${CMAKE_CURRENT_LIST_DIR}/*.h ${PROJECT_SOURCE_DIR}/base/net/ip.h
    ${PROJECT_SOURCE_DIR}/base/json/tokens.h ${PROJECT_SOURCE_DIR}/base/text/text.h
    ${PROJECT_SOURCE_DIR}/base/crypto/crypto.h ${PROJECT_SOURCE_DIR}/base/error.h
    ${PROJECT_SOURCE_DIR}/base/time/iso8601.h
    ${PROJECT_SOURCE_DIR}/client/src/core/platform/uri.h ${PROJECT_SOURCE_DIR}/client/src/core/text/utf16.h)
  set(runtime_fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/runtime_fuzz)
  set(runtime_fuzz_bin ${runtime_fuzz_dir}/client_runtime_fuzz)
  file(MAKE_DIRECTORY ${runtime_fuzz_dir}/corpus)
  set(runtime_fuzz_flags -std=c++20 -g -O1 -Wall -Wextra -Werror
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  set(runtime_fuzz_objects)
  foreach(src ${runtime_fuzz_sources})
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${runtime_fuzz_dir}/${stem}.o)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${VANTORELL_CLANGXX} ${runtime_fuzz_flags} -I${PROJECT_SOURCE_DIR}
        -I${CMAKE_CURRENT_BINARY_DIR}/generated ${RUNTIME_FUZZ_GLIB_CFLAGS} -c ${src} -o ${obj}
      DEPENDS ${src} ${runtime_fuzz_headers}
      COMMENT "Compiling ${stem}.cpp for client_runtime_fuzz"
      VERBATIM)
    list(APPEND runtime_fuzz_objects ${obj})
  endforeach()
  add_custom_command(OUTPUT ${runtime_fuzz_bin}
    COMMAND ${VANTORELL_CLANGXX} ${runtime_fuzz_flags} ${runtime_fuzz_objects} ${RUNTIME_FUZZ_GLIB_LDFLAGS}
      -lsodium -o ${runtime_fuzz_bin}
    DEPENDS ${runtime_fuzz_objects}
    COMMENT "Linking libFuzzer target client_runtime_fuzz"
    VERBATIM)
  add_custom_target(client_runtime_fuzz ALL DEPENDS ${runtime_fuzz_bin})
  add_test(NAME client_runtime_fuzz_bounded
    COMMAND ${runtime_fuzz_bin} -max_total_time=15 -timeout=10 -rss_limit_mb=2048
      ${runtime_fuzz_dir}/corpus ${CMAKE_CURRENT_LIST_DIR}/fuzz/seeds)
  set_tests_properties(client_runtime_fuzz_bounded PROPERTIES LABELS unit TIMEOUT 120)
endif()
