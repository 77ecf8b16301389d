#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace clientcore::platform {

// A URI reference split by RFC 3986 (scheme, authority parts, path, query, fragment), lenient
// about characters as the client's links need: it refuses only a malformed scheme, port,
// bracketed host or percent escape in the host. Scheme and host come lower-cased, the host
// without IPv6 brackets.
struct Uri {
  std::string scheme;
  bool hasAuthority = false;
  std::string userInfo;
  std::string host;
  std::optional<int> port;  // only when written
  std::string path;
  std::optional<std::string> query;     // text after "?", raw
  std::optional<std::string> fragment;  // text after "#", raw

  static std::optional<Uri> parse(std::string_view text);
  // scheme://[user@]host[:port], as written (lower-cased scheme and host).
  std::string origin() const;
};

// Percent-decodes a query component ("+" is a blank); none on a malformed escape or bad UTF-8.
std::optional<std::string> decodeQueryComponent(std::string_view s);
// The same for a path segment, a fragment or user information, where "+" stays as it is.
std::optional<std::string> decodePathSegment(std::string_view s);
// Percent-encodes a query component: unreserved characters stay, a blank becomes "+".
std::string encodeQueryComponent(std::string_view s);

}  // namespace clientcore::platform
