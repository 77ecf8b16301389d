/*
 * Turns tunnel control calls into named requests on the daemon channel, and turns the JSON text
 * that comes back into results or HostCallErrors. Requests pass through invokeDaemon, which checks
 * the reply, publishes a snapshot found in it and only then decides between success and failure.
 * connect and reconnect first prepare their parameter over one or more awaits, so they take a
 * number from generation_ at the start and compare it again just before sending. The helpers at
 * the top read JSON fields and stream a routing asset from disk into the handoff text.
 */
#include "client/src/core/tunnel/linux_daemon_tunnel_control_api.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/async/offload.h"
#include "base/crypto/crypto.h"
#include "base/fs/unique_fd.h"
#include "base/text/text.h"
#include "base/time/iso8601.h"
#include "client/src/core/tunnel/host_call_error.h"

namespace clientcore::tunnel {
namespace {

using base::async::Future;
using base::json::Json;
using tunnel_api::TunnelPhase;
using tunnel_api::TunnelSnapshot;

constexpr char kHandoffSchema[] = "vantorell.host-runtime-handoff.v1";
constexpr char kPrivateProfileSchema[] = "vantorell.private-profile.v1";
// Inclusive bound: a file of exactly 8388608 bytes is accepted, one byte more is refused.
constexpr size_t kRoutingAssetLimit = 8 * 1024 * 1024;

HostCallError invalidJson() { return HostCallError("DAEMON_INVALID_JSON"); }

// A key set to null counts as absent, so callers see one "not given" case. The pointer refers into
// the object and is valid only while that object lives unchanged.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool isBlank(std::string_view text) { return base::text::trimSpace(text).empty(); }

// Lower-cases with Unicode rules, as the daemon's phase texts are matched without regard to case.
std::string unicodeLower(std::string_view text) {
  // g_utf8_strdown needs valid UTF-8, so other input gets ASCII lowering instead. The explicit
  // length matters as well, because a string_view need not end in a zero byte.
  if (!base::text::validUtf8(text)) return base::text::asciiLower(text);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// A JSON number as a 64-bit integer, reals truncated toward zero; anything beyond the range
// fails the reply rather than wrapping.
int64_t toInt64(const Json& number) {
  // Unsigned values are kept out of this branch so that they reach the range check below;
  // converting one above the int64_t maximum directly would change its value.
  if (number.is_number_integer() && !number.is_number_unsigned()) return number.get<int64_t>();
  if (number.is_number_unsigned()) {
    uint64_t value = number.get<uint64_t>();
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw invalidJson();
    return static_cast<int64_t>(value);
  }
  // 1.9 becomes 1 and -1.9 becomes -1. The upper bound is exclusive because it is 2^63, one past
  // the largest int64_t, while -2^63 itself fits. Writing the test as a negated range also rejects
  // NaN, for which both comparisons are false; casting such values would be undefined.
  double value = std::trunc(number.get<double>());
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) throw invalidJson();
  return static_cast<int64_t>(value);
}

// This reader and optionalFlag convert without checking the type, so a key must have passed a type
// check first. decodeSnapshot and invokeDaemon do that up front, which keeps a wrong type reported
// as "DAEMON_INVALID_JSON" instead of as an exception of the JSON library.
std::optional<std::string> optionalText(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value ? std::optional<std::string>(value->get<std::string>()) : std::nullopt;
}
std::optional<int64_t> optionalNumber(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value ? std::optional<int64_t>(toInt64(*value)) : std::nullopt;
}
std::optional<bool> optionalFlag(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value ? std::optional<bool>(value->get<bool>()) : std::nullopt;
}

// An absent phase means idle, but a present one must match a row after trimming and lower-casing:
// " Connecting " gives startingHost, while an empty or unknown text throws. A new daemon phase
// therefore needs a row here before snapshots carrying it can be decoded.
TunnelPhase phaseFromDaemon(const std::optional<std::string>& text) {
  if (!text) return TunnelPhase::idle;
  const std::string phase = unicodeLower(base::text::trimSpace(*text));
  struct Row {
    const char* text;
    TunnelPhase phase;
  };
  static constexpr Row kPhases[] = {
      {"idle", TunnelPhase::idle},
      {"connecting", TunnelPhase::startingHost},
      {"starting_host", TunnelPhase::startingHost},
      {"startinghost", TunnelPhase::startingHost},
      {"arming_kill_switch", TunnelPhase::armingKillSwitch},
      {"armingkillswitch", TunnelPhase::armingKillSwitch},
      {"handshaking", TunnelPhase::handshaking},
      {"connected", TunnelPhase::connected},
      {"degraded", TunnelPhase::degraded},
      {"reconnecting", TunnelPhase::reconnecting},
      {"disconnecting", TunnelPhase::disconnecting},
      {"blocked", TunnelPhase::blocked},
      {"permission_required", TunnelPhase::permissionRequired},
      {"permissionrequired", TunnelPhase::permissionRequired},
      {"error", TunnelPhase::error},
  };
  for (const Row& row : kPhases) {
    if (phase == row.text) return row.phase;
  }
  throw invalidJson();
}

// Several daemon codes fold into one client code, for example "runtime_stop_failed" and
// "kill_switch_clear_failed" both become "disconnect_failed". The match is exact, with no trimming
// or case folding, and a code without a row passes through unchanged.
std::optional<std::string> errorCodeFromDaemon(std::optional<std::string> code) {
  if (!code) return code;
  struct Row {
    const char* daemon;
    const char* client;
  };
  static constexpr Row kCodes[] = {
      {"invalid_runtime_bundle", "runtime_bundle_invalid"},
      {"runtime_bundle_expired", "runtime_bundle_invalid"},
      {"runtime_start_failed", "host_start_failed"},
      {"runtime_health_failed", "engine_crashed"},
      {"kill_switch_failed", "kill_switch_arm_failed"},
      {"dns_config_failed", "dns_mismatch"},
      {"dns_revert_failed", "dns_mismatch"},
      {"runtime_stop_failed", "disconnect_failed"},
      {"kill_switch_clear_failed", "disconnect_failed"},
  };
  for (const Row& row : kCodes) {
    if (*code == row.daemon) return std::string(row.client);
  }
  return code;
}

// A null value becomes "no details" here, so the error carries no JSON null in their place.
std::optional<Json> detailsOf(const engine::EncodableValue& value) {
  if (value.isNull()) return std::nullopt;
  return tunnel_api::encodableToJson(value);
}

// The open descriptor travels with the length measured on it, so the later read concerns the same
// file that was checked, even if the path has since been given to another one. The struct owns the
// descriptor.
struct RoutingAssetFile {
  base::fs::UniqueFd fd;
  size_t length = 0;
};

RoutingAssetFile openRoutingAsset(const std::string& path) {
  // Non-blocking and without following a link, so neither a FIFO nor a link placed at the path
  // is read; only a regular file of 1 byte to 8 MiB is.
  base::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) throw HostCallError("invalid_routing_asset");
  struct stat st {};
  // The check is made on the descriptor, not the path, so it describes what was really opened.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw HostCallError("invalid_routing_asset");
  // As an unsigned value, a negative size would turn into a huge number and fail the upper limit,
  // so one comparison covers both ends.
  const auto length = static_cast<uint64_t>(st.st_size);
  if (length < 1 || length > kRoutingAssetLimit) throw HostCallError("invalid_routing_asset");
  return {std::move(fd), static_cast<size_t>(length)};
}

// Appends the file's bytes as base64, read a chunk at a time so that only the text itself is
// held. A file whose length changes while it is read is refused.
void appendRoutingAssetBase64(const RoutingAssetFile& file, std::string& out) {
  // 49152 bytes encode to exactly 65536 characters. Keep this a multiple of three if it is
  // changed.
  constexpr size_t kChunk = 3 * 16 * 1024;  // whole triples, so the parts join without padding
  // The buffer begins with 0 to 2 bytes carried over from the previous round, counted by held.
  // There is thus always room to read into, and a result of 0 from read means the end of the file,
  // not a full buffer.
  std::vector<uint8_t> chunk(kChunk);
  size_t held = 0;
  size_t total = 0;
  for (;;) {
    ssize_t n = ::read(file.fd.get(), chunk.data() + held, chunk.size() - held);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw HostCallError("invalid_routing_asset");
    }
    if (n == 0) break;
    held += static_cast<size_t>(n);
    total += static_cast<size_t>(n);
    // Checked in each round, so a file that keeps growing is given up as soon as it passes the
    // measured length. A file that shrank is caught after the loop.
    if (total > file.length) throw HostCallError("invalid_routing_asset");
    // Only whole triples are encoded now; the rest waits for more bytes. If a first read yields
    // 100 bytes, 99 are encoded and 1 moves to the front, and the next read continues at offset 1.
    const size_t whole = held / 3 * 3;
    base::crypto::base64EncodeAppend(out, chunk.data(), whole);
    // With fewer than three bytes held, whole is 0 and source and destination are the same
    // address, which memmove permits and memcpy does not.
    std::memmove(chunk.data(), chunk.data() + whole, held - whole);
    held -= whole;
  }
  if (total != file.length) throw HostCallError("invalid_routing_asset");
  // The last 0 to 2 bytes go out here, the one place where padding may appear. On a throw before
  // this point out already holds part of the text, so a caller must discard it.
  base::crypto::base64EncodeAppend(out, chunk.data(), held);
}

// Unparsable text and valid JSON that is not an object give the same empty result; callers that
// need to tell them apart, as invokeDaemon does, parse for themselves.
std::optional<Json> parseObject(const std::string& text) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}

HostCallError cancelled() { return HostCallError("operation_cancelled"); }

}  // namespace

LinuxDaemonTunnelControlApi::LinuxDaemonTunnelControlApi(
    engine::BinaryMessenger& messenger, std::shared_ptr<DaemonChannel> daemon,
    std::shared_ptr<NativeReconnectAuthority> authority)
    : TunnelControlApi(messenger), daemon_(std::move(daemon)), authority_(std::move(authority)) {}

// Types are checked for the whole set of known keys before a value is read, so a wrongly typed key
// fails the snapshot even when its value would not be used, such as "connected_since" beside
// "connected_since_ms". Keys outside these lists are ignored. A key read further down must be
// added to the matching list.
TunnelSnapshot LinuxDaemonTunnelControlApi::decodeSnapshot(const Json& snapshot) {
  static constexpr const char* kTextKeys[] = {"phase",
                                              "protocol",
                                              "selected_protocol",
                                              "server_id",
                                              "routing_mode",
                                              "connected_since",
                                              "last_error_code",
                                              "last_error_message",
                                              "kill_switch_mode",
                                              "kill_switch_capability",
                                              "strict_dns_proof_id"};
  static constexpr const char* kNumberKeys[] = {"connected_since_ms",
                                                "runtime_started_at_ms",
                                                "last_handshake_at_ms",
                                                "last_handshake_epoch_sec",
                                                "rx_bytes",
                                                "tx_bytes"};
  static constexpr const char* kFlagKeys[] = {"kill_switch_armed", "strict_dns_required",
                                              "dns_proof_observed", "filtering_degraded"};
  for (const char* key : kTextKeys) {
    const Json* value = member(snapshot, key);
    if (value && !value->is_string()) throw invalidJson();
  }
  for (const char* key : kNumberKeys) {
    const Json* value = member(snapshot, key);
    if (value && !value->is_number()) throw invalidJson();
  }
  for (const char* key : kFlagKeys) {
    const Json* value = member(snapshot, key);
    if (value && !value->is_boolean()) throw invalidJson();
  }

  TunnelSnapshot s;
  s.phase = phaseFromDaemon(optionalText(snapshot, "phase"));
  s.protocol = optionalText(snapshot, "protocol");
  s.selectedProtocol = optionalText(snapshot, "selected_protocol");
  if (!s.selectedProtocol) s.selectedProtocol = s.protocol;
  s.serverId = optionalText(snapshot, "server_id");
  s.routingMode = optionalText(snapshot, "routing_mode");
  s.connectedSinceMs = optionalNumber(snapshot, "connected_since_ms");
  // The millisecond field wins; the ISO 8601 text is a fallback. Text that is blank or cannot be
  // parsed leaves the time unset and does not fail the snapshot, unlike a wrong type.
  if (!s.connectedSinceMs) {
    if (auto since = optionalText(snapshot, "connected_since"); since && !isBlank(*since)) {
      if (auto instant = base::time::parseIso8601(*since)) {
        // floor rounds toward the past on both sides of the epoch, where a plain duration cast
        // would round toward zero.
        s.connectedSinceMs =
            std::chrono::floor<std::chrono::milliseconds>(*instant).time_since_epoch().count();
      }
    }
  }
  s.runtimeStartedAtMs = optionalNumber(snapshot, "runtime_started_at_ms");
  s.lastHandshakeAtMs = optionalNumber(snapshot, "last_handshake_at_ms");
  if (!s.lastHandshakeAtMs) {
    // Seconds stand in when the millisecond field is absent: 1700000000 becomes 1700000000000.
    // Zero or less leaves the time unset, and a product beyond int64_t fails the reply.
    if (auto seconds = optionalNumber(snapshot, "last_handshake_epoch_sec");
        seconds && *seconds > 0) {
      int64_t ms = 0;
      if (__builtin_mul_overflow(*seconds, int64_t{1000}, &ms)) throw invalidJson();
      s.lastHandshakeAtMs = ms;
    }
  }
  s.txBytes = optionalNumber(snapshot, "tx_bytes").value_or(0);
  s.rxBytes = optionalNumber(snapshot, "rx_bytes").value_or(0);
  s.killSwitchArmed = optionalFlag(snapshot, "kill_switch_armed").value_or(false);
  // Set here as constants; nothing in the daemon's snapshot feeds these two fields.
  s.alwaysOnEnabled = false;
  s.lockdownEnabled = false;
  s.killSwitchMode = optionalText(snapshot, "kill_switch_mode");
  s.killSwitchCapability = optionalText(snapshot, "kill_switch_capability").value_or("desktop");
  s.strictDnsRequired = optionalFlag(snapshot, "strict_dns_required");
  s.dnsProofObserved = optionalFlag(snapshot, "dns_proof_observed");
  s.strictDnsProofId = optionalText(snapshot, "strict_dns_proof_id");
  s.filteringDegraded = optionalFlag(snapshot, "filtering_degraded");
  s.lastErrorCode = errorCodeFromDaemon(optionalText(snapshot, "last_error_code"));
  s.lastErrorMessage = optionalText(snapshot, "last_error_message");
  return s;
}

// Returns the reply object only when "ok" is true and otherwise throws, so callers need not look
// at "ok" themselves. Presence of the fields they read is still theirs to check.
Future<Json> LinuxDaemonTunnelControlApi::invokeDaemon(std::string method,
                                                       std::optional<std::string> parameter) {
  // Holds the object alive across the await, since listener_ is used after it.
  auto self = shared_from_this();
  // method is passed without a move because the error messages further down still name it.
  Future<engine::MethodResponse> invoked = daemon_->invoke(method, std::move(parameter));
  engine::MethodResponse answer = co_await invoked;
  if (answer.kind == engine::MethodResponse::Kind::kNotImplemented) {
    throw HostCallError("DAEMON_UNAVAILABLE");
  }
  if (answer.kind == engine::MethodResponse::Kind::kError) {
    throw HostCallError(answer.code, answer.message, detailsOf(answer.details));
  }
  // Null passes this test on purpose: together with blank text it is reported below as an empty
  // response, while a number, list or map is invalid JSON.
  if (!answer.value.isNull() && !std::holds_alternative<std::string>(answer.value)) {
    throw invalidJson();
  }
  const std::string* text = std::get_if<std::string>(&answer.value);
  if (text == nullptr || isBlank(*text)) {
    throw HostCallError("DAEMON_EMPTY_RESPONSE",
                        "Empty response from vantorell-tunneld for " + method);
  }
  auto parsed = base::json::parse(*text);
  if (!parsed) throw invalidJson();
  if (!parsed->is_object()) {
    throw HostCallError("DAEMON_INVALID_JSON",
                        "Malformed JSON object from vantorell-tunneld for " + method);
  }
  Json reply = std::move(*parsed);
  // Checked once here so that optionalText can read these keys later, including "public_key" in
  // getOrCreateAwgClientPublicKey.
  for (const char* key : {"error", "error_message", "public_key"}) {
    const Json* value = member(reply, key);
    if (value && !value->is_string()) throw invalidJson();
  }
  // A failed reply that carries a snapshot still publishes it; a malformed one fails the call.
  if (auto snapshot = reply.find("snapshot"); snapshot != reply.end() && snapshot->is_object()) {
    TunnelSnapshot decoded = decodeSnapshot(*snapshot);
    if (listener_) listener_(decoded);
  }
  // Only a boolean true counts as success. A missing "ok", a null or the string "true" leads to
  // the failure path.
  if (auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    co_return reply;
  }
  // The trimmed "error" text becomes the code, and the message falls back from "error_message" to
  // the untrimmed "error" to a general sentence. A reply with just "error": "busy" gives "busy"
  // for both. The whole reply goes along as details, and errorCodeFromDaemon is not applied to
  // this code.
  std::optional<std::string> error = optionalText(reply, "error");
  std::string code = error && !isBlank(*error) ? std::string(base::text::trimSpace(*error))
                                               : std::string("DAEMON_ERROR");
  std::optional<std::string> message = optionalText(reply, "error_message");
  if (!message) message = error;
  if (!message) message = "vantorell-tunneld call " + method + " failed";
  throw HostCallError(code, message, reply);
}

// Drops the reply but lets exceptions through. The snapshot in it has already reached the listener
// by then.
Future<void> LinuxDaemonTunnelControlApi::invokeVoid(std::string method,
                                                     std::optional<std::string> parameter) {
  Future<Json> reply = invokeDaemon(std::move(method), std::move(parameter));
  co_await reply;
}

// The input comes back unchanged when there is nothing to inline: not a handoff object, no asset
// object, or an asset that already has text in "content_base64". Once an asset without content is
// found, a missing or empty path is an error. Being static, it can run on a worker without
// touching the instance.
std::string LinuxDaemonTunnelControlApi::inlineVerifiedRoutingAssetContent(
    const std::string& handoff) {
  std::optional<Json> object = parseObject(handoff);
  if (!object) return handoff;
  auto schema = object->find("schema");
  if (schema == object->end() || *schema != kHandoffSchema) return handoff;
  auto asset = object->find("verified_routing_asset");
  if (asset == object->end() || !asset->is_object()) return handoff;
  if (auto content = asset->find("content_base64");
      content != asset->end() && content->is_string()) {
    return handoff;
  }
  auto path = asset->find("file_path");
  if (path == asset->end() || !path->is_string() || path->get_ref<const std::string&>().empty()) {
    throw HostCallError("invalid_routing_asset");
  }
  // Opened before the JSON is rebuilt, so an unusable file fails early and its length is known for
  // sizing the result.
  const RoutingAssetFile file = openRoutingAsset(path->get<std::string>());
  Json inlined = *asset;
  inlined.erase("file_path");
  inlined.erase("rules");
  // The handoff is written with a stand-in for the content, which the base64 text then takes
  // the place of as it is encoded: no copy of the asset is held besides the handoff itself. The
  // stand-in must occur once as a whole JSON string; base64 needs no escaping.
  std::string text;
  std::string standIn;
  size_t at = std::string::npos;
  // If the handoff happens to contain the string "vantorell-routing-asset-0" elsewhere, two
  // matches are found and number 1 is tried. A finite text can hold only finitely many such names,
  // so the loop ends.
  for (int n = 0; at == std::string::npos; ++n) {
    standIn = "\"vantorell-routing-asset-" + std::to_string(n) + "\"";
    inlined["content_base64"] = standIn.substr(1, standIn.size() - 2);
    *asset = inlined;
    text = base::json::writeCompact(*object);
    const size_t first = text.find(standIn);
    if (first != std::string::npos && text.find(standIn, first + 1) == std::string::npos) {
      // Skips the opening quote, so both quotes stay in the text and only the characters between
      // them are replaced.
      at = first + 1;
    }
  }
  std::string out;
  out.reserve(text.size() - (standIn.size() - 2) + base::crypto::base64EncodedSize(file.length));
  out.append(text, 0, at);
  appendRoutingAssetBase64(file, out);
  out.append(text, at + standIn.size() - 2);
  return out;
}

// Accepts two shapes: a handoff whose "runtime_bundle_json" is a string holding another JSON
// object, or that inner object by itself. Anything malformed counts as not private and does not
// throw.
bool LinuxDaemonTunnelControlApi::isPrivateRuntime(const std::string& handoff) {
  std::optional<Json> object = parseObject(handoff);
  if (!object) return false;
  if (auto schema = object->find("schema"); schema != object->end() && *schema == kHandoffSchema) {
    auto bundle = object->find("runtime_bundle_json");
    if (bundle == object->end() || !bundle->is_string()) return false;
    // bundle points into the object being replaced; get copies the string out before the
    // assignment destroys it.
    object = parseObject(bundle->get<std::string>());
    if (!object) return false;
  }
  auto schema = object->find("schema");
  return schema != object->end() && *schema == kPrivateProfileSchema;
}

Future<void> LinuxDaemonTunnelControlApi::connect(std::string handoff) {
  auto self = shared_from_this();
  // Taken before the first await, so a later call that advances the generation while this one is
  // preparing is noticed at the check below.
  const uint64_t generation = generation_.advance();
  Future<std::string> inlining =
      base::async::offload([handoff] { return inlineVerifiedRoutingAssetContent(handoff); });
  std::string prepared = co_await inlining;
  if (isPrivateRuntime(prepared)) {
    Future<std::optional<NativeReconnectBinding>> preparing =
        authority_->prepareNativeConnection(true);
    std::optional<NativeReconnectBinding> binding = co_await preparing;
    // A private runtime must have a binding, and one that is still current after the await;
    // reconnect, by contrast, goes on without one.
    if (!binding || !authority_->isCurrent(*binding)) throw HostCallError("native_session_invalid");
    prepared = NativeReconnectAuthority::bindHandoff(prepared, binding->binding);
  }
  // Must stay after the last preparing await. If a disconnect came in while the asset was being
  // read, its advance makes this number stale, and the connect stops here before reaching the
  // daemon. Once the request is sent, this check no longer cancels it.
  if (!generation_.isCurrent(generation)) throw cancelled();
  Future<Json> reply = invokeDaemon("connect", std::move(prepared));
  co_await reply;
}

Future<void> LinuxDaemonTunnelControlApi::reconnect() {
  auto self = shared_from_this();
  const uint64_t generation = generation_.advance();
  std::optional<std::string> parameter;
  // With the authority disabled, or enabled but yielding no binding, the request is sent without a
  // parameter. Otherwise the parameter is a small object with the single key
  // "native_session_binding".
  if (authority_->enabled()) {
    Future<std::optional<NativeReconnectBinding>> preparing =
        authority_->prepareNativeConnection(false);
    std::optional<NativeReconnectBinding> binding = co_await preparing;
    if (binding) {
      if (!authority_->isCurrent(*binding)) throw HostCallError("native_session_invalid");
      Json object = Json::object();
      object["native_session_binding"] = binding->binding;
      parameter = base::json::writeCompact(object);
    }
  }
  if (!generation_.isCurrent(generation)) throw cancelled();
  Future<Json> reply = invokeDaemon("reconnect", std::move(parameter));
  co_await reply;
}

Future<void> LinuxDaemonTunnelControlApi::disconnect() {
  // Advanced before the request is made, so a connect or reconnect still preparing is cancelled
  // even if the daemon then fails this call.
  generation_.advance();
  return invokeVoid("disconnect", std::nullopt);
}

Future<void> LinuxDaemonTunnelControlApi::forgetResumableRuntimeProfile() {
  generation_.advance();
  return invokeVoid("forgetResumableRuntimeProfile", std::nullopt);
}

// The result is true or an exception; false is never returned.
Future<bool> LinuxDaemonTunnelControlApi::prepareForFailover() {
  generation_.advance();
  Future<Json> reply = invokeDaemon("prepareForFailover", std::nullopt);
  co_await reply;
  co_return true;
}

// Leaves the generation alone, so asking for the state does not cancel a connect in preparation.
// The listener has already received the same snapshot from invokeDaemon, which tolerates a reply
// without one; here its absence is an error.
Future<TunnelSnapshot> LinuxDaemonTunnelControlApi::getSnapshot() {
  Future<Json> replying = invokeDaemon("getSnapshot", std::nullopt);
  Json reply = co_await replying;
  auto snapshot = reply.find("snapshot");
  if (snapshot == reply.end() || !snapshot->is_object()) throw invalidJson();
  co_return decodeSnapshot(*snapshot);
}

// Does not advance the generation, so a pending connect carries on. The flag travels as the text
// "true" or "false".
Future<void> LinuxDaemonTunnelControlApi::setKillSwitchEnabled(bool enabled) {
  return invokeVoid("setKillSwitchEnabled", std::string(enabled ? "true" : "false"));
}

Future<std::string> LinuxDaemonTunnelControlApi::getOrCreateAwgClientPublicKey() {
  Future<Json> replying = invokeDaemon("getOrCreateAwgClientPublicKey", std::nullopt);
  Json reply = co_await replying;
  std::optional<std::string> key = optionalText(reply, "public_key");
  // An absent, null or blank key gets its own error code even though the daemon answered "ok"; a
  // usable key is returned without surrounding whitespace.
  if (!key || isBlank(*key)) {
    throw HostCallError("AWG_KEY_MISSING", "vantorell-tunneld returned an empty AWG public key.");
  }
  co_return std::string(base::text::trimSpace(*key));
}

Future<std::string> LinuxDaemonTunnelControlApi::exportDiagnostics() {
  Future<Json> replying = invokeDaemon("exportDiagnostics", std::nullopt);
  Json reply = co_await replying;
  auto diagnostics = reply.find("diagnostics");
  // The order of the tests matters, since get_ref may be used only once the value is known to be a
  // string. Without usable text the whole reply is returned as compact JSON, so the caller still
  // gets something to export.
  if (diagnostics != reply.end() && diagnostics->is_string() &&
      !isBlank(diagnostics->get_ref<const std::string&>())) {
    co_return diagnostics->get<std::string>();
  }
  co_return base::json::writeCompact(reply);
}

// The refusal arrives through the returned future, as with failures of the other calls, not as an
// exception at the call itself. Neither the daemon nor the generation is touched, and resume does
// the same.
Future<void> LinuxDaemonTunnelControlApi::pause(int64_t, std::string, std::optional<std::string>) {
  return Future<void>::failed(std::make_exception_ptr(HostCallError("pause_unsupported")));
}

Future<void> LinuxDaemonTunnelControlApi::resume() {
  return Future<void>::failed(std::make_exception_ptr(HostCallError("pause_unsupported")));
}

}  // namespace clientcore::tunnel
