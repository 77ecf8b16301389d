#pragma once

// How every failure of a control-plane call reaches its caller: the service's refusal with its
// status and body (and the machine code and message read out of it), the size refusal, the
// unknown refresh outcome, and the shared readers that every answer object passes through.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"

namespace clientcore::network {

using base::json::Json;

// The service answered with a status the call does not accept, or the client refused by itself
// in the service's terms. what() is "ControlPlaneException(<status>)"; the body is not part of it.
class ControlPlaneException : public std::runtime_error {
 public:
  ControlPlaneException(int statusCode, std::string body);

  int statusCode() const { return statusCode_; }
  const std::string& body() const { return body_; }

  // The body as an object copied by _readObjectMap; none for anything it cannot use.
  std::optional<Json> jsonBody() const;
  std::optional<std::string> apiErrorCode() const;
  std::optional<std::string> apiMessage() const;
  bool isRuntimeDeviceAllocationPending() const;

 private:
  int statusCode_;
  std::string body_;
};

// An answer body passed 1,048,576 bytes.
class ControlPlaneResponseTooLargeException : public std::runtime_error {
 public:
  ControlPlaneResponseTooLargeException()
      : std::runtime_error("ControlPlaneResponseTooLargeException") {}
};

// A token refresh was sent and its outcome is not known.
class RefreshOutcomeUnknownException : public std::runtime_error {
 public:
  RefreshOutcomeUnknownException() : std::runtime_error("RefreshOutcomeUnknownException") {}
};

// Decodes an answer's text as JSON; a byte-order mark is not JSON. FormatException otherwise.
Json _decodeJson(std::string_view text);

// "^[A-Z][A-Z0-9_]+$"
bool _isStableMachineCode(std::string_view text);
std::optional<std::string> _stableMachineCode(const Json* value);

// A decoded object copied into a new map, keys kept in order; a key that is blank after trimming
// is a FormatException "<label> contains a non-string key". Anything but an object is refused
// the same way.
Json _readObjectMap(const Json& value, std::string_view label);
// The member of key as an object copied by _readObjectMap, else "<key> is required".
Json _readJsonMap(const Json& object, std::string_view key);
// The optional member of key: absent or null gives none, another value "<key> must be an
// object", an object is copied by _readObjectMap.
std::optional<Json> readOptionalJsonMap(const Json& object, std::string_view key);

// A list of strings, else FormatException "client scopes must be a string list".
std::vector<std::string> parseClientScopes(const Json& value);
// The scopes named inside an access token (not verified): none when unknown, the empty list
// when the token's payload cannot be read.
std::optional<std::vector<std::string>> clientScopesFromAccessToken(std::string_view token);
// Returns when the token's scopes are unknown or hold "vpn:session" and scope; else throws the
// 403 "VPN_SCOPE_DENIED" ControlPlaneException.
void _requireVpnScope(std::string_view accessToken, std::string_view scope);

// The body of the client's own 403 scope refusal and of the 502 after malformed answers.
std::string vpnScopeDeniedBody();
std::string malformedResponseBody(std::string_view message);

}  // namespace clientcore::network
