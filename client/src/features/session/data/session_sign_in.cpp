// The service calls of the repository: token refresh with recovery, the sign-in exchanges, the
// TV device-code calls, the e-mail trial, and revoke.

#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::session {

using base::async::Future;
using network::ClientAuthSession;

namespace {

// An unknown outcome, or the service asking for the proof: the one case a refresh is resent.
bool allowsRecovery(const std::exception_ptr& error) {
  // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
  // since rethrowing a null one is undefined; refreshNow asks only after it has caught a failure.
  try {
    std::rethrow_exception(error);
  } catch (const network::RefreshOutcomeUnknownException&) {
    return true;
  } catch (const network::ControlPlaneException& e) {
    // Status and code must both match. A 409 with CONFLICT gives false and ends the refresh, while
    // a 409 with REFRESH_RECOVERY_REQUIRED gives true and leads to one more request with the
    // proof.
    return e.statusCode() == 409 && e.apiErrorCode() == "REFRESH_RECOVERY_REQUIRED";
  } catch (...) {
    return false;
  }
}

// Awaits `step` and notes its failure, in the order failures happen.
Future<void> noteFailure(Future<void> step,
                         std::shared_ptr<std::vector<std::exception_ptr>> failures) {
  // The returned future succeeds even when the step fails, so revoke can await two of them in turn
  // and still wait for the second after the first has failed.
  try {
    co_await step;
  } catch (...) {
    failures->push_back(std::current_exception());
  }
}

std::string normalizedEmail(std::string_view email) {
  return base::text::asciiLower(base::text::trimSpace(email));
}

}  // namespace

// Fields are filled by position, so the order here must follow the declaration of SessionRecord.
// Scopes in the answer win; without them they are read from the access token.
SessionRecord sessionRecordFromAuthSession(const ClientAuthSession& session) {
  return SessionRecord{
      session.accessToken,
      session.refreshToken,
      session.accessExpiresAt,
      session.refreshExpiresAt,
      session.sessionId,
      session.clientDeviceId,
      session.scopes ? session.scopes : network::clientScopesFromAccessToken(session.accessToken)};
}

// ---- refresh -------------------------------------------------------------------------------

Future<RefreshAnswer> SessionRepository::refresh() {
  // A call that arrives while a refresh is held here gets the same future, so two calls in a row
  // cause one request and share one answer object.
  if (owner_->refreshInFlight) return *owner_->refreshInFlight;
  Future<RefreshAnswer> running = refreshNow(shared_from_this(), owner_->generation);
  owner_->refreshInFlight = running;
  // A failure frees the slot, so the next call starts a new attempt; a success is left in place by
  // this handler. Comparing with `running` keeps a late failure of an old refresh from clearing a
  // newer one.
  running.onComplete([owner = owner_, running] {
    if (running.hasError() && owner->refreshInFlight && *owner->refreshInFlight == running) {
      owner->refreshInFlight.reset();
    }
  });
  return running;
}

// `self` is a copy in the coroutine frame and keeps the repository, and with it the `owner`
// reference, alive across the awaits. The generation is checked after each preparing step because
// a sign-out or another sign-in can run while this is suspended.
Future<RefreshAnswer> SessionRepository::refreshNow(std::shared_ptr<SessionRepository> self,
                                                    uint64_t generation) {
  auto& owner = *self->owner_;
  Future<std::optional<SessionRecord>> restoring = self->restore();
  std::optional<SessionRecord> record = co_await restoring;
  self->_assertCurrent(generation);
  if (!record) throw SessionExpiredException("No stored session");
  Future<ClientDeviceProfile> resolving = self->_resolveDeviceProfile("LINUX");
  ClientDeviceProfile profile = co_await resolving;
  self->_assertCurrent(generation);
  Future<PreparedRefreshRecovery> preparing = self->_prepareRefreshRecovery(*record, generation);
  PreparedRefreshRecovery prepared = co_await preparing;
  self->_assertCurrent(generation);

  // Unlike the sign-in device block, no OS-version fallback.
  network::ClientRefreshInfo info{profile.osVersion, profile.deviceName, profile.model,
                                  profile.continuity};
  auto client = self->deps_.client;
  const std::string refreshToken = record->refreshToken;
  // Both attempts send the same device info and refresh token and differ only in the proof. The
  // inner lambda captures by value, so it does not depend on this frame's locals.
  auto send = [self, client, info, refreshToken, generation](network::ClientRefreshRecovery proof) {
    return self->_guarded<ClientAuthSession>(
        [client, info, proof, refreshToken] { return client->refresh(info, proof, refreshToken); },
        generation);
  };
  std::optional<ClientAuthSession> answer;
  std::exception_ptr failure;
  try {
    Future<ClientAuthSession> first = send(prepared.firstRequest);
    answer.emplace(co_await first);
  } catch (...) {
    // co_await is not allowed inside a catch block, so the failure is kept and handled below,
    // where the second request can be awaited.
    failure = std::current_exception();
  }
  if (failure) {
    self->_assertCurrent(generation);
    // This caps a refresh at two requests. A 500 to an unproven first request is followed by the
    // proven one; a 500 to a first request that already carried the proof is passed on.
    if (prepared.firstRequest.proven || !allowsRecovery(failure)) std::rethrow_exception(failure);
    Future<ClientAuthSession> proven = send(prepared.provenRequest());
    answer.emplace(co_await proven);
  }
  // Checked before anything is recorded: an answer for s9 to a refresh of s1 fails here and leaves
  // the stored refresh token as it was.
  if (answer->sessionId != record->sessionId || answer->clientDeviceId != record->clientDeviceId) {
    throw SessionExpiredException("Refresh session binding changed");
  }
  RefreshAnswer shared = std::make_shared<const ClientAuthSession>(std::move(*answer));
  // The origin must be registered before persisting, because persistRefreshedSession looks up the
  // generation by this very object. The keys are weak, so the list keeps no answer alive, and
  // entries whose answer is gone are dropped first.
  std::erase_if(owner.refreshOrigins, [](const auto& origin) { return origin.first.expired(); });
  owner.refreshOrigins.emplace_back(shared, generation);
  owner.refreshResult = shared;
  Future<SessionRecord> persisting = self->persistRefreshedSession(shared);
  co_await persisting;
  co_return shared;
}

// A record that differs from the current session goes to _persistSession. One that equals it
// writes nothing and returns the current session, so repeating the call with the same answer does
// no harm to what is stored.
Future<SessionRecord> SessionRepository::persistRefreshedSession(RefreshAnswer answer) {
  SessionRecord record = sessionRecordFromAuthSession(*answer);
  if (!sameSession(owner_->currentSession, record)) {
    // Matched by object: an equal copy of an answer has no origin.
    std::optional<uint64_t> origin;
    for (const auto& [key, generation] : owner_->refreshOrigins) {
      if (key.lock() == answer) origin = generation;
    }
    if (!origin)
      return Future<SessionRecord>::failed(std::make_exception_ptr(SessionOperationCancelled()));
    // The generation passed on is the one the refresh began with, not the current one, so an
    // answer overtaken by a sign-out is not taken for one of the session that followed.
    return _persistSession(record, *origin);
  }
  // Compared by object again: an equal copy still gets the session back but leaves the in-flight
  // slot alone.
  if (owner_->refreshResult == answer) {
    owner_->refreshInFlight.reset();
    owner_->refreshResult.reset();
  }
  // The dereference relies on sameSession being false when no session is held.
  return Future<SessionRecord>::ready(*owner_->currentSession);
}

// ---- sign-in -------------------------------------------------------------------------------

Future<SessionRecord> SessionRepository::signInWith(std::shared_ptr<SessionRepository> self,
                                                    std::optional<std::string> deviceIdOverride,
                                                    SignInCall call, StoredAuthMethod method,
                                                    bool logExchange) {
  // exchangeMobileAuth, activate and testLogin share this path. The generation is read before the
  // first await and serves both the request and the store, so an answer that comes after a
  // cancellation is not stored.
  const uint64_t generation = self->generation();
  Future<network::ClientDeviceInfo> building = self->_buildDeviceInfo(deviceIdOverride);
  network::ClientDeviceInfo device = co_await building;
  self->_assertCurrent(generation);
  if (logExchange) {
    self->log("sessionRepository.exchangeMobileAuth: device=" + device.platform + "/" +
              device.deviceName);
  }
  auto client = self->deps_.client;
  Future<ClientAuthSession> signingIn = self->_guarded<ClientAuthSession>(
      [client, call, device] { return call(*client, device); }, generation);
  ClientAuthSession session = co_await signingIn;
  // The log shows that an id came back, not the id itself: "s1" appears as <present:2>.
  if (logExchange) {
    self->log("sessionRepository.exchangeMobileAuth: response sid=" +
              redactedPresence(session.sessionId));
  }
  Future<SessionRecord> storing =
      self->_persistSession(sessionRecordFromAuthSession(session), generation, method);
  co_return co_await storing;
}

Future<SessionRecord> SessionRepository::exchangeMobileAuth(std::string code,
                                                            std::string codeVerifier) {
  SignInCall call = [code, codeVerifier](network::ControlPlaneClient& client,
                                         const network::ClientDeviceInfo& device) {
    return client.exchangeMobileAuth(code, codeVerifier, device);
  };
  return signInWith(shared_from_this(), std::nullopt, call, StoredAuthMethod::browserAuth, true);
}

Future<SessionRecord> SessionRepository::activate(std::string activationCode,
                                                  std::optional<std::string> deviceIdOverride,
                                                  std::optional<std::string> replaceDeviceId) {
  // replaceDeviceId only travels in the request, while deviceIdOverride takes the place of the
  // stored id in the device block.
  SignInCall call = [activationCode, replaceDeviceId](network::ControlPlaneClient& client,
                                                      const network::ClientDeviceInfo& device) {
    return client.activate(activationCode, device, replaceDeviceId);
  };
  return signInWith(shared_from_this(), deviceIdOverride, call, StoredAuthMethod::activationCode,
                    false);
}

Future<SessionRecord> SessionRepository::testLogin(std::string deviceId, std::string externalRef,
                                                   std::string fixtureTag) {
  // The given deviceId goes to the client beside the device block, which is built without an
  // override. The session is stored under the activationCode method.
  SignInCall call = [deviceId, externalRef, fixtureTag](network::ControlPlaneClient& client,
                                                        const network::ClientDeviceInfo& device) {
    return client.testLogin(device, deviceId, externalRef, fixtureTag);
  };
  return signInWith(shared_from_this(), std::nullopt, call, StoredAuthMethod::activationCode,
                    false);
}

Future<network::DeviceAuthorization> SessionRepository::createDeviceAuthorization() {
  // A member coroutine holds `this` as a bare pointer, so this shared pointer is what keeps the
  // repository alive across the awaits.
  auto self = shared_from_this();
  const uint64_t generation = self->generation();
  Future<network::ClientDeviceInfo> building = self->_buildDeviceInfo();
  network::ClientDeviceInfo device = co_await building;
  self->_assertCurrent(generation);
  auto client = self->deps_.client;
  Future<network::DeviceAuthorization> creating = self->_guarded<network::DeviceAuthorization>(
      [client, device] {
        return client->createDeviceAuthorization(device.deviceId, device.platform);
      },
      generation);
  co_return co_await creating;
}

Future<network::DeviceAuthorizationPoll> SessionRepository::pollDeviceAuthorization(
    std::string selector) {
  // No device block is needed, so there is nothing to await: the guarded call is returned as it
  // is, bound to the generation at the time of the call.
  auto client = deps_.client;
  return _guarded<network::DeviceAuthorizationPoll>(
      [client, selector] { return client->pollDeviceAuthorization(selector); }, generation());
}

// ---- e-mail trial --------------------------------------------------------------------------

Future<void> SessionRepository::requestTrialEmail(std::string email) {
  // Requests and redemptions queue on the same lock because both work on the record under
  // kEmailTrialPendingKey. Run side by side, one could replace or remove it between the other's
  // read and write.
  auto self = shared_from_this();
  return owner_->emailTrialLock.enqueue<void>(
      [self, email] { return requestTrialEmailNow(self, email); });
}

Future<void> SessionRepository::requestTrialEmailNow(std::shared_ptr<SessionRepository> self,
                                                     std::string email) {
  auto& vault = *self->deps_.vault;
  const uint64_t generation = self->generation();
  Future<network::ClientDeviceInfo> building = self->_buildDeviceInfo();
  network::ClientDeviceInfo device = co_await building;
  self->_assertCurrent(generation);
  const std::string digest = browser_auth_broker::computeCodeChallenge(normalizedEmail(email));
  Future<std::optional<PendingEmailTrial>> reading = self->_readPendingEmailTrial(device.deviceId);
  const std::optional<PendingEmailTrial> previous = co_await reading;
  // The same address keeps its verifier and idempotency key, so a repeat sends the same challenge.
  // Another address gets fresh ones. The expiry is renewed in both cases.
  const bool reuse = previous && previous->emailDigest == digest;
  const std::string verifier =
      reuse ? previous->verifier : browser_auth_broker::generatePkceVerifier();
  const std::string idempotencyKey =
      reuse ? previous->idempotencyKey : browser_auth_broker::generatePkceVerifier();
  const auto expiresAt = self->now() + std::chrono::seconds(kEmailTrialPendingSeconds);
  // Written before the request goes out, so the verifier is already stored when the service acts
  // on its challenge. A record confirmed earlier stays confirmed meanwhile; a new one starts
  // unconfirmed.
  Future<void> pending =
      vault.write(kEmailTrialPendingKey,
                  encodePendingEmailTrial(device.deviceId, digest, verifier, idempotencyKey,
                                          expiresAt, reuse && previous->confirmed));
  co_await pending;

  auto client = self->deps_.client;
  std::exception_ptr failure;
  try {
    Future<void> requesting = self->_guarded<void>(
        [client, verifier, device, email] {
          return client->requestTrialEmail(browser_auth_broker::computeCodeChallenge(verifier),
                                           device, email);
        },
        generation);
    co_await requesting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    Future<void> confirmed = vault.write(kEmailTrialPendingKey,
                                         encodePendingEmailTrial(device.deviceId, digest, verifier,
                                                                 idempotencyKey, expiresAt, true));
    co_await confirmed;
    co_return;
  }
  // Put back what was there before the request.
  Future<void> restoring = previous ? vault.write(kEmailTrialPendingKey, previous->storedText)
                                    : vault.remove(kEmailTrialPendingKey);
  // Awaited before the rethrow, so a caller that sees the failure finds the old record in place,
  // byte for byte. If this step fails too, its error is the one that reaches the caller.
  co_await restoring;
  std::rethrow_exception(failure);
}

Future<SessionRecord> SessionRepository::activateEmailTrial(std::string trialToken) {
  auto self = shared_from_this();
  return owner_->emailTrialLock.enqueue<SessionRecord>(
      [self, trialToken] { return activateEmailTrialNow(self, trialToken); });
}

Future<SessionRecord> SessionRepository::activateEmailTrialNow(
    std::shared_ptr<SessionRepository> self, std::string trialToken) {
  const uint64_t generation = self->generation();
  Future<network::ClientDeviceInfo> building = self->_buildDeviceInfo();
  network::ClientDeviceInfo device = co_await building;
  self->_assertCurrent(generation);
  Future<std::optional<PendingEmailTrial>> reading = self->_readPendingEmailTrial(device.deviceId);
  std::optional<PendingEmailTrial> pending = co_await reading;
  // Without a record there is no verifier to send, so this ends before any request is made.
  if (!pending) throw EmailTrialPendingMissingException();
  auto client = self->deps_.client;
  const std::string verifier = pending->verifier;
  const std::string idempotencyKey = pending->idempotencyKey;
  Future<std::string> redeeming = self->_guarded<std::string>(
      [client, verifier, device, idempotencyKey, trialToken] {
        return client->activateEmailTrial(verifier, device, idempotencyKey, trialToken);
      },
      generation);
  std::string activationCode = co_await redeeming;
  // Signs in under the device id the trial was redeemed for. The record is removed only after this
  // succeeds; if the sign-in fails, the verifier and idempotency key remain for another try.
  Future<SessionRecord> signingIn = self->activate(activationCode, device.deviceId, std::nullopt);
  SessionRecord record = co_await signingIn;
  Future<void> removed = self->deps_.vault->remove(kEmailTrialPendingKey);
  co_await removed;
  co_return record;
}

// ---- revoke --------------------------------------------------------------------------------

Future<void> SessionRepository::revoke(bool allDevices) {
  auto self = shared_from_this();
  const uint64_t generation = self->generation();
  // A copy, taken before logout runs, since logout clears the current session and the revoke
  // request still needs its access token.
  std::optional<SessionRecord> session = self->owner_->currentSession;
  if (!session) {
    Future<std::optional<SessionRecord>> restoring = self->restore();
    session = co_await restoring;
  }
  self->_assertCurrent(generation);
  // Both run at once; the failure that happens first is the one reported.
  auto failures = std::make_shared<std::vector<std::exception_ptr>>();
  Future<void> signedOut = noteFailure(self->logout(), failures);
  Future<void> revoked =
      session ? noteFailure(self->deps_.client->revoke(session->accessToken, allDevices), failures)
              : Future<void>::ready();
  // Neither await throws for a failed step, so both steps have settled before the result is
  // decided.
  co_await signedOut;
  co_await revoked;
  if (!failures->empty()) std::rethrow_exception(failures->front());
}

}  // namespace clientcore::session
