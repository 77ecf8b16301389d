// The trial and a plan change over the real control-plane and HTTP clients on the GLib loop,
// against the fake service: what the service receives, as it was sent.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/plans/application/client_plan_change_provider.h"
#include "client/src/features/plans/application/free_trial.h"
#include "client/src/features/plans/application/plans_test_support.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"

namespace clientcore::plans {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using testing_support::RecordingScheduler;
using testing_support::ScriptedHost;

// One quote whose amounts agree: a prorated charge of 100 less an unused credit of 0 leaves 100 to
// pay today. Its targetPlanId and canonicalOfferId differ on purpose for the execution test, which
// can then tell which of the two was sent. The 2099 expiry keeps the quote current under the real
// clock.
Json quote() {
  return Json::parse(R"({"changeKind":"immediate","subscriptionId":"sub-1","currentPlanId":"p1",
      "targetPlanId":"p2","canonicalOfferId":"family-90","currencyCode":"RUB","amountToday":100,
      "currentUnusedCredit":0,"targetProratedCharge":100,"nextRenewalCharge":500,"shortfall":0,
      "effectiveAt":"2099-01-01T00:00:00Z","billingAnchor":"2099-01-01T00:00:00Z",
      "quotedAt":"2026-01-01T00:00:00Z","quoteExpiresAt":"2099-01-01T00:10:00Z",
      "quoteSignature":"sig-1"})");
}

// Joins the fake service, the client and the provider container on one private GLib context.
// Nothing moves unless the test turns the loop, which settled() does.
class PlansServiceTest : public ::testing::Test {
 protected:
  // The platform name goes to the client's config, the platform provider and the compiled contract
  // alike, so the three cannot disagree within a test.
  explicit PlansServiceTest(std::string platform)
      : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config = network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::seconds(10));
    config.platform = platform;
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    platform::BuildSettings build;
    build.apiBaseUrl = fake_.baseUrl(0);
    build.webBaseUrl = "https://vantorell.app";
    build.flavor = "dev";
    container_ =
        std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
            network::controlPlaneClientProvider.overrideWithValue(
                std::shared_ptr<network::ControlPlaneClient>(client_)),
            settings::testing::scriptedSession(settings::testing::signedIn("s-1", "token-1")),
            subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(
                std::shared_ptr<subscription::SubscriptionRefreshScheduler>(scheduler_)),
            plansDiagnosticLogProvider.overrideWithValue(
                std::function<void(std::string_view)>([](std::string_view) {})),
            bootstrap::appEnvironmentProvider.overrideWithValue(
                platform::AppEnvironment::fromSettings(build)),
            clientPlatformProvider.overrideWithValue(platform),
            product_truth::compiledClientProductContractProvider.overrideWithValue(
                product_truth::compiledClientProductContractForRuntime("direct", platform)),
        });
    // Loads the scripted session before the test body, whose requests are expected to carry
    // token-1.
    settled(base::state::readFuture(*container_, session::sessionControllerProvider));
  }
  // The container goes first because its overrides share the client. The client is then closed
  // while loop_ and fake_ still exist, as members are destroyed only after this body. The unref
  // gives back the reference taken by g_main_context_new.
  ~PlansServiceTest() override {
    container_.reset();
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // Turns the loop until the future is done, for 30 seconds of real time at most. Assert the
  // answer before reading value().
  template <typename T>
  bool settled(const Future<T>& f) {
    f.onComplete([] {});
    return loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30));
  }
  // Copies the recorded requests with this method whose target starts with the prefix. A prefix is
  // enough to find a target that carries a query string, and the method keeps the trial's GET
  // apart from the POST to the longer activate path.
  std::vector<fakes::control_plane::RecordedRequest> sent(const std::string& method,
                                                          const std::string& prefix) const {
    std::vector<fakes::control_plane::RecordedRequest> out;
    for (const auto& r : fake_.requests()) {
      if (r.method == method && r.target.rfind(prefix, 0) == 0) out.push_back(r);
    }
    return out;
  }

  // Declared before loop_, which is built from it: members are initialised in the order of
  // declaration.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  // Answers a refresh at once without any network call, so refreshes add nothing to the requests
  // the fake service records.
  std::shared_ptr<RecordingScheduler> scheduler_ = std::make_shared<RecordingScheduler>();
  std::unique_ptr<base::state::ProviderContainer> container_;
};

class LinuxPlansServiceTest : public PlansServiceTest {
 protected:
  LinuxPlansServiceTest() : PlansServiceTest("linux") {}
};

TEST_F(LinuxPlansServiceTest, TheTrialOfferAndItsActivationAsSent) {
  fake_.setDefault(0, "GET", "/v1/client/trial",
                   Answer::json(200, R"({"available":true,"duration_days":7,"device_limit":2})"));
  fake_.setDefault(0, "POST", "/v1/client/trial/activate",
                   Answer::json(200, R"({"activated":true})"));
  auto offer = base::state::readFuture(*container_, clientTrialOfferProvider);
  ASSERT_TRUE(settled(offer));
  EXPECT_EQ(offer.value().durationDays, 7);

  auto host = std::make_shared<ScriptedHost>();
  auto started = startFreeTrial(host, container_.get());
  ASSERT_TRUE(settled(started));
  EXPECT_TRUE(started.value());

  // A single read covers both the offer above and the start of the trial: activation did not fetch
  // the offer again.
  const auto reads = sent("GET", "/v1/client/trial");
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(*reads[0].header("authorization"), "Bearer token-1");
  // The service knows no compiled channel for Linux; the trial does not depend on one.
  EXPECT_EQ(*reads[0].header("x-vantorell-compiled-channel"), "invalid");
  EXPECT_EQ(*reads[0].header("x-vantorell-client-territory"), "RU");
  const auto activations = sent("POST", "/v1/client/trial/activate");
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(*activations[0].header("x-vantorell-compiled-channel"), "invalid");
  EXPECT_EQ(*activations[0].header("x-vantorell-client-territory"), "RU");
  const Json body = Json::parse(activations[0].body);
  ASSERT_EQ(body.size(), 1u);
  const std::string key = body.at("idempotency_key").get<std::string>();
  // 48 lowercase hex digits stand for 24 bytes. The key itself differs from run to run, so only
  // its form is checked.
  EXPECT_EQ(key.size(), 48u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

class WindowsPlansServiceTest : public PlansServiceTest {
 protected:
  WindowsPlansServiceTest() : PlansServiceTest("windows") {}
};

TEST_F(WindowsPlansServiceTest, OneQuoteReadAndItsExecutionAsSent) {
  fake_.setDefault(0, "GET", "/v1/client/me",
                   Answer::json(200, testing_support::meWithWindowsAuthority()));
  // The braces around quote() make options a list of one, which quotes.at(0) picks below.
  fake_.setDefault(
      0, "GET", "/v1/client/subscription/plan-change/quote",
      Answer::json(200, Json{{"subscriptionId", "sub-1"}, {"options", {quote()}}}.dump()));
  Json executed = quote();
  executed["replayed"] = false;
  fake_.setDefault(0, "POST", "/v1/client/subscription/plan-change/execute",
                   Answer::json(200, executed.dump()));

  auto& notifier = base::state::readNotifier(*container_, clientPlanChangeControllerProvider);
  // Held until the test ends, so the controller has a listener from loading the options through to
  // the submit.
  auto watching = container_->listen(
      clientPlanChangeControllerProvider, [](const auto&, const auto&) {}, false);
  auto options = notifier.loadOptions("RUB");
  ASSERT_TRUE(settled(options));
  ASSERT_EQ(options.value().phase, ClientPlanChangePhase::options);
  // The action carries the idempotency key, which the last check compares with the one in the
  // request body.
  ClientPlanChangeAction action = notifier.createAction(options.value().options->quotes.at(0));
  auto result = notifier.submit(action);
  ASSERT_TRUE(settled(result));
  EXPECT_EQ(result.value().phase, ClientPlanChangePhase::executed);

  // Exactly one: submitting used the quote already loaded and did not ask for another.
  const auto quotes = sent("GET", "/v1/client/subscription/plan-change/quote");
  ASSERT_EQ(quotes.size(), 1u);
  EXPECT_EQ(quotes[0].target, "/v1/client/subscription/plan-change/quote?currencyCode=RUB");
  EXPECT_EQ(*quotes[0].header("x-vantorell-compiled-channel"), "windows_direct");
  const auto executes = sent("POST", "/v1/client/subscription/plan-change/execute");
  ASSERT_EQ(executes.size(), 1u);
  EXPECT_EQ(*executes[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(*executes[0].header("x-vantorell-client-territory"), "RU");
  // The targetPlanId sent is the quote's canonicalOfferId, family-90, and not its own
  // targetPlanId, p2. Comparing parsed JSON as a whole ignores the order of keys but fails on an
  // extra or absent field.
  EXPECT_EQ(Json::parse(executes[0].body), (Json{{"targetPlanId", "family-90"},
                                                 {"currencyCode", "RUB"},
                                                 {"quoteSignature", "sig-1"},
                                                 {"idempotencyKey", action.idempotencyKey}}));
}

}  // namespace
}  // namespace clientcore::plans
