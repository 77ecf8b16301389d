/*
 * Asks the control plane for a runtime session and hands back the checked bundle of the answer.
 * fetchRuntimeBundle first refuses a token without the session scope or a rescue on an unsupported
 * platform, then reads the host capabilities once, and only then sends. Platform and capabilities
 * decide the feature list in the body. A malformed answer is asked for again, up to three attempts
 * in all, while other exceptions leave the call at once.
 */
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::network {

using base::async::Future;
using base::json::Json;

// The order is fixed: the fragment contract first, then the platform's own entries, the host
// capability last. Linux gets 1 + 2 + 5 = 8 entries and windows one more; an unlisted platform
// gets none, but the host capability is still added for it.
std::vector<std::string> runtimeTransportFeatures(std::string_view rawPlatform,
                                                  const std::set<std::string>& hostCapabilities) {
  std::string platform = base::text::asciiLower(base::text::trimSpace(rawPlatform));
  auto is = [&](std::initializer_list<std::string_view> names) {
    for (auto n : names) {
      if (platform == n) return true;
    }
    return false;
  };
  std::vector<std::string> features;
  if (is({"android", "ios", "macos", "windows", "linux"})) {
    features.emplace_back("vantorell.xray-fragment.v1");
  }
  if (is({"ios", "macos"})) features.emplace_back("vantorell.apple-dual-engine.v1");
  if (is({"windows", "linux"})) {
    features.emplace_back(kXrayTransportContractV1);
    features.emplace_back(kXrayTransportContractV2);
    for (const char* f : {"reality", "tcp-vision", "tls-fragment", "xhttp", "grpc"}) {
      features.emplace_back(f);
    }
    if (platform == "windows") features.emplace_back("vantorell.windows-native-tun.v1");
  }
  if (hostCapabilities.contains("awg_smart_core_v1")) features.emplace_back("awg_smart_core_v1");
  return features;
}

Future<std::set<std::string>> HttpControlPlaneClient::readRuntimeCapabilities() {
  auto self = shared_from_this();
  // A client without a capability reader and a reader that answers nothing both give the empty
  // set, so the session request still goes out with the platform's features alone.
  if (!_runtimeCapabilities) co_return std::set<std::string>{};
  Future<std::optional<std::set<std::string>>> reading = _runtimeCapabilities();
  std::optional<std::set<std::string>> capabilities = co_await reading;
  co_return capabilities.value_or(std::set<std::string>{});
}

Future<ClientRuntimeBundleResponse> HttpControlPlaneClient::fetchRuntimeBundle(
    RuntimeBundleRequest request) {
  // Keeps the client alive across the awaits below, even if the caller drops its last reference.
  auto self = shared_from_this();
  _requireVpnScope(request.accessToken, "vpn:session");
  if (request.transportRescue) {
    std::string platform = base::text::asciiLower(base::text::trimSpace(request.clientPlatform));
    if (platform != "android" && platform != "windows") {
      throw base::async::UnsupportedOperationError("transport_rescue_platform_unsupported");
    }
  }
  Future<std::set<std::string>> reading = readRuntimeCapabilities();
  std::set<std::string> capabilities = co_await reading;
  for (int i = 0;; ++i) {
    Json body = Json::object();
    if (request.transportRescue) body["transport_rescue"] = *request.transportRescue;
    body["server_id"] = request.serverId;
    body["protocol"] = request.protocol;
    body["routing_mode"] = request.routingMode;
    if (request.clientPublicKey) body["client_public_key"] = *request.clientPublicKey;
    body["allow_lan"] = request.allowLan;
    body["kill_switch_requested"] = request.killSwitchRequested;
    body["client_platform"] = request.clientPlatform;
    body["client_version"] = request.clientVersion;
    body["transport_features"] = runtimeTransportFeatures(request.clientPlatform, capabilities);
    SendJsonOptions options;
    options.bearerToken = request.accessToken;
    options.body = std::move(body);
    options.retryTransientFailures = true;
    // co_await is not allowed inside a catch handler, so the message is carried out of it and the
    // pause runs after the try.
    std::string malformed;
    try {
      Future<HttpJsonResponse> sending = _sendJson("POST", "/client/vpn/session", options);
      HttpJsonResponse response = co_await sending;
      co_return ClientRuntimeBundleResponse::fromJson(response.json, response.bodyText,
                                                      request.clientPlatform, request.protocol);
    } catch (const base::async::FormatException& e) {
      malformed = e.what();
    }
    // The third malformed answer ends the call. The earlier ones wait firstBackoff times 1, then
    // times 2.
    if (i == 2) throw ControlPlaneException(502, malformedResponseBody(malformed));
    Future<void> pause = base::async::delayed(config_.firstBackoff * (1 << i));
    co_await pause;
  }
}

}  // namespace clientcore::network
