/*
 * Answers requests from local users about one tunnel: it checks who may ask, starts and stops the
 * tunnel through the backend, and keeps a snapshot of the outcome for clients to poll. A request
 * goes through lockForRequest, callerAdmittedLocked and dispatchLocked under mu_, which guards the
 * session state; methods ending in Locked expect it to be held. Login lookups are made while the
 * lock is down and their answers handed along. Connect and the teardown paths share the
 * active-session fields and two guard flags, which tell cleanup whether it may remove the firewall
 * table. Time limits and the proof of a working tunnel are acted on while a getSnapshot request is
 * served.
 */
#include "daemon_server.h"

#include <sys/stat.h>

#include <algorithm>
#include <cassert>
#include <string_view>

#include "base/fs/state_file.h"
#include "base/text/text.h"
#include "base/time/time.h"
#include "device_key.h"
#include "managed_runtime.h"
#include "native/shared/desktopruntime/private_profile.h"
#include "session_binding.h"

namespace tunneld {

namespace {

// Members are given in the lexical order of their names, as replies are written.
Json reply(std::initializer_list<std::pair<const char*, Json>> members) {
  // Nothing sorts the members later, so a wrong order shows up only here, and only in builds with
  // assertions on. Equal names pass the test: a duplicate is not caught.
  assert(std::is_sorted(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return std::string_view(a.first) < std::string_view(b.first);
  }));
  Json j = Json::object();
  // Appends straight to the underlying list, with no lookup by name, which keeps the given order.
  auto& list = j.get_ref<Json::object_t&>();
  list.reserve(members.size());
  for (const auto& [k, v] : members) list.emplace_back(k, v);
  return j;
}

// Both ends count: 1000 and 65533 are in range, 999 and 65534 are not.
bool isPeerAdmittedRange(int64_t uid) { return uid >= 1000 && uid <= 65533; }

// One answer for every failed admission; the detailed status text, such as which uid owns the
// session, does not reach the caller.
Json refusal() { return reply({{"error", "permission_denied"}, {"ok", false}}); }

// Adds to whatever out already holds; the newline marks the end of one reply.
void appendReplyLine(std::string& out, const Json& answer) {
  out += base::json::writeCompact(answer);
  out += '\n';
}

}  // namespace

// The backend is an abstract class held by reference, so it has to outlive the server. Nothing is
// read from the system yet; recoverRuntimeState does that.
daemonServer::daemonServer(DaemonSettings settings, tunnelRuntimeBackend& backend,
                           LoginSessions& logins, InterfaceLookup& interfaces,
                           HostResolver& resolver, const base::time::Clock& clock)
    : settings_(std::move(settings)),
      backend_(backend),
      logins_(logins),
      interfaces_(interfaces),
      resolver_(resolver),
      clock_(clock) {}

// Rebuilds the guard flags from the firewall table and clears what an earlier run left behind. A
// backend that cannot read its table back skips all of this. When everything is cleaned up and no
// strict table is found, the snapshot stays as it was.
void daemonServer::recoverRuntimeState() {
  std::lock_guard lock(mu_);
  auto* observer = dynamic_cast<ProtectionObserver*>(&backend_);
  if (observer == nullptr) return;
  const auto protection = observer->ObserveProtection();
  snapshot_.killSwitchArmed = protection.ok() && protection->strict;
  // This flag is what lets the cleanup below remove a table. Installed but not strict gives armed
  // false and this true, so the table goes; a strict one gives armed true and this false, so it
  // stays.
  nonStrictGuardInstalled_ = protection.ok() && protection->installed && !protection->strict;
  if (!protection.ok()) {
    snapshot_ = tunnelSnapshot::error("kill_switch_failed", snapshot_.killSwitchArmed);
    return;
  }

  const auto* material = dynamic_cast<PrivateRuntimeMaterialReporter*>(&backend_);
  struct stat st {};
  // One sign is enough. lstat does not follow links, so even a dangling link at that path counts
  // as a leftover.
  const bool leftovers = protection->installed ||
                         ::lstat((settings_.stateDir + "/active-runtime.json").c_str(), &st) == 0 ||
                         interfaces_.byName(kTunnelInterface).ok() ||
                         (material != nullptr && material->hasPrivateRuntimeMaterial());
  if (!leftovers) return;

  // The cleanup leaves the snapshot alone, so the outcome is recorded here. A guard that could not
  // be removed is reported ahead of DNS or stop failures.
  const auto r = cleanupFailedOrTerminatedSessionLocked(true);
  if (!r.guard) {
    snapshot_ = tunnelSnapshot::error("kill_switch_clear_failed", snapshot_.killSwitchArmed);
  } else if (!r.dns || !r.stop || snapshot_.killSwitchArmed) {
    // A strict table left by the last run stays and keeps blocking until the client acts.
    snapshot_ = tunnelSnapshot::error("runtime_health_failed", snapshot_.killSwitchArmed);
  }
}

// Hands out a copy, so the caller can read it after the lock is released.
tunnelSnapshot daemonServer::snapshotCopy() {
  std::lock_guard lock(mu_);
  return snapshot_;
}

Json daemonServer::okWithSnapshot() const {
  // The reply of every "getSnapshot": the snapshot goes in as built, not copied.
  Json j = Json::object();
  // Filled without reply() and its order check, so "ok" before "snapshot" has to be kept by hand.
  auto& list = j.get_ref<Json::object_t&>();
  list.reserve(2);
  list.emplace_back("ok", true);
  list.emplace_back("snapshot", snapshot_.toJson());
  return j;
}

// True just when admission hangs on the login state. It mirrors the branches of
// validatePeerUIDWith: if the two drift apart, a caller who needs an answer has none and is
// refused as inactive.
bool daemonServer::peerCheckProbes(int64_t peer, int64_t own) const {
  return peer != 0 && peer != own && settings_.allowedUID.empty() && isPeerAdmittedRange(peer);
}

// Reads no session state, so it can run before mu_ is taken. An empty map means no lookup was
// needed, not that the user is logged out.
daemonServer::LoginAnswers daemonServer::callerLoginAnswer(int64_t peer, int64_t own) {
  LoginAnswers answers;
  if (peerCheckProbes(peer, own)) answers[peer] = logins_.desktopUserRuntimeExists(peer);
  return answers;
}

// Checks admission alone: it takes no lock and claims no ownership, unlike
// authorizePeerSessionUID.
base::Status daemonServer::validatePeerUID(int64_t peer, int64_t own) {
  return validatePeerUIDWith(peer, own, callerLoginAnswer(peer, own));
}

// Decides from the given answers without asking anything itself. With allowedUID "1000", caller
// 1001 gets unauthorized_peer_uid_1001. With it empty, 1001 gets in if the answer is yes and
// otherwise gets inactive_session_uid_1001, while 500 is unauthorized whatever its login state.
base::Status daemonServer::validatePeerUIDWith(int64_t peer, int64_t own,
                                               const LoginAnswers& answers) const {
  if (peer == 0 || peer == own) return base::Status::success();
  // Made only on a refusal: a caller let in costs no error text.
  auto unauthorized = [peer] {
    return base::Error("unauthorized_peer_uid_" + std::to_string(peer));
  };
  if (!settings_.allowedUID.empty()) {
    // While one user is named, nobody else gets in, whatever their login state.
    auto allowed = base::text::parseDecimal(settings_.allowedUID);
    // A setting that does not parse as a number matches no one, so just root and the daemon's own
    // uid still get in.
    if (allowed && *allowed == peer) return base::Status::success();
    return unauthorized();
  }
  if (isPeerAdmittedRange(peer)) {
    // A missing or undecided answer refuses just as a plain no does.
    if (auto it = answers.find(peer); it != answers.end() && it->second == LoginAnswer::yes) {
      return base::Status::success();
    }
    return base::Error("inactive_session_uid_" + std::to_string(peer));
  }
  return unauthorized();
}

// Lists the uids whose login answers the locked code will look up. One uid can appear twice, as
// owner and as private session user; the second lookup then simply overwrites the first.
std::vector<int64_t> daemonServer::loginUIDsWantedLocked(int64_t callerUID,
                                                         bool forSnapshot) const {
  std::vector<int64_t> uids;
  if (callerUID != -1 && peerCheckProbes(callerUID, settings_.ownEUID)) {
    uids.push_back(callerUID);
    // The owner rule asks about an owner other than the caller whose session is not idle.
    if (ownerUID_ != -1 && ownerUID_ != callerUID && snapshot_.phase != "idle") {
      uids.push_back(ownerUID_);
    }
  }
  // "getSnapshot" asks whether the user of a private session has logged out.
  if (forSnapshot && nativeSessionUID_ >= 1000 && (cachedPrivate_ || activeIsPrivate())) {
    uids.push_back(nativeSessionUID_);
  }
  return uids;
}

// Returns with mu_ held. Suppose the owner turns out to be 1002 and has no answer: the lock is
// dropped, 1002 is asked about, and the next round looks at the state afresh, since the owner may
// have changed meanwhile. Answers already gathered are not asked for again.
std::unique_lock<std::mutex> daemonServer::lockWithLoginAnswers(LoginAnswers& answers,
                                                                int64_t callerUID,
                                                                bool forSnapshot) {
  // The state may change while the lock is down; after a few rounds whatever is still missing
  // counts as undecided, which admits nobody, releases no owner and retires nothing.
  constexpr int kRounds = 3;
  for (int round = 0;; ++round) {
    std::unique_lock lock(mu_);
    std::vector<int64_t> missing;
    for (int64_t uid : loginUIDsWantedLocked(callerUID, forSnapshot)) {
      if (!answers.contains(uid)) missing.push_back(uid);
    }
    // The third pass returns even with answers missing, so there are at most two rounds of lookups
    // here.
    if (missing.empty() || round + 1 == kRounds) return lock;
    // Released first, so that other requests are not held up while the logins are asked.
    lock.unlock();
    for (int64_t uid : missing) answers[uid] = logins_.desktopUserRuntimeExists(uid);
  }
}

// Besides checking, this can make the peer the session owner. Root and the daemon's own uid return
// before the lock is taken and own nothing.
base::Status daemonServer::authorizePeerSessionUID(int64_t peer, int64_t own) {
  LoginAnswers answers = callerLoginAnswer(peer, own);
  if (auto s = validatePeerUIDWith(peer, own, answers); !s) return s;
  if (peer == 0 || peer == own) return base::Status::success();
  auto lock = lockWithLoginAnswers(answers, peer, false);
  return authorizePeerSessionUIDLocked(peer, own, answers);
}

// Settles who owns the session. Say 1001 owns a connected tunnel and 1002 asks: if 1001 is known
// to be logged out, 1002 takes over; if the answer is yes, undecided or missing, 1002 gets
// session_owned_by_other_uid_1001.
base::Status daemonServer::authorizePeerSessionUIDLocked(int64_t peer, int64_t own,
                                                         const LoginAnswers& answers) {
  if (peer == 0 || peer == own) return base::Status::success();
  // An idle session is free to take without asking about its owner's login. The error phase is not
  // idle, so there the owner keeps it.
  if (ownerUID_ != -1 && ownerUID_ != peer && snapshot_.phase == "idle") ownerUID_ = -1;
  if (ownerUID_ != -1 && ownerUID_ != peer) {
    if (auto it = answers.find(ownerUID_); it != answers.end() && it->second == LoginAnswer::no) {
      ownerUID_ = -1;
    }
  }
  if (ownerUID_ == -1) {
    // A private session bound to another uid has to be gone before ownership passes on; if
    // retiring it fails, the caller does not become owner.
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

// Gets the caller's own answer before the first locking. Only getSnapshot also needs the private
// session user's answer.
std::unique_lock<std::mutex> daemonServer::lockForRequest(LoginAnswers& answers,
                                                          const std::string& method,
                                                          int64_t callerUID) {
  if (callerUID != -1) answers = callerLoginAnswer(callerUID, settings_.ownEUID);
  return lockWithLoginAnswers(answers, callerUID, method == "getSnapshot");
}

// A callerUID of -1 skips every check. For others the order matters: authorizing can change the
// owner, so a caller who fails validation must not get that far.
bool daemonServer::callerAdmittedLocked(const LoginAnswers& answers, int64_t callerUID) {
  return callerUID == -1 || (validatePeerUIDWith(callerUID, settings_.ownEUID, answers) &&
                             authorizePeerSessionUIDLocked(callerUID, settings_.ownEUID, answers));
}

// The lock is held until the reply is built, so requests are worked through one at a time, backend
// calls included.
Json daemonServer::handleRequest(const std::string& method, const std::string& params,
                                 int64_t callerUID) {
  LoginAnswers answers;
  auto lock = lockForRequest(answers, method, callerUID);
  if (!callerAdmittedLocked(answers, callerUID)) return refusal();
  return dispatchLocked(method, params, callerUID, answers);
}

// Text counterpart of handleRequest, with the same locking and admission. Both take getSnapshot
// through prepareSnapshotLocked, so a change there reaches both.
void daemonServer::answerRequest(const std::string& method, const std::string& params,
                                 int64_t callerUID, std::string& out) {
  LoginAnswers answers;
  auto lock = lockForRequest(answers, method, callerUID);
  if (!callerAdmittedLocked(answers, callerUID)) {
    appendReplyLine(out, refusal());
  } else if (method != "getSnapshot") {
    appendReplyLine(out, dispatchLocked(method, params, callerUID, answers));
  } else if (auto failed = prepareSnapshotLocked(answers)) {
    appendReplyLine(out, *failed);
  } else {
    // The reply clients poll for: written from the state, without building it as a value first.
    out += R"({"ok":true,"snapshot":)";
    // The text around this has to match okWithSnapshot, which handleRequest returns for the same
    // method.
    snapshot_.appendJson(out);
    out += "}\n";
  }
}

Json daemonServer::dispatchLocked(const std::string& method, const std::string& params,
                                  int64_t callerUID, const LoginAnswers& answers) {
  if (method == "connect") return connectWithRawBundleLocked(params, callerUID);
  if (method == "reconnect") return reconnectLocked(params, callerUID);
  if (method == "disconnect") return stopLocked(false);
  // Unlike disconnect, this keeps an armed kill switch and the current owner, ready for the next
  // connect.
  if (method == "prepareForFailover") return stopLocked(true);
  if (method == "getSnapshot") return getSnapshotLocked(answers);
  if (method == "setKillSwitchEnabled") {
    // Case and outer spaces do not matter: " TRUE " is taken as true, while "1" is invalid_params.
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
    // A fixed answer that reads no state, like the permission reply below.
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

// Admits the bundle, replaces any running tunnel, puts protection up, starts the runtime, then
// publishes a new snapshot. After the shutdown check, a bundle refused during admission or
// preparation leaves the running session and snapshot alone; failures after that point put the
// snapshot into the error phase.
Json daemonServer::connectWithRawBundleLocked(const std::string& raw, int64_t callerUID) {
  using namespace std::chrono_literals;
  if (shuttingDown_) return failConnectLocked("daemon_shutting_down");

  bool isPrivate = false;
  std::string inner;
  // A failed unwrap is not reported at once: inner stays empty and isPrivate false, so the managed
  // branch refuses it.
  if (auto unwrapped = unwrapHostRuntimeHandoff(raw); unwrapped.ok()) {
    inner = unwrapped->bundleText;
    isPrivate = unwrapped->bundleSchema == "vantorell.private-profile.v1";
  }

  base::Result<runtimeBundle> admitted = base::Error("runtime bundle is invalid");
  if (isPrivate) {
    // A private bundle is admitted by its session binding rather than by a signing key.
    admitted = admitPrivateBundleLocked(raw, inner, callerUID);
    if (!admitted.ok()) {
      const std::string text = admitted.error().message();
      return reply({{"error", text},
                    {"error_message", text},
                    {"ok", false},
                    {"snapshot", snapshot_.toJson()}});
    }
  } else {
    // Shared by the signature and schema checks, so the caller cannot tell which of them failed.
    const Json refused = reply({{"error", "invalid_runtime_bundle"},
                                {"error_message", "runtime bundle is invalid or unauthenticated"},
                                {"ok", false},
                                {"snapshot", snapshot_.toJson()}});
    if (inner.empty() || !runtimeauth::Verify(inner, settings_.trustedSigningKeys).ok()) {
      return refused;
    }
    auto parsed = parseAndNormalizeBundle(raw);
    if (!parsed.ok() || parsed->Schema != "vantorell.runtime.v1") return refused;
    admitted = std::move(*parsed);
  }
  runtimeBundle bundle = std::move(*admitted);
  // Stays empty for a private bundle, which therefore does not expire with runtime_bundle_expired.
  std::optional<Deadline> lifetime;
  if (!isPrivate) {
    auto prepared = prepareManagedBundle(raw, bundle, resolver_, clock_);
    if (!prepared.ok()) {
      const std::string code = prepared.error().message();
      return reply({{"error", code},
                    {"error_message", code},
                    {"ok", false},
                    {"snapshot", snapshot_.toJson()}});
    }
    lifetime = *prepared;
  }

  // Covers the error phase too, where parts of a tunnel may remain. A failed DNS revert is
  // ignored, but a failed stop ends the connect. The kill switch is not touched, so an armed one
  // keeps blocking during the change.
  if (snapshot_.phase != "idle") {
    (void)backend_.RevertDNS(kTunnelInterface);
    if (auto s = backend_.StopTunnel(settings_.stateDir); !s) {
      return failConnectLocked("runtime_stop_failed");
    }
    clearActiveSessionStateLocked();
  }
  if (isPrivate || cachedPrivate_) forgetStoredHandoffLocked();

  // Protection goes up before the tunnel starts, so the runtime does not come up ahead of its
  // guard.
  if (auto s = configureProtectionLocked(bundle); !s) {
    // Without an armed kill switch a leftover non-strict table is removed, so a failed connect
    // does not leave it in force; an armed one stays.
    if (!snapshot_.killSwitchArmed && nonStrictGuardInstalled_) {
      if (backend_.ClearKillSwitch()) nonStrictGuardInstalled_ = false;
    }
    return failConnectLocked("kill_switch_failed");
  }
  const bool hasDNS = !bundle.DnsServers.empty();
  // Both flags are set before the start because the cleanup calls below read them to decide
  // whether the table may go.
  snapshot_.killSwitchArmed = bundle.KillSwitch;
  // Only a ProtectionConfigurer leaves a table when the kill switch is off; the plain backend has
  // just cleared its own. A private bundle without DNS servers also counts as having none.
  // setKillSwitchLocked repeats this rule.
  nonStrictGuardInstalled_ = !bundle.KillSwitch &&
                             dynamic_cast<ProtectionConfigurer*>(&backend_) != nullptr &&
                             (!isPrivate || hasDNS);
  activeBundle_ = bundle;
  // Counted from before the start, so if starting and DNS setup take 5 seconds, 25 remain for the
  // handshake.
  const auto handshakeDeadline = clock_.now() + 30s;

  // This connect has not set DNS yet, so the cleanup skips the revert; the later failures ask for
  // it.
  if (!backend_.StartTunnel(bundle, settings_.stateDir)) {
    (void)cleanupFailedOrTerminatedSessionLocked(false);
    return failConnectLocked("runtime_start_failed");
  }
  if (hasDNS && !backend_.ConfigureDNS(kTunnelInterface, bundle.DnsServers)) {
    (void)cleanupFailedOrTerminatedSessionLocked(true);
    return failConnectLocked("dns_config_failed");
  }
  // This kind of private tunnel must be primed before it counts as up. A backend without the
  // capability fails the connect just like a failed priming.
  if (isPrivate && bundle.Protocol == "xray.reality") {
    auto* primer = dynamic_cast<PrivateVlessPrimer*>(&backend_);
    if (primer == nullptr || !primer->PrimePrivateVlessRuntime(bundle)) {
      (void)cleanupFailedOrTerminatedSessionLocked(true);
      return failConnectLocked("private_profile_protected_probe_failed");
    }
  }

  // For these protocols a successful start proves nothing about the far end, so they wait as
  // "connecting"; others are "connected" at once. refreshRuntimeSnapshotLocked repeats the test
  // and must agree, or the phase could end only in a timeout.
  const bool peer =
      base::text::asciiLower(bundle.Protocol) == "amneziawg" || bundle.Protocol == "wireguard";
  tunnelSnapshot next;
  if (peer) {
    next.phase = "connecting";
    peerProofDeadline_ = handshakeDeadline;
  } else {
    next.phase = "connected";
    next.connectedSince = base::time::formatRfc3339Utc(clock_.now());
    next.connectedSinceMs = base::time::unixMillis(clock_.now());
  }
  // The later proof needs this time: without it refreshRuntimeSnapshotLocked does not move
  // "connecting" on to "connected".
  if (auto* start = dynamic_cast<RuntimeStartObserver*>(&backend_)) {
    next.runtimeStartedAtMs = start->ObserveRuntimeStartedAtMs();
  }
  activeDeadline_ = lifetime;
  lastBundleJSON_ = raw;
  cachedPrivate_ = isPrivate;
  cachedPrivateUID_ = isPrivate ? callerUID : -1;
  cachedPrivateBinding_ = isPrivate ? nativeSessionBinding_ : std::string();
  activeEndpointHost_ = bundle.EndpointHost;
  activeAllowLan_ = bundle.AllowLan;

  next.protocol = bundle.Protocol;
  next.selectedProtocol = bundle.Protocol;
  next.serverId = bundle.ServerId;
  if (!isPrivate) next.countryCode = bundle.CountryCode;
  next.routingMode = bundle.RoutingMode;
  next.killSwitchArmed = bundle.KillSwitch;
  next.killSwitchMode = killSwitchModeFor(bundle.KillSwitch);
  next.killSwitchCapability = "desktop";
  next.strictDnsRequired = !isPrivate || hasDNS;
  // hasDNS is enough at this point, because a failed ConfigureDNS has already returned.
  next.dnsProofObserved = hasDNS;
  next.strictDnsProofId = appliedDNSProofID(hasDNS, bundle);
  next.filteringActive = bundle.AdBlockDns;
  // Replaced in one go, so no error or counter from the previous session carries over.
  snapshot_ = next;
  return okWithSnapshot();
}

// Prefers the capability that sees the whole bundle; otherwise only the kill switch, LAN setting
// and endpoint count.
base::Status daemonServer::configureProtectionLocked(const runtimeBundle& bundle) {
  if (auto* configurer = dynamic_cast<ProtectionConfigurer*>(&backend_)) {
    return configurer->ConfigureProtection(bundle);
  }
  return bundle.KillSwitch ? backend_.ApplyKillSwitch(bundle.AllowLan, bundle.EndpointHost)
                           : backend_.ClearKillSwitch();
}

// Names the DNS contract shown in the snapshot. A managed bundle gets one only if its
// configuration parses and carries exactly this id; otherwise the field stays empty and the
// connect still succeeds.
std::optional<std::string> daemonServer::appliedDNSProofID(bool hasDNSServers,
                                                           const runtimeBundle& bundle) {
  if (!hasDNSServers) return std::nullopt;
  if (bundle.PrivateRuntime) return "vantorell.private-profile.v1";
  auto cfg = desktopRuntimeConfig(bundle);
  if (cfg.ok() && cfg->DNS.Survivability &&
      cfg->DNS.Survivability->ContractID == "vantorell.dns-survivability.v1") {
    return cfg->DNS.Survivability->ContractID;
  }
  return std::nullopt;
}

// Checks the binding first, then parses the profile and resolves its server, and builds the bundle
// from it. It changes no session state, so a refusal costs the running tunnel nothing.
base::Result<runtimeBundle> daemonServer::admitPrivateBundleLocked(const std::string& raw,
                                                                   const std::string& inner,
                                                                   int64_t callerUID) {
  auto members =
      strictPrivateHostObject(raw, {"schema", "runtime_bundle_json", "native_session_binding",
                                    "_vantorell_client_connect_started_at_ms"});
  if (!members.ok()) return members.error();
  // Member values arrive as JSON text and are parsed again. A missing member and one that is not a
  // string both give nullopt.
  auto stringMember = [&](const char* name) -> std::optional<std::string> {
    auto it = members->find(name);
    if (it == members->end()) return std::nullopt;
    auto v = base::json::parse(it->second);
    if (!v.ok() || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  const auto schema = stringMember("schema");
  const auto bundleText = stringMember("runtime_bundle_json");
  const auto binding = stringMember("native_session_binding");
  // The binding must be the current one and come from the uid that set it. The test for a negative
  // uid matters because an unset nativeSessionUID_ is -1 and would equal a caller of -1. Comparing
  // with inner ensures that both ways of unwrapping found the same bundle text.
  if (!schema || *schema != kHandoffSchema || !bundleText || *bundleText != inner || !binding ||
      !validNativeSessionBinding(*binding) || callerUID < 0 || callerUID != nativeSessionUID_ ||
      *binding != nativeSessionBinding_) {
    return base::Error("native_session_binding_invalid");
  }
  // Optional, but if present it must be an integer of at least 1; the value is not used further.
  if (auto it = members->find("_vantorell_client_connect_started_at_ms"); it != members->end()) {
    auto v = base::json::parse(it->second);
    if (!v.ok() || !v->is_number_integer() || v->get<int64_t>() < 1) {
      return base::Error("private_profile_invalid");
    }
  }
  auto profile = desktopruntime::ParsePrivateProfile(inner);
  if (!profile.ok()) return profile.error();
  auto addresses = resolveEndpointIPs(resolver_, profile->Server.Host);
  if (!addresses.ok() || addresses->empty()) return base::Error("bootstrap_dns_failed");
  // Only the first address is used, and it goes into both the profile and EndpointHost, so the two
  // name the same server.
  const std::string first = addresses->front().toString();
  profile->Server.BootstrapIPs = {first};

  runtimeBundle b;
  b.Schema = "vantorell.private-profile.v1";
  b.RoutingMode = "private_profile";
  b.ServerId = profile->Server.ServerID;
  b.Protocol = profile->Protocol;
  b.EndpointHost = first;
  b.EndpointPort = profile->Server.Port;
  b.Mtu = profile->Policy.MTU;
  b.DnsServers = profile->DNS.Servers;
  b.AllowedIPs = profile->Routing.AllowedIPs;
  // Two entries "a" and "b" give "a,b"; an empty list gives an empty string.
  auto joined = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& i : list) out += (out.empty() ? "" : ",") + i;
    return out;
  };
  if (profile->WireGuard) b.ClientAddress = joined(profile->WireGuard->Addresses);
  if (profile->AWG) b.ClientAddress = joined(profile->AWG->Addresses);
  b.RawJSON = inner;
  // Moved last, because the fields above are still read from the profile.
  b.PrivateRuntime = std::move(*profile);
  return b;
}

// The stored handoff outlives a disconnect, so a managed session can be resumed; it then goes
// through signature and preparation checks again. Params matter only for a private one. A binding
// refusal leaves the snapshot alone, while having nothing stored sets the error phase.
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

// Reverts DNS, stops the tunnel and removes the guard last, so a tunnel that will not stop keeps
// its protection. A failed DNS revert is held back until the rest is done. A failover with no
// armed kill switch clears the table like a disconnect.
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
  // Reached only on success: after a failed stop the caller still owns the session.
  if (!prepareForFailover) ownerUID_ = -1;
  snapshot_ = tunnelSnapshot::idle(keep);
  return okWithSnapshot();
}

// With an active bundle the whole protection is configured again; without one the table is simply
// applied or cleared.
Json daemonServer::setKillSwitchLocked(bool enable) {
  if (activeBundle_) {
    if (activeBundle_->PrivateRuntime && enable) {
      return reply({{"error", "private_profile_policy_unsupported"},
                    {"ok", false},
                    {"snapshot", snapshot_.toJson()}});
    }
    // Works on a copy, so a failure leaves the active bundle and armed flag describing the old
    // state.
    runtimeBundle copy = *activeBundle_;
    copy.KillSwitch = enable;
    if (!configureProtectionLocked(copy)) {
      return reply(
          {{"error", "kill_switch_failed"}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
    }
    activeBundle_ = copy;
    snapshot_.killSwitchArmed = enable;
    snapshot_.killSwitchMode = killSwitchModeFor(enable);
    nonStrictGuardInstalled_ = !enable &&
                               dynamic_cast<ProtectionConfigurer*>(&backend_) != nullptr &&
                               (!copy.PrivateRuntime || !copy.DnsServers.empty());
    return reply({{"kill_switch_armed", enable}, {"ok", true}, {"snapshot", snapshot_.toJson()}});
  }
  // Without a tunnel the switch is set with no LAN access and no endpoint exception.
  const auto result = enable ? backend_.ApplyKillSwitch(activeAllowLan_, activeEndpointHost_)
                             : backend_.ClearKillSwitch();
  if (!result) {
    const std::string code = enable ? "kill_switch_failed" : "kill_switch_clear_failed";
    // Only the error fields change: unlike failConnectLocked, this keeps the phase.
    snapshot_.lastErrorCode = code;
    snapshot_.lastErrorMessage = code;
    return reply({{"error", code},
                  {"error_message", code},
                  {"kill_switch_armed", snapshot_.killSwitchArmed},
                  {"ok", false},
                  {"snapshot", snapshot_.toJson()}});
  }
  // Either call leaves no non-strict table: enabling puts up the strict one, disabling clears it.
  nonStrictGuardInstalled_ = false;
  snapshot_.killSwitchArmed = enable;
  snapshot_.killSwitchMode = killSwitchModeFor(enable);
  return reply({{"kill_switch_armed", enable}, {"ok", true}, {"snapshot", snapshot_.toJson()}});
}

// An empty result means success and a fresh snapshot; otherwise it holds the failure reply. Only a
// definite no from the login lookup retires the private session.
std::optional<Json> daemonServer::prepareSnapshotLocked(const LoginAnswers& answers) {
  const auto login = answers.find(nativeSessionUID_);
  if (nativeSessionUID_ >= 1000 && (cachedPrivate_ || activeIsPrivate()) &&
      login != answers.end() && login->second == LoginAnswer::no) {
    if (auto s = retirePrivateSessionLocked(); !s) {
      return reply(
          {{"error", s.error().message()}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
    }
  }
  refreshRuntimeSnapshotLocked();
  return std::nullopt;
}

Json daemonServer::getSnapshotLocked(const LoginAnswers& answers) {
  if (auto failed = prepareSnapshotLocked(answers)) return std::move(*failed);
  return okWithSnapshot();
}

// Deadlines come first, then counters, then the handshake. Each failure cleans up and sets an
// error that keeps the armed flag, so an armed kill switch goes on blocking after the tunnel is
// gone.
void daemonServer::refreshRuntimeSnapshotLocked() {
  if (shuttingDown_) return;
  if (snapshot_.phase != "connected" && snapshot_.phase != "connecting") return;
  const auto now = clock_.now();
  if (activeDeadline_ && now >= *activeDeadline_) {
    (void)cleanupFailedOrTerminatedSessionLocked(true);
    snapshot_ = tunnelSnapshot::error("runtime_bundle_expired", snapshot_.killSwitchArmed);
    return;
  }
  // Tested before the handshake is read, so one first seen by a poll at or after the deadline
  // comes too late.
  if (snapshot_.phase == "connecting" && peerProofDeadline_ && now >= *peerProofDeadline_) {
    (void)cleanupFailedOrTerminatedSessionLocked(true);
    snapshot_ = tunnelSnapshot::error("handshake_timeout", snapshot_.killSwitchArmed);
    return;
  }
  if (auto* observer = dynamic_cast<RuntimeObserver*>(&backend_)) {
    auto counters = observer->ObserveRuntime();
    if (!counters.ok()) {
      (void)cleanupFailedOrTerminatedSessionLocked(true);
      snapshot_ = tunnelSnapshot::error("runtime_health_failed", snapshot_.killSwitchArmed);
      return;
    }
    snapshot_.rxBytes = counters->received;
    snapshot_.txBytes = counters->sent;
    snapshot_.filteringDegraded = counters->filteringDegraded;
  }
  const auto handshake = backend_.ObserveHandshakeEpochSec();
  // An unusable reading clears the handshake while connecting, but once connected the last good
  // one is kept.
  if (validObservedHandshake(handshake, snapshot_.runtimeStartedAtMs)) {
    snapshot_.lastHandshakeEpochSec = *handshake;
    snapshot_.lastHandshakeAtMs = *handshake * 1000;
  } else if (snapshot_.phase == "connecting") {
    snapshot_.lastHandshakeEpochSec.reset();
    snapshot_.lastHandshakeAtMs.reset();
  }
  if (snapshot_.phase != "connecting" || !activeBundle_) return;
  const auto& protocol = activeBundle_->Protocol;
  if (base::text::asciiLower(protocol) != "amneziawg" && protocol != "wireguard") return;
  // Proof takes three things: a known start time, a handshake no older than it, and at least one
  // byte received.
  if (snapshot_.runtimeStartedAtMs.value_or(0) >= 1 &&
      validObservedHandshake(handshake, snapshot_.runtimeStartedAtMs) && snapshot_.rxBytes >= 1) {
    snapshot_.phase = "connected";
    // This is the time of the poll that saw the proof, not of the handshake itself.
    snapshot_.connectedSince = base::time::formatRfc3339Utc(now);
    snapshot_.connectedSinceMs = base::time::unixMillis(now);
    peerProofDeadline_.reset();
  }
}

// Accepts a handshake that is above zero, not in the future and, if the start is known, not before
// it. With a start of 5500 ms, 5 seconds gives 5000 and is rejected, while 6 gives 6000 and
// passes.
bool daemonServer::validObservedHandshake(std::optional<int64_t> seconds,
                                          std::optional<int64_t> startMs) {
  if (!seconds || *seconds <= 0 || *seconds > base::time::unixSeconds(clock_.now())) return false;
  return !startMs || *seconds * 1000 >= *startMs;
}

// Ties private sessions to the caller's uid, so a request without one is refused. An empty binding
// only drops the old one.
Json daemonServer::setNativeSessionBindingLocked(const std::string& params, int64_t callerUID) {
  if (callerUID == -1) return reply({{"error", "permission_denied"}, {"ok", false}});
  auto binding = parseNativeSessionBinding(params);
  if (!binding.ok()) {
    return reply({{"error", "native_session_binding_invalid"},
                  {"ok", false},
                  {"snapshot", snapshot_.toJson()}});
  }
  // Repeating the current binding changes nothing, so a running private tunnel survives it.
  if (!binding->empty() && *binding == nativeSessionBinding_ && callerUID == nativeSessionUID_) {
    return okWithSnapshot();
  }
  // Has to come before the new values are stored, since it clears both fields.
  if (auto s = retirePrivateSessionLocked(); !s) {
    return reply({{"error", s.error().message()}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
  }
  if (!binding->empty()) {
    nativeSessionBinding_ = *binding;
    nativeSessionUID_ = callerUID;
  }
  return okWithSnapshot();
}

// Caller and binding must match both the current session and the one recorded at connect. A
// negative uid is refused first because -1 is the unset value of both stored uids.
bool daemonServer::privateReconnectAuthorized(const std::string& params, int64_t callerUID) {
  auto binding = parseNativeSessionBinding(params);
  if (!binding.ok() || binding->empty() || callerUID < 0) return false;
  return callerUID == nativeSessionUID_ && callerUID == cachedPrivateUID_ &&
         *binding == nativeSessionBinding_ && *binding == cachedPrivateBinding_;
}

// Drops the binding and any private handoff, and tears down a private tunnel; a managed one keeps
// running. The binding goes first, so even after a failed teardown no private bundle can be
// admitted under it.
base::Status daemonServer::retirePrivateSessionLocked() {
  nativeSessionBinding_.clear();
  nativeSessionUID_ = -1;
  if (cachedPrivate_) forgetStoredHandoffLocked();
  if (activeIsPrivate()) {
    const auto dns = backend_.RevertDNS(kTunnelInterface);
    if (!backend_.StopTunnel(settings_.stateDir)) {
      snapshot_ = tunnelSnapshot::error("runtime_stop_failed", snapshot_.killSwitchArmed);
      return base::Error("runtime_stop_failed");
    }
    clearActiveSessionStateLocked();
    if (!backend_.ClearKillSwitch()) {
      snapshot_ = tunnelSnapshot::error("kill_switch_clear_failed", snapshot_.killSwitchArmed);
      return base::Error("kill_switch_clear_failed");
    }
    nonStrictGuardInstalled_ = false;
    // Checked last, so a DNS failure does not stop the tunnel and guard from being dealt with.
    if (!dns) {
      snapshot_ = tunnelSnapshot::error("dns_revert_failed", snapshot_.killSwitchArmed);
      return base::Error("dns_revert_failed");
    }
    snapshot_ = tunnelSnapshot::idle(false);
  }
  return base::Status::success();
}

// Does not stop a running tunnel. A later reconnect finds nothing stored and answers
// no_active_session. The removed file is also one of the leftovers recoverRuntimeState looks for.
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
  // The diagnostics travel as a string that itself holds JSON, not as a nested object.
  return reply(
      {{"diagnostics", base::json::writeCompact(base::json::sortedMembers(diag))}, {"ok", true}});
}

// Tears down whatever is there and reports each step, leaving the snapshot for the caller to set.
daemonServer::CleanupResult daemonServer::cleanupFailedOrTerminatedSessionLocked(bool revertDNS) {
  CleanupResult r;
  clearActiveSessionStateLocked();
  if (revertDNS) r.dns = backend_.RevertDNS(kTunnelInterface);
  r.stop = backend_.StopTunnel(settings_.stateDir);
  // The non-strict table goes only once the tunnel has stopped; if the stop fails it stays up
  // around a runtime that may still be working. A strict table is left alone.
  if (!snapshot_.killSwitchArmed && nonStrictGuardInstalled_ && r.stop) {
    r.guard = backend_.ClearKillSwitch();
    if (r.guard) nonStrictGuardInstalled_ = false;
  }
  return r;
}

// Records and reports a failure, also for stop and reconnect. It undoes nothing, so any cleanup
// must come before it.
Json daemonServer::failConnectLocked(const std::string& code) {
  snapshot_ = tunnelSnapshot::error(code, snapshot_.killSwitchArmed);
  return reply(
      {{"error", code}, {"error_message", code}, {"ok", false}, {"snapshot", snapshot_.toJson()}});
}

// Leaves the stored handoff, owner and guard flags alone: they outlast a single tunnel and are
// cleared elsewhere.
void daemonServer::clearActiveSessionStateLocked() {
  activeBundle_.reset();
  activeDeadline_.reset();
  peerProofDeadline_.reset();
  activeEndpointHost_.clear();
  activeAllowLan_ = false;
}

void daemonServer::forgetStoredHandoffLocked() {
  lastBundleJSON_.clear();
  cachedPrivate_ = false;
  cachedPrivateUID_ = -1;
  cachedPrivateBinding_.clear();
}

// Takes the lock, so a request in progress finishes first. The flag then makes later connects fail
// and keeps polls from changing the snapshot. False means some step of the clean-up failed.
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
  // Only a full clean-up with no kill switch armed releases the owner and ends idle.
  ownerUID_ = -1;
  snapshot_ = tunnelSnapshot::idle(false);
  return true;
}

}  // namespace tunneld
