/*
 * Prepares control-plane requests and judges their failures. One half builds the URL from a base
 * and a relative path and checks extra headers and the bearer token, throwing before anything is
 * sent. The other half sorts errors and paths, and _canFailOverToAlternateOrigin combines both to
 * decide whether a request may be repeated at another origin. The path lists compare the form made
 * by reducedPath, so a path counts the same with or without its /v1 prefix. The functions keep no
 * state between calls.
 */
#include "client/src/core/network/control_plane_request.h"

#include <algorithm>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

using base::async::ArgumentError;
using base::async::FormatException;
namespace http = base::net::http;

namespace {

std::string lower(std::string_view s) { return base::text::asciiLower(s); }

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isPathChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The percent sign is left out on purpose of this set, because encodePath has to judge it by the
  // two characters after it.
  return std::string_view("-._~!$&'()*+,;=:@/").find(c) != std::string_view::npos;
}

void appendEscaped(std::string& out, char c) {
  static const char* kHex = "0123456789ABCDEF";
  // A plain char may be signed, and shifting a negative value would index outside the table. As
  // unsigned, the byte 0xC3 gives %C3.
  auto b = static_cast<unsigned char>(c);
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

std::string encodePath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    // An escape that is already valid is kept, so "a%20b" is not encoded twice, while a stray
    // percent is escaped: "100%" becomes "100%25". The length test stops the lookahead from
    // reading past the end.
    bool validEscape = c == '%' && i + 2 < path.size() && isHex(path[i + 1]) && isHex(path[i + 2]);
    if (validEscape || (c != '%' && isPathChar(c))) {
      out += c;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

std::string reducedPath(std::string_view path) {
  std::string p(path);
  if (p.empty() || p[0] != '/') p.insert(p.begin(), '/');
  // Erasing three characters leaves the second slash as the new first one: "/v1/client/settings"
  // becomes "/client/settings". The leading slash is added before this test so that "v1/..." is
  // recognised too.
  if (p.starts_with("/v1/")) p.erase(0, 3);
  return p;
}

}  // namespace

// This is for a single component: slash and percent are escaped as well, so "a/b" gives "a%2Fb".
// Applying it twice escapes the percent signs again.
std::string _encodeUriComponent(std::string_view value) {
  std::string out;
  for (char c : value) {
    bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-_.!~*'()").find(c) != std::string_view::npos;
    if (unreserved) {
      out += c;
    } else {
      appendEscaped(out, c);
    }
  }
  return out;
}

// Exactly one slash is left at the joint: "/api/" and "x" give "/api/x". A base of "/" counts as
// empty, and an empty request gives "/".
std::string _joinBasePath(std::string_view basePath, std::string_view requestPath) {
  std::string base(basePath == "/" ? "" : basePath);
  if (!base.empty() && base.back() == '/') base.pop_back();
  std::string request(requestPath);
  if (request.empty() || request[0] != '/') request.insert(request.begin(), '/');
  return base + request;
}

std::string _resolveControlPlaneUri(const ControlPlaneBaseUri& base, std::string_view path,
                                    const std::optional<QueryParameters>& query) {
  // The lower-cased copy serves to find %2F and %5C in either case; the URL is built from the path
  // as given.
  std::string lowered = lower(path);
  if (path.find("://") != std::string_view::npos ||
      path.find_first_of("?#\\") != std::string_view::npos ||
      lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos) {
    throw ArgumentError("path", std::string(path),
                        "must be a relative control-plane path without query, fragment, or "
                        "encoded slashes");
  }
  std::string request(path);
  if (request.empty() || request[0] != '/') request.insert(request.begin(), '/');
  // The check runs after the leading slash is added, so a first segment such as ".." is delimited
  // like the rest.
  if (_hasTraversalSegment(request)) {
    throw ArgumentError("path", std::string(path), "must not include traversal segments");
  }
  // Only the path of the copy is replaced, so scheme, host and port come from base whatever the
  // caller passes as path.
  ControlPlaneBaseUri target = base;
  target.path = encodePath(_joinBasePath(base.path, request));
  std::string url = target.toString();
  // A query that is present but empty still adds a bare "?", whereas no query adds nothing.
  if (query) {
    std::string q;
    for (const auto& [key, value] : *query) {
      if (!q.empty()) q += '&';
      q += platform::encodeQueryComponent(key) + "=" + platform::encodeQueryComponent(value);
    }
    url += "?" + q;
  }
  return url;
}

HeaderMap _validatedExtraHeaders(const std::optional<HeaderMap>& headers) {
  // Names and values are returned trimmed, with the name's case kept. One bad entry throws and
  // discards the whole set.
  HeaderMap out;
  if (!headers || headers->empty()) return out;
  if (headers->size() > 16) throw FormatException("Too many control-plane headers");
  for (const auto& [rawName, rawValue] : *headers) {
    std::string name(base::text::trimSpace(rawName));
    std::string value(base::text::trimSpace(rawValue));
    bool nameOk = !name.empty() && name.size() <= 64;
    for (size_t i = 0; nameOk && i < name.size(); ++i) {
      char c = name[i];
      bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      // A name starts with a letter or digit and may then hold dot, underscore or hyphen, so
      // "X-Trace" passes and "-x" fails.
      nameOk = alnum || (i > 0 && (c == '.' || c == '_' || c == '-'));
    }
    std::string lowered = lower(name);
    // Comparing in lower case refuses "Cookie" and "COOKIE" alike. Callers cannot supply
    // credentials through the extra headers.
    if (!nameOk || lowered == "authorization" || lowered == "cookie" ||
        lowered == "proxy-authorization" || lowered == "set-cookie") {
      throw FormatException("Invalid control-plane header name");
    }
    size_t units = text::utf16Length(value);
    // Printable ASCII excludes line breaks, so a value cannot begin another header line. Bytes
    // from 0x80 up fail whether char is signed or not.
    bool valueOk =
        units >= 1 && units <= 8192 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
    if (!valueOk) throw FormatException("Invalid control-plane header value");
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

std::string _validatedBearerToken(std::string_view token) {
  std::string t(base::text::trimSpace(token));
  if (t.empty() ||
      !std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x21 && c <= 0x7e; })) {
    throw FormatException("Invalid bearer token");
  }
  return t;
}

// For these paths _canFailOverToAlternateOrigin allows a repeat only if the error shows that
// nothing was sent.
bool _isRotatingCredentialPath(std::string_view rawPath) {
  std::string p = reducedPath(rawPath);
  return p == "/client/auth/refresh" || p.starts_with("/mobile-auth/") ||
         p == "/client/trial/email/request";
}

// Some of these paths, such as those under /mobile-auth/, are also in _isRotatingCredentialPath.
// That list is asked first during failover, so its stricter rule wins.
bool _isIdempotentPreTunnelFailoverPath(std::string_view rawPath) {
  std::string p = reducedPath(rawPath);
  return p == "/client/vpn/session" || p == "/client/auth/test-login" ||
         p.starts_with("/mobile-auth/") || p.starts_with("/auth/") ||
         p.starts_with("/client/trial/") || p == "/client/settings";
}

// The error must not be null, since rethrowing a null exception_ptr is undefined. Catching by
// reference makes subclasses of the listed types count too.
bool _isTransientTransportError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const http::SocketException&) {
    return true;
  } catch (const http::TlsHandshakeException&) {
    return true;
  } catch (const http::HttpProtocolException&) {
    return true;
  } catch (const base::async::TimeoutException&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool _isFailoverEligibleError(const std::exception_ptr& error) {
  if (_isTransientTransportError(error)) return true;
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& e) {
    // Statuses 502, 503 and 504 qualify; 500 and 4xx answers do not, so they stay with the first
    // origin.
    return e.statusCode() >= 502 && e.statusCode() <= 504;
  } catch (...) {
    return false;
  }
}

bool _canFailOverToAlternateOrigin(bool hasAlternates, const std::optional<base::json::Json>& body,
                                   const std::exception_ptr& error,
                                   const std::optional<HeaderMap>& headers, std::string_view method,
                                   std::string_view path) {
  if (!hasAlternates) return false;
  if (!_isFailoverEligibleError(error)) return false;
  // This must stay ahead of the method rules, or a GET or a listed POST on such a path could be
  // repeated after it had reached the server.
  if (_isRotatingCredentialPath(path)) return http::isPreSendFailure(error);
  // A GET that carries a body falls through and ends as false at the POST test. Methods are
  // compared in upper case as given.
  if (method == "GET" && !body) return true;
  bool idempotentPath = _isIdempotentPreTunnelFailoverPath(path);
  // A PUT to /v1/client/settings passes here, while a PUT to an unlisted path fails at the next
  // test.
  if (method == "PUT" && idempotentPath) return true;
  if (method != "POST") return false;
  if (idempotentPath) return true;
  // For other POST paths an idempotency key permits the repeat. The header counts by its name
  // alone, whereas the body field must be a string that is not blank.
  if (headers) {
    for (const auto& [name, value] : *headers) {
      std::string n = lower(name);
      if (n == "idempotency-key" || n == "x-idempotency-key") return true;
    }
  }
  if (body && body->is_object()) {
    auto it = body->find("idempotency_key");
    if (it != body->end() && it->is_string() &&
        !base::text::trimSpace(it->get_ref<const std::string&>()).empty()) {
      return true;
    }
  }
  return false;
}

// An error already marked comes back unchanged, so it is never wrapped twice. The wrapper keeps
// the error's type as its template argument, and a type not listed here is returned unmarked.
std::exception_ptr _markPreSend(std::exception_ptr error) {
  if (http::isPreSendFailure(error)) return error;
  try {
    std::rethrow_exception(error);
  } catch (const ArgumentError& e) {
    return std::make_exception_ptr(http::PreSendError<ArgumentError>(e));
  } catch (const FormatException& e) {
    return std::make_exception_ptr(http::PreSendError<FormatException>(e));
  } catch (const base::async::UnsupportedOperationError& e) {
    return std::make_exception_ptr(http::PreSendError<base::async::UnsupportedOperationError>(e));
  } catch (const base::async::StateError& e) {
    return std::make_exception_ptr(http::PreSendError<base::async::StateError>(e));
  } catch (const base::async::TimeoutException& e) {
    return std::make_exception_ptr(http::PreSendError<base::async::TimeoutException>(e));
  } catch (...) {
    return error;
  }
}

// The listed types get fixed names, and their subclasses are reported under the same name; other
// errors are named by errorClassName. The error must not be null.
std::string _errorTypeName(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const base::async::TimeoutException&) {
    return "TimeoutException";
  } catch (const http::SocketException&) {
    return "SocketException";
  } catch (const http::TlsHandshakeException&) {
    return "TlsHandshakeException";
  } catch (const http::HttpProtocolException&) {
    return "HttpProtocolException";
  } catch (const ControlPlaneException&) {
    return "ControlPlaneException";
  } catch (...) {
    return platform::errorClassName(error);
  }
}

}  // namespace clientcore::network
