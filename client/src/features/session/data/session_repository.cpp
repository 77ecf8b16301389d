/*
 * Restores, stores and deletes the signed-in session in a secure vault, and builds the account
 * caches and device details that go with it. Repositories over the same vault share one owner
 * object, which holds the current session, the generation counters, the refresh in flight and the
 * storage queue. An operation notes the generation when it starts and checks it again after
 * waiting, so a sign-out or newer sign-in makes it fail instead of overwriting newer state.
 * Session writes, cache writes and sign-out go through the storage queue. When storing fails, the
 * code either keeps a rotated session in memory or clears the session.
 */
#include "client/src/features/session/data/session_repository.h"

#include <utility>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_is.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"

namespace clientcore::session {

using base::async::Future;
using secure_storage::SecureVault;

namespace {

// These survive a token rotation of the same session and are removed by any other persist, so a
// different session does not start from the old catalog.
constexpr const char* kCatalogIdentityKeys[] = {"vt_vpn_catalog_snapshot", "vt_vpn_catalog_etag"};
// Removed on a rotation too, unlike the snapshot and etag above.
constexpr char kCatalogFetchedAtKey[] = "vt_vpn_catalog_fetched_at";
// What a new account must not inherit from the previous sign-in, deleted in this order.
constexpr const char* kSignInResetKeys[] = {
    "vt_mobile_auth_pending_state", "vt_mobile_auth_pending_code_verifier",
    "vt_account_snapshot",          "vt_subscription_snapshot",
    "vt_selected_country_code",     "vt_saved_locations_v1",
    "vt_selected_server_id",        "vt_selected_transport_mode",
    "vt_selected_protocol",         "vt_client_observability_queue",
};

// The vault is held weakly so the table does not keep it alive. The owner is held strongly, so its
// counters and current session outlast a repository that is replaced while the vault lives on.
struct OwnerEntry {
  std::weak_ptr<SecureVault> vault;
  std::shared_ptr<SessionCredentialOwner> owner;
};

// Keyed by the vault object; an entry goes with its vault.
std::vector<OwnerEntry>& credentialOwners() {
  static std::vector<OwnerEntry> owners;
  return owners;
}

// Compares ownership instead of addresses. That works without locking the weak pointer, and a new
// vault allocated at the address of a destroyed one does not match the old entry.
bool sameObject(const std::weak_ptr<SecureVault>& a, const std::shared_ptr<SecureVault>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

// Awaits one step of a clean-up that must go on after a failure; the first failure is kept.
Future<bool> attempt(Future<void> step, std::exception_ptr* firstFailure) {
  try {
    co_await step;
    co_return true;
  } catch (...) {
    // Later failures do not replace the first. In clearNow, for example, if both the retirement
    // and a key removal fail, the caller gets the retirement's error.
    if (*firstFailure == nullptr) *firstFailure = std::current_exception();
  }
  co_return false;
}

bool isCancellation(const std::exception_ptr& error) {
  return platform::errorIs<SessionOperationCancelled>(error);
}

}  // namespace

// Drops entries whose vault is gone, then returns the existing owner or adds a new one. Because
// the owner is shared, cancelling through one repository also invalidates work begun through
// another on the same vault.
std::shared_ptr<SessionCredentialOwner> _credentialOwnerFor(
    const std::shared_ptr<SecureVault>& vault) {
  auto& owners = credentialOwners();
  std::erase_if(owners, [](const OwnerEntry& entry) { return entry.vault.expired(); });
  for (const auto& entry : owners) {
    if (sameObject(entry.vault, vault)) return entry.owner;
  }
  owners.push_back({vault, std::make_shared<SessionCredentialOwner>()});
  return owners.back().owner;
}

SessionRepository::SessionRepository(Dependencies dependencies,
                                     std::shared_ptr<SessionCredentialOwner> owner)
    : deps_(std::move(dependencies)), owner_(std::move(owner)) {
  // Authority and metadata reader have defaults here, and a missing clock is handled in now(). The
  // vault and the client have none, and are dereferenced where they are used.
  if (!deps_.authority) deps_.authority = tunnel::NativeReconnectAuthority::instance();
  if (!deps_.metadataReader) deps_.metadataReader = readDeviceMetadata;
}

std::shared_ptr<SessionRepository> SessionRepository::create(Dependencies dependencies) {
  // The owner has to be looked up before the dependencies are moved, since the move leaves the
  // vault pointer empty.
  auto owner = _credentialOwnerFor(dependencies.vault);
  std::shared_ptr<SessionRepository> repository(
      new SessionRepository(std::move(dependencies), owner));
  // The first repository on a vault takes the presentation role. One created while that repository
  // is alive does not, until it calls attachPresentation or cancelPendingOperations.
  if (owner->presentation.expired()) owner->presentation = repository;
  return repository;
}

bool SessionRepository::isPresentation() const { return owner_->presentation.lock().get() == this; }

void SessionRepository::log(const std::string& line) const { platform::diagLogTo(deps_.log, line); }

// Interrupts nothing by itself: work that is waiting fails at its next _assertCurrent because its
// number is now old. Forgetting the refresh keeps its future from being taken as the one in
// flight. The principal generation stays as it is, which is what lets a restore survive a token
// rotation.
void SessionRepository::_cancelCredentialOperations() {
  ++owner_->generation;
  owner_->refreshInFlight.reset();
  owner_->refreshResult.reset();
}

// The wider form, for a change of session and not just of tokens. It also gives this repository
// the presentation role and moves the principal generation, so a restore still waiting for the
// storage queue is cancelled too.
void SessionRepository::cancelPendingOperations() {
  owner_->presentation = weak_from_this();
  ++owner_->principalGeneration;
  _cancelCredentialOperations();
}

// Call this after a co_await and before touching shared state, because another operation may have
// run during the suspension.
void SessionRepository::_assertCurrent(uint64_t generation) const {
  if (owner_->generation != generation) throw SessionOperationCancelled();
}

void SessionRepository::attachPresentation() {
  if (isPresentation()) return;
  // With a refresh under way only the role changes hands. Raising the generation here would make
  // that refresh fail after the service may already have replaced the tokens.
  if (!owner_->refreshInFlight) {
    cancelPendingOperations();
  } else {
    owner_->presentation = weak_from_this();
  }
}

void SessionRepository::detachPresentation() {
  if (!isPresentation()) return;
  if (!owner_->refreshInFlight) {
    cancelPendingOperations();
    return;
  }
  // Cancellation is put off until the refresh settles. Only a weak pointer is handed over, so the
  // wait does not prolong the repository's life.
  detachAfterRefresh(weak_from_this(), *owner_->refreshInFlight, owner_->generation);
}

Future<void> SessionRepository::detachAfterRefresh(std::weak_ptr<SessionRepository> self,
                                                   Future<RefreshAnswer> refresh,
                                                   uint64_t generation) {
  try {
    co_await refresh;
  } catch (...) {  // settled either way
  }
  auto repository = self.lock();
  // Checked again because the wait may have been long. If another repository took the role, or the
  // generation moved, the pending cancellation is out of date and is dropped.
  if (repository && repository->isPresentation() && repository->generation() == generation) {
    repository->cancelPendingOperations();
  }
}

// ---- restore -------------------------------------------------------------------------------

Future<std::optional<SessionRecord>> SessionRepository::restore() {
  // The shared pointer is passed as a coroutine parameter and therefore lives in the coroutine
  // frame. That keeps the repository, and the references to its owner and vault, valid across
  // suspensions even if the caller lets go of it.
  return restoreNow(shared_from_this());
}

Future<std::optional<SessionRecord>> SessionRepository::restoreNow(
    std::shared_ptr<SessionRepository> self) {
  auto& owner = *self->owner_;
  auto& vault = *self->deps_.vault;
  // The wait for queued writes is guarded by the principal generation alone. If a token rotation
  // finishes meanwhile, the restore goes on and reads the new tokens; a sign-out or new sign-in
  // changes this number and cancels it.
  const uint64_t principal = owner.principalGeneration;
  Future<void> settled = owner.storageChain.idle();
  co_await settled;
  if (owner.principalGeneration != principal) throw SessionOperationCancelled();

  // Taken after the wait on purpose: a rotation that completed during it has raised the
  // generation, and an earlier value would fail the checks below.
  const uint64_t generation = owner.generation;
  Future<std::optional<std::string>> readEnvelope = vault.read(kSessionRecordKey);
  std::optional<std::string> envelope = co_await readEnvelope;
  self->_assertCurrent(generation);
  // The marker ends the search. The legacy keys are not consulted, so any that a clean-up left
  // behind cannot bring the session back.
  if (envelope && *envelope == kSignedOutMarker) {
    owner.currentSession.reset();
    co_return std::nullopt;
  }
  if (envelope) {
    auto record = parseSessionRecordEnvelope(*envelope);
    // An envelope that does not parse leads to a sign-out and not to the legacy keys, which may
    // hold older tokens.
    if (!record) {
      self->_assertCurrent(generation);
      {
        Future<std::optional<SessionRecord>> out = signOutInstead(self);
        co_return co_await out;
      }
    }
    Future<std::optional<SessionRecord>> accepted =
        acceptRestored(self, std::move(*record), generation);
    co_return co_await accepted;
  }

  // Reached only when there is no envelope at all, that is, when the session exists in the
  // separate legacy keys or not at all.
  Future<std::optional<secure_storage::SessionData>> readLegacy = vault.readSession();
  std::optional<secure_storage::SessionData> legacy = co_await readLegacy;
  self->_assertCurrent(generation);
  if (!legacy) {
    owner.currentSession.reset();
    co_return std::nullopt;
  }
  Future<std::optional<std::string>> readSessionId = vault.read(kSessionIdKey);
  std::optional<std::string> rawSessionId = co_await readSessionId;
  auto sessionId = normalizeStoredSessionValue(rawSessionId);
  Future<std::optional<std::string>> readDeviceId = vault.read(kClientDeviceIdKey);
  std::optional<std::string> rawDeviceId = co_await readDeviceId;
  auto clientDeviceId = normalizeStoredSessionValue(rawDeviceId);
  auto accessToken = normalizeStoredSessionValue(legacy->accessToken);
  auto refreshToken = normalizeStoredSessionValue(legacy->refreshToken);
  self->_assertCurrent(generation);
  auto accessExpiresAt = base::time::parseIso8601(legacy->accessExpiresAt);
  auto refreshExpiresAt = base::time::parseIso8601(legacy->refreshExpiresAt);
  // A session is restored whole or not at all. One missing value, or one expiry text that does not
  // parse, signs the user out.
  if (!sessionId || !clientDeviceId || !accessToken || !refreshToken || !accessExpiresAt ||
      !refreshExpiresAt) {
    self->_assertCurrent(generation);
    {
      Future<std::optional<SessionRecord>> out = signOutInstead(self);
      co_return co_await out;
    }
  }
  SessionRecord record{*accessToken,
                       *refreshToken,
                       *accessExpiresAt,
                       *refreshExpiresAt,
                       *sessionId,
                       *clientDeviceId,
                       network::clientScopesFromAccessToken(*accessToken)};
  Future<std::optional<SessionRecord>> accepted =
      acceptRestored(self, std::move(record), generation);
  co_return co_await accepted;
}

// Both restore paths end here. The session becomes current only after the authority accepts it. A
// refusal signs out, while an exception from the authority reaches the caller and leaves the
// stored data in place.
Future<std::optional<SessionRecord>> SessionRepository::acceptRestored(
    std::shared_ptr<SessionRepository> self, SessionRecord record, uint64_t generation) {
  Future<bool> authorizing = self->deps_.authority->authorize(record.sessionId, true);
  bool authorized = co_await authorizing;
  self->_assertCurrent(generation);
  if (!authorized) {
    Future<std::optional<SessionRecord>> out = signOutInstead(self);
    co_return co_await out;
  }
  self->_assertCurrent(generation);
  self->owner_->currentSession = record;
  co_return record;
}

Future<std::optional<SessionRecord>> SessionRepository::signOutInstead(
    std::shared_ptr<SessionRepository> self) {
  // A failure of the sign-out passes through, so the caller sees an error and not an empty result.
  Future<void> signedOut = self->logout();
  co_await signedOut;
  co_return std::nullopt;
}

Future<StoredAuthMethod> SessionRepository::readAuthMethod() {
  // The local copy keeps the vault alive while the read is pending. Nothing after the co_await
  // uses the repository itself.
  auto vault = deps_.vault;
  Future<std::optional<std::string>> stored = vault->read(kAuthMethodKey);
  std::optional<std::string> text = co_await stored;
  co_return storedAuthMethodFromStorage(text);
}

// ---- persist -------------------------------------------------------------------------------

Future<SessionRecord> SessionRepository::_persistSession(SessionRecord session, uint64_t generation,
                                                         StoredAuthMethod authMethod) {
  // Arguments are copied into the queued step, which may run after the caller's own objects are
  // gone.
  auto self = shared_from_this();
  return _serializeStorage<SessionRecord>([self, session, generation, authMethod] {
    return persistNow(self, session, generation, authMethod);
  });
}

// The envelope goes first because restoreNow prefers it. If a later write fails, a restart still
// finds the new tokens there and ignores the stale legacy values.
Future<void> SessionRepository::writeSessionForms(std::shared_ptr<SessionRepository> self,
                                                  SessionRecord record) {
  auto& vault = *self->deps_.vault;
  Future<void> envelope = vault.write(kSessionRecordKey, encodeSessionRecordEnvelope(record));
  co_await envelope;
  Future<void> legacy = vault.storeSession(
      base::time::formatIso8601Utc(record.accessExpiresAt), record.accessToken,
      base::time::formatIso8601Utc(record.refreshExpiresAt), record.refreshToken);
  co_await legacy;
  Future<void> sessionId = vault.write(kSessionIdKey, record.sessionId);
  co_await sessionId;
  Future<void> deviceId = vault.write(kClientDeviceIdKey, record.clientDeviceId);
  co_await deviceId;
}

// Stores a session from a new sign-in or from a refresh; an authMethod of unknown means a refresh.
// The order is validate, delete what must not carry over, write, authorize, and only then publish
// as current. On failure a rotation tries to keep the new tokens in memory, and anything else
// clears the session. It must run inside the storage queue.
Future<SessionRecord> SessionRepository::persistNow(std::shared_ptr<SessionRepository> self,
                                                    SessionRecord session, uint64_t generation,
                                                    StoredAuthMethod authMethod) {
  auto& owner = *self->owner_;
  auto& vault = *self->deps_.vault;
  const std::optional<SessionRecord> previous = owner.currentSession;
  const bool refresh = authMethod == StoredAuthMethod::unknown;
  // Comes before the generation check, so a repeated refresh whose result is already current
  // returns it even if the generation has moved on since.
  if (refresh && sameSession(previous, session)) co_return *previous;
  self->_assertCurrent(generation);

  // Checked before the first vault change, so a value refused here leaves the stored session
  // untouched.
  requiredSessionValue(session.sessionId, "session id");
  requiredSessionValue(session.clientDeviceId, "client device id");
  requiredSessionValue(session.accessToken, "access token");
  requiredSessionValue(session.refreshToken, "refresh token");

  // A refresh does not know how the user signed in, so the stored method is looked up and kept.
  StoredAuthMethod effective = authMethod;
  if (refresh) {
    Future<StoredAuthMethod> stored = self->readAuthMethod();
    effective = co_await stored;
  }
  // True only when a refresh keeps both ids. With s1/d1 current, new tokens for s1/d1 are a
  // rotation, while s1/d2, or a refresh with nothing in memory, is not. The flag decides whether
  // the catalog stays, what the authority is told, how much is cancelled and whether a failure can
  // be survived.
  const bool rotation = refresh && previous && previous->sessionId == session.sessionId &&
                        previous->clientDeviceId == session.clientDeviceId;
  self->log("sessionRepository.persistSession: sid=" + redactedPresence(session.sessionId) +
            " method=" + std::string(wireName(effective)));
  if (!session.scopes) session.scopes = network::clientScopesFromAccessToken(session.accessToken);

  bool writesComplete = false;
  std::exception_ptr failure;
  try {
    if (!rotation) {
      for (const char* key : kCatalogIdentityKeys) {
        Future<void> removed = vault.remove(key);
        co_await removed;
      }
    }
    Future<void> fetchedAt = vault.remove(kCatalogFetchedAtKey);
    co_await fetchedAt;
    if (!refresh) {
      for (const char* key : kSignInResetKeys) {
        Future<void> removed = vault.remove(key);
        co_await removed;
      }
    }
    Future<void> forms = writeSessionForms(self, session);
    co_await forms;
    // A sign-in writes its method. A refresh leaves a known method alone and removes the key when
    // the stored text did not yield one.
    if (!refresh) {
      Future<void> method = vault.write(kAuthMethodKey, std::string(wireName(authMethod)));
      co_await method;
    } else if (effective == StoredAuthMethod::unknown) {
      Future<void> method = vault.remove(kAuthMethodKey);
      co_await method;
    }
    // Set before the authorization, so the failure path can tell tokens that are stored but not
    // authorized from a write that stopped halfway.
    writesComplete = true;

    self->_assertCurrent(generation);
    Future<bool> authorizing = self->deps_.authority->authorize(session.sessionId, rotation);
    bool authorized = co_await authorizing;
    if (!authorized) throw SessionOperationCancelled();
    self->_assertCurrent(generation);
  } catch (...) {
    // The error is carried out of the handler because co_await is not allowed inside a catch
    // block, and the recovery below has to wait.
    failure = std::current_exception();
  }

  if (failure == nullptr) {
    self->log("sessionRepository.persistSession: stored");
    owner.currentSession = session;
    // Both branches make operations begun with the old tokens stale. The rotation uses the
    // narrower cancel because the signed-in session is still the same one.
    if (rotation) {
      self->_cancelCredentialOperations();
    } else {
      self->cancelPendingOperations();
    }
    co_return session;
  }

  // If the generation has already moved, someone newer did it, and their operations must not be
  // cancelled from here.
  if (owner.generation == generation) self->cancelPendingOperations();
  // The comparison with previous detects a change during the waits. After a logout, for instance,
  // currentSession is empty, so this branch is skipped and the store is cleared.
  if (rotation && owner.currentSession == previous) {
    // The service has already rotated the tokens: the old pair is spent, so the new one stays in
    // memory for as long as its binding holds, even when it could not be stored.
    bool authorized = false;
    try {
      Future<bool> again = self->deps_.authority->authorize(session.sessionId, true);
      authorized = co_await again;
    } catch (...) {
      // An error from the authority counts as a refusal, which leads to the clearing below.
      authorized = false;
    }
    if (authorized) {
      owner.currentSession = session;
      // Only an incomplete write is repeated. A second failure is just logged, since the tokens in
      // memory can still be used until the process ends.
      if (!writesComplete) {
        std::exception_ptr rewriteFailure;
        {
          Future<bool> step = attempt(writeSessionForms(self, session), &rewriteFailure);
          co_await step;
        }
        if (rewriteFailure) {
          self->log("sessionRepository.persistSession: restore after failed rotation failed " +
                    platform::errorClassName(rewriteFailure));
        }
      }
      // The call still fails although the new session is current, so the caller learns that it was
      // cancelled or that the vault did not take the tokens.
      if (isCancellation(failure)) std::rethrow_exception(failure);
      throw SessionVaultUnavailableException();
    }
  }
  owner.currentSession.reset();
  std::exception_ptr cleanupFailure;
  {
    // Clears directly and does not go through logout, which would queue another storage step. This
    // code already runs inside one, so waiting for that step would block both.
    Future<bool> step = attempt(self->_clearStoredSession(), &cleanupFailure);
    co_await step;
  }
  if (cleanupFailure) {
    self->log("sessionRepository.persistSession: cleanup after failed persist failed " +
              platform::errorClassName(cleanupFailure));
  }
  // The caller gets the error that stopped the persist; the clean-up error is only logged.
  std::rethrow_exception(failure);
}

// ---- account summary caches ----------------------------------------------------------------

Future<void> SessionRepository::persistClientMe(std::string accessToken, std::string clientDeviceId,
                                                std::string sessionId) {
  return persistClientMeNow(shared_from_this(), std::move(accessToken), std::move(clientDeviceId),
                            std::move(sessionId));
}

Future<void> SessionRepository::persistClientMeNow(std::shared_ptr<SessionRepository> self,
                                                   std::string accessToken,
                                                   std::string clientDeviceId,
                                                   std::string sessionId) {
  // Taken before the restore, because a restore that ends in a sign-out raises the generation, and
  // the check below then stops this call. The restore waits for the storage queue to become idle,
  // so it has to run here and not inside the queued write.
  const uint64_t generation = self->owner_->generation;
  Future<std::optional<SessionRecord>> restoring = self->restore();
  std::optional<SessionRecord> restored = co_await restoring;
  self->_assertCurrent(generation);
  // The arguments must describe the stored session exactly. A token that has been rotated since
  // the caller read it also counts as superseded.
  if (!restored || restored->accessToken != accessToken || restored->sessionId != sessionId ||
      restored->clientDeviceId != clientDeviceId) {
    throw SessionOperationCancelled();
  }
  const std::string deviceId = requiredSessionValue(clientDeviceId, "client device id");

  auto client = self->deps_.client;
  Future<network::ClientMeSnapshot> fetching = self->_guarded<network::ClientMeSnapshot>(
      [client, accessToken] { return client->fetchMe(accessToken); }, generation);
  network::ClientMeSnapshot me = co_await fetching;
  // A missing session or device id in the answer is accepted. A different id is refused before
  // anything is cached.
  if (me.session) {
    auto reported = normalizeStoredSessionValue(me.session->clientDeviceId);
    if (reported && *reported != deviceId) throw SessionIdentityMismatchException();
  }

  // One timestamp serves both caches, marking them as results of the same fetch.
  const base::time::UtcMicros fetchedAt = self->now();
  const std::string cacheSessionId = requiredSessionValue(sessionId, "session id");
  auto account = account::AccountSnapshot::fromClient(me.account, me.session, me.deviceInventory,
                                                      me.deviceInventorySource, me.devices);
  auto subscription = subscription::SubscriptionSnapshot::fromClient(
      me.subscription, me.runtimeAccess, me.subscriptionUsage,
      [self](std::string_view line) { self->log(std::string(line)); });
  std::string accountCache =
      encodeSessionCacheEnvelope(cacheSessionId, account.toJson(), fetchedAt);
  std::string subscriptionCache =
      encodeSessionCacheEnvelope(cacheSessionId, subscription.toJson(), fetchedAt);

  Future<void> writing =
      self->_serializeStorage<void>([self, generation, accountCache = std::move(accountCache),
                                     subscriptionCache = std::move(subscriptionCache)] {
        return writeClientMeCaches(self, generation, accountCache, subscriptionCache);
      });
  co_await writing;
}

Future<void> SessionRepository::writeClientMeCaches(std::shared_ptr<SessionRepository> self,
                                                    uint64_t generation, std::string account,
                                                    std::string subscription) {
  // A call superseded before it wrote leaves the caches of the newer session alone.
  self->_assertCurrent(generation);
  auto& vault = *self->deps_.vault;
  std::exception_ptr failure;
  try {
    Future<void> accountWrite = vault.write(kAccountSnapshotKey, account);
    co_await accountWrite;
    Future<void> subscriptionWrite = vault.write(kSubscriptionSnapshotKey, subscription);
    co_await subscriptionWrite;
    // Covers a sign-out or new sign-in during the two writes. The caches just written are then
    // removed again by the code below.
    self->_assertCurrent(generation);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure == nullptr) co_return;

  // Both keys are removed even if only the second write failed, so a new account snapshot does not
  // stay beside an older subscription. The loop stops at the first removal that fails.
  for (const char* key : {kAccountSnapshotKey, kSubscriptionSnapshotKey}) {
    std::exception_ptr cleanupFailure;
    Future<bool> step = attempt(vault.remove(key), &cleanupFailure);
    co_await step;
    if (cleanupFailure) {
      self->log("sessionRepository.persistClientMe: cache cleanup failed " +
                platform::errorClassName(cleanupFailure));
      break;
    }
  }
  std::rethrow_exception(failure);
}

// ---- device profile ------------------------------------------------------------------------

Future<ClientDeviceProfile> SessionRepository::_resolveDeviceProfile(std::string platform) {
  // Works on local copies so that nothing after the wait depends on the repository. A reader that
  // fails is treated like one that found nothing, and the profile is still resolved from the empty
  // metadata.
  auto reader = deps_.metadataReader;
  auto contract = deps_.contract;
  tunnel::DeviceMetadata metadata;
  try {
    Future<tunnel::DeviceMetadata> read = reader();
    metadata = co_await read;
  } catch (...) {
    metadata = tunnel::DeviceMetadata{};
  }
  auto continuity = deriveDeviceContinuity(contract, platform, metadata.continuityId);
  co_return resolveClientDeviceProfileForPlatform(std::move(continuity), metadata, platform);
}

Future<network::ClientDeviceInfo> SessionRepository::_buildDeviceInfo(
    std::optional<std::string> deviceIdOverride) {
  auto self = shared_from_this();
  std::string deviceId;
  // An override of only spaces is trimmed to an empty string and then counts as absent, so the id
  // comes from the vault.
  if (deviceIdOverride) deviceId = std::string(base::text::trimSpace(*deviceIdOverride));
  if (deviceId.empty()) {
    Future<std::string> stored = self->deps_.vault->getOrCreateDeviceId();
    deviceId = co_await stored;
  }
  Future<ClientDeviceProfile> resolving = self->_resolveDeviceProfile("LINUX");
  ClientDeviceProfile profile = co_await resolving;
  network::ClientDeviceInfo info;
  info.deviceId = deviceId;
  info.platform = "LINUX";
  info.deviceName = profile.deviceName;
  info.model = profile.model.value_or("");
  info.osVersion = profile.osVersion ? *profile.osVersion : operatingSystemVersion();
  info.appVersion = std::string(network::kClientVersion);
  info.locale = processLocaleName();
  info.continuity = profile.continuity;
  co_return info;
}

// ---- pending e-mail trial -------------------------------------------------------------------

base::time::UtcMicros SessionRepository::now() const {
  auto wall = deps_.clock ? deps_.clock->now() : std::chrono::system_clock::now();
  // Cut to microseconds, the precision of UtcMicros, whichever clock supplied the time.
  return std::chrono::time_point_cast<std::chrono::microseconds>(wall);
}

Future<std::optional<PendingEmailTrial>> SessionRepository::_readPendingEmailTrial(
    std::string deviceId) {
  auto self = shared_from_this();
  Future<std::optional<std::string>> stored = self->deps_.vault->read(kEmailTrialPendingKey);
  std::optional<std::string> text = co_await stored;
  if (!text) co_return std::nullopt;
  auto record = readPendingEmailTrialRecord(*text, deviceId, self->now());
  // A record that cannot be used for this device at this time is deleted, so a later read finds
  // the key absent. The caller gets an empty result in both cases.
  if (!record) {
    Future<void> removed = self->deps_.vault->remove(kEmailTrialPendingKey);
    co_await removed;
  }
  co_return record;
}

Future<std::optional<base::time::UtcMicros>> SessionRepository::pendingEmailTrialExpiresAt() {
  auto self = shared_from_this();
  // Goes through the e-mail trial lock because the read may also delete the record.
  return owner_->emailTrialLock.enqueue<std::optional<base::time::UtcMicros>>(
      [self] { return pendingExpiryNow(self); });
}

Future<std::optional<base::time::UtcMicros>> SessionRepository::pendingExpiryNow(
    std::shared_ptr<SessionRepository> self) {
  Future<network::ClientDeviceInfo> building = self->_buildDeviceInfo();
  network::ClientDeviceInfo device = co_await building;
  Future<std::optional<PendingEmailTrial>> reading = self->_readPendingEmailTrial(device.deviceId);
  std::optional<PendingEmailTrial> pending = co_await reading;
  // A trial that is stored but not confirmed is reported as no trial.
  if (!pending || !pending->confirmed) co_return std::nullopt;
  co_return pending->expiresAt;
}

// ---- sign-out ------------------------------------------------------------------------------

Future<void> SessionRepository::retireNativeReconnectAuthority() {
  return deps_.authority->retire();
}

// The generation and the current session change before this returns, so running operations are
// stale at once, even while the vault work waits its turn. The retirement is also requested here,
// ahead of the queue.
Future<void> SessionRepository::logout() {
  cancelPendingOperations();
  owner_->currentSession.reset();
  Future<void> retirement = deps_.authority->retire();
  retirement.onComplete([] {});  // its failure is reported by the step below
  auto self = shared_from_this();
  return _serializeStorage<void>([self, retirement] { return logoutStep(self, retirement); });
}

Future<void> SessionRepository::logoutStep(std::shared_ptr<SessionRepository> self,
                                           Future<void> retirement) {
  // The marker goes in before anything waits on the daemon, so a client closed while the
  // retirement runs does not restore the session at its next start. A failure here is left to
  // the clearing below, which writes the marker again and reports.
  std::exception_ptr ignored;
  {
    Future<bool> step =
        attempt(self->deps_.vault->write(kSessionRecordKey, kSignedOutMarker), &ignored);
    co_await step;
  }
  std::exception_ptr retireFailure;
  {
    Future<bool> step = attempt(retirement, &retireFailure);
    co_await step;
  }
  // Clearing goes ahead even if the retirement failed. An error from the clearing reaches the
  // caller first; otherwise the saved retirement error is thrown, even when the second retirement
  // in clearNow succeeded.
  Future<void> cleared = clearNow(self);
  co_await cleared;
  if (retireFailure) std::rethrow_exception(retireFailure);
}

// Does not enter the storage queue itself, so it can be awaited from a step that is already in it.
Future<void> SessionRepository::_clearStoredSession() { return clearNow(shared_from_this()); }

// Tries to delete as much as it can: a failed step does not stop the next, and the first error is
// thrown at the end.
Future<void> SessionRepository::clearNow(std::shared_ptr<SessionRepository> self) {
  auto& vault = *self->deps_.vault;
  std::exception_ptr first;
  Future<bool> retired = attempt(self->deps_.authority->retire(), &first);
  co_await retired;
  // Written before the deletions, so a process that stops partway is read as signed out at its
  // next start.
  Future<bool> marker = attempt(vault.write(kSessionRecordKey, kSignedOutMarker), &first);
  const bool markerWritten = co_await marker;
  Future<bool> session = attempt(vault.clearSession(), &first);
  const bool sessionCleared = co_await session;
  if (!sessionCleared) {
    // The next account must not inherit what clearSession left behind.
    for (const char* key : secure_storage::kSessionKeys) {
      Future<bool> removed = attempt(vault.remove(key), &first);
      co_await removed;
    }
  }
  for (const char* key : kPerAccountKeys) {
    Future<bool> removed = attempt(vault.remove(key), &first);
    co_await removed;
  }
  // After a clean run the marker has done its work and goes, leaving no record at all. If
  // something failed, a written marker stays, because leftover legacy keys could otherwise be
  // restored. If the marker could not be written, the old envelope may still be there, so its
  // removal is tried as the other way to end the session.
  if (first == nullptr || !markerWritten) {
    Future<bool> removed = attempt(vault.remove(kSessionRecordKey), &first);
    co_await removed;
  }
  if (first) std::rethrow_exception(first);
}

// ---- providers -----------------------------------------------------------------------------

Future<tunnel::DeviceMetadata> readDeviceMetadata() {
  // Default reader: it settles at once with empty metadata, so the device profile is resolved
  // without a continuity id from the platform.
  return Future<tunnel::DeviceMetadata>::ready(tunnel::DeviceMetadata{});
}

const base::state::Provider<tunnel::DeviceMetadataReader> deviceMetadataReaderProvider(
    "deviceMetadataReaderProvider",
    [](base::state::Ref&) -> tunnel::DeviceMetadataReader { return readDeviceMetadata; });

const base::state::Provider<std::shared_ptr<tunnel::NativeReconnectAuthority>>
    nativeReconnectAuthorityProvider("nativeReconnectAuthorityProvider", [](base::state::Ref&) {
      return tunnel::NativeReconnectAuthority::instance();
    });

const base::state::Provider<std::shared_ptr<SessionRepository>> sessionRepositoryProvider(
    "sessionRepositoryProvider", [](base::state::Ref& ref) {
      // Watched so that the repository is rebuilt when the environment changes; a failure to
      // obtain it counts as none.
      try {
        ref.watch(bootstrap::appEnvironmentProvider);
      } catch (...) {
      }
      SessionRepository::Dependencies deps;
      deps.client = ref.watch(network::controlPlaneClientProvider);
      deps.vault = ref.watch(bootstrap::secureVaultProvider);
      deps.clock = ref.watch(bootstrap::clockProvider);
      // The contract is optional here. Without it the field keeps its initial value and the
      // repository is still created.
      try {
        deps.contract = ref.watch(product_truth::compiledClientProductContractProvider);
      } catch (...) {
      }
      deps.metadataReader = ref.watch(deviceMetadataReaderProvider);
      deps.authority = ref.watch(nativeReconnectAuthorityProvider);
      auto repository = SessionRepository::create(std::move(deps));
      // The weak pointer keeps the callback from holding the repository alive. Detaching, and not
      // cancelling outright, lets a refresh that is already running settle first.
      ref.onDispose([weak = std::weak_ptr<SessionRepository>(repository)] {
        if (auto held = weak.lock()) held->detachPresentation();
      });
      return repository;
    });

}  // namespace clientcore::session
