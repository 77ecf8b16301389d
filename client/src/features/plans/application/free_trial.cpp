/*
 * Reads the account's trial offer and switches the trial on. The offer provider follows the
 * session and turns every failure into the unavailable offer. startFreeTrial takes the session
 * once, activates with a fresh key, forces a subscription refresh and then invalidates the offer,
 * so the next read asks the service again. A failure before activation is told to the user; one
 * after it is only logged.
 */
#include "client/src/features/plans/application/free_trial.h"

#include <stdexcept>

#include "base/crypto/crypto.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"

namespace clientcore::plans {

using base::async::Future;

const base::state::Provider<std::function<void(std::string_view)>> plansDiagnosticLogProvider(
    "plansDiagnosticLogProvider", [](base::state::Ref&) -> std::function<void(std::string_view)> {
      return [](std::string_view line) { platform::diagLog(line); };
    });

namespace {

struct SignedIn {
  std::string accessToken;
  std::string sessionId;
};

// Activation needs a non-empty token and a session id. The offer read below is content with the
// token alone.
std::optional<SignedIn> signedIn(const base::state::AsyncValue<session::SessionState>& value) {
  const session::SessionState* s = value.valueOrNull();
  if (s == nullptr || !s->accessToken || s->accessToken->empty() || !s->sessionId) {
    return std::nullopt;
  }
  return SignedIn{*s->accessToken, *s->sessionId};
}

Future<ClientTrialOffer> fetchOffer(std::shared_ptr<network::ControlPlaneClient> client,
                                    Future<session::SessionState> session,
                                    std::function<void(std::string_view)> log) {
  std::exception_ptr failure;
  try {
    // Awaited inside the try, so a session that fails to load also ends as the unavailable offer.
    const session::SessionState state = co_await session;
    // Being signed out is an ordinary case and is not logged, unlike a failed read.
    if (!client || !state.accessToken || state.accessToken->empty()) {
      co_return ClientTrialOffer::unavailable();
    }
    Future<ClientTrialOffer> fetching = client->fetchTrialOffer(*state.accessToken);
    // Awaiting here, rather than handing the future on, keeps a failed read inside this try.
    co_return co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  log("[TRIAL] offer unavailable: " + platform::errorClassName(failure));
  co_return ClientTrialOffer::unavailable();
}

void notify(bool messenger, PlanFlowHost& host, const std::string& text) {
  if (messenger) host.showSnackBar(text);
}

}  // namespace

const base::state::FutureProvider<ClientTrialOffer> clientTrialOfferProvider(
    "clientTrialOfferProvider", [](base::state::Ref& ref) -> Future<ClientTrialOffer> {
      // Watching the session's loaded value asks again after every change, token refreshes
      // included.
      return fetchOffer(ref.watch(network::controlPlaneClientProvider),
                        ref.watchFuture(session::sessionControllerProvider),
                        ref.read(plansDiagnosticLogProvider));
    });

std::string _newIdempotencyKey() {
  auto bytes = base::crypto::randomBytes(24);
  // startFreeTrial calls this inside its try, before the request is made, so a failing random
  // source is reported as a failed activation and nothing is sent.
  if (!bytes.ok()) throw std::runtime_error("secure random source unavailable");
  return base::crypto::hexEncode(bytes->data(), bytes->size());
}

Future<void> _refreshAccess(base::state::ProviderContainer* container, std::string source) {
  // The session is read again here, so a token renewed during activation is the one used.
  const auto session = signedIn(container->read(session::sessionControllerProvider));
  if (!session) co_return;
  auto scheduler = container->read(subscription::subscriptionRefreshSchedulerProvider);
  subscription::SubscriptionRefreshOptions options;
  options.force = true;
  Future<subscription::SubscriptionRefreshResult> refreshing =
      scheduler->refreshIfDue(session->accessToken, session->sessionId, std::move(source), options);
  // The result is ignored, but an exception reaches the caller, and startFreeTrial depends on that
  // to log it.
  co_await refreshing;
}

Future<bool> startFreeTrial(std::shared_ptr<PlanFlowHost> host,
                            base::state::ProviderContainer* container) {
  const auto session = signedIn(container->read(session::sessionControllerProvider));
  if (!session) co_return false;
  // Messenger and language are settled before the first wait, so the message at the end does not
  // depend on what the host has become meanwhile.
  const bool messenger = host->hasMessenger();
  const bool ru = l10n::l10nOrFallback(host->localizations().get()).isRussian();
  const auto log = container->read(plansDiagnosticLogProvider);

  // Tells the two kinds of failure apart: thrown while this is false, the trial is not known to be
  // on; thrown afterwards, only the refresh failed.
  bool activated = false;
  std::exception_ptr failure;
  try {
    auto client = container->read(network::controlPlaneClientProvider);
    if (!client) throw std::runtime_error("no control-plane client");
    // Each call makes its own key, so pressing again after a failure is a new request to the
    // service.
    Future<void> activating = client->activateTrial(session->accessToken, _newIdempotencyKey());
    co_await activating;
    activated = true;
    Future<void> refreshing = _refreshAccess(container, "trial_activated");
    co_await refreshing;
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure && activated) {
    // The trial is on; a failed refresh must not tell the user otherwise, nor invite a retry the
    // service would refuse.
    log("[TRIAL] subscription refresh after activation failed: " +
        platform::errorClassName(failure));
    failure = nullptr;
  }
  if (!failure) {
    // The cached offer still describes a trial that could be started, so it has to go.
    container->invalidate(clientTrialOfferProvider);
    notify(messenger, *host,
           ru ? "Пробный период включён — можно подключаться"
              : "Your trial is on — you can connect now");
    co_return true;
  }
  // Rethrown only to sort it by type. A refusal means the cached offer is out of date and drops
  // it; any other failure falls through the empty handler and keeps the offer, since trying again
  // may work.
  try {
    std::rethrow_exception(failure);
  } catch (const ClientTrialUnavailableException& refused) {
    log("[TRIAL] activation refused: " + refused.message());
    container->invalidate(clientTrialOfferProvider);
    notify(messenger, *host,
           ru ? "Пробный период уже недоступен для этого аккаунта"
              : "The trial is no longer available for this account");
    co_return false;
  } catch (...) {
  }
  log("[TRIAL] activation failed: " + platform::errorClassName(failure));
  notify(messenger, *host,
         ru ? "Не удалось включить пробный период. Попробуйте ещё раз"
            : "Couldn't start the trial. Try again");
  co_return false;
}

}  // namespace clientcore::plans
