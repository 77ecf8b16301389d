/*
 * Turns one platform import request into a result that holds an activation code or a status. The
 * bridge makes a single method call and reads the success map or the error into a payload; the
 * controller awaits that payload and lets only an imported text go on to the screen and then to
 * the code parser. The screen checks the text, decodes it and checks again, so a forbidden link
 * hidden by encoding is met in a later layer. Other statuses pass through without a code, while a
 * text refused by the screen and one without a code both end as badPayload.
 */
#include "client/src/features/onboarding/application/native_setup_import.h"

#include <utility>

#include "base/text/text.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/text/js_regex.h"
#include "client/src/core/text/utf16.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/features/onboarding/application/activation_setup_input_parser.h"
#include "engine/method_channel.h"

namespace clientcore::onboarding {

using base::async::Completer;
using base::async::Future;
using engine::EncodableMap;
using engine::EncodableValue;
using Status = ClientNativeSetupImportStatus;
using Parser = ActivationSetupInputParser;

namespace {

constexpr text::JsRegex::Flags kNoCase{.caseInsensitive = true};

struct Patterns {
  text::JsRegex activationCode{"VT-[A-Z0-9]{4}(?:-[A-Z0-9]{4}){3}", kNoCase};
  // A key counts only after an opening brace, bracket or comma and before a colon; its quotes are
  // optional. So {"type": matches, but the word "type:" at the start of a plain sentence does not.
  text::JsRegex rawClientConfigMarker{
      "[{,]\\s*\"?(?:outbound|outbounds|inbound|inbounds|proxies|proxy-groups|rules|dns|routing|"
      "type|protocol)\"?\\s*:",
      kNoCase};
  text::JsRegex absoluteUrl{"\\b[a-z][a-z0-9+.-]*://\\S+", kNoCase};
  text::JsRegex schemeWithoutSlashes{
      "\\b(?:https?|vantorell|happ|hiddify|v2ray|v2rayng|v2box|foxray|potatso|surge|stash|"
      "shadowrocket|streisand|outline|surfboard|quantumult|quantumult-x|loon|nekobox|nekoray|"
      "sagernet|vless|vmess|trojan|ss|ssr|tuic|hy2|hysteria|hysteria2|wireguard|wg|amneziawg|"
      "sing-box|singbox|mihomo|clash|clash-meta|javascript|data|file|intent):(?!//)\\S*",
      kNoCase};
};

// The expressions are built on the first call and shared from then on; initialisation of a local
// static is thread-safe.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Uses replaceAll only to visit the matches: the callback hands each one back unchanged and the
// rewritten text is dropped. The matches are copied, so the list does not depend on the match
// objects.
std::vector<std::string> matchesOf(const text::JsRegex& re, std::string_view text) {
  std::vector<std::string> out;
  re.replaceAll(text, [&](const text::RegexMatch& m) {
    out.emplace_back(m.whole);
    return std::string(m.whole);
  });
  return out;
}

// The pointer leads into the map and is good only while the map lives unchanged; a missing key
// gives null.
const EncodableValue* lookUp(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

std::string_view nativeSetupImportMethod(ClientNativeSetupImportSource source) {
  switch (source) {
    case ClientNativeSetupImportSource::qrScan:
      return "scanQrCode";
    case ClientNativeSetupImportSource::photoImport:
      return "importPhotoText";
    case ClientNativeSetupImportSource::sharedText:
      return "consumeSharedSetupText";
  }
  return "scanQrCode";
}

// Type mismatches are answered with badPayload instead of an exception, because get_if yields null
// for another type. An "imported" answer whose text is the number 7 therefore ends as badPayload.
ClientNativeSetupImportPayload payloadFromAnswer(const EncodableValue& answer) {
  const auto* map = std::get_if<EncodableMap>(&answer);
  if (map == nullptr) return {Status::badPayload, std::nullopt, std::nullopt};
  const EncodableValue* status = lookUp(*map, "status");
  const auto* statusText = status ? std::get_if<std::string>(status) : nullptr;
  if (statusText == nullptr) return {Status::badPayload, std::nullopt, std::nullopt};
  if (*statusText == "imported") {
    const EncodableValue* text = lookUp(*map, "text");
    const auto* s = text ? std::get_if<std::string>(text) : nullptr;
    if (s == nullptr) return {Status::badPayload, std::nullopt, std::nullopt};
    return {Status::imported, *s, std::nullopt};
  }
  if (*statusText == "permissionDenied")
    return {Status::permissionDenied, std::nullopt, std::nullopt};
  if (*statusText == "cancelled") return {Status::cancelled, std::nullopt, std::nullopt};
  // Unlike a missing text, a missing or non-string reason does not spoil the answer; the standard
  // message takes its place, so this status always carries a reason.
  if (*statusText == "unavailable") {
    const EncodableValue* reason = lookUp(*map, "blockedReason");
    const auto* s = reason ? std::get_if<std::string>(reason) : nullptr;
    return {Status::unavailable, std::nullopt, s ? *s : std::string(kNativeSetupImportUnavailable)};
  }
  return {Status::badPayload, std::nullopt, std::nullopt};
}

// The caller must have dealt with success already: a response that is neither "not implemented"
// nor an error gives nullopt, which call() turns into a failed future.
std::optional<ClientNativeSetupImportPayload> payloadFromFailure(
    const engine::MethodResponse& response) {
  using Kind = engine::MethodResponse::Kind;
  if (response.kind == Kind::kNotImplemented) {
    return ClientNativeSetupImportPayload{Status::unavailable, std::nullopt,
                                          kNativeSetupImportUnavailable};
  }
  if (response.kind != Kind::kError) return std::nullopt;
  if (response.code == "permission_denied") {
    return ClientNativeSetupImportPayload{Status::permissionDenied, std::nullopt, std::nullopt};
  }
  if (response.code == "cancelled") {
    return ClientNativeSetupImportPayload{Status::cancelled, std::nullopt, std::nullopt};
  }
  if (response.code == "bad_payload") {
    return ClientNativeSetupImportPayload{Status::badPayload, std::nullopt, std::nullopt};
  }
  // A code not listed above still means unavailable, with the platform's own message as the
  // reason. "camera_busy" with "Camera in use" reports that text; without a message the standard
  // one is used.
  return ClientNativeSetupImportPayload{Status::unavailable, std::nullopt,
                                        response.message.value_or(kNativeSetupImportUnavailable)};
}

MethodChannelClientNativeSetupImportBridge::MethodChannelClientNativeSetupImportBridge(
    engine::BinaryMessenger& messenger)
    : messenger_(messenger) {}

Future<ClientNativeSetupImportPayload> MethodChannelClientNativeSetupImportBridge::call(
    ClientNativeSetupImportSource source) {
  // The reply closure holds a share of the channel, since this function returns before the reply
  // arrives and its local pointer is gone by then.
  auto channel = std::make_shared<engine::MethodChannel>(messenger_, kNativeSetupImportChannel);
  Completer<ClientNativeSetupImportPayload> done;
  channel->invokeMethod(std::string(nativeSetupImportMethod(source)), EncodableValue(),
                        [done, channel](const engine::MethodResponse& response) mutable {
                          // A future can be completed once, so a repeated response is dropped
                          // here.
                          if (done.isCompleted()) return;
                          if (response.kind == engine::MethodResponse::Kind::kSuccess) {
                            done.complete(payloadFromAnswer(response.value));
                          } else if (auto payload = payloadFromFailure(response)) {
                            done.complete(std::move(*payload));
                          } else {
                            done.completeError(std::make_exception_ptr(
                                std::runtime_error("Native setup import call failed")));
                          }
                        });
  return done.future();
}

// The host is lowered once here because link hosts are lowered before they are compared with it.
ClientNativeSetupImportController::ClientNativeSetupImportController(
    std::shared_ptr<ClientNativeSetupImportBridge> bridge, ParseCode parseCode, std::string webHost)
    : bridge_(std::move(bridge)),
      parseCode_(std::move(parseCode)),
      webHost_(base::text::asciiLower(webHost)) {}

Future<ClientNativeSetupImportResult> ClientNativeSetupImportController::importFrom(
    ClientNativeSetupImportSource source) const {
  // The check is a copy of this controller's settings, so the import outlives nothing.
  ClientNativeSetupImportController screen(nullptr, nullptr, webHost_);
  // The coroutine gets its own copies and never touches this object, so the controller may be
  // destroyed while the platform is still answering. The screening copy needs no bridge or parser,
  // only the host.
  return importWith(
      bridge_, parseCode_,
      [screen = std::move(screen)](std::string_view text) {
        return screen._isUnsafeNativePayload(text);
      },
      source);
}

// Parameters are taken by value so that they live in the coroutine frame across the await;
// references could dangle. An error from the bridge is not caught here and fails the returned
// future.
Future<ClientNativeSetupImportResult> ClientNativeSetupImportController::importWith(
    std::shared_ptr<ClientNativeSetupImportBridge> bridge, ParseCode parseCode,
    std::function<bool(std::string_view)> unsafe, ClientNativeSetupImportSource source) {
  ClientNativeSetupImportPayload payload = co_await bridge->call(source);
  if (payload.status != Status::imported)
    co_return ClientNativeSetupImportResult{source, payload.status, std::nullopt};
  // The order matters: the parser sees a text only after the screen has accepted it. An imported
  // payload without text skips both and falls to badPayload.
  if (payload.text && !unsafe(*payload.text)) {
    if (auto code = parseCode(*payload.text)) {
      co_return ClientNativeSetupImportResult{source, Status::imported, std::move(code)};
    }
  }
  co_return ClientNativeSetupImportResult{source, Status::badPayload, std::nullopt};
}

// True means refuse. Up to five layers are checked, with a decode between each two. For example,
// "see%20vless%3Aabc" shows no scheme in the first pass, becomes "see vless:abc" and is refused in
// the second.
bool ClientNativeSetupImportController::_isUnsafeNativePayload(std::string_view text) const {
  std::string_view trimmed = base::text::trimSpace(text);
  if (trimmed.empty() || text::utf16Length(trimmed) > Parser::kMaxInputUtf16Units) return true;
  std::string layer(trimmed);
  constexpr int kLayers = 5;
  for (int pass = 1; pass <= kLayers; ++pass) {
    if (_layerIsUnsafe(layer)) return true;
    if (pass == kLayers) return false;
    auto decoded = Parser::_decodeWholeInput(layer);
    // A layer that cannot be decoded, such as one with "100%zz", is refused, since its hidden
    // content cannot be checked.
    if (!decoded) return true;
    // Decoding changed nothing, so further passes would only repeat this one.
    if (*decoded == layer) return false;
    layer = std::move(*decoded);
  }
  return false;
}

bool ClientNativeSetupImportController::_layerIsUnsafe(std::string_view layer) const {
  const Patterns& p = patterns();
  if (Parser::_containsUnsafeControlCharacter(layer)) return true;
  // Occurrences are counted, not distinct codes, so the same code written twice is refused as
  // well.
  if (matchesOf(p.activationCode, layer).size() >= 2) return true;
  if (p.rawClientConfigMarker.search(layer)) return true;
  for (const auto& link : matchesOf(p.absoluteUrl, layer)) {
    if (!_isTrustedNativeSetupUrl(link)) return true;
  }
  // The pattern requires a colon, so find always succeeds: "file:/etc/passwd" yields "file" and is
  // refused.
  for (const auto& reference : matchesOf(p.schemeWithoutSlashes, layer)) {
    std::string scheme = base::text::asciiLower(reference.substr(0, reference.find(':')));
    if (scheme != "vantorell" && scheme != "https") return true;
  }
  return false;
}

// Accepts a link only by exact scheme and host. In the custom scheme the host position holds the
// action, as in "://activate?code=...", and no port is allowed. For https the port may be absent
// or 443, and a subdomain of the web host does not match.
bool ClientNativeSetupImportController::_isTrustedNativeSetupUrl(std::string_view link) const {
  auto uri = platform::Uri::parse(link);
  if (!uri || !uri->userInfo.empty() || (uri->fragment && !uri->fragment->empty())) return false;
  std::string scheme = base::text::asciiLower(uri->scheme);
  std::string host = base::text::asciiLower(uri->host);
  if (scheme == "vantorell") {
    if (uri->port || (host != "activate" && host != "setup")) return false;
  } else if (scheme == "https") {
    if ((uri->port && *uri->port != 443) || host != webHost_) return false;
  } else {
    return false;
  }
  return !_queryContainsNestedUrlOrScheme(link);
}

// Needed because absoluteUrl runs to the next white space: a link inside another link's query is
// swallowed by the outer match and never listed by itself. The value of next=https%3A%2F%2F...
// decodes to a full link and is refused, whatever host it names; a value that cannot be decoded is
// refused too.
bool ClientNativeSetupImportController::_queryContainsNestedUrlOrScheme(std::string_view link) {
  const Patterns& p = patterns();
  std::string rawQuery = Parser::_rawQuery(link);
  for (const auto& [name, value] : Parser::_rawQueryParams(rawQuery)) {
    auto decoded = Parser::_decodeQueryValue(value);
    if (!decoded || p.absoluteUrl.search(*decoded) || p.schemeWithoutSlashes.search(*decoded)) {
      return true;
    }
  }
  return false;
}

const base::state::Provider<std::shared_ptr<ClientNativeSetupImportBridge>>
    clientNativeSetupImportBridgeProvider(
        "clientNativeSetupImportBridgeProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<ClientNativeSetupImportBridge> {
          // The bridge stores a plain reference, so the messenger must outlive the bridge and the
          // calls made through it.
          return std::make_shared<MethodChannelClientNativeSetupImportBridge>(
              *ref.watch(tunnel::appMessengerProvider));
        });

}  // namespace clientcore::onboarding
