#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/tunnel/linux_daemon_tunnel_control_api.h"

namespace clientcore::tunnel {
namespace {

using base::async::Future;

constexpr int64_t kMaxEpochMs = 8'640'000'000'000'000;

std::optional<UtcTime> utcFromMillis(const std::optional<int64_t>& ms) {
  if (!ms) return std::nullopt;
  if (*ms < -kMaxEpochMs || *ms > kMaxEpochMs) {
    throw base::async::ArgumentError("millisecondsSinceEpoch", std::to_string(*ms),
                                     "Invalid value: not in the representable date range");
  }
  return UtcTime(std::chrono::microseconds(*ms * 1000));
}

// Error fields survive only where a screen may show them: failure-like phases, and the host's
// own report that it rolled back to the previous engine.
bool keepsErrorFields(TunnelPhase phase, const tunnel_api::TunnelSnapshot& host) {
  switch (phase) {
    case TunnelPhase::error:
    case TunnelPhase::blocked:
    case TunnelPhase::permissionRequired:
    case TunnelPhase::degraded:
    case TunnelPhase::reconnecting:
      return true;
    default:
      break;
  }
  if (phase != TunnelPhase::connected) return false;
  return tunnelErrorCodeFromWire(host.lastErrorCode) == TunnelErrorCode::hostStartFailed &&
         host.lastErrorMessage &&
         base::text::asciiLower(*host.lastErrorMessage).find("previous engine restored") !=
             std::string::npos;
}

HostChannelTunnelBridge::Options withDefaults(engine::BinaryMessenger& messenger,
                                              HostChannelTunnelBridge::Options options) {
  if (!options.controlApi) {
    options.controlApi = std::make_shared<tunnel_api::TunnelControlApi>(messenger);
  }
  if (!options.authority) options.authority = NativeReconnectAuthority::instance();
  return options;
}

}  // namespace

HostChannelTunnelBridge::HostChannelTunnelBridge(engine::BinaryMessenger& messenger,
                                                 Options options)
    : messenger_(messenger) {
  options = withDefaults(messenger, std::move(options));
  controlApi_ = std::move(options.controlApi);
  baseUrl_ = std::move(options.notificationSessionApiBaseUrl);
  eventApiRegistered_ = options.registerEventApi;
  authority_ = std::move(options.authority);
  if (eventApiRegistered_) tunnel_api::TunnelEventApi::setUp(messenger_, this);
}

TunnelSnapshot HostChannelTunnelBridge::mapSnapshot(const tunnel_api::TunnelSnapshot& host) {
  TunnelSnapshot s;
  s.phase = host.phase;
  s.protocol = host.protocol;
  s.serverId = host.serverId;
  s.selectedProtocol = host.selectedProtocol;
  s.routingMode = host.routingMode;
  s.connectedSince = utcFromMillis(host.connectedSinceMs);
  s.runtimeStartedAt = utcFromMillis(host.runtimeStartedAtMs);
  s.bytesUp = host.txBytes;
  s.bytesDown = host.rxBytes;
  s.lastHandshakeAt = utcFromMillis(host.lastHandshakeAtMs);
  s.killSwitchArmed = host.killSwitchArmed;
  s.killSwitchMode = host.killSwitchMode;
  s.killSwitchCapability = host.killSwitchCapability;
  s.pauseResumesAtMs = host.pauseResumesAtMs;
  s.pauseUnavailableReason = host.pauseUnavailableReason;
  s.hostAuxNumber1 = host.auxiliaryInteger1;
  s.hostAuxText = host.auxiliaryText;
  s.hostAuxNumber2 = host.auxiliaryInteger2;
  s.alwaysOnEnabled = host.alwaysOnEnabled;
  s.lockdownEnabled = host.lockdownEnabled;
  s.enforceRoutesEnabled = host.enforceRoutesEnabled;
  s.includeAllNetworksEnabled = host.includeAllNetworksEnabled;
  s.strictDnsRequired = host.strictDnsRequired;
  s.strictDnsApplied = host.dnsProofObserved;
  s.strictDnsProofId = host.strictDnsProofId;
  s.filteringDegraded = host.filteringDegraded;
  if (keepsErrorFields(s.phase, host)) {
    s.lastErrorCode = tunnelErrorCodeFromWire(host.lastErrorCode);
    s.rawLastErrorCode = host.lastErrorCode;
    s.lastErrorMessage = host.lastErrorMessage;
  }
  return s;
}

Future<TunnelSnapshot> HostChannelTunnelBridge::getSnapshot() {
  auto self = shared_from_this();
  Future<tunnel_api::TunnelSnapshot> asking = controlApi_->getSnapshot();
  tunnel_api::TunnelSnapshot host = co_await asking;
  co_return mapSnapshot(host);
}

Future<void> HostChannelTunnelBridge::primeNotificationSessionContext() {
  return Future<void>::ready();
}

Future<void> HostChannelTunnelBridge::connect(std::string handoff) {
  auto self = shared_from_this();
  const uint64_t generation = generation_.current();
  if (disposed_) throw base::async::StateError("Tunnel bridge is disposed");
  const bool bound = authority_->enabled();
  std::optional<std::string> binding;
  if (bound) {
    Future<std::optional<std::string>> reading = authority_->currentBinding();
    binding = co_await reading;
    if (!binding) throw base::async::StateError("Native reconnect authority is retired");
  }
  Future<void> syncing = primeNotificationSessionContext();
  co_await syncing;
  if (disposed_ || !generation_.isCurrent(generation)) {
    throw base::async::StateError("Tunnel connect was canceled by cleanup");
  }
  if (bound) {
    Future<std::optional<std::string>> rereading = authority_->currentBinding();
    std::optional<std::string> again = co_await rereading;
    if (again != binding) {
      throw base::async::StateError("Native reconnect authority changed during connect");
    }
    if (disposed_ || !generation_.isCurrent(generation)) {
      throw base::async::StateError("Tunnel connect was canceled by cleanup");
    }
    handoff = NativeReconnectAuthority::bindHandoff(handoff, *binding);
  }
  Future<void> connecting = controlApi_->connect(std::move(handoff));
  co_await connecting;
}

Future<void> HostChannelTunnelBridge::disconnect() {
  generation_.advance();
  return controlApi_->disconnect();
}

Future<void> HostChannelTunnelBridge::reconnect() { return controlApi_->reconnect(); }

Future<void> HostChannelTunnelBridge::setKillSwitchEnabled(bool enabled) {
  return controlApi_->setKillSwitchEnabled(enabled);
}

Future<std::string> HostChannelTunnelBridge::getOrCreateAwgClientPublicKey() {
  return controlApi_->getOrCreateAwgClientPublicKey();
}

Future<std::string> HostChannelTunnelBridge::exportDiagnostics() {
  return controlApi_->exportDiagnostics();
}

Future<void> HostChannelTunnelBridge::forgetResumableRuntimeProfile() {
  generation_.advance();
  return controlApi_->forgetResumableRuntimeProfile();
}

Future<void> HostChannelTunnelBridge::pause(int64_t minutes, std::string reason,
                                            std::optional<std::string> extra) {
  generation_.advance();
  return controlApi_->pause(minutes, std::move(reason), std::move(extra));
}

Future<void> HostChannelTunnelBridge::resume() { return controlApi_->resume(); }

Future<bool> HostChannelTunnelBridge::prepareForFailover() {
  generation_.advance();
  return controlApi_->prepareForFailover();
}

Future<PhysicalNetworkSnapshot> HostChannelTunnelBridge::getPhysicalNetwork() {
  auto self = shared_from_this();
  Future<std::string> asking = controlApi_->getPhysicalNetwork();
  std::string text = co_await asking;
  auto parsed = base::json::parse(text);
  if (!parsed) throw base::async::FormatException(parsed.error().message());
  if (!parsed->is_object()) co_return unknownPhysicalNetwork;
  co_return PhysicalNetworkSnapshot::fromJson(*parsed);
}

Future<tunnel_api::AppleNetworkExtensionRepairResult>
HostChannelTunnelBridge::repairAppleNetworkExtension() {
  return Future<tunnel_api::AppleNetworkExtensionRepairResult>::ready(
      linuxAppleNetworkExtensionRepairResult());
}

Future<bool> HostChannelTunnelBridge::releaseFailedInitialAttempt(std::string attemptId) {
  auto self = shared_from_this();
  tunnel_api::AndroidInitialAttemptApi api(messenger_);
  Future<bool> releasing = api.releaseFailedInitialAttempt(std::move(attemptId));
  co_return co_await releasing;
}

void HostChannelTunnelBridge::onSnapshot(const tunnel_api::TunnelSnapshot& snapshot) {
  if (disposed_) return;
  snapshots_.add(mapSnapshot(snapshot));
}

void HostChannelTunnelBridge::onLogLine(const std::string& line) {
  if (disposed_) return;
  logBuffer_.push_back(line);
  while (logBuffer_.size() > kLogLineLimit) logBuffer_.pop_front();
  logLines_.add(line);
}

void HostChannelTunnelBridge::onUserDisconnectRequested(int64_t requestedAtMs) {
  if (disposed_ || requestedAtMs <= 0) return;
  disconnects_.add(requestedAtMs);
}

void HostChannelTunnelBridge::dispose() {
  if (disposed_) return;
  disposed_ = true;
  generation_.advance();
  if (eventApiRegistered_) tunnel_api::TunnelEventApi::setUp(messenger_, nullptr);
  snapshots_.close();
  disconnects_.close();
  logLines_.close();
}

int64_t intFromJson(const base::json::Json& value) {
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    return static_cast<int64_t>(
        std::min<uint64_t>(value.get<uint64_t>(), std::numeric_limits<int64_t>::max()));
  }
  if (!value.is_number_float()) return 0;
  const double truncated = std::trunc(value.get<double>());
  if (std::isnan(truncated)) return 0;
  if (truncated <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  if (truncated >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(truncated);
}

std::shared_ptr<HostChannelTunnelBridge> createLinuxTunnelHostBridge(
    engine::BinaryMessenger& messenger, std::shared_ptr<DaemonChannel> daemon,
    std::shared_ptr<NativeReconnectAuthority> authority) {
  if (!daemon) daemon = std::make_shared<EngineDaemonChannel>(messenger);
  if (!authority) authority = linuxNativeReconnectAuthority();
  auto adapter = std::make_shared<LinuxDaemonTunnelControlApi>(messenger, std::move(daemon),
                                                               std::move(authority));
  HostChannelTunnelBridge::Options options;
  options.controlApi = adapter;
  options.registerEventApi = false;
  auto bridge = std::make_shared<HostChannelTunnelBridge>(messenger, std::move(options));
  std::weak_ptr<HostChannelTunnelBridge> weak = bridge;
  adapter->setSnapshotListener([weak](const tunnel_api::TunnelSnapshot& snapshot) {
    if (auto b = weak.lock()) b->onSnapshot(snapshot);
  });
  return bridge;
}

}  // namespace clientcore::tunnel
