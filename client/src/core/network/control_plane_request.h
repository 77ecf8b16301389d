#pragma once

// The rules a control-plane request passes before it is sent: the request path and query, the
// extra headers and the bearer token, and which failures may be repeated on an alternate origin.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/net/http/http_client.h"
#include "client/src/core/network/rescue_bootstrap_ladder.h"

namespace clientcore::network {

// Extra headers or query parameters in the caller's order.
using HeaderMap = std::vector<std::pair<std::string, std::string>>;
using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// The request URL under the base URL; ArgumentError "path" for a path that is not a plain
// relative path. Path characters outside RFC 3986's pchar and "/" are percent-encoded; valid
// escapes stay as written.
std::string _resolveControlPlaneUri(const ControlPlaneBaseUri& base, std::string_view path,
                                    const std::optional<QueryParameters>& query = std::nullopt);
std::string _joinBasePath(std::string_view basePath, std::string_view requestPath);

// At most 16 headers, names of 1..64 characters from "^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$" that
// are not credentials, values of 1..8192 printable ASCII characters; FormatException otherwise.
// One URI component from its UTF-8 bytes: only RFC 2396's unreserved characters (letters,
// digits and "-_.!~*'()") stay as they are.
std::string _encodeUriComponent(std::string_view value);

HeaderMap _validatedExtraHeaders(const std::optional<HeaderMap>& headers);
// Trimmed, non-empty, U+0021..U+007E only; FormatException "Invalid bearer token" otherwise.
std::string _validatedBearerToken(std::string_view token);

bool _isRotatingCredentialPath(std::string_view path);
bool _isIdempotentPreTunnelFailoverPath(std::string_view path);
// Socket, TLS handshake and HTTP protocol errors, time-outs, and statuses 502 to 504.
bool _isFailoverEligibleError(const std::exception_ptr& error);
// Socket, TLS handshake and HTTP protocol errors and time-outs.
bool _isTransientTransportError(const std::exception_ptr& error);
bool _canFailOverToAlternateOrigin(bool hasAlternates, const std::optional<base::json::Json>& body,
                                   const std::exception_ptr& error,
                                   const std::optional<HeaderMap>& headers, std::string_view method,
                                   std::string_view path);

// The error again, marked as raised before sending when its type allows (the validation,
// refusal and deadline errors of an attempt).
std::exception_ptr _markPreSend(std::exception_ptr error);
// The short name of an error's type for log lines that must not carry its text.
std::string _errorTypeName(const std::exception_ptr& error);

}  // namespace clientcore::network
