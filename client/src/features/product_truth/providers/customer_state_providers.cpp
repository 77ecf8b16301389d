/*
 * Turns the live session, subscription, catalog, update, tunnel and private-server values into one
 * customer state, and that into one presentation. The subscription and catalog streams hang off a
 * small key taken from the session, so token refreshes and sign-outs restart them while other
 * session changes leave them running. The catalog feeds a service state, which joins the other
 * inputs in a plain struct; pure functions declared elsewhere then decide the result. Values that
 * are loading or failed mostly leave their input at its default, with separate flags where loading
 * or failure has to be told apart.
 */
#include "client/src/features/product_truth/providers/customer_state_providers.h"

#include <memory>
#include <string>

#include "base/text/text.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/subscription/data/subscription_repository.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::product_truth {

using base::async::Future;
using base::async::Stream;
using base::async::StreamController;
using base::state::AsyncValue;
using session::SessionState;
using subscription::SubscriptionSnapshot;
using vpn::VpnCatalogSnapshot;

namespace {

constexpr auto kCatalogMaxAge = std::chrono::seconds(900);

// Holds data only in the data state: not while loading (even with a previous value), not failed.
template <typename T>
const T* dataOf(const AsyncValue<T>& value) {
  // The pointer is read from the argument, so callers below keep the watched value in a local
  // while they use it.
  if (value.isLoading() || value.hasError()) return nullptr;
  return value.valueOrNull();
}

// The part of the session a stream provider depends on; it is rebuilt only when this changes.
struct SessionKey {
  bool enabled = false;
  std::string sessionId;
  std::string accessToken;
  // Compares all three fields, so a new token alone makes two keys differ.
  bool operator==(const SessionKey&) const = default;
};

const SessionState* sessionOf(const AsyncValue<SessionState>& value) { return dataOf(value); }

// A loading, failed or signed-out session gives the same empty key, so moving between those forms
// does not restart the subscription.
SessionKey subscriptionKey(const AsyncValue<SessionState>& value) {
  const SessionState* s = sessionOf(value);
  if (s == nullptr || s->status != session::SessionStatus::authenticated) return {};
  // Only the id is trimmed: " s1 " and "s1" give equal keys, while the token is compared exactly
  // as it stands.
  return {true, std::string(base::text::trimSpace(s->sessionId.value_or(""))),
          s->accessToken.value_or("")};
}

SessionKey catalogKey(const AsyncValue<SessionState>& value) {
  const SessionState* s = sessionOf(value);
  if (s == nullptr || !s->canUseVpn()) {
    // The id stays in the disabled key. Going from a loading session to session "s1" without VPN
    // use changes the key from (false, "", "") to (false, "s1", "") and rebuilds the provider,
    // though both give none.
    return {false, s ? std::string(base::text::trimSpace(s->sessionId.value_or(""))) : "", ""};
  }
  return {true, std::string(base::text::trimSpace(s->sessionId.value_or(""))),
          s->accessToken.value_or("")};
}

// Selects `key` of the session for the provider being built: a session change that leaves the
// key as it is does not rebuild it.
SessionKey selectSession(base::state::Ref& ref, const base::state::ProviderBase& self,
                         SessionKey (*key)(const AsyncValue<SessionState>&)) {
  // Read rather than watched: a watch would rebuild the provider on every session change,
  // including those that leave the key alone.
  SessionKey current = key(ref.read(session::sessionControllerProvider));
  auto* container = &ref.container();
  ref.listen(session::sessionControllerProvider,
             [container, &self, key, current](const std::optional<AsyncValue<SessionState>>&,
                                              const AsyncValue<SessionState>& next) {
               // Compares against the key this build used. The capture of self by reference holds
               // because the providers passed in are namespace-scope constants.
               if (key(next) != current) container->invalidate(self);
             });
  return current;
}

template <typename T>
Stream<std::optional<T>> singleNone() {
  // The value and the close are both put in before the caller gets the stream, so they must be
  // kept until it is listened to.
  StreamController<std::optional<T>> out;
  out.add(std::nullopt);
  out.close();
  return out.stream();
}

// Shared by the running coroutine and the provider's dispose callback, which clears the flag to
// stop further output.
struct CatalogRun {
  StreamController<std::optional<VpnCatalogSnapshot>> out;
  bool current = true;
};

// The parameters are taken by value because the coroutine outlives the provider build that starts
// it; references could dangle after the first suspension.
Future<void> runCatalog(std::shared_ptr<vpn::VpnCatalogRepository> repository,
                        std::shared_ptr<CatalogRun> run, std::string accessToken) {
  std::optional<VpnCatalogSnapshot> emitted;
  bool emittedAny = false;
  std::optional<VpnCatalogSnapshot> cached;
  try {
    Future<std::optional<VpnCatalogSnapshot>> reading = repository->readCache();
    cached = co_await reading;
  } catch (...) {
    // A cache that cannot be read counts as none.
  }
  // The provider may have been disposed during the wait, so the flag is checked after each await
  // and before anything is added.
  if (!run->current) co_return;
  if (cached) {
    run->out.add(cached);
    emitted = cached;
    emittedAny = true;
  }
  std::optional<VpnCatalogSnapshot> fetched;
  // A failed fetch leaves fetched empty. A cached value already sent then stands, and none is sent
  // only if nothing was.
  try {
    Future<VpnCatalogSnapshot> fetching = repository->fetchIfStale(accessToken, kCatalogMaxAge);
    fetched = co_await fetching;
  } catch (...) {
  }
  if (!run->current) co_return;
  if (fetched) {
    // An unchanged catalog is not sent twice: a cached one-server snapshot and an equal fetched
    // one give a single event, a differing one gives two.
    if (!emittedAny || emitted != fetched) run->out.add(fetched);
  } else if (!emittedAny) {
    run->out.add(std::nullopt);
  }
  run->out.close();
}

}  // namespace

const base::state::StreamProvider<std::optional<SubscriptionSnapshot>>
    canonicalSubscriptionSnapshotProvider(
        "canonicalSubscriptionSnapshotProvider",
        [](base::state::Ref& ref) -> Stream<std::optional<SubscriptionSnapshot>> {
          auto repository = ref.watch(subscription::subscriptionRepositoryProvider);
          const SessionKey key =
              selectSession(ref, canonicalSubscriptionSnapshotProvider, subscriptionKey);
          // An authenticated session can still lack a usable id or token; an id of only spaces is
          // empty after trimming and ends here too.
          if (!key.enabled || key.accessToken.empty() || key.sessionId.empty()) {
            return singleNone<SubscriptionSnapshot>();
          }
          StreamController<std::optional<SubscriptionSnapshot>> out;
          // Held through a shared pointer so the dispose callback can keep the subscription after
          // this build returns and cancel it later.
          auto watching =
              std::make_shared<base::async::Subscription<subscription::SubscriptionCacheEntry>>(
                  repository->watch(key.accessToken, key.sessionId)
                      .listen(
                          [out](const subscription::SubscriptionCacheEntry& entry) mutable {
                            if (!out.isClosed()) out.add(entry.snapshot);
                          },
                          [out](std::exception_ptr error) mutable {
                            // Passed on as a stream error, which the state provider reports as a
                            // failed subscription rather than as none.
                            if (!out.isClosed()) out.addError(error);
                          },
                          [out]() mutable { out.close(); }));
          // A rebuild cancels the previous watch run.
          ref.onDispose([watching] { watching->cancel(); });
          return out.stream();
        });

const base::state::StreamProvider<std::optional<VpnCatalogSnapshot>> customerServiceCatalogProvider(
    "customerServiceCatalogProvider",
    [](base::state::Ref& ref) -> Stream<std::optional<VpnCatalogSnapshot>> {
      auto repository = ref.watch(vpn::vpnCatalogRepositoryProvider);
      const SessionKey key = selectSession(ref, customerServiceCatalogProvider, catalogKey);
      // Unlike the subscription, the catalog needs only the token; an empty session id does not
      // stop it.
      if (!key.enabled || key.accessToken.empty()) return singleNone<VpnCatalogSnapshot>();
      auto run = std::make_shared<CatalogRun>();
      ref.onDispose([run] { run->current = false; });
      // The build does not wait for the run: values arrive later through the shared controller
      // whose stream is returned below.
      Future<void> running = runCatalog(repository, run, key.accessToken);
      running.onComplete([] {});
      return run->out.stream();
    });

const base::state::Provider<CustomerServiceState> customerServiceStateProvider(
    "customerServiceStateProvider", [](base::state::Ref& ref) {
      std::vector<std::optional<std::string>> statuses;
      const auto catalog = ref.watch(customerServiceCatalogProvider);
      if (const auto* value = dataOf(catalog); value != nullptr && *value) {
        // One entry per server, empty where the server reports no health. A loading, failed or
        // absent catalog hands on an empty list.
        for (const auto& server : (*value)->servers()) statuses.push_back(server.healthStatus);
      }
      return customerServiceStateFromCatalog(statuses);
    });

const base::state::Provider<CanonicalCustomerState> canonicalCustomerStateProvider(
    "canonicalCustomerStateProvider", [](base::state::Ref& ref) {
      CanonicalCustomerStateInputs inputs;

      const auto session = ref.watch(session::sessionControllerProvider);
      if (const SessionState* s = dataOf(session)) inputs.session = s->status;
      // Loading counts only without an earlier value. A session loading again over an old one sets
      // neither the status nor this flag, and so reads as absent.
      inputs.sessionLoading = session.isLoading() && !session.hasValue();

      const auto subscription = ref.watch(canonicalSubscriptionSnapshotProvider);
      // The snapshot is itself optional, so a delivered none looks like no data here; the two
      // flags below tell loading and failure from it.
      if (const auto* s = dataOf(subscription)) inputs.subscription = *s;
      inputs.subscriptionLoading = subscription.isLoading() && !subscription.hasValue();
      inputs.subscriptionFailed = subscription.hasError();

      const auto update = ref.watch(updates::updateRequirementControllerProvider);
      if (const auto* u = dataOf(update)) {
        inputs.updateRequirement = CustomerUpdateRequirement{u->isRequired, u->isAvailable};
      }

      const auto tunnel = ref.watch(vpn::tunnelControllerProvider);
      if (const auto* t = dataOf(tunnel)) inputs.snapshot = *t;

      // A contract or platform that cannot be had counts as none.
      try {
        // Each lookup has its own try block, so a contract that throws does not cost the platform
        // label.
        inputs.contract = ref.watch(compiledClientProductContractProvider);
      } catch (...) {
      }
      try {
        inputs.platformLabel = ref.watch(clientPlatformProvider);
      } catch (...) {
      }

      inputs.serviceState = ref.watch(customerServiceStateProvider);

      const auto selected = ref.watch(private_servers::selectedPrivateServerProvider);
      // Tells "loaded, none selected" from "selected"; until the selection has loaded, the field
      // keeps its default.
      if (const auto* p = dataOf(selected)) inputs.privateServerSelected = p->has_value();

      return canonicalCustomerStateFromAuthoritativeInputs(inputs);
    });

const base::state::Provider<CanonicalCustomerPresentation> canonicalCustomerPresentationProvider(
    "canonicalCustomerPresentationProvider", [](base::state::Ref& ref) {
      return resolveCanonicalCustomerPresentation(ref.watch(canonicalCustomerStateProvider));
    });

}  // namespace clientcore::product_truth
