#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::net {

// The parts of a URL as a generic parser sees them (RFC 3986 with the leniencies of common web
// clients): a scheme-relative or relative text parses too, with an empty scheme. No part is
// resolved, normalised or checked against its scheme.
struct Url {
  std::string scheme;  // lower-cased
  // The text after "scheme:" when it does not begin with "/" (as in "file:C:/x"); then host and
  // path stay empty.
  std::string opaque;
  bool hasUserInfo = false;  // an "@" stood in the authority
  std::string userInfo;      // decoded
  std::string host;          // decoded, with its port and the brackets of an IPv6 literal
  std::string path;          // decoded
  std::string rawPath;       // the path as written, kept only when it is not the default escaping
  bool hasQuery = false;     // a "?" was written
  std::string rawQuery;
  bool hasFragment = false;  // a "#" was written
  std::string fragment;      // decoded

  // Parses text without trimming it. Control characters, a bad percent escape, a bad port or a
  // malformed bracketed host fail.
  static Result<Url> parse(std::string_view text);

  // The host without its port and without the brackets of an IPv6 literal.
  std::string hostname() const;
  // The port written after the host, or empty.
  std::string port() const;
  // The path in escaped form: as written when that is a valid escaping of the path, else the
  // default escaping.
  std::string escapedPath() const;
};

// Decodes %XX escapes of a URL path; "+" stays as it is.
Result<std::string> pathUnescape(std::string_view s);

}  // namespace base::net
