#pragma once

// libcurl's entry points, loaded at their first use: the library and the two dozen it brings
// with it (a second TLS stack, Kerberos, LDAP, SSH) stay out of a process until it sends its
// first request or parses its first URL with them.

#include <curl/curl.h>

#include <string>

namespace base::net::http {

// The entry points in use, each named once, without its "curl_" prefix.
// clang-format off
#define VANTORELL_CURL_ENTRY_POINTS(X)                                                  \
  X(global_init)                                                                        \
  X(easy_init) X(easy_cleanup) X(easy_setopt) X(easy_getinfo) X(easy_pause)             \
  X(easy_strerror) X(easy_unescape) X(free)                                             \
  X(multi_init) X(multi_cleanup) X(multi_setopt) X(multi_add_handle)                    \
  X(multi_remove_handle) X(multi_socket_action) X(multi_info_read)                      \
  X(slist_append) X(slist_free_all)                                                     \
  X(url) X(url_cleanup) X(url_get) X(url_set)
// clang-format on

struct CurlLibrary {
#define VANTORELL_CURL_ENTRY_POINT(name) decltype(&curl_##name) name;
  VANTORELL_CURL_ENTRY_POINTS(VANTORELL_CURL_ENTRY_POINT)
#undef VANTORELL_CURL_ENTRY_POINT
};

// The library, loaded on the first call and kept for the process's life; null when it cannot be
// loaded or lacks an entry point, and then `why` (when given) says what the loader said.
const CurlLibrary* curlLibrary(std::string* why = nullptr);

}  // namespace base::net::http
