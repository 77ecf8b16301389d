# Checks of the client's build-time settings made while the build is configured, so a build that
# may not carry a setting stops before anything is compiled. The program checks its settings
# again when it starts.
#
# Also runs as a script, which is how its refusals are tested without configuring the project:
#   cmake -DVANTORELL_FLAVOR=prod [-D<setting>=<value> ...] [-DRESULT_FILE=<file>] \
#         -P build_settings.cmake
# On success the resolved test-login secret is written to RESULT_FILE.

# The settings only a development or staging build may carry.
set(VANTORELL_DEV_ONLY_SETTINGS
  VANTORELL_DEV_LOGIN_CODE VANTORELL_TEST_LOGIN_EXTERNAL_REF VANTORELL_TEST_LOGIN_DEVICE
  VANTORELL_TEST_LOGIN_FIXTURE VANTORELL_TEST_LOGIN_SECRET VANTORELL_TEST_LOGIN_SECRET_FILE
  VANTORELL_DEV_DEVICE_ID VANTORELL_TEST_CA_FILE)

# Reads the developer test sign-in secret from `path` into `out_var`: a regular file, not a link,
# that nobody but its owner may read or write (chmod 600); its trimmed content is the secret.
function(vantorell_read_test_login_secret_file path out_var)
  set(what "VANTORELL_TEST_LOGIN_SECRET_FILE (${path})")
  if(IS_SYMLINK "${path}")
    message(FATAL_ERROR "${what} is a link; point it at the file itself")
  endif()
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${what} does not exist")
  endif()
  if(IS_DIRECTORY "${path}")
    message(FATAL_ERROR "${what} is not a regular file")
  endif()
  # The raw mode in hex and the permissions in octal: numbers, which no locale translates (the
  # file kind's name, %F, is in the user's language).
  execute_process(COMMAND stat -c "%f %a" -- "${path}"
                  OUTPUT_VARIABLE stat_out RESULT_VARIABLE stat_rc
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT stat_rc EQUAL 0 OR NOT stat_out MATCHES "^([0-9a-fA-F]+) ([0-7]+)$")
    message(FATAL_ERROR "${what} is not a regular file")
  endif()
  set(mode "${CMAKE_MATCH_2}")
  math(EXPR kind "0x${CMAKE_MATCH_1} & 0xF000" OUTPUT_FORMAT HEXADECIMAL)
  if(NOT kind STREQUAL "0x8000")
    message(FATAL_ERROR "${what} is not a regular file")
  endif()
  # The last two octal digits are the group's and others' permissions.
  if(NOT mode MATCHES "00$")
    message(FATAL_ERROR "${what} is open to group or others (mode ${mode}); chmod 600 it")
  endif()
  file(READ "${path}" secret)
  string(STRIP "${secret}" secret)
  if(secret STREQUAL "")
    message(FATAL_ERROR "${what} is empty")
  endif()
  # The secret travels in an HTTP header and is fixed into the program as a raw string literal.
  if(NOT secret MATCHES "^[ -~]+$" OR secret MATCHES "\\)v\"")
    message(FATAL_ERROR "${what} must hold one line of printable ASCII")
  endif()
  set(${out_var} "${secret}" PARENT_SCOPE)
endfunction()

# Refuses what the flavor may not carry and sets `out_var` to the test-login secret the program
# is built with (empty when none).
function(vantorell_check_build_settings out_var)
  string(STRIP "${VANTORELL_FLAVOR}" flavor)
  string(TOLOWER "${flavor}" flavor)
  if(flavor STREQUAL "prod")
    foreach(v IN LISTS VANTORELL_DEV_ONLY_SETTINGS)
      string(STRIP "${${v}}" value)
      if(NOT value STREQUAL "")
        message(FATAL_ERROR "A production build must not carry ${v}")
      endif()
    endforeach()
    string(STRIP "${VANTORELL_AUTO_DEV_LOGIN}" auto)
    string(TOLOWER "${auto}" auto)
    if(auto STREQUAL "true")
      message(FATAL_ERROR "A production build must not enable VANTORELL_AUTO_DEV_LOGIN")
    endif()
    foreach(v API_BASE_URL WEB_BASE_URL)
      string(STRIP "${${v}}" value)
      string(TOLOWER "${value}" value)
      if(NOT value MATCHES "^https://")
        message(FATAL_ERROR "A production build must use https for ${v}")
      endif()
    endforeach()
  endif()

  string(STRIP "${VANTORELL_TEST_LOGIN_SECRET_FILE}" secret_file)
  string(STRIP "${VANTORELL_TEST_LOGIN_SECRET}" secret)
  if(secret_file STREQUAL "")
    set(${out_var} "${VANTORELL_TEST_LOGIN_SECRET}" PARENT_SCOPE)
    return()
  endif()
  if(NOT secret STREQUAL "")
    message(FATAL_ERROR
      "Set VANTORELL_TEST_LOGIN_SECRET or VANTORELL_TEST_LOGIN_SECRET_FILE, not both")
  endif()
  vantorell_read_test_login_secret_file("${secret_file}" secret)
  set(${out_var} "${secret}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  vantorell_check_build_settings(resolved_secret)
  if(DEFINED RESULT_FILE)
    file(WRITE "${RESULT_FILE}" "${resolved_secret}")
  endif()
endif()
