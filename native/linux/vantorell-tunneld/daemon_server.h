#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend.h"
#include "base/error.h"
#include "base/json/json.h"
#include "base/time/time.h"
#include "endpoint_resolve.h"
#include "login_sessions.h"
#include "native/shared/runtimeauth/runtimeauth.h"
#include "net_interface.h"
#include "runtime_bundle.h"
#include "snapshot.h"

namespace tunneld {

using base::json::Json;

// The fixed answer to a refused caller: 41 bytes, members in this order.
inline constexpr std::string_view kRefusalLine = "{\"ok\":false,\"error\":\"permission_denied\"}\n";

struct DaemonSettings {
  std::string stateDir;
  // "VANTORELL_TUNNELD_ALLOWED_UID" trimmed; empty when unset.
  std::string allowedUID;
  // The daemon's own effective user id, always served.
  int64_t ownEUID = 0;
  // Keys whose signatures make a managed bundle authentic.
  runtimeauth::TrustedKeySet trustedSigningKeys{};
};

// All tunnel state of the daemon, under one lock held for a whole request, watchdog tick,
// recovery or shutdown.
class daemonServer {
 public:
  daemonServer(DaemonSettings settings, tunnelRuntimeBackend& backend, LoginSessions& logins,
               InterfaceLookup& interfaces, HostResolver& resolver, const base::time::Clock& clock);

  // Undoes what an earlier run left behind; runs once before anything is served.
  void recoverRuntimeState();

  // One request; callerUID is -1 for the daemon's own watchdog, which is not checked.
  Json handleRequest(const std::string& method, const std::string& params, int64_t callerUID);
  // The same request answered as its reply line: the compact JSON of handleRequest's reply and a
  // newline, appended to out.
  void answerRequest(const std::string& method, const std::string& params, int64_t callerUID,
                     std::string& out);

  // Serves one accepted connection to the end and closes it.
  void serveConn(int fd);

  // Whether the user may use the daemon at all.
  base::Status validatePeerUID(int64_t peer, int64_t own);
  // The peer check, then the owner rule under the state lock.
  base::Status authorizePeerSessionUID(int64_t peer, int64_t own);

  // Clean-up on SIGINT or SIGTERM; false when it failed.
  bool shutdownForSignal();

  tunnelSnapshot snapshotCopy();

 private:
  // Login answers asked before the state lock is taken and read by the code under it: the login
  // manager may take up to 2 s and must never hold up the other callers. A user missing from it
  // counts as undecided.
  using LoginAnswers = std::map<int64_t, LoginAnswer>;
  // Takes the state lock once the answers hold every user the locked code will ask about.
  std::unique_lock<std::mutex> lockWithLoginAnswers(LoginAnswers& answers, int64_t callerUID,
                                                    bool forSnapshot);
  std::vector<int64_t> loginUIDsWantedLocked(int64_t callerUID, bool forSnapshot) const;
  bool peerCheckProbes(int64_t peer, int64_t own) const;
  LoginAnswers callerLoginAnswer(int64_t peer, int64_t own);
  base::Status validatePeerUIDWith(int64_t peer, int64_t own, const LoginAnswers& answers) const;
  base::Status authorizePeerSessionUIDLocked(int64_t peer, int64_t own,
                                             const LoginAnswers& answers);

  Json connectWithRawBundleLocked(const std::string& raw, int64_t callerUID);
  Json reconnectLocked(const std::string& params, int64_t callerUID);
  Json stopLocked(bool prepareForFailover);
  Json setKillSwitchLocked(bool enable);
  std::unique_lock<std::mutex> lockForRequest(LoginAnswers& answers, const std::string& method,
                                              int64_t callerUID);
  bool callerAdmittedLocked(const LoginAnswers& answers, int64_t callerUID);
  Json dispatchLocked(const std::string& method, const std::string& params, int64_t callerUID,
                      const LoginAnswers& answers);
  // Retires a logged-out private session and refreshes the state; the error reply when retiring
  // failed.
  std::optional<Json> prepareSnapshotLocked(const LoginAnswers& answers);
  Json getSnapshotLocked(const LoginAnswers& answers);
  Json setNativeSessionBindingLocked(const std::string& params, int64_t callerUID);
  Json forgetResumableRuntimeProfileLocked();
  Json exportDiagnosticsLocked();
  void refreshRuntimeSnapshotLocked();

  struct CleanupResult {
    base::Status dns;
    base::Status stop;
    base::Status guard;
  };
  CleanupResult cleanupFailedOrTerminatedSessionLocked(bool revertDNS);
  Json failConnectLocked(const std::string& code);
  base::Status retirePrivateSessionLocked();
  base::Result<runtimeBundle> admitPrivateBundleLocked(const std::string& raw,
                                                       const std::string& inner, int64_t callerUID);
  base::Status configureProtectionLocked(const runtimeBundle& bundle);
  std::optional<std::string> appliedDNSProofID(bool hasDNSServers, const runtimeBundle& bundle);
  bool validObservedHandshake(std::optional<int64_t> seconds, std::optional<int64_t> startMs);
  bool activeIsPrivate() const { return activeBundle_ && activeBundle_->PrivateRuntime; }
  bool privateReconnectAuthorized(const std::string& params, int64_t callerUID);
  void clearActiveSessionStateLocked();
  void forgetStoredHandoffLocked();
  Json okWithSnapshot() const;

  const DaemonSettings settings_;
  tunnelRuntimeBackend& backend_;
  LoginSessions& logins_;
  InterfaceLookup& interfaces_;
  HostResolver& resolver_;
  const base::time::Clock& clock_;

  std::mutex mu_;
  tunnelSnapshot snapshot_ = tunnelSnapshot::first();
  std::string lastBundleJSON_;
  std::optional<runtimeBundle> activeBundle_;
  std::optional<std::chrono::system_clock::time_point> activeDeadline_;
  std::optional<std::chrono::system_clock::time_point> peerProofDeadline_;
  std::string activeEndpointHost_;
  bool activeAllowLan_ = false;
  int64_t ownerUID_ = -1;
  bool nonStrictGuardInstalled_ = false;
  bool shuttingDown_ = false;
  std::string nativeSessionBinding_;
  int64_t nativeSessionUID_ = -1;
  bool cachedPrivate_ = false;
  int64_t cachedPrivateUID_ = -1;
  std::string cachedPrivateBinding_;
};

}  // namespace tunneld
