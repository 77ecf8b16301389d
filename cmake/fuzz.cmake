# One way to declare a libFuzzer target.
#
#   vantorell_fuzz_target(<name>
#     ENTRY <file>             the LLVMFuzzerTestOneInput source
#     SOURCES <files...>       the real readers and every file they reach, compiled into the
#                              clang binary, which is linked with no symbol left undefined
#     LINK <targets...>        the libraries holding the same readers, for the GCC replay
#     SEEDS <folder>           seed corpus (small real inputs); a "regressions" folder beside it
#                              holds the crashing inputs found, replayed by both builds
#     [DICT <file>]            libFuzzer dictionary, where the format has keywords
#     [SECONDS <n>]            length of the bounded run in the fuzz label (default 20)
#     [MAX_LEN <n>]            the reader's own input size limit
#     [CLANG_FLAGS <flags...>] extra compile flags for the clang objects
#     [CLANG_LIBS <flags...>]  extra link flags for the clang binary
#
# Replay: <name>_replay, a plain executable of the GCC sanitizer build running the entry over the
# seeds and regression inputs (label unit). Bounded run: <name>, compiled by clang with
# -fsanitize=fuzzer,address,undefined one object per source (so the build runs in parallel and
# rebuilds only what changed), run for SECONDS with a per-input time and memory limit (label
# fuzz). scripts/fuzz runs any target for longer with the same arguments.
find_program(VANTORELL_CLANGXX NAMES clang++ clang++-14)
# Without the function check: clang 14 cannot emit its prologue data in coroutine bodies ("Cannot
# represent a difference across sections"), and the client's readers sit beside coroutines.
set(VANTORELL_FUZZ_FLAGS -std=c++20 -g -O1 -Wall -Wextra -Werror
  -fsanitize=fuzzer,address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined)
set(VANTORELL_FUZZ_REPLAY_MAIN ${CMAKE_CURRENT_LIST_DIR}/../tests/fuzz/replay_main.cpp)
# Headers every fuzz object may include; a change to one rebuilds the objects.
file(GLOB_RECURSE VANTORELL_FUZZ_HEADERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/base/*.h)

function(vantorell_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 fz "" "ENTRY;SEEDS;DICT;SECONDS;MAX_LEN"
    "SOURCES;LINK;CLANG_FLAGS;CLANG_LIBS")
  if(NOT fz_SECONDS)
    set(fz_SECONDS 20)
  endif()
  get_filename_component(regressions ${fz_SEEDS}/../regressions ABSOLUTE)

  add_executable(${name}_replay ${fz_ENTRY} ${VANTORELL_FUZZ_REPLAY_MAIN})
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name}_replay PRIVATE ${fz_LINK})
  set(replay_inputs ${fz_SEEDS})
  if(EXISTS ${regressions})
    list(APPEND replay_inputs ${regressions})
  endif()
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${replay_inputs})
  set_tests_properties(${name}_replay PROPERTIES LABELS unit TIMEOUT 120)

  if(NOT VANTORELL_CLANGXX)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/fuzz/${name})
  file(MAKE_DIRECTORY ${dir}/corpus)
  get_filename_component(entry_dir ${fz_ENTRY} DIRECTORY)
  file(GLOB local_headers ${entry_dir}/*.h)
  set(objects)
  foreach(src ${fz_ENTRY} ${fz_SOURCES})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    string(REPLACE "/" "_" stem ${rel})
    set(obj ${dir}/${stem}.o)
    get_filename_component(src_dir ${src} DIRECTORY)
    file(GLOB src_headers ${src_dir}/*.h)
    add_custom_command(OUTPUT ${obj}
      COMMAND ${VANTORELL_CLANGXX} ${VANTORELL_FUZZ_FLAGS} -I${PROJECT_SOURCE_DIR} ${fz_CLANG_FLAGS}
        -c ${src} -o ${obj}
      DEPENDS ${src} ${src_headers} ${local_headers} ${VANTORELL_FUZZ_HEADERS}
      COMMENT "Compiling ${rel} for ${name}"
      VERBATIM)
    list(APPEND objects ${obj})
  endforeach()
  set(bin ${dir}/${name})
  add_custom_command(OUTPUT ${bin}
    COMMAND ${VANTORELL_CLANGXX} ${VANTORELL_FUZZ_FLAGS} ${objects} ${fz_CLANG_LIBS}
      -o ${bin}
    DEPENDS ${objects}
    COMMENT "Linking libFuzzer target ${name}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${bin})

  # The new inputs go to the build tree's corpus, the committed folders are only read.
  set(args -timeout=2 -rss_limit_mb=1024)
  if(fz_MAX_LEN)
    list(APPEND args -max_len=${fz_MAX_LEN})
  endif()
  if(fz_DICT)
    list(APPEND args -dict=${fz_DICT})
  endif()
  set(corpora ${dir}/corpus ${replay_inputs})
  add_test(NAME ${name}_bounded COMMAND ${bin} ${args} -max_total_time=${fz_SECONDS} ${corpora})
  set_tests_properties(${name}_bounded PROPERTIES LABELS fuzz TIMEOUT 120)
  # What scripts/fuzz needs to run the target for longer: binary, arguments, corpora.
  string(JOIN "\n" script_args ${bin} ${args} ${corpora})
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz/${name}.args "${script_args}\n")
endfunction()
