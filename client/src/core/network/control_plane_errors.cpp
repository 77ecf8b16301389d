/*
 * Turns the body of a failed control-plane call into a machine code and a readable message, and
 * checks an access token's scopes on the client. Both paths decode text with _decodeJson, where
 * bad input is a FormatException. The exception's readers turn that into none, while the token
 * reader turns it into an empty scope list. _requireVpnScope depends on the difference between no
 * list and an empty one, and refuses with the same exception type that the service's own refusals
 * use.
 */
#include "client/src/core/network/control_plane_errors.h"

#include <algorithm>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/text/text.h"

namespace clientcore::network {

using base::async::FormatException;

namespace {

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Json _decodeJson(std::string_view text) {
  // Tested before parsing, so the refusal does not depend on how the parser treats a leading mark.
  if (text.starts_with("\xEF\xBB\xBF")) throw FormatException("Unexpected byte-order mark");
  auto parsed = base::json::parse(text);
  if (!parsed.ok()) throw FormatException(parsed.error().message());
  return std::move(*parsed);
}

bool _isStableMachineCode(std::string_view text) {
  // The size test comes first because it guards text[0]. "A1" passes, "X" is too short, and
  // "device_limit" fails on its first character.
  if (text.size() < 2 || !isUpper(text[0])) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return isUpper(c) || isDigit(c) || c == '_'; });
}

std::optional<std::string> _stableMachineCode(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // Binds a reference, so the string is copied only once it has passed the check.
  const auto& text = value->get_ref<const std::string&>();
  if (!_isStableMachineCode(text)) return std::nullopt;
  return text;
}

Json _readObjectMap(const Json& value, std::string_view label) {
  if (!value.is_object()) throw FormatException(std::string(label) + " contains a non-string key");
  Json out = Json::object();
  for (auto it = value.begin(); it != value.end(); ++it) {
    // Trimming is only for the test; the key is stored as it came. " k" is kept with its space,
    // while "  " refuses the whole object.
    if (base::text::trimSpace(it.key()).empty()) {
      throw FormatException(std::string(label) + " contains a non-string key");
    }
    out[it.key()] = it.value();
  }
  return out;
}

Json _readJsonMap(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  // A null member is not an object either, so it is reported as required just like an absent one,
  // unlike in readOptionalJsonMap.
  if (it == object.end() || !it->is_object()) {
    throw FormatException(std::string(key) + " is required");
  }
  return _readObjectMap(*it, key);
}

std::optional<Json> readOptionalJsonMap(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_object()) throw FormatException(std::string(key) + " must be an object");
  return _readObjectMap(*it, key);
}

ControlPlaneException::ControlPlaneException(int statusCode, std::string body)
    : std::runtime_error("ControlPlaneException(" + std::to_string(statusCode) + ")"),
      statusCode_(statusCode),
      body_(std::move(body)) {}

// Parses the stored body anew on each call and keeps no result. One blank key makes the whole body
// unusable, even if it also holds a good code.
std::optional<Json> ControlPlaneException::jsonBody() const {
  try {
    Json parsed = _decodeJson(body_);
    if (!parsed.is_object()) return std::nullopt;
    return _readObjectMap(parsed, "control-plane error");
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

namespace {
// The pointer points into object, so object must outlive it. The callers below keep the parsed
// body in a local for that reason.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}
}  // namespace

std::optional<std::string> ControlPlaneException::apiErrorCode() const {
  auto body = jsonBody();
  if (!body) return std::nullopt;
  const Json* message = member(*body, "message");
  // The first candidate shaped like a code wins, in the order code, message.error, message, the
  // elements of a message list, error. A misshapen candidate is passed over rather than ending the
  // search: with code "device_limit" and error "DEVICE_LIMIT_EXCEEDED" the latter is returned.
  if (auto code = _stableMachineCode(member(*body, "code"))) return code;
  if (message != nullptr && message->is_object()) {
    if (auto code = _stableMachineCode(member(*message, "error"))) return code;
  }
  if (auto code = _stableMachineCode(message)) return code;
  if (message != nullptr && message->is_array()) {
    for (const auto& element : *message) {
      if (auto code = _stableMachineCode(&element)) return code;
    }
  }
  if (auto code = _stableMachineCode(member(*body, "error"))) return code;
  return std::nullopt;
}

// Unlike apiErrorCode it accepts strings of any shape and never looks at "code". The order is
// message as text, message as list, message.error, then the top-level error.
std::optional<std::string> ControlPlaneException::apiMessage() const {
  auto body = jsonBody();
  if (!body) return std::nullopt;
  const Json* message = member(*body, "message");
  if (message != nullptr && message->is_string()) return message->get<std::string>();
  if (message != nullptr && message->is_array()) {
    std::string joined;
    // Records that a string was seen, which joined.empty() could not tell: ["","x"] must give
    // "\nx", and [""] gives an empty message instead of falling through to error.
    bool any = false;
    for (const auto& element : *message) {
      if (!element.is_string()) continue;
      if (any) joined += "\n";
      joined += element.get<std::string>();
      any = true;
    }
    if (any) return joined;
  }
  if (message != nullptr && message->is_object()) {
    const Json* error = member(*message, "error");
    if (error != nullptr && error->is_string()) return error->get<std::string>();
  }
  const Json* error = member(*body, "error");
  if (error != nullptr && error->is_string()) return error->get<std::string>();
  return std::nullopt;
}

bool ControlPlaneException::isRuntimeDeviceAllocationPending() const {
  // An empty optional equals none of these strings, so a body without a code gives false.
  auto code = apiErrorCode();
  return code == "RUNTIME_DEVICE_ALLOCATION_CLEANUP_PENDING" ||
         code == "RUNTIME_DEVICE_RECONCILIATION_PENDING" ||
         code == "RUNTIME_DEVICE_ALLOCATION_CONFIRMATION_UNAVAILABLE";
}

std::vector<std::string> parseClientScopes(const Json& value) {
  if (!value.is_array()) throw FormatException("client scopes must be a string list");
  std::vector<std::string> out;
  for (const auto& element : value) {
    // One element of another type rejects the whole list; no partial list is returned.
    if (!element.is_string()) throw FormatException("client scopes must be a string list");
    out.push_back(element.get<std::string>());
  }
  return out;
}

std::optional<std::vector<std::string>> clientScopesFromAccessToken(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = token.find('.', start);
    // With no dot left, npos as the count takes the rest of the token. "a.b" gives two parts, and
    // an empty token gives one empty part.
    parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return std::nullopt;
  // Pads the payload with '=' to a multiple of four before decoding; 6 characters get two, 8 get
  // none.
  std::string payload(parts[1]);
  while (payload.size() % 4 != 0) payload += '=';
  auto bytes = base::crypto::base64UrlDecode(payload, true);
  // From here on an unreadable payload gives an empty list, which _requireVpnScope refuses,
  // whereas none lets the call go on.
  if (!bytes.ok()) return std::vector<std::string>{};
  std::string text(bytes->begin(), bytes->end());
  if (!base::text::validUtf8(text)) return std::vector<std::string>{};
  Json decodedValue;
  try {
    decodedValue = _decodeJson(text);
  } catch (const FormatException&) {
    return std::vector<std::string>{};
  }
  const Json* decoded = &decodedValue;
  if (!decoded->is_object()) return std::nullopt;
  try {
    // The presence of "scp" decides, whatever it holds. If it is malformed the result is the empty
    // list, and "scopes" is not tried.
    if (auto it = decoded->find("scp"); it != decoded->end()) return parseClientScopes(*it);
    if (auto it = decoded->find("scopes"); it != decoded->end()) return parseClientScopes(*it);
  } catch (const FormatException&) {
    return std::vector<std::string>{};
  }
  return std::nullopt;
}

// Read back through ControlPlaneException, "code" becomes the API code, and the lower-case "error"
// fails the code check and serves as the message.
std::string vpnScopeDeniedBody() {
  Json body = Json::object();
  body["code"] = "VPN_SCOPE_DENIED";
  body["error"] = "vpn_scope_denied";
  return base::json::writeCompact(body);
}

std::string malformedResponseBody(std::string_view message) {
  Json body = Json::object();
  body["code"] = "MALFORMED_RESPONSE";
  body["error"] = "MALFORMED_RESPONSE";
  body["message"] = std::string(message);
  return base::json::writeCompact(body);
}

void _requireVpnScope(std::string_view accessToken, std::string_view scope) {
  auto scopes = clientScopesFromAccessToken(accessToken);
  if (!scopes) return;
  auto has = [&](std::string_view s) {
    return std::find(scopes->begin(), scopes->end(), s) != scopes->end();
  };
  // Both scopes are needed: a token with only "vpn:catalog" is refused even when "vpn:catalog" is
  // what was asked for.
  if (has("vpn:session") && has(scope)) return;
  throw ControlPlaneException(403, vpnScopeDeniedBody());
}

}  // namespace clientcore::network
