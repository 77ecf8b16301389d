/*
 * Owns the session value and runs the operations that change it: start-up restore, refresh,
 * sign-ins and sign-out. Sign-ins and sign-outs raise an intent number; work that waits remembers
 * the number it started under, checks it again after waiting and ends as cancelled once another
 * operation has taken over. Refresh, browser sign-in, resume and teardown each keep their running
 * future in a slot, so later callers join it instead of starting a second one. New sign-ins wait
 * for a running teardown, and every accepted record passes through _buildAuthenticatedState, which
 * checks its identity and arms the refresh timer.
 */
#include "client/src/features/session/application/session_controller.h"

#include "base/async/call_as_future.h"
#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/net/http/http_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::session {

using base::async::Future;
using base::state::AsyncValue;

namespace {

// True for an absent value and for one made only of spaces, tabs or line breaks, such as "  ".
bool blank(const std::optional<std::string>& text) {
  return !text || text->find_first_not_of(" \t\r\n") == std::string::npos;
}

// Raises the failure when it is the cancellation of superseded work; returns otherwise.
void rethrowIfCancelled(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SessionOperationCancelled&) {
    throw;
  } catch (...) {
  }
}

// Waits for f and answers its failure, or null; never raises.
template <typename T>
Future<std::exception_ptr> settled(Future<T> f) {
  // Turns a failure into a value, so a caller can finish its remaining steps first and decide
  // afterwards whether to raise it.
  try {
    co_await f;
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

// The step's future; a step that throws at once fails the future instead.
Future<void> started(const std::function<Future<void>()>& step) {
  // An empty step counts as already done.
  if (!step) return Future<void>::ready();
  return base::async::callAsFuture(step);
}

}  // namespace

// A provider, so that the destination of the log lines can be overridden.
const base::state::Provider<std::function<void(std::string_view)>> sessionDiagnosticLogProvider(
    "sessionDiagnosticLogProvider", [](base::state::Ref&) -> std::function<void(std::string_view)> {
      return [](std::string_view line) { platform::diagLog(line); };
    });

const base::state::AsyncNotifierProvider<SessionController> sessionControllerProvider(
    "sessionControllerProvider");

// ---- helpers ---------------------------------------------------------------------------------

base::time::UtcMicros SessionController::now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock_->now());
}

void SessionController::log(std::string_view line) const {
  if (log_) log_(line);
}

// Answers only a settled value. While loading or in error it gives nothing, even if an earlier
// value is still attached.
std::optional<SessionState> SessionController::currentState() const {
  if (!bound_) return std::nullopt;
  auto value = state();
  if (value.isLoading() || value.hasError() || !value.hasValue()) return std::nullopt;
  return value.requireValue();
}

// Called after waits: raises the cancellation when the controller is disposed or a newer intent
// has begun, so superseded work stops before it writes or publishes.
void SessionController::_checkIntent(uint64_t n) const {
  if (!bound_ || intent_ != n) throw SessionOperationCancelled();
}

// Takes over from whatever is running. The slots are emptied so that later callers do not join
// superseded work; that work still runs on, but fails at its next intent check. The returned
// number is what the new operation must check against.
uint64_t SessionController::_beginIntent(const std::shared_ptr<SessionRepository>& repository) {
  if (!bound_) throw SessionOperationCancelled();
  ++intent_;
  _cancelRefreshTimer();
  refreshInFlight_.reset();
  browserSignInInFlight.reset();
  resumeInFlight.reset();
  // Forgotten with the old session, otherwise the recent-refresh shortcut could answer for the new
  // one on the strength of a refresh it never had.
  lastRefreshAt_.reset();
  // A running teardown uses the repository too, and cancelling now would cut off its sign-out.
  // _waitForTeardown does the cancelling once the teardown is over.
  if (!teardownInFlight_) repository->cancelPendingOperations();
  return intent_;
}

Future<void> SessionController::_waitForTeardown(std::shared_ptr<SessionRepository> repository,
                                                 uint64_t a) {
  auto self = shared_from_this();
  if (teardownInFlight_) {
    // A failed teardown does not block the sign-in that waits for it; only its end matters.
    Future<std::exception_ptr> done = settled(*teardownInFlight_);
    co_await done;
    // Checked before cancelling, so a wait that was itself superseded does not cancel the newer
    // operation's work.
    _checkIntent(a);
    repository->cancelPendingOperations();
  }
  _checkIntent(a);
}

// ---- build -----------------------------------------------------------------------------------

Future<SessionState> SessionController::build(base::state::Ref& ref) {
  ref_ = &ref;
  auto repository = ref.watch(sessionRepositoryProvider);
  repository_ = repository;
  clock_ = ref.read(bootstrap::clockProvider);
  log_ = ref.read(sessionDiagnosticLogProvider);
  bound_ = true;
  repository->attachPresentation();
  // Each build gets its own number, which makes work from an earlier build stale.
  const uint64_t a = ++intent_;
  ref.onDispose([weak = weak_from_this(), repository, a] {
    auto self = weak.lock();
    if (!self) return;
    self->_cancelRefreshTimer();
    // Raised only if this build's intent still stands. Otherwise a later operation owns the
    // number, and clearing bound_ stops that one at its next check.
    if (self->intent_ == a) ++self->intent_;
    self->bound_ = false;
    self->ref_ = nullptr;
    // Detaches the repository this build attached, not whichever one repository_ holds by then.
    repository->detachPresentation();
  });
  return buildNow(repository, a);
}

Future<SessionState> SessionController::buildNow(std::shared_ptr<SessionRepository> repository,
                                                 uint64_t a) {
  auto self = shared_from_this();
  log("SessionController.build: restoring session");
  // The failure is carried out of the handler because co_await is not allowed inside a catch
  // block, and the superseded case below has to wait.
  std::exception_ptr failure;
  try {
    Future<SessionState> restoring = _restoreStartupSession(repository, a);
    SessionState restored = co_await restoring;
    _checkIntent(a);
    co_return restored;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!bound_) throw SessionOperationCancelled();
  // A failed restore that is still current shows as signed out instead of as an error. If a
  // sign-in or sign-out took over meanwhile, the build answers with that operation's outcome.
  if (intent_ == a) {
    log("SessionController.build: FAILED " + platform::errorClassName(failure) + " → signedOut");
    co_return SessionState::signedOut();
  }
  Future<SessionState> following = _followSupersedingIntent();
  co_return co_await following;
}

Future<SessionState> SessionController::_restoreStartupSession(
    std::shared_ptr<SessionRepository> repository, uint64_t a) {
  auto self = shared_from_this();
  bool timedOut = false;
  // The restore is bounded. On timeout the fallback answers an empty record, so the start
  // continues as if nothing were stored, and the flag tells this case apart from a truly empty
  // vault.
  Future<std::optional<SessionRecord>> restoring =
      base::async::timeout<std::optional<SessionRecord>>(repository->restore(),
                                                         kStartupRestoreTimeout, [&timedOut] {
                                                           timedOut = true;
                                                           return std::optional<SessionRecord>();
                                                         });
  std::optional<SessionRecord> record = co_await restoring;
  if (timedOut) {
    // Stops the abandoned restore, but only while this start is still current; otherwise the
    // pending operations belong to someone else.
    if (bound_ && intent_ == a) repository->cancelPendingOperations();
    log("SessionController.build: startup restore timed out");
  }
  _checkIntent(a);
  if (!record) {
    log("SessionController.build: no stored session → signedOut");
    co_return SessionState::signedOut();
  }
  // Tested before the access token, since a session whose refresh has expired can't be renewed. It
  // is torn down before the expired state is answered.
  if (repository->refreshExpired(*record)) {
    log("SessionController.build: refresh expired → expired");
    Future<void> teardown = _logoutAndForgetResumableRuntimeProfile(repository);
    co_await teardown;
    co_return SessionState::expired();
  }
  if (!repository->refreshNeeded(*record)) {
    log("SessionController.build: session valid → authenticated");
    Future<SessionState> built = _buildAuthenticatedState(*record, a);
    co_return co_await built;
  }
  log("SessionController.build: refresh needed");
  std::exception_ptr failure;
  try {
    Future<SessionState> refreshed = _refreshInternal(repository, a);
    SessionState state = co_await refreshed;
    co_return state;
  } catch (...) {
    failure = std::current_exception();
  }
  _checkIntent(a);
  // A temporary failure, such as a network error, keeps the stored session: the user stays signed
  // in on the old record and a retry is armed. Other failures go to buildNow, which answers signed
  // out.
  if (!_isRecoverableRefreshFailure(failure)) std::rethrow_exception(failure);
  Future<AuthMethod> method = _readAuthMethod();
  AuthMethod m = co_await method;
  _checkIntent(a);
  _scheduleRefreshRetry(a);
  co_return SessionState::authenticated(*record, m);
}

// Waits for whatever replaced the start-up restore. A browser sign-in is awaited through its own
// slot, because it leaves the value as it was while the browser is open; other operations are
// awaited through the controller's future.
Future<SessionState> SessionController::_followSupersedingIntent() {
  auto self = shared_from_this();
  while (true) {
    const uint64_t n = intent_;
    std::exception_ptr failure;
    if (browserSignInInFlight) {
      try {
        Future<SessionState> signIn = *browserSignInInFlight;
        SessionState s = co_await signIn;
        co_return s;
      } catch (...) {
        failure = std::current_exception();
      }
      // The sign-in failed but settled the value on its way out, for instance to signed out. That
      // value is the answer to the build, not the sign-in's error.
      if (bound_ && intent_ == n && currentState()) co_return *currentState();
    } else {
      try {
        Future<SessionState> next = future();
        SessionState s = co_await next;
        co_return s;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    // If the intent moved again during the wait, the loop follows the newer operation. If it did
    // not, the failure is final.
    if (!(bound_ && intent_ != n)) std::rethrow_exception(failure);
  }
}

// ---- authenticated state ---------------------------------------------------------------------

Future<AuthMethod> SessionController::_readAuthMethod() {
  auto repository = repository_;
  StoredAuthMethod stored = co_await repository->readAuthMethod();
  co_return authMethodFromStored(stored);
}

// The gate for each new or restored record: reads the sign-in method, checks the identity against
// the service, then either arms the refresh and answers authenticated, or tears the session down
// and answers expired. Callers must therefore look at the status and not take a normal return for
// a sign-in. afterRefresh tells the scheduler that these tokens were just renewed.
Future<SessionState> SessionController::_buildAuthenticatedState(SessionRecord record, uint64_t a,
                                                                 bool afterRefresh) {
  auto self = shared_from_this();
  _checkIntent(a);
  Future<AuthMethod> reading = _readAuthMethod();
  AuthMethod method = co_await reading;
  _checkIntent(a);
  SessionState state = SessionState::authenticated(record, method);
  log("_buildAuthenticatedState: method=AuthMethod." + std::string(authMethodName(method)));
  Future<bool> hydrating = _hydrateSessionCaches(state);
  bool standing = co_await hydrating;
  _checkIntent(a);
  if (standing) {
    _scheduleRefresh(record, afterRefresh);
    co_return state;
  }
  Future<void> teardown = _logoutAndForgetResumableRuntimeProfile(repository_);
  co_await teardown;
  // The teardown does not touch the timer, so one armed earlier would otherwise still fire for the
  // ended session.
  _cancelRefreshTimer();
  co_return SessionState::expired();
}

// Answers whether the session may stand. Missing ids or an identity mismatch give false; other
// failures give true, so an unreachable service does not sign the user out. Cancellation is raised
// instead of answered.
Future<bool> SessionController::_hydrateSessionCaches(SessionState state) {
  auto self = shared_from_this();
  if (state.status != SessionStatus::authenticated || !state.accessToken) co_return true;
  // A session whose identity was never checked is not accepted.
  if (blank(state.sessionId)) {
    log("_hydrateSessionCaches: missing session id");
    co_return false;
  }
  if (blank(state.clientDeviceId)) {
    log("_hydrateSessionCaches: missing client device id");
    co_return false;
  }
  std::exception_ptr failure;
  try {
    if (!bound_) throw SessionOperationCancelled();
    Future<void> persisted =
        repository_->persistClientMe(*state.accessToken, *state.clientDeviceId, *state.sessionId);
    co_await persisted;
    log("_hydrateSessionCaches: persistClientMe OK");
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    std::rethrow_exception(failure);
  } catch (const SessionOperationCancelled&) {
    throw;
  } catch (const SessionIdentityMismatchException&) {
    log("_hydrateSessionCaches: fail-closed session mismatch: " + platform::errorText(failure));
    co_return false;
  } catch (...) {
    log("_hydrateSessionCaches: failed (non-fatal): " + platform::errorText(failure));
  }
  co_return true;
}

// ---- timers ----------------------------------------------------------------------------------

void SessionController::_cancelRefreshTimer() {
  refreshTimer_.cancel();
  refreshTimer_ = base::async::Timer();
  // The mark describes the timer just cancelled; left set, it would make
  // currentOrRefreshingSession start a refresh with no retry pending.
  refreshRetryPending_ = false;
}

void SessionController::_scheduleRefresh(const SessionRecord& record, bool afterRefresh) {
  _cancelRefreshTimer();
  if (!bound_) return;
  // The refresh is due a fixed lead before the access token expires. With a lead of 60 seconds,
  // say, a token valid for 3600 seconds would refresh after 3540, and one with 40 seconds left is
  // already due.
  auto delay = (record.accessExpiresAt - kRefreshLead) - now();
  // A token already due is refreshed at once only if no refresh has happened under this intent.
  // After one, the retry interval applies, so tokens that arrive already due do not cause
  // refreshes back to back.
  if (delay <= decltype(delay)::zero()) {
    delay = (!afterRefresh && !lastRefreshAt_)
                ? decltype(delay)::zero()
                : std::chrono::duration_cast<decltype(delay)>(kRefreshRetry);
  }
  refreshTimer_ = base::async::Timer::once(delay, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->_silentRefresh();
  });
}

// Arms one more attempt after a temporary failure. The mark lets currentOrRefreshingSession
// refresh without waiting for the timer, and the intent check makes a timer from a superseded
// session do nothing.
void SessionController::_scheduleRefreshRetry(uint64_t a) {
  _cancelRefreshTimer();
  refreshRetryPending_ = true;
  refreshTimer_ = base::async::Timer::once(kRefreshRetry, [weak = weak_from_this(), a] {
    auto self = weak.lock();
    if (self && self->bound_ && self->intent_ == a) self->_silentRefresh();
  });
}

// The result needs no handling here: a refresh publishes its own outcome and arms its own retry.
void SessionController::_silentRefresh() {
  refresh().onComplete([] {});
}

// ---- refresh ---------------------------------------------------------------------------------

bool SessionController::_isTerminalRefreshConflict(const network::ControlPlaneException& error) {
  if (error.statusCode() != 409) return false;
  // The marker may arrive as the message or as the error code, so both are compared.
  for (const auto& text : {error.apiMessage(), error.apiErrorCode()}) {
    if (text == "REFRESH_REPLAY_DETECTED" || text == "REFRESH_TOKEN_ROTATION_COLLISION") {
      return true;
    }
  }
  return false;
}

// Tells failures after which the stored session may still be good from those that settle its fate.
// For example, 503, 429 and a timeout are recoverable, 401 is not, and 409 is only with
// REFRESH_RECOVERY_REQUIRED.
bool SessionController::_isRecoverableRefreshFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const SessionVaultUnavailableException&) {
    return true;
  } catch (const network::RefreshOutcomeUnknownException&) {
    return true;
  } catch (const base::net::http::HttpException&) {
    // Socket, TLS handshake and the other HTTP client errors.
    return true;
  } catch (const base::async::TimeoutException&) {
    return true;
  } catch (const network::ControlPlaneException& e) {
    const int status = e.statusCode();
    if (status == 408 || status == 429 || status >= 500) return true;
    return status == 409 && e.apiErrorCode() == "REFRESH_RECOVERY_REQUIRED";
  } catch (...) {
  }
  return false;
}

// Fetches new tokens, stores them and builds the state from the stored record. A refusal of the
// session itself ends in a teardown and an expired state; other failures are raised for the caller
// to judge.
Future<SessionState> SessionController::_refreshInternal(
    std::shared_ptr<SessionRepository> repository, uint64_t a) {
  auto self = shared_from_this();
  log("_refreshInternal: refreshing");
  std::exception_ptr failure;
  try {
    Future<RefreshAnswer> refreshing = repository->refresh();
    RefreshAnswer answer = co_await refreshing;
    // Checked before storing, so the answer to a superseded refresh does not overwrite a newer
    // session's record.
    _checkIntent(a);
    Future<SessionRecord> persisting = repository->persistRefreshedSession(answer);
    SessionRecord record = co_await persisting;
    _checkIntent(a);
    Future<SessionState> building = _buildAuthenticatedState(record, a, true);
    SessionState state = co_await building;
    // Recorded only for a session that stands, since refreshIfNotRecentlyRefreshed relies on it to
    // skip work.
    if (state.status == SessionStatus::authenticated && bound_ && intent_ == a) {
      lastRefreshAt_ = now();
    }
    co_return state;
  } catch (...) {
    failure = std::current_exception();
  }
  bool terminal = false;
  try {
    std::rethrow_exception(failure);
  } catch (const SessionOperationCancelled&) {
    throw;
  } catch (const SessionExpiredException&) {
    _checkIntent(a);
    log("_refreshInternal: SessionExpiredException");
    terminal = true;
  } catch (const network::ControlPlaneException& e) {
    // A superseded refresh becomes a cancellation here. Without the check, its refusal would tear
    // down the session that replaced it.
    _checkIntent(a);
    log("_refreshInternal: ControlPlaneException status=" + std::to_string(e.statusCode()) +
        " code=" + e.apiErrorCode().value_or("unknown"));
    // 401, 403 and the two 409 conflicts mean the session is over. Other statuses, such as 500,
    // leave the session and pass on to the caller.
    if (e.statusCode() != 401 && e.statusCode() != 403 && !_isTerminalRefreshConflict(e)) throw;
    terminal = true;
  }
  if (!terminal) std::rethrow_exception(failure);
  Future<void> teardown = _logoutAndForgetResumableRuntimeProfile(repository);
  co_await teardown;
  _cancelRefreshTimer();
  co_return SessionState::expired();
}

Future<SessionState> SessionController::refreshAndPublish(
    std::shared_ptr<SessionRepository> repository, uint64_t a) {
  auto self = shared_from_this();
  Future<SessionState> refreshing = _refreshInternal(repository, a);
  SessionState state = co_await refreshing;
  _checkIntent(a);
  // The state may be expired as well as authenticated; both are published.
  publish(state);
  co_return state;
}

// callAsFuture turns the exception of the check into a failed future, so callers deal with one
// kind of failure.
Future<SessionState> SessionController::refresh() {
  return base::async::callAsFuture([this] {
    _checkIntent(intent_);
    return refreshNow();
  });
}

Future<SessionState> SessionController::refreshNow() {
  auto self = shared_from_this();
  // Waits out a loading value, whether it succeeds or fails. It is a loop because another
  // operation may have set the value loading again by the time this one resumes.
  while (bound_ && isLoading()) {
    Future<SessionState> settling = future();
    Future<std::exception_ptr> done = settled(settling);
    co_await done;
  }
  if (refreshInFlight_) {
    Future<SessionState> joined = *refreshInFlight_;
    co_return co_await joined;
  }
  // Read after the wait, so the refresh belongs to the intent that stands now and not to the one
  // at the call.
  const uint64_t a = intent_;
  Future<SessionState> running = refreshAndPublish(repository_, a);
  refreshInFlight_ = running;
  std::exception_ptr failure;
  try {
    SessionState state = co_await running;
    // Compared before clearing: a new intent may have emptied the slot and a newer refresh filled
    // it while this one was running.
    if (refreshInFlight_ == running) refreshInFlight_.reset();
    co_return state;
  } catch (...) {
    failure = std::current_exception();
  }
  std::optional<SessionState> current = currentState();
  // A retry makes sense only while the same intent holds an authenticated value and the failure
  // was temporary. The failure is raised to the caller in either case.
  if (bound_ && intent_ == a && current && current->status == SessionStatus::authenticated &&
      _isRecoverableRefreshFailure(failure)) {
    _scheduleRefreshRetry(a);
  }
  if (refreshInFlight_ == running) refreshInFlight_.reset();
  std::rethrow_exception(failure);
}

Future<std::optional<SessionState>> SessionController::currentValue() { co_return currentState(); }

// Gives callers the freshest session available: it joins a running refresh, starts one at once if
// a retry was waiting for its timer, and otherwise answers the settled value, which may be none.
Future<std::optional<SessionState>> SessionController::currentOrRefreshingSession() {
  auto self = shared_from_this();
  std::optional<Future<SessionState>> waiting;
  if (refreshInFlight_) {
    waiting = *refreshInFlight_;
  } else if (refreshRetryPending_) {
    waiting = refresh();
  }
  if (waiting) co_return co_await *waiting;
  co_return co_await currentValue();
}

Future<SessionState> SessionController::refreshAccess() { return refreshAccessNow(); }

// Joins a running refresh and then starts another, so the answer is newer than the call. If the
// joined refresh fails, its error is raised and the second does not start.
Future<SessionState> SessionController::refreshAccessNow() {
  auto self = shared_from_this();
  const uint64_t a = intent_;
  if (refreshInFlight_) {
    Future<SessionState> joined = *refreshInFlight_;
    co_await joined;
    _checkIntent(a);
  }
  Future<SessionState> again = refresh();
  co_return co_await again;
}

Future<SessionState> SessionController::refreshIfNotRecentlyRefreshed() {
  std::optional<SessionState> s = currentState();
  if (s && s->status == SessionStatus::authenticated && lastRefreshAt_) {
    auto age = now() - *lastRefreshAt_;
    // A negative age means the clock was set back, and then the recorded time proves nothing, so a
    // refresh runs. With a window of 30 seconds, say, an age of 10 answers the current state and
    // an age of 45 refreshes.
    if (age >= decltype(age)::zero() && age < kRecentRefreshWindow) {
      return Future<SessionState>::ready(*s);
    }
  }
  return refresh();
}

// ---- expiry and sign-out ---------------------------------------------------------------------

Future<void> SessionController::keepTeardown(Future<void> teardown) {
  // Stored before the callback is attached, so a teardown that has already finished can still be
  // cleared from the slot. The comparison keeps an old teardown from clearing a newer one.
  teardownInFlight_ = teardown;
  teardown.onComplete([weak = weak_from_this(), teardown] {
    auto self = weak.lock();
    if (self && self->teardownInFlight_ == teardown) self->teardownInFlight_.reset();
  });
  return teardown;
}

Future<void> SessionController::_forgetResumableRuntimeProfile() {
  auto self = shared_from_this();
  std::shared_ptr<tunnel::TunnelHostBridge> bridge;
  try {
    // After disposal there are no providers to read, and the tunnel host is left as it is.
    if (ref_ == nullptr) co_return;
    bridge = ref_->read(tunnel::tunnelHostBridgeProvider);
  } catch (...) {
    co_return;
  }
  if (!bridge) co_return;
  // Both steps run in this order, each bounded; the host's failures change nothing here.
  const std::function<Future<void>()> steps[] = {
      [bridge] { return bridge->disconnect(); },
      [bridge] { return bridge->forgetResumableRuntimeProfile(); }};
  for (const auto& step : steps) {
    // Each step's failure or timeout is swallowed, so a host that does not answer the disconnect
    // still gets the request to forget its profile.
    Future<std::exception_ptr> done =
        settled(base::async::timeout<void>(started(step), kTunnelStepBound));
    co_await done;
  }
}

Future<void> SessionController::_logoutAndForgetResumableRuntimeProfile(
    std::shared_ptr<SessionRepository> repository) {
  // Shows the expired state before the slow work begins. While the value is loading this is left
  // out, because the running operation will deliver the result itself.
  if (bound_ && !isLoading()) publish(SessionState::expired());
  if (teardownInFlight_) return *teardownInFlight_;
  Future<void> forget = _forgetResumableRuntimeProfile();
  return keepTeardown(expiryTeardown(std::move(repository), forget));
}

Future<void> SessionController::expiryTeardown(std::shared_ptr<SessionRepository> repository,
                                               Future<void> forget) {
  auto self = shared_from_this();
  Future<std::exception_ptr> loggedOut = settled(repository->logout());
  // A failed logout is held back until the tunnel profile has been dealt with, and raised only
  // then.
  std::exception_ptr failure = co_await loggedOut;
  // Nothing of a pending browser sign-in is kept on this platform.
  co_await forget;
  if (failure) std::rethrow_exception(failure);
}

Future<void> SessionController::_bestEffortDisablePushToken() {
  // This platform has no push messaging: nothing to disable.
  return Future<void>::ready();
}

Future<void> SessionController::logout() { return _endSession(false, false); }

Future<void> SessionController::revoke(bool allDevices) { return _endSession(true, allDevices); }

Future<void> SessionController::_endSession(bool revoke, bool allDevices) {
  // Callers join a teardown already running, including one begun by an expired session, instead of
  // ending the session twice.
  if (teardownInFlight_) return *teardownInFlight_;
  return base::async::callAsFuture([this, revoke, allDevices] {
    auto repository = repository_;
    // Comes first, so that a running refresh or sign-in cannot publish a session after the
    // signed-out value below.
    _beginIntent(repository);
    Future<void> retirement = repository->retireNativeReconnectAuthority();
    Future<void> push = _bestEffortDisablePushToken();
    Future<void> forget = _forgetResumableRuntimeProfile();
    // The value changes before the remote calls finish; their failure can reach the caller but
    // does not bring the session back.
    publish(SessionState::signedOut());
    return keepTeardown(endSessionNow(repository, revoke, allDevices, retirement, push, forget));
  });
}

// Waits for each part in turn without letting one part's failure skip the next. Only a failed
// plain logout is raised, and only after the tunnel and push steps have ended.
Future<void> SessionController::endSessionNow(std::shared_ptr<SessionRepository> repository,
                                              bool revoke, bool allDevices, Future<void> retirement,
                                              Future<void> push, Future<void> forget) {
  auto self = shared_from_this();
  // The repository writes its signed-out marker first: started before the retirement is awaited,
  // the vault says signed out even while the daemon is slow.
  Future<std::exception_ptr> ended =
      settled(revoke ? repository->revoke(allDevices) : repository->logout());
  Future<std::exception_ptr> retired = settled(retirement);
  co_await retired;
  std::exception_ptr failure = co_await ended;
  if (revoke) failure = nullptr;  // the local sign-out has already happened
  co_await forget;
  co_await settled(push);
  if (failure) std::rethrow_exception(failure);
}

// ---- sign-in entry points --------------------------------------------------------------------

Future<SessionState> SessionController::activate(std::string code,
                                                 std::optional<std::string> replaceDeviceId) {
  return base::async::callAsFuture([&] {
    const uint64_t a = _beginIntent(repository_);
    // Replaces the shown value during a direct sign-in, unlike the browser sign-in, which leaves
    // it standing.
    setState(AsyncValue<SessionState>::loading());
    log("activate: start");
    return directSignIn(
        a, "activate",
        [weak = weak_from_this(), a, code, replaceDeviceId]() -> Future<SessionRecord> {
          // The source runs after the wait for a teardown, when the controller may be gone; it
          // then answers a cancellation instead of touching it. For the same reason it holds
          // copies of the code and the device id.
          auto self = weak.lock();
          if (!self)
            return Future<SessionRecord>::failed(
                std::make_exception_ptr(SessionOperationCancelled()));
          return self->activationRecord(a, code, replaceDeviceId);
        },
        true);
  });
}

Future<SessionRecord> SessionController::activationRecord(
    uint64_t a, std::string code, std::optional<std::string> replaceDeviceId) {
  auto self = shared_from_this();
  auto repository = repository_;
  std::optional<std::string> token;
  // A request to replace a device is always treated as an activation code, even if its text looks
  // like a trial token.
  if (!replaceDeviceId) token = browser_auth_broker::tryParseEmailTrialTokenOrLink(code);
  if (token) {
    // A pasted trial token only counts as one while this device waits for that trial.
    Future<std::optional<base::time::UtcMicros>> reading = repository->pendingEmailTrialExpiresAt();
    std::optional<base::time::UtcMicros> pending = co_await reading;
    _checkIntent(a);
    // Without a pending trial the text goes on to ordinary activation exactly as it was entered.
    if (pending) {
      Future<SessionRecord> redeeming = repository->activateEmailTrial(*token);
      co_return co_await redeeming;
    }
  }
  Future<SessionRecord> activating = repository->activate(code, std::nullopt, replaceDeviceId);
  co_return co_await activating;
}

// For tokens already recognised as trial tokens: goes straight to redemption, without falling back
// to activation as a code.
Future<SessionState> SessionController::activateEmailTrial(std::string token) {
  return base::async::callAsFuture([&] {
    const uint64_t a = _beginIntent(repository_);
    setState(AsyncValue<SessionState>::loading());
    log("activateEmailTrial: start");
    auto repository = repository_;
    return directSignIn(
        a, "activateEmailTrial",
        [repository, token] { return repository->activateEmailTrial(token); }, false);
  });
}

Future<SessionState> SessionController::testLogin(std::string deviceId, std::string externalRef,
                                                  std::string fixtureTag) {
  return base::async::callAsFuture([&] {
    const uint64_t a = _beginIntent(repository_);
    setState(AsyncValue<SessionState>::loading());
    // Logs only the redacted form of the identifiers, not their values.
    log("testLogin: ref=" + redactedPresence(externalRef) +
        " device=" + redactedPresence(deviceId));
    auto repository = repository_;
    return directSignIn(
        a, "testLogin",
        [repository, deviceId, externalRef, fixtureTag] {
          return repository->testLogin(deviceId, externalRef, fixtureTag);
        },
        true);
  });
}

// The common path of the direct sign-ins: wait for a teardown, obtain a record from the given
// source, build the state and publish it. A failure that was not superseded becomes both the
// session value and the raised error.
Future<SessionState> SessionController::directSignIn(uint64_t a, std::string name,
                                                     RecordSource obtain, bool logSuccess) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    Future<void> waiting = _waitForTeardown(repository_, a);
    // Must come before the record is obtained, otherwise the logout of the old session could still
    // be running while the new record is stored.
    co_await waiting;
    Future<SessionRecord> obtaining = obtain();
    SessionRecord record = co_await obtaining;
    _checkIntent(a);
    if (logSuccess) log(name + ": OK sid=" + redactedPresence(record.sessionId));
    // Nothing of a pending browser sign-in is kept apart from the vault on this platform.
    _checkIntent(a);
    Future<SessionState> building = _buildAuthenticatedState(record, a);
    SessionState s = co_await building;
    _checkIntent(a);
    publish(s);
    co_return s;
  } catch (...) {
    failure = std::current_exception();
  }
  // A superseded sign-in ends as cancelled, whatever its own error was.
  _checkIntent(a);
  rethrowIfCancelled(failure);
  log(name + ": FAILED " + platform::errorText(failure));
  // The error alone: a value kept from before the sign-in would read as the current session.
  replaceState(AsyncValue<SessionState>::error(failure));
  // Raised as well as published, so the caller that started the sign-in learns of it directly.
  std::rethrow_exception(failure);
}

// ---- browser sign-in ---------------------------------------------------------------------------

Future<SessionState> SessionController::signInWithBrowser() {
  // A second press while the browser is open joins the running sign-in, so its state and verifier
  // are not replaced under it.
  if (browserSignInInFlight) return *browserSignInInFlight;
  return base::async::callAsFuture([this] {
    const uint64_t a = _beginIntent(repository_);
    // The screen that started the sign-in stays as it is while the browser is open.
    Future<SessionState> running = browserSignInAndPublish(a);
    browserSignInInFlight = running;
    running.onComplete([weak = weak_from_this(), running] {
      auto self = weak.lock();
      // Clears the slot only if it still holds this run; a later sign-in may have taken it.
      if (self && self->browserSignInInFlight == running) self->browserSignInInFlight.reset();
    });
    return running;
  });
}

Future<SessionState> SessionController::browserSignInAndPublish(uint64_t a) {
  auto self = shared_from_this();
  Future<SessionState> signingIn = _signInWithBrowserInternal(a);
  SessionState s = co_await signingIn;
  _checkIntent(a);
  publish(s);
  co_return s;
}

Future<void> SessionController::_clearPendingBrowserAuthStateBestEffort(uint64_t a) {
  auto self = shared_from_this();
  // Only the operation that is still the current intent clears what it started.
  if (!bound_ || intent_ != a || ref_ == nullptr) co_return;
  std::exception_ptr failure;
  try {
    auto broker = ref_->read(browser_auth_broker::browserAuthBrokerProvider);
    Future<void> clearing = broker->clearPendingState();
    co_await clearing;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed cleanup is only logged, so it cannot change the outcome of the sign-in it follows.
  if (failure) log("browserAuth.pending: cleanup ignored " + platform::errorText(failure));
}

// Opens the browser, waits for the callback and exchanges its code. The value at entry is
// remembered because it stays on screen meanwhile and decides what a failure restores.
Future<SessionState> SessionController::_signInWithBrowserInternal(uint64_t a) {
  auto self = shared_from_this();
  auto repository = repository_;
  const AsyncValue<SessionState> entry = state();
  const std::optional<SessionState> entryState = currentState();
  std::exception_ptr failure;
  try {
    Future<void> waiting = _waitForTeardown(repository, a);
    co_await waiting;
    log("signInWithBrowser: start");
    auto broker = ref_->read(browser_auth_broker::browserAuthBrokerProvider);
    Future<browser_auth_broker::BrowserAuthPendingState> starting = broker->start();
    co_await starting;
    // The browser may stay open for a long time, so the intent is checked after each wait; a
    // sign-out or another sign-in in between ends this one as cancelled.
    _checkIntent(a);
    log("signInWithBrowser: waiting for callback");
    Future<browser_auth_broker::BrowserAuthExchangePayload> awaiting =
        broker->awaitExchangePayload();
    browser_auth_broker::BrowserAuthExchangePayload payload = co_await awaiting;
    _checkIntent(a);
    log("signInWithBrowser: callback received, exchanging");
    Future<SessionState> exchanging =
        exchangeCallback(a, payload.code, payload.codeVerifier, "signInWithBrowser");
    SessionState s = co_await exchanging;
    log("signInWithBrowser: authenticated");
    Future<void> clearing = _clearPendingBrowserAuthStateBestEffort(a);
    co_await clearing;
    co_return s;
  } catch (...) {
    failure = std::current_exception();
  }
  // Superseded (or cancelled): neither the value nor the pending sign-in is touched.
  _checkIntent(a);
  rethrowIfCancelled(failure);
  log("signInWithBrowser: FAILED " + platform::errorText(failure));
  const std::optional<SessionState> now = currentState();
  // Splits failures by what is shown now. Without an authenticated value the entry value is
  // restored and the error raised; with one, that session is kept and returned.
  if (!now || now->status != SessionStatus::authenticated) {
    if (!entryState || entryState->status != SessionStatus::expired) {
      // A loading entry cannot be put back: the work it stood for was superseded by this sign-in,
      // and nothing would settle it. Signed out takes its place.
      if (entry.isLoading()) {
        publish(SessionState::signedOut());
      } else {
        setState(entry);
      }
    } else {
      // The stale session is signed out rather than left standing behind a failed sign-in.
      Future<void> teardown = _logoutAndForgetResumableRuntimeProfile(repository);
      Future<std::exception_ptr> done = settled(teardown);
      co_await done;
      _checkIntent(a);
      publish(SessionState::signedOut());
    }
    Future<void> clearing = _clearPendingBrowserAuthStateBestEffort(a);
    co_await clearing;
    std::rethrow_exception(failure);
  }
  // The value was already authenticated when the failure came: that session stands.
  Future<std::optional<SessionRecord>> restoring = repository->restore();
  std::optional<SessionRecord> stored = co_await restoring;
  _checkIntent(a);
  // Starting this sign-in cancelled the refresh timer, so the surviving session needs it armed
  // again. That is done only if the vault still holds the same session id and access token as the
  // shown value.
  if (stored && stored->sessionId == now->sessionId && stored->accessToken == now->accessToken) {
    _scheduleRefresh(*stored);
  }
  log("signInWithBrowser: preserving authenticated state after late failure");
  Future<void> clearing = _clearPendingBrowserAuthStateBestEffort(a);
  co_await clearing;
  // The caller receives the standing session as a normal result; the failure appears only in the
  // log.
  co_return *now;
}

// Shared by the live and the resumed browser sign-in. It stores and checks the session but
// publishes nothing; publishing is left to the callers.
Future<SessionState> SessionController::exchangeCallback(uint64_t a, std::string code,
                                                         std::string codeVerifier,
                                                         std::string name) {
  auto self = shared_from_this();
  Future<SessionRecord> exchanging = repository_->exchangeMobileAuth(code, codeVerifier);
  SessionRecord record = co_await exchanging;
  _checkIntent(a);
  log(name + ": exchange OK sid=" + redactedPresence(record.sessionId));
  Future<SessionState> building = _buildAuthenticatedState(record, a);
  SessionState s = co_await building;
  _checkIntent(a);
  co_return s;
}

// Adapts the result type only, so that a resume can answer with a sign-in that is already running.
Future<std::optional<SessionState>> SessionController::joinBrowserSignIn(
    Future<SessionState> signIn) {
  SessionState s = co_await signIn;
  co_return s;
}

Future<std::optional<SessionState>> SessionController::resumePendingBrowserSignIn() {
  // A live sign-in takes precedence over a resume, and a second resume joins the first.
  if (browserSignInInFlight) return joinBrowserSignIn(*browserSignInInFlight);
  if (resumeInFlight) return *resumeInFlight;
  return base::async::callAsFuture([this] {
    // Uses the current intent without raising it, so looking for a leftover callback disturbs
    // nothing, while a sign-in started meanwhile supersedes the resume.
    const uint64_t a = intent_;
    _checkIntent(a);
    Future<std::optional<SessionState>> running = base::async::timeout<std::optional<SessionState>>(
        _resumePendingBrowserSignInInternal(a), kResumeBound,
        [weak = weak_from_this(), a]() -> std::optional<SessionState> {
          auto self = weak.lock();
          // Acts only if the resume is still current; otherwise raising the intent would cancel
          // the operation that replaced it. The timeout is raised in both cases.
          if (self && self->bound_ && self->intent_ == a) {
            // Supersedes the abandoned run and cancels the repository's pending work.
            self->_beginIntent(self->repository_);
            self->log("resumePendingBrowserSignIn: timed out");
          }
          throw browser_auth_broker::BrowserAuthTimeoutException();
        });
    resumeInFlight = running;
    running.onComplete([weak = weak_from_this(), running] {
      auto self = weak.lock();
      if (self && self->resumeInFlight == running) self->resumeInFlight.reset();
    });
    return running;
  });
}

// Looks for a callback link that started the client and, if there is one, finishes its sign-in
// with the stored verifier. An empty answer means there was nothing to resume and the value was
// left untouched.
Future<std::optional<SessionState>> SessionController::_resumePendingBrowserSignInInternal(
    uint64_t a) {
  auto self = shared_from_this();
  auto repository = repository_;
  std::optional<SessionState> current = currentState();
  // A session that already stands is not replaced by an old callback.
  if (current && current->status == SessionStatus::authenticated) {
    log("resumePendingBrowserSignIn: ignored stale pending auth while authenticated");
    co_return std::nullopt;
  }
  const AsyncValue<SessionState> entry = state();
  bool payloadRead = false;
  std::exception_ptr failure;
  try {
    Future<void> waiting = _waitForTeardown(repository, a);
    co_await waiting;
    auto broker = ref_->read(browser_auth_broker::browserAuthBrokerProvider);
    Future<std::optional<browser_auth_broker::BrowserAuthExchangePayload>> reading =
        broker->tryReadInitialExchangePayload();
    std::optional<browser_auth_broker::BrowserAuthExchangePayload> payload = co_await reading;
    _checkIntent(a);
    if (!payload) co_return std::nullopt;
    // Separates the two kinds of failure for the cleanup below: once a callback was read its
    // pending data is cleared, but if reading it failed that data stays for another attempt.
    payloadRead = true;
    log("resumePendingBrowserSignIn: startup callback detected");
    log("resumePendingBrowserSignIn: exchanging");
    Future<SessionState> exchanging =
        exchangeCallback(a, payload->code, payload->codeVerifier, "resumePendingBrowserSignIn");
    SessionState s = co_await exchanging;
    publish(s);
    log("resumePendingBrowserSignIn: authenticated");
    Future<void> clearing = _clearPendingBrowserAuthStateBestEffort(a);
    co_await clearing;
    co_return s;
  } catch (...) {
    failure = std::current_exception();
  }
  _checkIntent(a);
  rethrowIfCancelled(failure);
  log("resumePendingBrowserSignIn: FAILED " + platform::errorText(failure));
  // The error is attached to the value from before the resume, or to signed out if there was none,
  // so the session status survives and the screen can still show what went wrong.
  const SessionState base = entry.hasValue() ? entry.requireValue() : SessionState::signedOut();
  publish(base.withBrowserSignInError(failure));
  if (payloadRead) {
    Future<void> clearing = _clearPendingBrowserAuthStateBestEffort(a);
    co_await clearing;
  }
  std::rethrow_exception(failure);
}

}  // namespace clientcore::session
