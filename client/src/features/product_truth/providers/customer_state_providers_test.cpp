/*
 * Checks the customer state providers end to end, with scripted session, update and tunnel
 * controllers and real subscription and catalog repositories over scripted HTTP answers and a test
 * vault. A harness builds a provider container with these overrides; a test sets its answers,
 * publishes inputs and reads the state after the event loop has gone idle. Answers and cache
 * entries must be in place before the first read or listen, because that is what builds the
 * streams and sends requests. Request counts show when a stream was restarted and when it was left
 * alone.
 */
#include "client/src/features/product_truth/providers/customer_state_providers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/subscription/testing/subscription_test_support.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/testing/scripted_tunnel_controller.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::product_truth {
namespace {

using base::async::Future;
using base::async::StreamController;
using base::net::http::testing::ScriptedAnswer;
using base::state::AsyncValue;
using session::SessionState;
using subscription::SubscriptionSnapshot;
using namespace std::chrono_literals;

// The scripted answers and the request counter both use this exact address, so a change in the
// path shows up as a count of zero.
const std::string kCatalogUrl =
    std::string(subscription::testing_support::kBase) + "/client/vpn/catalog";

// Sets just the three fields the stream keys are made from, plus the status; the rest keeps its
// defaults, with which the session may use the VPN.
SessionState signedIn(const std::string& sessionId, const std::string& token) {
  SessionState s;
  s.status = session::SessionStatus::authenticated;
  s.sessionId = sessionId;
  s.accessToken = token;
  return s;
}

// A session whose state the test publishes in any form.
class ScriptedSession final : public session::SessionController {
 public:
  explicit ScriptedSession(AsyncValue<SessionState> initial) : initial_(std::move(initial)) {}
  // A build still loading is let go, so nothing waits on it past the test.
  ~ScriptedSession() override {
    if (!pending_.isCompleted()) pending_.complete(SessionState::signedOut());
  }
  // An error or a settled value completes at once. A loading state, even one holding an earlier
  // value, gives a future that stays open until the destructor.
  Future<SessionState> build(base::state::Ref&) override {
    if (initial_.hasError()) return Future<SessionState>::failed(initial_.error());
    if (const auto* v = initial_.valueOrNull(); v && !initial_.isLoading()) {
      return Future<SessionState>::ready(*v);
    }
    return pending_.future();
  }
  // Bypasses build, so a test can reach forms that build cannot produce, such as loading with an
  // earlier value.
  void publish(AsyncValue<SessionState> s) { setState(std::move(s)); }

 private:
  AsyncValue<SessionState> initial_;
  base::async::Completer<SessionState> pending_;
};

class ScriptedUpdate final : public updates::UpdateRequirementController {
 public:
  // No requirement until a test publishes one.
  Future<updates::UpdateRequirementState> build(base::state::Ref&) override {
    return Future<updates::UpdateRequirementState>::ready({});
  }
  void publish(updates::UpdateRequirementState s) {
    // Replaces the whole state: publishing one with only isAvailable set also clears an earlier
    // isRequired.
    setState(AsyncValue<updates::UpdateRequirementState>::data(std::move(s)));
  }
};

std::string catalogServer(const std::string& id, const std::string& health) {
  // An empty health leaves the field out altogether instead of writing an empty string, so the
  // server counts as reporting nothing.
  return R"({"id":")" + id + R"(","display_name":")" + id +
         R"(","country_code":"NL","city":"Amsterdam","protocols":["xray.reality"])" +
         (health.empty() ? "" : R"(,"health_status":")" + health + "\"") + "}";
}
std::string catalogBody(const std::vector<std::string>& servers) {
  std::string out = R"({"updated_at":"2026-12-01T00:00:00Z","servers":[)";
  // The comma goes before every entry but the first: two servers give "a,b", and an empty list
  // gives a valid empty array.
  for (size_t i = 0; i < servers.size(); ++i) out += (i ? "," : "") + servers[i];
  return out + "]}";
}

// Overrides the inputs of the providers under test but leaves those providers themselves real,
// unless a test passes its own override in extra.
class ProvidersHarness : public subscription::testing_support::SubscriptionFixture {
 public:
  explicit ProvidersHarness(
      AsyncValue<SessionState> session = AsyncValue<SessionState>::data(signedIn("s1", "at1")),
      std::vector<base::state::Override> extra = {}) {
    std::vector<base::state::Override> overrides = {
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        bootstrap::secureVaultProvider.overrideWithValue(vault),
        bootstrap::clockProvider.overrideWithValue(clock),
        subscription::subscriptionRepositoryProvider.overrideWith([this](base::state::Ref& ref) {
          // Watched so that a new control-plane client also rebuilds the repository.
          ref.watch(network::controlPlaneClientProvider);
          // Stored in the fixture as well, so that tests can refresh or compare whichever
          // repository was built last.
          repository = makeRepository();
          // Captures the pointer made by this build. A rebuild overwrites the member, and
          // disposing through the member could then hit the new repository.
          ref.onDispose([made = repository] { made->dispose(); });
          return repository;
        }),
        vpn::vpnCatalogRepositoryProvider.overrideWith([this](base::state::Ref&) {
          // Uses the fixture's own vault and client, so a seeded vault entry is the cache this
          // repository reads and its requests land in the scripted HTTP log.
          return vpn::VpnCatalogRepository::create({client, vault, clock, nullptr});
        }),
        session::sessionControllerProvider.overrideWith(
            [session]() -> std::shared_ptr<session::SessionController> {
              return std::make_shared<ScriptedSession>(session);
            }),
        vpn::tunnelControllerProvider.overrideWith([]() -> std::shared_ptr<vpn::TunnelController> {
          return std::make_shared<vpn::testing::ScriptedTunnelController>();
        }),
        updates::updateRequirementControllerProvider.overrideWith(
            []() -> std::shared_ptr<updates::UpdateRequirementController> {
              return std::make_shared<ScriptedUpdate>();
            }),
        private_servers::selectedPrivateServerProvider.overrideWith([this](base::state::Ref&) {
          // Read when the provider is built, so a test that changes the selection afterwards must
          // also invalidate this provider.
          return Future<std::optional<private_servers::PrivateServerProfile>>::ready(selected);
        }),
        compiledClientProductContractProvider.overrideWithValue(std::nullopt),
        clientPlatformProvider.overrideWithValue("linux"),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    // Every test's catalog request gets an answer; tests that care set their own.
    http->setDefault(kCatalogUrl, ScriptedAnswer::json(200, catalogBody({})));
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
  }

  ScriptedSession& session() {
    // The cast holds because the override above makes nothing but this type; the tunnel and update
    // accessors rest on the same rule.
    return static_cast<ScriptedSession&>(
        base::state::readNotifier(*container, session::sessionControllerProvider));
  }
  vpn::testing::ScriptedTunnelController& tunnel() {
    return static_cast<vpn::testing::ScriptedTunnelController&>(
        base::state::readNotifier(*container, vpn::tunnelControllerProvider));
  }
  ScriptedUpdate& update() {
    return static_cast<ScriptedUpdate&>(
        base::state::readNotifier(*container, updates::updateRequirementControllerProvider));
  }

  // Keeps the state provider listened to, so every input change recomputes it.
  CanonicalCustomerState state() {
    // Listens once and keeps that subscription, so repeated calls do not pile up listeners.
    if (!listening) {
      listening.emplace(container->listen(
          canonicalCustomerStateProvider,
          [](const std::optional<CanonicalCustomerState>&, const CanonicalCustomerState&) {}));
    }
    // Lets pending requests, stream events and rebuilds finish first; without it the read could
    // return a state from before they arrived.
    loop.runUntilIdle();
    return container->read(canonicalCustomerStateProvider);
  }

  // Every value the catalog provider held, in order, while listened to.
  std::vector<std::string> catalogHistory;
  void listenCatalog() {
    catalogListening.emplace(container->listen(
        customerServiceCatalogProvider,
        [this](const std::optional<AsyncValue<std::optional<vpn::VpnCatalogSnapshot>>>&,
               const AsyncValue<std::optional<vpn::VpnCatalogSnapshot>>& v) {
          // Loading and failed forms are skipped, so the history holds delivered values only.
          if (v.isLoading() || v.hasError() || !v.hasValue()) return;
          // The value is itself optional: one dereference gives the optional snapshot, whose empty
          // form is recorded as "none".
          const auto& value = *v.valueOrNull();
          catalogHistory.push_back(value ? std::to_string(value->servers().size()) + " servers"
                                         : "none");
        },
        true));
    loop.runUntilIdle();
  }

  size_t catalogRequests() const {
    size_t n = 0;
    // Other requests, such as those for the subscription, share this log and are left out by the
    // address.
    for (const auto& r : http->requests()) n += r.url == kCatalogUrl ? 1 : 0;
    return n;
  }

  std::optional<private_servers::PrivateServerProfile> selected;
  // Declared before the two subscriptions so that, with members destroyed in reverse order, both
  // end before the container does. The history and the selection are declared earlier still and
  // outlive the callbacks that use them.
  std::unique_ptr<base::state::ProviderContainer> container;
  std::optional<base::state::ProviderSubscription> listening;
  std::optional<base::state::ProviderSubscription> catalogListening;
};

// Runs each session and subscription form through the state provider. The subscription stream is
// replaced by a hand-fed one, so its timing is under the test's control.
TEST(CustomerStateProvidersTest, InputFormsGiveTheAccessState) {
  const auto loading = AsyncValue<SessionState>::loading();
  const auto failed =
      AsyncValue<SessionState>::error(std::make_exception_ptr(std::runtime_error("vault")));
  const auto signedOut = AsyncValue<SessionState>::data(SessionState::signedOut());
  const auto authenticated = AsyncValue<SessionState>::data(signedIn("s1", "at1"));
  // Loading that still carries the signed-in value; the provider treats it as absent, which the
  // third case expects to read as signed out.
  const auto refreshing = AsyncValue<SessionState>::loading().copyWithPrevious(authenticated);
  struct Case {
    const char* name;
    AsyncValue<SessionState> session;
    // The subscription stream: nothing yet, a value, or an error.
    enum { pending, none, active, refused, error, errorThenLoading } subscription;
    CustomerAccessState access;
  };
  // The first four cases feed an active subscription on purpose: the session must decide the
  // result even when the subscription would allow access.
  const std::vector<Case> cases = {
      {"session loading", loading, Case::active, CustomerAccessState::authenticating},
      {"session failed", failed, Case::active, CustomerAccessState::signedOut},
      {"session loading again counts as absent", refreshing, Case::active,
       CustomerAccessState::signedOut},
      {"signed out", signedOut, Case::active, CustomerAccessState::signedOut},
      {"subscription loading", authenticated, Case::pending, CustomerAccessState::authenticating},
      {"subscription none", authenticated, Case::none, CustomerAccessState::unknown},
      {"subscription failed", authenticated, Case::error, CustomerAccessState::unverified},
      {"subscription failed, loading again", authenticated, Case::errorThenLoading,
       CustomerAccessState::unverified},
      {"subscription active", authenticated, Case::active, CustomerAccessState::active},
      {"subscription may not connect", authenticated, Case::refused,
       CustomerAccessState::unavailable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    using Feed = StreamController<std::optional<SubscriptionSnapshot>>;
    // Starts empty and is filled by the override when the provider is built. Sharing it lets the
    // test reach the controller made inside the container.
    auto feed = std::make_shared<std::optional<Feed>>();
    // This form cannot come from the controller's build, which would only stay pending. The case
    // starts authenticated and publishes the loading form at the end.
    const bool again = c.session.isLoading() && c.session.hasValue();
    ProvidersHarness h(
        again ? authenticated : c.session,
        {canonicalSubscriptionSnapshotProvider.overrideWith([feed](base::state::Ref&) {
          // Each build makes a fresh controller, so after an invalidation the stream is new and
          // has delivered nothing.
          feed->emplace();
          return (*feed)->stream();
        })});
    // Must come before the feed is dereferenced below: this first read builds the subscription
    // provider and thereby fills it.
    h.state();
    SubscriptionSnapshot s;
    s.status = subscription::SubscriptionStatus::active;
    // The sole difference between the active and the refused case, which therefore share a branch
    // in the switch.
    s.canConnect = c.subscription != Case::refused;
    auto& f = **feed;
    switch (c.subscription) {
      case Case::pending:
        break;
      case Case::none:
        f.add(std::nullopt);
        break;
      case Case::active:
      case Case::refused:
        f.add(s);
        break;
      case Case::error:
      case Case::errorThenLoading:
        f.addError(std::make_exception_ptr(std::runtime_error("offline")));
        break;
    }
    h.loop.runUntilIdle();
    if (c.subscription == Case::errorThenLoading) {
      // The rebuilt stream stays silent, yet the earlier failure must still show instead of
      // turning back into authenticating. The rebuild replaces the controller, so the reference
      // taken above is not used past this point.
      h.container->invalidate(canonicalSubscriptionSnapshotProvider);
    }
    if (again) h.session().publish(c.session);
    EXPECT_EQ(h.state().access, c.access);
  }
}

// Without a session both streams give a single none and neither repository is asked for anything,
// although an answer for the subscription is ready.
TEST(CustomerStateProvidersTest, SignedOutGivesOneNoneAndNoRequest) {
  ProvidersHarness h(AsyncValue<SessionState>::data(SessionState::signedOut()));
  h.answerMe(200, subscription::testing_support::meAnswer());
  EXPECT_EQ(h.state().access, CustomerAccessState::signedOut);
  auto value = h.container->read(canonicalSubscriptionSnapshotProvider);
  // The outer pointer shows that the provider holds data and the inner optional that this data is
  // none; a provider still loading would stop at this check.
  ASSERT_NE(value.valueOrNull(), nullptr);
  EXPECT_EQ(*value.valueOrNull(), std::nullopt);
  h.listenCatalog();
  EXPECT_THAT(h.catalogHistory, ::testing::ElementsAre("none"));
  EXPECT_EQ(h.meRequests(), 0u);
  EXPECT_EQ(h.catalogRequests(), 0u);
}

// Follows the request count through a series of session changes: one request per distinct key, not
// one per published session.
TEST(CustomerStateProvidersTest, ATokenRotationRestartsTheSubscriptionStreamAndOtherChangesDoNot) {
  ProvidersHarness h;
  h.answerMe(200, subscription::testing_support::meAnswer());
  EXPECT_EQ(h.state().access, CustomerAccessState::active);
  EXPECT_EQ(h.meRequests(), 1u);

  auto same = signedIn("s1", "at1");
  // Neither this nor the device id is part of the key, so the running stream is kept and no second
  // request goes out.
  same.refreshToken = "rt2";
  same.clientDeviceId = "d9";
  h.session().publish(AsyncValue<SessionState>::data(same));
  EXPECT_EQ(h.state().access, CustomerAccessState::active);
  EXPECT_EQ(h.meRequests(), 1u) << "outside the selected triple";

  // Trims to "s1", equal to the id in the current key.
  auto padded = signedIn(" s1 ", "at1");
  h.session().publish(AsyncValue<SessionState>::data(padded));
  EXPECT_EQ(h.state().access, CustomerAccessState::active);
  EXPECT_EQ(h.meRequests(), 1u) << "the session id is compared trimmed";

  // Same id, new token: the key differs, the old watch is cancelled and a second request follows.
  h.session().publish(AsyncValue<SessionState>::data(signedIn("s1", "at2")));
  EXPECT_EQ(h.state().access, CustomerAccessState::active);
  EXPECT_EQ(h.meRequests(), 2u);
  // The rebuilt stream must use the token from the new session, not the one captured by the build
  // before it.
  EXPECT_EQ(*h.http->requests().back().header("authorization"), "Bearer at2");
}

// Each block has its own harness, so neither the vault nor the request log carries over.
TEST(CustomerStateProvidersTest, TheCatalogStreamFollowsVpnUseCacheAndFetch) {
  // Without VPN use: none, and nothing is called.
  {
    auto limited = signedIn("s1", "at1");
    // Signed in, but with scopes that do not allow VPN use, so the catalog key is disabled even
    // though a token is present.
    limited.scopes = std::vector<std::string>{"vpn:session"};
    ProvidersHarness h(AsyncValue<SessionState>::data(limited));
    h.listenCatalog();
    EXPECT_THAT(h.catalogHistory, ::testing::ElementsAre("none"));
    // Reading the cache is the first step of a catalog run, so an untouched vault shows that no
    // run was started. Only the catalog is listened to here, which keeps the subscription out of
    // the vault as well.
    EXPECT_TRUE(h.vault->operations().empty());
    EXPECT_EQ(h.catalogRequests(), 0u);
  }
  // Cached, then the fetch's result.
  {
    ProvidersHarness h;
    // Seeded before listening, since the cache is read as soon as the provider is built. The text
    // goes through the catalog's own reader and writer to get the stored form.
    h.vault->seed(vpn::kCatalogSnapshotKey,
                  vpn::readCachedCatalog(catalogBody({catalogServer("a", "")})).toText());
    h.http->setDefault(
        kCatalogUrl,
        ScriptedAnswer::json(200, catalogBody({catalogServer("a", ""), catalogServer("b", "")})));
    h.listenCatalog();
    // The snapshots differ, one server against two, so both are delivered, the cached one first.
    EXPECT_THAT(h.catalogHistory, ::testing::ElementsAre("1 servers", "2 servers"));
    EXPECT_EQ(h.catalogRequests(), 1u);
  }
  // A failed fetch keeps the cache.
  {
    ProvidersHarness h;
    h.vault->seed(vpn::kCatalogSnapshotKey,
                  vpn::readCachedCatalog(catalogBody({catalogServer("a", "")})).toText());
    // The refused request makes the fetch fail, which the run swallows; the cached value was
    // already sent, so nothing follows it.
    h.http->setDefault(kCatalogUrl, ScriptedAnswer::json(400, "{}"));
    h.listenCatalog();
    EXPECT_THAT(h.catalogHistory, ::testing::ElementsAre("1 servers"));
  }
  // Nothing cached and a failed fetch: none.
  {
    ProvidersHarness h;
    h.http->setDefault(kCatalogUrl, ScriptedAnswer::json(400, "{}"));
    h.listenCatalog();
    // With neither a cache nor a fetch the run still sends one none before it closes, so listeners
    // are not left loading.
    EXPECT_THAT(h.catalogHistory, ::testing::ElementsAre("none"));
  }
}

// A special state needs every server to agree. Case and outer spaces do not matter, so
// "MAINTENANCE " counts as maintenance, while three servers of which two are down and one reports
// nothing stay normal, as does a mix of maintenance and down.
TEST(CustomerStateProvidersTest, TheServiceStateComesFromTheCatalog) {
  struct Case {
    std::vector<std::string> health;
    CustomerServiceState want;
  };
  for (const auto& c : std::vector<Case>{
           {{"MAINTENANCE ", "maintenance", "Maintenance"}, CustomerServiceState::maintenance},
           {{"down", "offline", "Unhealthy"}, CustomerServiceState::incident},
           {{"down", "down", ""}, CustomerServiceState::normal},
           {{"maintenance", "down"}, CustomerServiceState::normal},
       }) {
    SCOPED_TRACE(testing::PrintToString(c.health));
    ProvidersHarness h;
    std::vector<std::string> servers;
    for (size_t i = 0; i < c.health.size(); ++i) {
      servers.push_back(catalogServer("s" + std::to_string(i), c.health[i]));
    }
    // Replaces the harness's default empty catalog, and has to do so before the first state read
    // sends the request.
    h.http->setDefault(kCatalogUrl, ScriptedAnswer::json(200, catalogBody(servers)));
    h.answerMe(200, subscription::testing_support::meAnswer());
    auto state = h.state();
    h.loop.runUntilIdle();
    state = h.state();
    EXPECT_EQ(state.service, c.want);
    // The service provider read directly must agree with the value that went through the combined
    // state.
    EXPECT_EQ(h.container->read(customerServiceStateProvider), c.want);
  }
}

// Changes one input after another in a single container and checks that the state, and the
// presentation derived from it, follow each time.
TEST(CustomerStateProvidersTest, UpdateRequirementPrivateServerAndPresentationFollow) {
  ProvidersHarness h;
  h.answerMe(200, subscription::testing_support::meAnswer());
  auto state = h.state();
  EXPECT_EQ(state.update, CustomerUpdateState::current) << "no requirement reads as current";
  EXPECT_EQ(state.tunnel, CustomerTunnelState::disconnected);
  EXPECT_EQ(state.targetLabel, "Автоматически");
  EXPECT_EQ(h.container->read(canonicalCustomerPresentationProvider),
            resolveCanonicalCustomerPresentation(state));

  updates::UpdateRequirementState required;
  required.isRequired = true;
  h.update().publish(required);
  EXPECT_EQ(h.state().update, CustomerUpdateState::required);
  // Kept for comparison: the later optional update must lead to a different state code.
  const auto requiredPresentation = h.container->read(canonicalCustomerPresentationProvider);
  EXPECT_EQ(requiredPresentation, resolveCanonicalCustomerPresentation(h.state()));

  updates::UpdateRequirementState available;
  // The new state object leaves isRequired unset, so the update becomes optional rather than
  // staying required.
  available.isAvailable = true;
  h.update().publish(available);
  EXPECT_EQ(h.state().update, CustomerUpdateState::optional);
  EXPECT_NE(h.container->read(canonicalCustomerPresentationProvider).stateCode,
            requiredPresentation.stateCode);

  h.selected = private_servers::testing::profile(1, "Home box");
  // Changing the member alone has no effect; the override reads it again only when rebuilt.
  h.container->invalidate(private_servers::selectedPrivateServerProvider);
  state = h.state();
  EXPECT_EQ(state.targetLabel, "Свой сервер") << "idle: the snapshot has no display name";
  EXPECT_EQ(state.service, CustomerServiceState::normal);
  EXPECT_EQ(state.runtimeAccessReasonCode, std::nullopt);

  auto connecting = tunnel::idleTunnelSnapshot();
  // Handshaking is one of the tunnel's inner phases, and the customer sees it simply as
  // connecting.
  connecting.phase = tunnel::TunnelPhase::handshaking;
  h.tunnel().publish(connecting);
  state = h.state();
  EXPECT_EQ(state.tunnel, CustomerTunnelState::connecting);
  EXPECT_EQ(h.container->read(canonicalCustomerPresentationProvider),
            resolveCanonicalCustomerPresentation(state));
}

// Rebuilding the repository disposes the old one, so the provider has to move to a new stream
// instead of staying on one that has ended.
TEST(CustomerStateProvidersTest, ARebuiltRepositoryGivesANewStreamNeverAClosedOne) {
  ProvidersHarness h;
  h.answerMe(200, subscription::testing_support::meAnswer());
  EXPECT_EQ(h.state().access, CustomerAccessState::active);
  // Holding the old repository keeps its address from being reused, so the later inequality really
  // means another object.
  auto first = h.repository;
  h.container->invalidate(subscription::subscriptionRepositoryProvider);
  EXPECT_EQ(h.state().access, CustomerAccessState::active);
  EXPECT_NE(h.repository, first) << "the repository was rebuilt";
  EXPECT_EQ(h.meRequests(), 2u) << "the new stream fetched once";
  auto value = h.container->read(canonicalSubscriptionSnapshotProvider);
  EXPECT_FALSE(value.hasError());
  ASSERT_NE(value.valueOrNull(), nullptr);
  ASSERT_TRUE(value.valueOrNull()->has_value());

  // A live refresh through the rebuilt repository reaches the state.
  h.answerMe(200, subscription::testing_support::meAnswer(false));
  // Goes through the fixture's member, which the rebuild has pointed at the new repository; the
  // changed answer arrives only if the provider watches that one.
  h.settle(h.repository->refresh("at1", "s1"));
  EXPECT_EQ(h.state().access, CustomerAccessState::unavailable);
}

}  // namespace
}  // namespace clientcore::product_truth
