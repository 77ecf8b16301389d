// Sign-in, refresh, sign-out and the e-mail trial calls of the control-plane client.

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::network {

using base::async::FormatException;
using base::async::Future;
using base::json::Json;
namespace http = base::net::http;

namespace {

bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// "^[a-z][a-z0-9_]{2,63}$"
bool isTrialReason(const std::string& s) {
  // The length limits count the first character, which must be a letter: 3 to 64 in all.
  if (s.size() < 3 || s.size() > 64 || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s) {
    if (!isLowerAlnum(c) && c != '_') return false;
  }
  return true;
}

// "^VT-[A-Z0-9]{4}(?:-[A-Z0-9]{4}){3}$"
bool isActivationCode(std::string_view s) {
  // 22 is the prefix of 3, four groups of 4 and the three hyphens between them: 3 + 16 + 3.
  if (s.size() != 22 || !s.starts_with("VT-")) return false;
  for (size_t i = 3; i < s.size(); ++i) {
    char c = s[i];
    // Counted from the end of the prefix, a group and its hyphen take five places with the hyphen
    // last, so hyphens are due at indexes 7, 12 and 17: (7 - 3) % 5 is 4. The final group ends at
    // index 21, where the remainder is 3.
    if ((i - 3) % 5 == 4) {
      if (c != '-') return false;
    } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// A configured clock wins over the system clock, and the result is cut to whole microseconds.
// Sign-in and refresh hand it to ClientAuthSession::fromJson together with the reply.
base::time::UtcMicros HttpControlPlaneClient::_receivedAt() const {
  auto now = config_.clock ? config_.clock->now() : std::chrono::system_clock::now();
  return std::chrono::time_point_cast<std::chrono::microseconds>(now);
}

// Stands in for an identifier in log lines: it tells whether one was present and how long it was,
// never its text. The length is in UTF-16 units after trimming, so " abc " gives <present:3>,
// while an absent or blank value gives <empty>.
std::string HttpControlPlaneClient::_redactedIdentifier(const std::optional<std::string>& value) {
  if (!value) return "<empty>";
  std::string_view trimmed = base::text::trimSpace(*value);
  if (trimmed.empty()) return "<empty>";
  return "<present:" + std::to_string(text::utf16Length(trimmed)) + ">";
}

// Always throws. 409 and 403, and 401 when unauthorizedCounts is set, become
// ClientTrialUnavailableException; other statuses, such as 500, are thrown on as a
// ControlPlaneException.
void HttpControlPlaneClient::_throwTrialRefusal(const ControlPlaneException& error,
                                                bool unauthorizedCounts) {
  int status = error.statusCode();
  if (status == 409 || status == 403 || (status == 401 && unauthorizedCounts)) {
    // The server's message replaces this reason only if it has the form of a reason token; free
    // text such as "Try later" leaves trial_unavailable.
    std::string reason = "trial_unavailable";
    if (auto body = error.jsonBody()) {
      auto it = body->find("message");
      if (it != body->end() && it->is_string() && isTrialReason(it->get<std::string>())) {
        reason = it->get<std::string>();
      }
    }
    throw plans::ClientTrialUnavailableException(reason);
  }
  throw error;
}

// Posts a trial request and gives back the JSON body. Headers the caller put in the options are
// replaced by the commerce headers. A ControlPlaneException is kept and sorted by
// _throwTrialRefusal after the handler; other exceptions pass through unchanged.
Future<Json> HttpControlPlaneClient::_sendTrialRequest(std::string path, SendJsonOptions options,
                                                       bool unauthorizedCounts) {
  auto self = shared_from_this();
  options.headers = _commerceHeaders();
  std::optional<ControlPlaneException> refused;
  try {
    Future<HttpJsonResponse> sending = _sendJson("POST", path, options);
    HttpJsonResponse response = co_await sending;
    co_return std::move(response.json);
  } catch (const ControlPlaneException& e) {
    refused = e;
  }
  // The coroutine has no value to return here and relies on this call never returning.
  _throwTrialRefusal(*refused, unauthorizedCounts);
}

// A refresh ends in one of three ways: a session, an error showing that the request was refused or
// not sent, or RefreshOutcomeUnknownException when the server may have acted on the token without
// the client learning the result. Callers need the difference to decide whether the old refresh
// token still counts.
Future<ClientAuthSession> HttpControlPlaneClient::refresh(
    ClientRefreshInfo info, std::optional<ClientRefreshRecovery> recovery,
    std::string refreshToken) {
  auto self = shared_from_this();
  if (_closed) throw base::async::StateError("Control-plane client is closed");
  auto client = createAuxiliaryClient(std::chrono::seconds(10));
  Json body = Json::object();
  body["refresh_token"] = refreshToken;
  body["device"] = info.toJson();
  if (recovery) body["refresh_recovery"] = recovery->toJson();
  SendJsonOptions options;
  options.body = std::move(body);
  options.requestClient = client;
  std::optional<ClientAuthSession> session;
  std::exception_ptr error;
  try {
    Future<HttpJsonResponse> sending = _sendJson("POST", "/client/auth/refresh", options);
    HttpJsonResponse response = co_await sending;
    session = ClientAuthSession::fromJson(response.json, _receivedAt());
  } catch (...) {
    // Held rather than handled at once, so that the auxiliary client is released on success and
    // failure alike before the outcome is decided. A reply that does not parse as a session lands
    // here too.
    error = std::current_exception();
  }
  releaseAuxiliaryClient(client);
  if (session) co_return *session;
  // The request was not sent, so the server cannot have used up the refresh token, and the
  // original error is passed on.
  if (http::isPreSendFailure(error)) std::rethrow_exception(error);
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& e) {
    // A 4xx is a definite answer and is passed on, except 408, a timeout, which settles nothing.
    // So 401 is rethrown, while 408, 503 and a malformed 200 end as unknown. This throw leaves the
    // whole try statement; the handler below does not catch it.
    if (e.statusCode() >= 400 && e.statusCode() <= 499 && e.statusCode() != 408) throw;
  } catch (...) {
  }
  throw RefreshOutcomeUnknownException();
}

Future<ClientAuthSession> HttpControlPlaneClient::exchangeMobileAuth(std::string code,
                                                                     std::string codeVerifier,
                                                                     ClientDeviceInfo device) {
  auto self = shared_from_this();
  // The code and its verifier stay out of the log; the two lines here give only the platform and
  // the status.
  log("controlPlane.exchangeMobileAuth: POST /mobile-auth/exchange platform=" + device.platform);
  Json body = Json::object();
  body["code"] = code;
  body["code_verifier"] = codeVerifier;
  body["device"] = device.toJson();
  SendJsonOptions options;
  options.body = std::move(body);
  Future<HttpJsonResponse> sending = _sendJson("POST", "/mobile-auth/exchange", options);
  HttpJsonResponse response = co_await sending;
  log("controlPlane.exchangeMobileAuth: status=" + std::to_string(response.statusCode));
  co_return ClientAuthSession::fromJson(response.json, _receivedAt());
}

// Shared by activate and testLogin: posts, parses and logs the outcome under the given name, then
// returns the session or rethrows the original exception, so logging does not change what the
// caller sees. Parsing sits inside the try, so an unusable reply is logged as FAILED as well.
Future<ClientAuthSession> HttpControlPlaneClient::_signInLogged(std::string name, std::string path,
                                                                SendJsonOptions options) {
  auto self = shared_from_this();
  const std::string prefix = "controlPlane." + name + ": ";
  std::exception_ptr error;
  try {
    Future<HttpJsonResponse> sending = _sendJson("POST", path, options);
    HttpJsonResponse response = co_await sending;
    ClientAuthSession session = ClientAuthSession::fromJson(response.json, _receivedAt());
    log(prefix + "OK sid=" + _redactedIdentifier(session.sessionId));
    co_return session;
  } catch (...) {
    error = std::current_exception();
  }
  try {
    // Thrown again just to sort it by type for the log line: a ControlPlaneException gives its
    // status and API code, anything else its type name and text.
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& e) {
    log(prefix + "FAILED status=" + std::to_string(e.statusCode()) +
        " code=" + e.apiErrorCode().value_or("unknown"));
  } catch (...) {
    log(prefix + "FAILED " + _errorTypeName(error) + ": " + platform::errorText(error));
  }
  std::rethrow_exception(error);
}

Future<ClientAuthSession> HttpControlPlaneClient::activate(
    std::string activationCode, ClientDeviceInfo device,
    std::optional<std::string> replaceDeviceId) {
  // Both device identifiers are logged in redacted form, and the activation code is not logged at
  // all.
  log("controlPlane.activate: POST /client/auth/activate platform=" + device.platform +
      " deviceId=" + _redactedIdentifier(device.deviceId) +
      " replaceDeviceId=" + _redactedIdentifier(replaceDeviceId));
  Json body = Json::object();
  body["activation_code"] = activationCode;
  body["device"] = device.toJson();
  if (replaceDeviceId) body["replace_device_id"] = *replaceDeviceId;
  SendJsonOptions options;
  options.body = std::move(body);
  return _signInLogged("activate", "/client/auth/activate", std::move(options));
}

Future<ClientAuthSession> HttpControlPlaneClient::testLogin(ClientDeviceInfo device,
                                                            std::string deviceId,
                                                            std::string externalRef,
                                                            std::string fixtureTag) {
  // Without the configured secret nothing is logged or sent. The error comes through the future,
  // so the caller handles it like a failed request.
  if (_testLoginAuth.empty()) {
    return Future<ClientAuthSession>::failed(std::make_exception_ptr(
        base::async::StateError("DEV_TEST_LOGIN_SECRET is required for test-login")));
  }
  log("controlPlane.testLogin: POST /client/auth/test-login externalRef=" +
      _redactedIdentifier(externalRef) + " deviceId=" + _redactedIdentifier(deviceId) +
      " platform=" + device.platform);
  Json body = Json::object();
  body["external_ref"] = externalRef;
  body["device_id"] = deviceId;
  body["device_name"] = device.deviceName;
  body["platform"] = device.platform;
  body["os_version"] = device.osVersion;
  body["app_version"] = device.appVersion;
  std::string tag(base::text::trimSpace(fixtureTag));
  // A blank tag is left out of the body, not sent as an empty string.
  if (!tag.empty()) body["fixture_tag"] = tag;
  SendJsonOptions options;
  options.body = std::move(body);
  options.headers = HeaderMap{{"x-client-test-login-auth", _testLoginAuth}};
  return _signInLogged("testLogin", "/client/auth/test-login", std::move(options));
}

Future<DeviceAuthorization> HttpControlPlaneClient::createDeviceAuthorization(
    std::string deviceId, std::string platform) {
  auto self = shared_from_this();
  Json body = Json::object();
  body["device_id"] = deviceId;
  body["platform"] = platform;
  SendJsonOptions options;
  options.body = std::move(body);
  Future<HttpJsonResponse> sending =
      _sendJson("POST", "/client/auth/device-authorizations", options);
  HttpJsonResponse response = co_await sending;
  co_return DeviceAuthorization::fromJson(response.json);
}

// Makes a single request for the selector; any repetition is up to the caller.
Future<DeviceAuthorizationPoll> HttpControlPlaneClient::pollDeviceAuthorization(
    std::string selector) {
  auto self = shared_from_this();
  Json body = Json::object();
  body["selector"] = selector;
  SendJsonOptions options;
  options.body = std::move(body);
  Future<HttpJsonResponse> sending =
      _sendJson("POST", "/client/auth/device-authorizations/poll", options);
  HttpJsonResponse response = co_await sending;
  co_return DeviceAuthorizationPoll::fromJson(response.json);
}

Future<void> HttpControlPlaneClient::revoke(std::string accessToken, bool allDevices) {
  auto self = shared_from_this();
  Json body = Json::object();
  body["all_devices"] = allDevices;
  SendJsonOptions options;
  options.body = std::move(body);
  options.bearerToken = accessToken;
  // Success here is 204, which has no body, so the response is awaited for its errors alone.
  options.allowStatuses = {204};
  Future<HttpJsonResponse> sending = _sendJson("POST", "/client/auth/logout", options);
  co_await sending;
}

Future<void> HttpControlPlaneClient::requestTrialEmail(std::string codeChallenge,
                                                       ClientDeviceInfo device, std::string email) {
  auto self = shared_from_this();
  Json body = Json::object();
  body["email"] = email;
  body["code_challenge"] = codeChallenge;
  body["device_id"] = device.deviceId;
  body["platform"] = device.platform;
  SendJsonOptions options;
  options.body = std::move(body);
  Future<Json> sending = _sendTrialRequest("/client/trial/email/request", options, true);
  Json response = co_await sending;
  auto sent = response.find("sent");
  // A reply without a true boolean counts as a failure even when its status was accepted; the text
  // "true" or the number 1 is refused.
  if (sent == response.end() || !sent->is_boolean() || !sent->get<bool>()) {
    throw FormatException("email_auth_request_invalid");
  }
}

Future<std::string> HttpControlPlaneClient::activateEmailTrial(std::string codeVerifier,
                                                               ClientDeviceInfo device,
                                                               std::string idempotencyKey,
                                                               std::string trialToken) {
  auto self = shared_from_this();
  Json body = Json::object();
  body["token"] = trialToken;
  body["code_verifier"] = codeVerifier;
  body["idempotency_key"] = idempotencyKey;
  body["device_id"] = device.deviceId;
  body["platform"] = device.platform;
  SendJsonOptions options;
  options.body = std::move(body);
  Future<Json> sending = _sendTrialRequest("/client/trial/email/activate", options, true);
  Json json = co_await sending;
  auto activated = json.find("activated");
  auto code = json.find("activation_code");
  // The order matters: each iterator is compared with end() before it is read. The code is
  // returned only when activated is true and the code has the full activation form, so a caller
  // does not get a partial result.
  if (activated == json.end() || !activated->is_boolean() || !activated->get<bool>() ||
      code == json.end() || !code->is_string() || !isActivationCode(code->get<std::string>())) {
    throw FormatException("email_trial_activation_invalid");
  }
  co_return code->get<std::string>();
}

}  // namespace clientcore::network
