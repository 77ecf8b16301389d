/*
 * Builds the plan-change controller, connects it to the session, the network client, the clock and
 * the platform's contract, and puts what it publishes into the notifier's state. The notifier's
 * public calls go straight to that controller, so build has to run before them. Session updates
 * reach the controller only when the id or status differs from the last known one. On disposal the
 * session reader is cut off first and the controller is disposed after it.
 */
#include "client/src/features/plans/application/client_plan_change_provider.h"

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/plans/application/account_activation_handoff.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::plans {

using base::async::Future;

namespace {

// Client and token are taken by value, so the coroutine owns both while it waits for the account.
// A failed read is thrown to whoever awaits the result.
Future<std::optional<product_truth::ClientCommerceAuthority>> accountAuthority(
    std::shared_ptr<network::ControlPlaneClient> client, std::string accessToken) {
  Future<network::ClientMeSnapshot> reading = client->fetchMe(std::move(accessToken));
  network::ClientMeSnapshot me = co_await reading;
  co_return me.commerceAuthority;
}

// Tokens are left out on purpose: going from tok-1 to tok-2 within session s-1 is a refresh and
// must not discard a running change.
bool sameSessionIdentity(const session::SessionState& a, const session::SessionState& b) {
  return a.sessionId == b.sessionId && a.status == b.status;
}

}  // namespace

const base::state::NotifierProvider<ClientPlanChangeNotifier> clientPlanChangeControllerProvider(
    "clientPlanChangeControllerProvider");

ClientPlanChangeState ClientPlanChangeNotifier::build(base::state::Ref& ref) {
  // This is what drops the provider once its last watcher has gone.
  ref.onCancel([&ref] { ref.invalidateSelf(); });
  // A new client or clock builds a new controller; the values obtained with read are taken once
  // per build.
  auto client = ref.watch(network::controlPlaneClientProvider);
  auto clock = ref.watch(bootstrap::clockProvider);
  const std::string platform = ref.read(clientPlatformProvider);
  const platform::AppEnvironment environment = ref.read(bootstrap::appEnvironmentProvider);
  const auto contract = ref.read(product_truth::compiledClientProductContractProvider);

  // The reader is cut off when this state is dropped, before the controller's own end.
  auto reading = std::make_shared<base::state::Ref*>(&ref);
  ClientPlanChangeController::Dependencies deps;
  deps.client = client;
  deps.readSession = [reading]() -> std::optional<session::SessionState> {
    // After disposal the Ref may no longer be used, so a late call from the controller finds no
    // session instead.
    if (*reading == nullptr) return std::nullopt;
    const auto value = (*reading)->read(session::sessionControllerProvider);
    if (const session::SessionState* s = value.valueOrNull()) return *s;
    return std::nullopt;
  };
  deps.readContract = [contract] { return contract; };
  deps.loadAuthority = [client](std::string accessToken) {
    return accountAuthority(client, std::move(accessToken));
  };
  deps.buildTopupUrl = [platform, environment, contract](
                           const ClientPlanChangeTopup& topup,
                           const product_truth::ResolvedClientCommerceAuthority& authority) {
    // Currency and plan come from the top-up the service described.
    return approvedNoSubscriptionHandoffUri(platform, authority, environment, contract,
                                            topup.currencyCode, nullptr, topup.targetPlanId);
  };
  deps.clock = clock;
  deps.publish = [this](const ClientPlanChangeState& state) { setState(state); };
  auto controller = ClientPlanChangeController::create(std::move(deps));
  controller_ = controller;
  // The lambda holds this build's controller itself, so a rebuild that replaces controller_ still
  // disposes the right one.
  ref.onDispose([reading, controller] {
    *reading = nullptr;
    controller->dispose();
  });

  // While the session loads or has failed, its last known value counts.
  auto lastKnown = std::make_shared<std::optional<session::SessionState>>();
  // Without this starting value the first update would count as a change even for the same
  // session.
  const auto initial = ref.read(session::sessionControllerProvider);
  if (const session::SessionState* s = initial.valueOrNull()) *lastKnown = *s;
  ref.listen(session::sessionControllerProvider,
             [lastKnown, weak = std::weak_ptr(controller)](
                 const auto&, const base::state::AsyncValue<session::SessionState>& next) {
               const session::SessionState* value = next.valueOrNull();
               // Loading and errors leave lastKnown alone: s-1, loading, s-1 is no change, while
               // s-1, loading, s-2 is one.
               if (value == nullptr) return;
               const bool changed = !*lastKnown || !sameSessionIdentity(**lastKnown, *value);
               *lastKnown = *value;
               if (!changed) return;
               if (auto c = weak.lock()) c->sessionChanged();
             });
  return ClientPlanChangeState{};
}

Future<ClientPlanChangeState> ClientPlanChangeNotifier::loadOptions(std::string currencyCode) {
  return controller_->loadOptions(std::move(currencyCode));
}

ClientPlanChangeAction ClientPlanChangeNotifier::createAction(
    const ClientPlanChangeQuote& quote) const {
  return controller_->createAction(quote);
}

Future<ClientPlanChangeState> ClientPlanChangeNotifier::submit(ClientPlanChangeAction action) {
  return controller_->submit(std::move(action));
}

}  // namespace clientcore::plans
