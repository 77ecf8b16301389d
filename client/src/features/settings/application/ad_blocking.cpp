/*
 * Keeps the DNS filtering switch in step with the service for the signed-in session. A build
 * fetches the state, and a switch publishes a guess at once, then queues the request that confirms
 * or undoes it. Coroutines hold the notifier weakly and, after each wait, compare the build
 * generation and session id they started with against the present ones. The mutation counter tells
 * the newest switch from those it replaced, and lastGood_ holds the answer to fall back on.
 */
#include "client/src/features/settings/application/ad_blocking.h"

#include <exception>
#include <utility>

#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::settings {

namespace {

using base::async::Future;
using base::state::AsyncValue;
using base::state::Ref;
using session::SessionOperationCancelled;
using State = std::optional<AdBlockingState>;

}  // namespace

const base::state::Provider<std::optional<std::string>> adBlockingSessionIdProvider(
    "adBlockingSessionIdProvider", [](Ref& ref) -> std::optional<std::string> {
      AsyncValue<session::SessionState> current = ref.watch(session::sessionControllerProvider);
      const session::SessionState* state = current.valueOrNull();
      // A session state without a value counts as signed out.
      return state == nullptr ? std::nullopt : state->sessionId;
    });

Future<State> AdBlockingNotifier::build(Ref& ref) {
  // Advancing first makes results still in flight from an earlier build stale.
  uint64_t generation = buildGeneration_.advance();
  std::weak_ptr<AdBlockingNotifier> self = weak_from_this();
  ref.onDispose([self, generation] {
    auto notifier = self.lock();
    // The generation moves on only if this build is still the current one, so a late disposal
    // cannot make a newer build's results stale.
    if (notifier && notifier->buildGeneration_.isCurrent(generation)) {
      notifier->buildGeneration_.advance();
    }
  });
  // Numbers start again from 1, so an older switch may hold the same one. That is why applySwitch
  // checks the generation before it compares mutations.
  mutationCounter_ = 0;
  chain_ = base::async::SerialQueue();
  lastGood_.reset();

  std::optional<std::string> sessionId = ref.watch(adBlockingSessionIdProvider);
  std::shared_ptr<network::ControlPlaneClient> client =
      ref.watch(network::controlPlaneClientProvider);
  // The token is read and not watched, unlike the id above, so a new token alone does not start a
  // rebuild.
  std::optional<std::string> token = currentAccessToken();
  if (!sessionId || !token) return Future<State>::ready(std::nullopt);
  return fetch(self, generation, *sessionId, client->fetchAdBlocking(*token));
}

Future<State> AdBlockingNotifier::fetch(std::weak_ptr<AdBlockingNotifier> self, uint64_t generation,
                                        std::string sessionId, Future<AdBlockingState> request) {
  // A failed request throws here and becomes the failure of the build.
  AdBlockingState fetched = co_await request;
  auto notifier = self.lock();
  // An outdated answer ends as no state and leaves lastGood_ untouched.
  if (!notifier || !notifier->_isCurrent(generation, sessionId)) co_return std::nullopt;
  notifier->lastGood_ = fetched;
  co_return fetched;
}

Future<void> AdBlockingNotifier::setEnabled(bool enabled) {
  // Generation and session are taken now, not when the queue gets to the switch, so the request
  // stays tied to the session it was made in.
  uint64_t generation = buildGeneration_.current();
  std::optional<std::string> sessionId = currentSessionId();
  AsyncValue<State> current = state();
  if (current.isLoading()) {
    return Future<void>::failed(std::make_exception_ptr(SessionOperationCancelled()));
  }
  const State* value = current.valueOrNull();
  if (value == nullptr || !value->has_value() || !currentAccessToken()) {
    return Future<void>::ready();
  }
  // This has to come before the guess is published, or a rollback would restore the guess itself.
  if (!lastGood_) lastGood_ = **value;
  uint64_t mutation = ++mutationCounter_;

  AdBlockingState optimistic = **value;
  optimistic.enabled = enabled;
  // Off clears the mask. On keeps a mask that is already set and otherwise picks ads, so {true,
  // false, 0} becomes {true, true, 1}.
  if (!enabled) {
    optimistic.categoryMask = 0;
  } else if (optimistic.categoryMask == 0) {
    optimistic.categoryMask = static_cast<int>(ShieldCategory::ads);
  }
  setState(AsyncValue<State>::data(optimistic));

  // The queue belongs to the notifier, so a strong pointer in a queued task would make the
  // notifier keep itself alive.
  std::weak_ptr<AdBlockingNotifier> self = weak_from_this();
  return chain_.enqueue<void>([self, generation, sessionId, mutation, enabled] {
    return applySwitch(self, generation, sessionId, mutation, enabled);
  });
}

Future<void> AdBlockingNotifier::applySwitch(std::weak_ptr<AdBlockingNotifier> self,
                                             uint64_t generation,
                                             std::optional<std::string> sessionId,
                                             uint64_t mutation, bool enabled) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<network::ControlPlaneClient> client;
    std::optional<std::string> token;
    {
      auto notifier = self.lock();
      if (!notifier) throw SessionOperationCancelled();
      notifier->_checkCurrent(generation, sessionId);
      // A newer switch sends its own request.
      if (mutation != notifier->mutationCounter_) co_return;
      client = notifier->ref().read(network::controlPlaneClientProvider);
      // The token is read when the switch's turn comes, so one that waited sends the token valid
      // then.
      token = notifier->currentAccessToken();
    }
    if (!token) throw SessionOperationCancelled();
    Future<AdBlockingState> request = client->setAdBlocking(*token, enabled);
    AdBlockingState answer = co_await request;
    auto notifier = self.lock();
    if (!notifier) throw SessionOperationCancelled();
    notifier->_checkCurrent(generation, sessionId);
    // The answer is kept even when a newer switch is waiting, since that switch must fall back to
    // it on failure. It is shown only for the newest, or it would overwrite the newer guess.
    notifier->lastGood_ = answer;
    if (mutation == notifier->mutationCounter_) {
      notifier->setState(AsyncValue<State>::data(answer));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  auto notifier = self.lock();
  // The rollback runs before the failure reaches the caller. A replaced switch skips it, because
  // the screen already shows a later request.
  if (notifier && notifier->_isCurrent(generation, sessionId) &&
      mutation == notifier->mutationCounter_ && notifier->lastGood_) {
    notifier->setState(AsyncValue<State>::data(*notifier->lastGood_));
  }
  std::rethrow_exception(failure);
}

bool AdBlockingNotifier::_isCurrent(uint64_t generation,
                                    const std::optional<std::string>& sessionId) const {
  // An absent id is rejected here, because two absent ids would compare equal below.
  if (!buildGeneration_.isCurrent(generation) || !sessionId) return false;
  return currentSessionId() == sessionId;
}

void AdBlockingNotifier::_checkCurrent(uint64_t generation,
                                       const std::optional<std::string>& sessionId) const {
  if (!_isCurrent(generation, sessionId)) throw SessionOperationCancelled();
}

std::optional<std::string> AdBlockingNotifier::currentSessionId() const {
  AsyncValue<session::SessionState> current = ref().read(session::sessionControllerProvider);
  const session::SessionState* state = current.valueOrNull();
  return state == nullptr ? std::nullopt : state->sessionId;
}

std::optional<std::string> AdBlockingNotifier::currentAccessToken() const {
  AsyncValue<session::SessionState> current = ref().read(session::sessionControllerProvider);
  const session::SessionState* state = current.valueOrNull();
  return state == nullptr ? std::nullopt : state->accessToken;
}

const base::state::AsyncNotifierProvider<AdBlockingNotifier> adBlockingProvider(
    "adBlockingProvider");

}  // namespace clientcore::settings
