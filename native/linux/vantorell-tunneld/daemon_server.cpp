#include "daemon_server.h"

#include <sys/stat.h>

#include "base/fs/state_file.h"
#include "base/text/text.h"
#include "base/time/time.h"
#include "device_key.h"
#include "session_binding.h"

namespace tunneld {

namespace {

Json reply(std::initializer_list<std::pair<const char*, Json>> members) {
  Json j = Json::object();
  for (const auto& [k, v] : members) j[k] = v;
  return base::json::sortedMembers(j);
}

bool isPeerAdmittedRange(int64_t uid) { return uid >= 1000 && uid <= 65533; }

}  // namespace

daemonServer::daemonServer(DaemonSettings settings, tunnelRuntimeBackend& backend,
                           LoginSessions& logins, InterfaceLookup& interfaces,
                           const base::time::Clock& clock)
    : settings_(std::move(settings)),
      backend_(backend),
      logins_(logins),
      interfaces_(interfaces),
      clock_(clock) {}

void daemonServer::recoverRuntimeState() {
  std::lock_guard lock(mu_);
  auto* observer = dynamic_cast<ProtectionObserver*>(&backend_);
  if (observer == nullptr) return;
  const auto protection = observer->ObserveProtection();
  snapshot_.killSwitchArmed = protection.ok() && protection->strict;
  nonStrictGuardInstalled_ = protection.ok() && protection->installed && !protection->strict;
  if (!protection.ok()) {
    snapshot_ = tunnelSnapshot::error("kill_switch_failed", snapshot_.killSwitchArmed);
    return;
  }

  const auto* material = dynamic_cast<PrivateRuntimeMaterialReporter*>(&backend_);
  struct stat st {};
  const bool leftovers = protection->installed ||
                         ::lstat((settings_.stateDir + "/active-runtime.json").c_str(), &st) == 0 ||
                         interfaces_.byName(kTunnelInterface).ok() ||
                         (material != nullptr && material->hasPrivateRuntimeMaterial());
  if (!leftovers) return;

  const auto r = cleanupFailedOrTerminatedSessionLocked(true);
  if (!r.guard) {
    snapshot_ = tunnelSnapshot::error("kill_switch_clear_failed", snapshot_.killSwitchArmed);
  } else if (!r.dns || !r.stop || snapshot_.killSwitchArmed) {
    // A strict table left by the last run stays and keeps blocking until the client acts.
    snapshot_ = tunnelSnapshot::error("runtime_health_failed", snapshot_.killSwitchArmed);
  }
}

tunnelSnapshot daemonServer::snapshotCopy() {
  std::lock_guard lock(mu_);
  return snapshot_;
}

Json daemonServer::okWithSnapshot() const {
  return reply({{"ok", true}, {"snapshot", snapshot_.toJson()}});
}

base::Status daemonServer::validatePeerUID(int64_t peer, int64_t own) {
  if (peer == 0 || peer == own) return base::Status::success();
  const auto unauthorized = base::Error("unauthorized_peer_uid_" + std::to_string(peer));
  if (!settings_.allowedUID.empty()) {
    // While one user is named, nobody else gets in, whatever their login state.
    auto allowed = base::text::parseDecimal(settings_.allowedUID);
    if (allowed && *allowed == peer) return base::Status::success();
    return unauthorized;
  }
  if (isPeerAdmittedRange(peer)) {
    if (logins_.desktopUserRuntimeExists(peer) == LoginAnswer::yes) {
      return base::Status::success();
    }
    return base::Error("inactive_session_uid_" + std::to_string(peer));
  }
  return unauthorized;
}

base::Status daemonServer::authorizePeerSessionUID(int64_t peer, int64_t own) {
  if (auto s = validatePeerUID(peer, own); !s) return s;
  if (peer == 0 || peer == own) return base::Status::success();
  std::lock_guard lock(mu_);
  return authorizePeerSessionUIDLocked(peer, own);
}

base::Status daemonServer::authorizePeerSessionUIDLocked(int64_t peer, int64_t own) {
  if (peer == 0 || peer == own) return base::Status::success();
  if (ownerUID_ != -1 && ownerUID_ != peer && snapshot_.phase == "idle") ownerUID_ = -1;
  if (ownerUID_ != -1 && ownerUID_ != peer &&
      logins_.desktopUserRuntimeExists(ownerUID_) == LoginAnswer::no) {
    ownerUID_ = -1;
  }
  if (ownerUID_ == -1) {
    if (!nativeSessionBinding_.empty() && nativeSessionUID_ != peer) {
      if (auto s = retirePrivateSessionLocked(); !s) return s;
    }
    ownerUID_ = peer;
  }
  if (ownerUID_ != peer) {
    return base::Error("session_owned_by_other_uid_" + std::to_string(ownerUID_));
  }
  return base::Status::success();
}

Json daemonServer::handleRequest(const std::string& method, const std::string& params,
                                 int64_t callerUID) {
  std::lock_guard lock(mu_);
  if (callerUID != -1) {
    if (!validatePeerUID(callerUID, settings_.ownEUID) ||
        !authorizePeerSessionUIDLocked(callerUID, settings_.ownEUID)) {
      return reply({{"error", "permission_denied"}, {"ok", false}});
    }
  }

  if (method == "connect") return connectWithRawBundleLocked(params, callerUID);
  if (method == "reconnect") return reconnectLocked(params, callerUID);
  if (method == "disconnect") return stopLocked(false);
  if (method == "prepareForFailover") return stopLocked(true);
  if (method == "getSnapshot") return getSnapshotLocked();
  if (method == "setKillSwitchEnabled") {
    const std::string word = base::text::asciiLower(base::text::trimSpace(params));
    if (word != "true" && word != "false") {
      return reply({{"error", "invalid_params"}, {"ok", false}});
    }
    return setKillSwitchLocked(word == "true");
  }
  if (method == "setNativeSessionBinding") {
    return setNativeSessionBindingLocked(params, callerUID);
  }
  if (method == "forgetResumableRuntimeProfile") return forgetResumableRuntimeProfileLocked();
  if (method == "getOrCreateAwgClientPublicKey") {
    auto keys = ensureAwgKeypairInDir(settings_.stateDir);
    if (!keys.ok()) return reply({{"error", "awg_device_key_failed"}, {"ok", false}});
    return reply({{"ok", true}, {"public_key", keys->publicKey}});
  }
  if (method == "exportDiagnostics") return exportDiagnosticsLocked();
  if (method == "installStatus") {
    return reply({{"installed", true}, {"ok", true}, {"service_running", true}});
  }
  if (method == "requestPermission" || method == "getPermissionState") {
    return reply({{"can_request", false},
                  {"granted", true},
                  {"ok", true},
                  {"permission", "granted"},
                  {"strict_mode_available", true}});
  }
  return reply({{"error", "unsupported_method"}, {"ok", false}});
}

Json daemonServer::connectWithRawBundleLocked(const std::string& /*raw*/, int64_t /*callerUID*/) {
  if (shuttingDown_) return failConnectLocked("daemon_shutting_down");
  // This build has no bundle intake (unwrap, signature check, preparation), so no bundle can be
  // authenticated; the refusal leaves tunnel and snapshot as they are.
  return reply({{"error", "invalid_runtime_bundle"},
                {"error_message", "runtime bundle is invalid or unauthenticated"},
                {"ok", false},
                {"snapshot", snapshot_.toJson()}});
}

Json daemonServer::reconnectLocked(const std::string& params, int64_t callerUID) {
  if (!base::text::trimSpace(lastBundleJSON_).empty()) {
    if (!cachedPrivate_ || privateReconnectAuthorized(params, callerUID)) {
      return connectWithRawBundleLocked(lastBundleJSON_, callerUID);
    }
    return reply({{"error", "native_session_binding_invalid"},
                  {"ok", false},
                  {"snapshot", snapshot_.toJson()}});
  }
  return failConnectLocked("no_active_session");
}

Json daemonServer::stopLocked(bool prepareForFailover) {
  const bool keep = prepareForFailover && snapshot_.killSwitchArmed;
  const auto dns = backend_.RevertDNS(kTunnelInterface);
  if (auto s = backend_.StopTunnel(settings_.stateDir); !s) {
    return failConnectLocked("runtime_stop_failed");
  }
  clearActiveSessionStateLocked();
  if (!keep) {
    if (auto s = backend_.ClearKillSwitch(); !s)
      return failConnectLocked("kill_switch_clear_failed");
    nonStrictGuardInstalled_ = false;
  }
  if (!dns) return failConnectLocked("dns_revert_failed");
  if (!prepareForFailover) ownerUID_ = -1;
  snapshot_ = tunnelSnapshot::idle(keep);
  return okWithSnapshot();
}

Json daemonServer::setKillSwitchLocked(bool enable) {
  // No tunnel can run in this build, so the switch is set without a bundle: no LAN access and
  // no endpoint exception.
  const auto result = enable ? backend_.ApplyKillSwitch(activeAllowLan_, activeEndpointHost_)
                             : backend_.ClearKillSwitch();
  if (!result) {
    const std::string code = enable ? "kill_switch_failed" : "kill_switch_clear_failed";
    snapshot_.lastErrorCode = code;
    snapshot_.lastErrorMessage = code;
    return reply({{"error", code},
                  {"error_message", code},
                  {"kill_switch_armed", snapshot_.killSwitchArmed},
                  {"ok", false},
                  {"snapshot", snapshot_.toJson()}});
  }
  nonStrictGuardInstalled_ = false;
  snapshot_.killSwitchArmed = enable;
  snapshot_.killSwitchMode = killSwitchModeFor(enable);
  return reply({{"kill_switch_armed", enable}, {"ok", true}, {"snapshot", snapshot_.toJson()}});
}

Json daemonServer::getSnapshotLocked() {
  if (nativeSessionUID_ >= 1000 && cachedPrivate_ &&
      logins_.desktopUserRuntimeExists(nativeSessionUID_) == LoginAnswer::no) {
    if (auto s = retirePrivateSessionLocked(); !s) {
      return reply(
          {{"error", s.error().message()}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
    }
  }
  refreshRuntimeSnapshotLocked();
  return okWithSnapshot();
}

void daemonServer::refreshRuntimeSnapshotLocked() {
  if (shuttingDown_) return;
  if (snapshot_.phase != "connected" && snapshot_.phase != "connecting") return;
}

Json daemonServer::setNativeSessionBindingLocked(const std::string& params, int64_t callerUID) {
  if (callerUID == -1) return reply({{"error", "permission_denied"}, {"ok", false}});
  auto binding = parseNativeSessionBinding(params);
  if (!binding.ok()) {
    return reply({{"error", "native_session_binding_invalid"},
                  {"ok", false},
                  {"snapshot", snapshot_.toJson()}});
  }
  if (!binding->empty() && *binding == nativeSessionBinding_ && callerUID == nativeSessionUID_) {
    return okWithSnapshot();
  }
  if (auto s = retirePrivateSessionLocked(); !s) {
    return reply({{"error", s.error().message()}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
  }
  if (!binding->empty()) {
    nativeSessionBinding_ = *binding;
    nativeSessionUID_ = callerUID;
  }
  return okWithSnapshot();
}

bool daemonServer::privateReconnectAuthorized(const std::string& params, int64_t callerUID) {
  auto binding = parseNativeSessionBinding(params);
  if (!binding.ok() || binding->empty() || callerUID < 0) return false;
  return callerUID == nativeSessionUID_ && callerUID == cachedPrivateUID_ &&
         *binding == nativeSessionBinding_ && *binding == cachedPrivateBinding_;
}

base::Status daemonServer::retirePrivateSessionLocked() {
  nativeSessionBinding_.clear();
  nativeSessionUID_ = -1;
  if (cachedPrivate_) forgetStoredHandoffLocked();
  return base::Status::success();
}

Json daemonServer::forgetResumableRuntimeProfileLocked() {
  forgetStoredHandoffLocked();
  (void)base::fs::removeFile(settings_.stateDir + "/active-runtime.json");
  return okWithSnapshot();
}

Json daemonServer::exportDiagnosticsLocked() {
  Json diag = Json::object();
  diag["daemon"] = "vantorell-tunneld";
  diag["exportedAt"] = base::time::formatRfc3339Utc(clock_.now());
  diag["interface"] = kTunnelInterface;
  diag["nft_table"] = "vantorell_killswitch";
  diag["platform"] = "linux";
  diag["snapshot"] = snapshot_.toJson();
  return reply(
      {{"diagnostics", base::json::writeCompact(base::json::sortedMembers(diag))}, {"ok", true}});
}

daemonServer::CleanupResult daemonServer::cleanupFailedOrTerminatedSessionLocked(bool revertDNS) {
  CleanupResult r;
  clearActiveSessionStateLocked();
  if (revertDNS) r.dns = backend_.RevertDNS(kTunnelInterface);
  r.stop = backend_.StopTunnel(settings_.stateDir);
  if (!snapshot_.killSwitchArmed && nonStrictGuardInstalled_ && r.stop) {
    r.guard = backend_.ClearKillSwitch();
    if (r.guard) nonStrictGuardInstalled_ = false;
  }
  return r;
}

Json daemonServer::failConnectLocked(const std::string& code) {
  snapshot_ = tunnelSnapshot::error(code, snapshot_.killSwitchArmed);
  return reply(
      {{"error", code}, {"error_message", code}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
}

void daemonServer::clearActiveSessionStateLocked() {
  activeEndpointHost_.clear();
  activeAllowLan_ = false;
}

void daemonServer::forgetStoredHandoffLocked() {
  lastBundleJSON_.clear();
  cachedPrivate_ = false;
  cachedPrivateUID_ = -1;
  cachedPrivateBinding_.clear();
}

bool daemonServer::shutdownForSignal() {
  std::lock_guard lock(mu_);
  shuttingDown_ = true;
  const auto r = cleanupFailedOrTerminatedSessionLocked(true);
  if (!r.guard) {
    snapshot_ = tunnelSnapshot::error("kill_switch_clear_failed", snapshot_.killSwitchArmed);
    return false;
  }
  if (snapshot_.killSwitchArmed || !r.dns || !r.stop) {
    // An armed kill switch keeps its table and blocks after the daemon has gone: that alone is
    // not a failed clean-up.
    snapshot_ = tunnelSnapshot::error("runtime_health_failed", snapshot_.killSwitchArmed);
    return r.dns.ok() && r.stop.ok();
  }
  ownerUID_ = -1;
  snapshot_ = tunnelSnapshot::idle(false);
  return true;
}

}  // namespace tunneld
