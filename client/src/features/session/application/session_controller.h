/*
 * Declares an asynchronous state notifier whose value is a SessionState, together with the
 * provider through which the rest of the client reaches it. Sign-in, refresh and sign-out share
 * one intent number, one refresh timer and a set of stored futures for work in progress. Internal
 * steps receive the repository and intent number as arguments, and pass SessionRecord values on to
 * be turned into an authenticated state. A finished state becomes visible to observers through
 * publish.
 */
#pragma once

// The controller of the app-wide session: start-up restore, the refresh timer, expiry and
// sign-out. Every stored credential lives in the session repository; this only decides.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "base/state/providers.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::session {

// Where the controller's diagnostic lines go: the client's diagnostic log.
extern const base::state::Provider<std::function<void(std::string_view)>>
    sessionDiagnosticLogProvider;

// Instances must be owned by a shared_ptr before shared_from_this is called, since it throws
// std::bad_weak_ptr otherwise.
class SessionController : public base::state::AsyncNotifier<SessionState>,
                          public std::enable_shared_from_this<SessionController> {
 public:
  static constexpr std::chrono::seconds kStartupRestoreTimeout{3};
  // Ten kRefreshRetry intervals fit into this lead: 300 / 30 = 10.
  static constexpr std::chrono::seconds kRefreshLead{300};
  static constexpr std::chrono::seconds kRefreshRetry{30};
  static constexpr std::chrono::seconds kRecentRefreshWindow{5};
  static constexpr std::chrono::seconds kTunnelStepBound{2};

  base::async::Future<SessionState> build(base::state::Ref& ref) override;

  base::async::Future<SessionState> refresh();
  // An empty optional is a normal outcome, distinct from a failed future, so callers have to
  // handle both.
  base::async::Future<std::optional<SessionState>> currentOrRefreshingSession();
  base::async::Future<SessionState> refreshAccess();
  base::async::Future<SessionState> refreshIfNotRecentlyRefreshed();
  base::async::Future<void> logout();
  base::async::Future<void> revoke(bool allDevices = false);

  // Sign-in entry points: each but the resumption supersedes every older operation.
  base::async::Future<SessionState> activate(std::string code,
                                             std::optional<std::string> replaceDeviceId = {});
  base::async::Future<SessionState> activateEmailTrial(std::string token);
  base::async::Future<SessionState> testLogin(std::string deviceId, std::string externalRef,
                                              std::string fixtureTag);
  // Single flight: a second call joins the first and opens no second browser page.
  base::async::Future<SessionState> signInWithBrowser();
  // Completes a browser sign-in whose callback already arrived; bounded by 3 s.
  base::async::Future<std::optional<SessionState>> resumePendingBrowserSignIn();
  static constexpr std::chrono::seconds kResumeBound{3};

  // Whether a refresh failure leaves the session standing with a 30 s retry.
  static bool _isRecoverableRefreshFailure(std::exception_ptr error);
  // Needs an error already caught as ControlPlaneException, whereas the check above accepts an
  // exception_ptr of any type. Both are static, so they judge the error alone and can't consult
  // the timer or the intent number.
  static bool _isTerminalRefreshConflict(const network::ControlPlaneException& error);

  // For sign-in flows and tests.
  bool alive() const { return bound_; }
  // A snapshot only: another operation may move the number during any wait, so a value read
  // earlier has to be compared again afterwards.
  uint64_t intent() const { return intent_; }
  bool refreshTimerArmed() const { return refreshTimer_.isActive(); }
  bool refreshRetryPending() const { return refreshRetryPending_; }
  std::optional<base::time::UtcMicros> lastRefreshAt() const { return lastRefreshAt_; }
  // Const and without a result, so a rejected number can reach the caller only as an exception. An
  // operation holding 4 while intent_ reads 5 has been superseded.
  void _checkIntent(uint64_t n) const;
  // The returned number is what the caller hands to its later steps. The repository comes by
  // reference because this finishes synchronously; the steps returning futures take their own
  // shared_ptr, which keeps it alive across waits.
  uint64_t _beginIntent(const std::shared_ptr<SessionRepository>& repository);
  // Whether a new authenticated state may stand: false when its identity is incomplete or the
  // account summary names another device.
  base::async::Future<bool> _hydrateSessionCaches(SessionState state);
  base::async::Future<void> _waitForTeardown(std::shared_ptr<SessionRepository> repository,
                                             uint64_t a);

 private:
  // Taking both values as arguments ties the whole run to those it began with, even if repository_
  // or intent_ changes meanwhile.
  base::async::Future<SessionState> buildNow(std::shared_ptr<SessionRepository> repository,
                                             uint64_t a);
  base::async::Future<SessionState> _restoreStartupSession(
      std::shared_ptr<SessionRepository> repository, uint64_t a);
  base::async::Future<SessionState> _followSupersedingIntent();
  // Because afterRefresh defaults to false, a caller arriving from a refresh must pass true
  // explicitly, here and in _scheduleRefresh.
  base::async::Future<SessionState> _buildAuthenticatedState(SessionRecord record, uint64_t a,
                                                             bool afterRefresh = false);
  base::async::Future<AuthMethod> _readAuthMethod();
  base::async::Future<SessionState> _refreshInternal(std::shared_ptr<SessionRepository> repository,
                                                     uint64_t a);
  base::async::Future<SessionState> refreshAndPublish(std::shared_ptr<SessionRepository> repository,
                                                      uint64_t a);
  base::async::Future<SessionState> refreshNow();
  base::async::Future<SessionState> refreshAccessNow();
  base::async::Future<std::optional<SessionState>> currentValue();
  void _scheduleRefresh(const SessionRecord& record, bool afterRefresh = false);
  void _scheduleRefreshRetry(uint64_t a);
  void _cancelRefreshTimer();
  // Returns no future, so no caller can observe the outcome; failures have to be dealt with
  // inside.
  void _silentRefresh();
  base::async::Future<void> _logoutAndForgetResumableRuntimeProfile(
      std::shared_ptr<SessionRepository> repository);
  base::async::Future<void> expiryTeardown(std::shared_ptr<SessionRepository> repository,
                                           base::async::Future<void> forget);
  base::async::Future<void> _forgetResumableRuntimeProfile();
  base::async::Future<void> _endSession(bool revoke, bool allDevices);
  // The last three arguments are futures, not callables, so the caller decides when each piece of
  // work is created and this method only receives the results.
  base::async::Future<void> endSessionNow(std::shared_ptr<SessionRepository> repository,
                                          bool revoke, bool allDevices,
                                          base::async::Future<void> retirement,
                                          base::async::Future<void> push,
                                          base::async::Future<void> forget);
  base::async::Future<void> _bestEffortDisablePushToken();
  base::async::Future<void> keepTeardown(base::async::Future<void> teardown);

  using RecordSource = std::function<base::async::Future<SessionRecord>()>;
  // The record source is a callable, so nothing is requested until this method invokes it.
  base::async::Future<SessionState> directSignIn(uint64_t a, std::string name, RecordSource obtain,
                                                 bool logSuccess);
  base::async::Future<SessionRecord> activationRecord(uint64_t a, std::string code,
                                                      std::optional<std::string> replaceDeviceId);
  base::async::Future<SessionState> browserSignInAndPublish(uint64_t a);
  base::async::Future<SessionState> _signInWithBrowserInternal(uint64_t a);
  base::async::Future<std::optional<SessionState>> _resumePendingBrowserSignInInternal(uint64_t a);
  // The callback's code exchanged for a session, and the authenticated state built from it.
  base::async::Future<SessionState> exchangeCallback(uint64_t a, std::string code,
                                                     std::string codeVerifier, std::string name);
  // Bridges two result types: a browser sign-in yields a SessionState, while a resumption may
  // yield none.
  base::async::Future<std::optional<SessionState>> joinBrowserSignIn(
      base::async::Future<SessionState> signIn);
  base::async::Future<void> _clearPendingBrowserAuthStateBestEffort(uint64_t a);

  std::optional<SessionState> currentState() const;
  bool isLoading() const { return state().isLoading(); }
  // Replaces the current async state, loading included, without looking at intent_ or bound_.
  // Callers must therefore rule out a superseded operation before calling it.
  void publish(SessionState s) {
    setState(base::state::AsyncValue<SessionState>::data(std::move(s)));
  }
  base::time::UtcMicros now() const;
  void log(std::string_view line) const;

  std::shared_ptr<SessionRepository> repository_;
  std::shared_ptr<const base::time::Clock> clock_;
  std::function<void(std::string_view)> log_;
  // Not owned, and null until assigned.
  base::state::Ref* ref_ = nullptr;

  // The only timer here, so a regular refresh and a retry can't be armed side by side;
  // refreshRetryPending_ tells them apart.
  base::async::Timer refreshTimer_;
  // Holding the future lets a later caller share a running refresh. It must be emptied once that
  // finishes, or later calls would receive the old result.
  std::optional<base::async::Future<SessionState>> refreshInFlight_;

 public:
  // Kept by the sign-in entry points.
  std::optional<base::async::Future<SessionState>> browserSignInInFlight;
  // The outer optional says whether a resumption is stored, the inner one whether it produced a
  // session.
  std::optional<base::async::Future<std::optional<SessionState>>> resumeInFlight;

 private:
  std::optional<base::async::Future<void>> teardownInFlight_;
  std::optional<base::time::UtcMicros> lastRefreshAt_;
  bool refreshRetryPending_ = false;
  uint64_t intent_ = 0;
  bool bound_ = false;
};

extern const base::state::AsyncNotifierProvider<SessionController> sessionControllerProvider;

}  // namespace clientcore::session
