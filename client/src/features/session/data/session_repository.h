#pragma once

// The owner of the signed-in user's credentials: restoring and persisting the session, the
// credential owner shared by every repository on one vault, the storage chain, the guards that
// end superseded work, and sign-out with per-account clearing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/client_auth_session.h"
#include "client/src/core/network/client_identity.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/session_cache.h"
#include "client/src/core/tunnel/device_metadata.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/session/data/device_profile.h"
#include "client/src/features/session/data/email_trial_pending.h"
#include "client/src/features/session/data/session_record.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::session {

// Work superseded by a generation change or a refused authorisation; callers stop silently.
class SessionOperationCancelled : public std::runtime_error {
 public:
  SessionOperationCancelled() : std::runtime_error("Session operation superseded") {}
};

// Writing a rotated session or a refresh-recovery intent failed.
class SessionVaultUnavailableException : public std::runtime_error {
 public:
  SessionVaultUnavailableException() : std::runtime_error("SessionVaultUnavailableException") {}
};

// The service reports another client device id for the session.
class SessionIdentityMismatchException : public std::runtime_error {
 public:
  SessionIdentityMismatchException()
      : std::runtime_error("SessionIdentityMismatchException: current session device mismatch") {}
};

// The session cannot be used any more ("No stored session", "Refresh session binding changed",
// "Invalid refresh recovery intent"); the session controller ends the session on it.
class SessionExpiredException : public product_truth::CustomerConnectFailureException {
 public:
  explicit SessionExpiredException(const std::string& message)
      : CustomerConnectFailureException(
            product_truth::CustomerConnectFailureReason::authenticationRequired),
        message_(message),
        text_("SessionExpiredException(" + message + ")") {}
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string message_;
  std::string text_;
};

// What a refresh sends: the first request, and the verifier that proves it when resent.
struct PreparedRefreshRecovery {
  network::ClientRefreshRecovery firstRequest;
  std::string verifier;
  network::ClientRefreshRecovery provenRequest() const {
    return {verifier, firstRequest.sessionId, firstRequest.clientDeviceId, true};
  }
};

// The keys a sign-out deletes besides the session record and the vault's session keys, in order.
inline constexpr std::array<const char*, 17> kPerAccountKeys = {
    "vt_session_id",
    "vt_client_device_id",
    "vt_mobile_auth_pending_state",
    "vt_mobile_auth_pending_code_verifier",
    "vt_auth_method",
    "vt_account_snapshot",
    "vt_subscription_snapshot",
    "vt_vpn_catalog_snapshot",
    "vt_vpn_catalog_etag",
    "vt_vpn_catalog_fetched_at",
    "vt_selected_country_code",
    "vt_saved_locations_v1",
    "vt_selected_server_id",
    "vt_selected_transport_mode",
    "vt_selected_protocol",
    "vt_auto_connect_armed",
    "vt_client_observability_queue",
};

class SessionRepository;

// A refresh answer, handed out as one shared immutable object: results are matched by identity.
using RefreshAnswer = std::shared_ptr<const network::ClientAuthSession>;

// A record field by field from a sign-in or refresh answer; scopes from the access token when
// the answer names none.
SessionRecord sessionRecordFromAuthSession(const network::ClientAuthSession& session);

// One per vault, for the vault's whole life: every repository built on the vault shares its
// counters, storage chain, current session, refresh slot and presentation.
struct SessionCredentialOwner {
  // The e-mail trial lock: request, redemption and expiry reads run one at a time.
  base::async::SerialQueue emailTrialLock;
  base::async::SerialQueue storageChain;
  // For each refresh answer (weakly, by object) the credential generation its refresh began at.
  std::vector<std::pair<std::weak_ptr<const network::ClientAuthSession>, uint64_t>> refreshOrigins;
  // The single running refresh, and its answer until taken over.
  std::optional<base::async::Future<RefreshAnswer>> refreshInFlight;
  RefreshAnswer refreshResult;
  uint64_t generation = 0;
  uint64_t principalGeneration = 0;
  std::optional<SessionRecord> currentSession;
  std::weak_ptr<SessionRepository> presentation;
};

// The owner kept for `vault`, made on first use; it lives exactly as long as the vault.
std::shared_ptr<SessionCredentialOwner> _credentialOwnerFor(
    const std::shared_ptr<secure_storage::SecureVault>& vault);

class SessionRepository : public std::enable_shared_from_this<SessionRepository> {
 public:
  struct Dependencies {
    std::shared_ptr<network::ControlPlaneClient> client;
    std::shared_ptr<const base::time::Clock> clock;
    // The build's product contract; none gives no continuity proof.
    std::optional<product_truth::CompiledClientProductContract> contract;
    // The generic authority when null.
    std::shared_ptr<tunnel::NativeReconnectAuthority> authority;
    // The host's reader when empty.
    tunnel::DeviceMetadataReader metadataReader;
    std::shared_ptr<secure_storage::SecureVault> vault;
    // The diagnostic log when empty.
    std::function<void(std::string_view)> log;
  };

  // Fetches or creates the vault's owner; with no presentation yet, the new repository is it.
  static std::shared_ptr<SessionRepository> create(Dependencies dependencies);

  uint64_t generation() const { return owner_->generation; }
  uint64_t principalGeneration() const { return owner_->principalGeneration; }
  const std::optional<SessionRecord>& currentSession() const { return owner_->currentSession; }
  bool isPresentation() const;
  const std::shared_ptr<SessionCredentialOwner>& owner() const { return owner_; }

  // Supersedes every running credential and principal-bound operation.
  void cancelPendingOperations();
  void attachPresentation();
  void detachPresentation();

  // Runs `action` on the storage chain, failing with SessionOperationCancelled unless the
  // credential (or principal) generation is still `generation` before and after it.
  template <typename T>
  base::async::Future<T> runSessionBoundStorage(std::function<base::async::Future<T>()> action,
                                                uint64_t generation);
  template <typename T>
  base::async::Future<T> runPrincipalBoundStorage(std::function<base::async::Future<T>()> action,
                                                  uint64_t principalGeneration);

  base::async::Future<std::optional<SessionRecord>> restore();
  base::async::Future<StoredAuthMethod> readAuthMethod();
  // Stores a new (sign-in) or rotated (refresh: method unknown) session obtained at `generation`.
  base::async::Future<SessionRecord> _persistSession(
      SessionRecord session, uint64_t generation,
      StoredAuthMethod authMethod = StoredAuthMethod::unknown);

  // Whether the access token expires within 300 seconds, and whether the refresh token has.
  bool refreshNeeded(const SessionRecord& record) const;
  bool refreshExpired(const SessionRecord& record) const;
  // Stores (or reuses) the refresh-recovery intent for `record`, on the storage chain.
  base::async::Future<PreparedRefreshRecovery> _prepareRefreshRecovery(SessionRecord record,
                                                                       uint64_t generation);

  // The device as the service sees it: profile for `platform`, and the sign-in device block.
  base::async::Future<ClientDeviceProfile> _resolveDeviceProfile(std::string platform);
  base::async::Future<network::ClientDeviceInfo> _buildDeviceInfo(
      std::optional<std::string> deviceIdOverride = std::nullopt);

  // Single flight per vault: concurrent callers share one request. The answer is stored when
  // the future completes.
  base::async::Future<RefreshAnswer> refresh();
  base::async::Future<SessionRecord> persistRefreshedSession(RefreshAnswer answer);

  // Sign-in calls; each stores the session it receives (nothing when superseded).
  base::async::Future<SessionRecord> exchangeMobileAuth(std::string code, std::string codeVerifier);
  base::async::Future<SessionRecord> activate(std::string activationCode,
                                              std::optional<std::string> deviceIdOverride = {},
                                              std::optional<std::string> replaceDeviceId = {});
  base::async::Future<SessionRecord> testLogin(std::string deviceId, std::string externalRef,
                                               std::string fixtureTag);
  base::async::Future<network::DeviceAuthorization> createDeviceAuthorization();
  base::async::Future<network::DeviceAuthorizationPoll> pollDeviceAuthorization(
      std::string selector);
  base::async::Future<void> requestTrialEmail(std::string email);
  base::async::Future<SessionRecord> activateEmailTrial(std::string trialToken);
  // logout, and the service's revoke of this session (all devices when asked) at the same time.
  base::async::Future<void> revoke(bool allDevices);

  // The pending e-mail trial for `deviceId`; an invalid one is deleted and reads as none.
  base::async::Future<std::optional<PendingEmailTrial>> _readPendingEmailTrial(
      std::string deviceId);
  // The expiry of a pending e-mail trial the service has accepted, under the e-mail trial lock.
  base::async::Future<std::optional<base::time::UtcMicros>> pendingEmailTrialExpiresAt();

  // Fetches the account summary for the stored session that matches all three arguments and
  // stores the account and subscription caches for it, both or neither.
  base::async::Future<void> persistClientMe(std::string accessToken, std::string clientDeviceId,
                                            std::string sessionId);

  base::async::Future<void> logout();
  base::async::Future<void> retireNativeReconnectAuthority();
  base::async::Future<void> _clearStoredSession();

  template <typename T>
  base::async::Future<T> _serializeStorage(std::function<base::async::Future<T>()> action) {
    return owner_->storageChain.enqueue<T>(std::move(action));
  }
  void _assertCurrent(uint64_t generation) const;
  template <typename T>
  base::async::Future<T> _guarded(std::function<base::async::Future<T>()> action,
                                  uint64_t generation);
  void _cancelCredentialOperations();

 private:
  SessionRepository(Dependencies dependencies, std::shared_ptr<SessionCredentialOwner> owner);

  static base::async::Future<std::optional<SessionRecord>> restoreNow(
      std::shared_ptr<SessionRepository> self);
  static base::async::Future<std::optional<SessionRecord>> acceptRestored(
      std::shared_ptr<SessionRepository> self, SessionRecord record, uint64_t generation);
  static base::async::Future<std::optional<SessionRecord>> signOutInstead(
      std::shared_ptr<SessionRepository> self);
  static base::async::Future<SessionRecord> persistNow(std::shared_ptr<SessionRepository> self,
                                                       SessionRecord session, uint64_t generation,
                                                       StoredAuthMethod authMethod);
  static base::async::Future<PreparedRefreshRecovery> prepareNow(
      std::shared_ptr<SessionRepository> self, SessionRecord record, uint64_t generation);
  static base::async::Future<void> writeSessionForms(std::shared_ptr<SessionRepository> self,
                                                     SessionRecord record);
  static base::async::Future<void> persistClientMeNow(std::shared_ptr<SessionRepository> self,
                                                      std::string accessToken,
                                                      std::string clientDeviceId,
                                                      std::string sessionId);
  static base::async::Future<void> writeClientMeCaches(std::shared_ptr<SessionRepository> self,
                                                       uint64_t generation, std::string account,
                                                       std::string subscription);
  static base::async::Future<void> logoutStep(std::shared_ptr<SessionRepository> self,
                                              base::async::Future<void> retirement);
  static base::async::Future<void> clearNow(std::shared_ptr<SessionRepository> self);
  static base::async::Future<void> detachAfterRefresh(std::weak_ptr<SessionRepository> self,
                                                      base::async::Future<RefreshAnswer> refresh,
                                                      uint64_t generation);
  using SignInCall = std::function<base::async::Future<network::ClientAuthSession>(
      network::ControlPlaneClient&, const network::ClientDeviceInfo&)>;
  // The common path of a sign-in: device block, the call inside the guard, the persist.
  static base::async::Future<SessionRecord> signInWith(std::shared_ptr<SessionRepository> self,
                                                       std::optional<std::string> deviceIdOverride,
                                                       SignInCall call, StoredAuthMethod method,
                                                       bool logExchange);
  static base::async::Future<RefreshAnswer> refreshNow(std::shared_ptr<SessionRepository> self,
                                                       uint64_t generation);
  static base::async::Future<void> requestTrialEmailNow(std::shared_ptr<SessionRepository> self,
                                                        std::string email);
  static base::async::Future<SessionRecord> activateEmailTrialNow(
      std::shared_ptr<SessionRepository> self, std::string trialToken);
  template <typename T>
  static base::async::Future<T> boundStep(std::shared_ptr<SessionRepository> self,
                                          std::function<base::async::Future<T>()> action,
                                          std::function<bool()> stillCurrent);

  void log(const std::string& line) const;
  base::time::UtcMicros now() const;
  static base::async::Future<std::optional<base::time::UtcMicros>> pendingExpiryNow(
      std::shared_ptr<SessionRepository> self);

  Dependencies deps_;
  std::shared_ptr<SessionCredentialOwner> owner_;
};

// Awaits `running`; when `stillCurrent` no longer holds afterwards, the outcome is
// SessionOperationCancelled whatever the work itself did.
template <typename T>
base::async::Future<T> settleCurrent(base::async::Future<T> running,
                                     std::function<bool()> stillCurrent) {
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await running;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!stillCurrent()) throw SessionOperationCancelled();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    try {
      result.emplace(co_await running);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!stillCurrent()) throw SessionOperationCancelled();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

template <typename T>
base::async::Future<T> SessionRepository::boundStep(std::shared_ptr<SessionRepository> self,
                                                    std::function<base::async::Future<T>()> action,
                                                    std::function<bool()> stillCurrent) {
  (void)self;  // held so that the repository outlives the action
  if (!stillCurrent()) throw SessionOperationCancelled();
  base::async::Future<T> running = action();
  base::async::Future<T> settled = settleCurrent<T>(running, stillCurrent);
  if constexpr (std::is_void_v<T>) {
    co_await settled;
  } else {
    co_return co_await settled;
  }
}

template <typename T>
base::async::Future<T> SessionRepository::runSessionBoundStorage(
    std::function<base::async::Future<T>()> action, uint64_t generation) {
  auto self = shared_from_this();
  std::function<bool()> current = [owner = owner_, generation] {
    return owner->generation == generation;
  };
  return _serializeStorage<T>(
      [self, action, current] { return boundStep<T>(self, action, current); });
}

template <typename T>
base::async::Future<T> SessionRepository::runPrincipalBoundStorage(
    std::function<base::async::Future<T>()> action, uint64_t principalGeneration) {
  auto self = shared_from_this();
  std::function<bool()> current = [owner = owner_, principalGeneration] {
    return owner->principalGeneration == principalGeneration;
  };
  return _serializeStorage<T>(
      [self, action, current] { return boundStep<T>(self, action, current); });
}

template <typename T>
base::async::Future<T> SessionRepository::_guarded(std::function<base::async::Future<T>()> action,
                                                   uint64_t generation) {
  return settleCurrent<T>(action(),
                          [owner = owner_, generation] { return owner->generation == generation; });
}

// The repository of the running client; rebuilt when one of its inputs changes, and the old one
// detached from the presentation when discarded.
extern const base::state::Provider<std::shared_ptr<SessionRepository>> sessionRepositoryProvider;
// The host's device metadata reader.
extern const base::state::Provider<tunnel::DeviceMetadataReader> deviceMetadataReaderProvider;
// The generic authority unless start-up overrides it with the platform's.
extern const base::state::Provider<std::shared_ptr<tunnel::NativeReconnectAuthority>>
    nativeReconnectAuthorityProvider;

// Until the host reader lands: every field absent.
base::async::Future<tunnel::DeviceMetadata> readDeviceMetadata();

}  // namespace clientcore::session
