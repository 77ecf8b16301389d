/*
 * Lets a test run plan code without a network, a screen or real waiting. PlansWorld wires the
 * client, scheduler, log, environment and contract into one provider container, and the JSON
 * builders supply bodies for the scripted HTTP answers. The scheduler and host take their answers
 * from public fields and note what they were asked in vectors. A test therefore sets those fields
 * first, waits through settle, and then reads the vectors, the logs and the request counts.
 */
#pragma once

// A plan-side world on the fake loop: the real control-plane client over scripted HTTP answers,
// a scripted session, a recording subscription scheduler, a build contract and environment, and
// a host screen whose sheets answer from a script.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/features/plans/application/plan_flow_host.h"
#include "client/src/features/product_truth/client_commerce_authority.h"
#include "client/src/features/settings/application/testing/scripted_session.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"

namespace clientcore::plans::testing_support {

using base::net::http::testing::ScriptedAnswer;

// Serves both as the client's base address and as the start of url(), so scripted addresses and
// requested ones agree.
inline constexpr char kBase[] = "https://api.vantorell.app/v1";
// The path needs its leading slash, since none is added: "/client/trial" lands directly after
// "/v1".
inline std::string url(const std::string& path) { return std::string(kBase) + path; }

// The service's commerce authority for a direct Windows build in RU: purchase, restore and
// external management allowed.
inline base::json::Json windowsAuthorityJson() {
  auto action = [](const char* reason) {
    return base::json::Json{{"allowed", true}, {"reason_code", reason}};
  };
  // reason_codes lists each code used by the three actions once. Purchase and external management
  // share a code, hence two entries.
  return base::json::Json{{"schema", "vantorell.client-commerce-authority.v1"},
                          {"territory", "RU"},
                          {"compiled_channel", "windows_direct"},
                          {"provider_availability", "available"},
                          {"receipt_readiness", "not_required"},
                          {"purchase", action("external_account_available")},
                          {"restore", action("restore_available")},
                          {"external_management", action("external_account_available")},
                          {"reason_codes", {"external_account_available", "restore_available"}}};
}

// Takes the JSON through the real parser and resolver, paired with the direct Windows contract
// that its compiled_channel names.
inline product_truth::ResolvedClientCommerceAuthority windowsPurchaseAuthority() {
  return product_truth::resolveClientCommerceAuthority(
      product_truth::compiledClientProductContractForRuntime("direct", "windows"),
      product_truth::ClientCommerceAuthority::fromJson(windowsAuthorityJson()));
}

// An account summary of a subscriber on plan `planCode`, carrying the Windows authority above.
inline std::string meWithWindowsAuthority(const std::string& planCode = "p1") {
  base::json::Json me = base::json::Json::parse(R"({"account":{"user_id":"u-1","email":"a@b.c"},
      "session":{"client_device_id":"d1"},"devices":[]})");
  // The default plan code, p1, is also the currentPlanId of the quote in the service test.
  me["subscription"] = {{"status", "ACTIVE"}, {"plan_code", planCode}, {"can_connect", true}};
  me["commerce_authority"] = windowsAuthorityJson();
  return me.dump();
}

// One catalog offer priced in RUB only.
inline base::json::Json catalogOffer(const std::string& id, int64_t days, int64_t devices,
                                     int64_t rub, const char* title = "Тариф") {
  // The price is in minor units, so a rub of 19900 means 199 roubles. Json::array spells out that
  // currencies is a list, although it holds one entry.
  return base::json::Json{
      {"id", id},
      {"title", title},
      {"durationDays", days},
      {"deviceLimit", devices},
      {"currencies", base::json::Json::array({base::json::Json{
                         {"currencyCode", "RUB"}, {"amountMinor", rub}, {"available", true}}})}};
}

// Stands in for the subscription refresh. Its futures are already complete when returned, so a
// caller never waits on the loop for them.
class RecordingScheduler final : public subscription::SubscriptionRefreshScheduler {
 public:
  base::async::Future<subscription::SubscriptionRefreshResult> refreshIfDue(
      std::string accessToken, std::string sessionId, std::string source,
      subscription::SubscriptionRefreshOptions options) override {
    // Noted before the failure check, so failed refreshes count too. Source "trial" with force,
    // for token tok-1 and session s-1, is kept as "trial forced tok-1/s-1".
    calls.push_back(source + (options.force ? " forced" : "") + " " + accessToken + "/" +
                    sessionId);
    if (fail) {
      return base::async::Future<subscription::SubscriptionRefreshResult>::failed(
          std::make_exception_ptr(std::runtime_error("offline")));
    }
    return base::async::Future<subscription::SubscriptionRefreshResult>::ready({});
  }
  subscription::SubscriptionRefreshStatus status() const override { return {}; }

  std::vector<std::string> calls;
  bool fail = false;
};

// A screen that answers at once from the fields below. The fields are not used up, so a sheet
// shown twice gives the same answer twice unless the test changes it.
class ScriptedHost final : public PlanFlowHost {
 public:
  bool stillShown() const override { return shown; }
  std::shared_ptr<const l10n::AppLocalizations> localizations() const override { return l10n; }
  bool hasMessenger() const override { return messenger; }
  void showSnackBar(const std::string& text) override { snacks.push_back(text); }
  base::async::Future<void> copyToClipboard(std::string text) override {
    copied.push_back(text);
    if (copyFails) {
      return base::async::Future<void>::failed(
          std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    // Takes the screen away during the copy, so code that resumes afterwards finds stillShown()
    // false. A failing copy returns earlier and leaves the screen shown.
    if (hideOnCopy) shown = false;
    return base::async::Future<void>::ready();
  }
  base::async::Future<bool> openExternalUrl(std::string address) override {
    opened.push_back(address);
    if (launchThrows) {
      return base::async::Future<bool>::failed(
          std::make_exception_ptr(std::runtime_error("no browser")));
    }
    // A browser that declines answers false, while launchThrows fails the future: callers meet two
    // different outcomes.
    return base::async::Future<bool>::ready(browserWorks);
  }
  base::async::Future<std::optional<PlanChoice>> presentPlanPicker(
      PlanPickerRequest request) override {
    pickers.push_back(request);
    return base::async::Future<std::optional<PlanChoice>>::ready(choice);
  }
  base::async::Future<std::optional<PlanChangeOutcome>> presentPlanChange(
      PlanChangeRequest request) override {
    changes.push_back(request);
    return base::async::Future<std::optional<PlanChangeOutcome>>::ready(outcome);
  }

  bool shown = true;
  bool messenger = true;
  bool browserWorks = true;
  bool launchThrows = false;
  bool copyFails = false;
  bool hideOnCopy = false;
  // Set to null to play a screen without a string table.
  std::shared_ptr<const l10n::AppLocalizations> l10n = std::make_shared<l10n::AppLocalizationsEn>();
  // Left empty, both answers below read as a sheet the user dismissed.
  std::optional<PlanChoice> choice;
  std::optional<PlanChangeOutcome> outcome;

  std::vector<std::string> snacks;
  std::vector<std::string> copied;
  std::vector<std::string> opened;
  std::vector<PlanPickerRequest> pickers;
  std::vector<PlanChangeRequest> changes;
};

// Owns the loop, clock, client, host and container of one test. Its callbacks capture this, so it
// must stay in place while the container lives.
class PlansWorld {
 public:
  explicit PlansWorld(
      std::optional<session::SessionState> session = settings::testing::signedIn("s-1", "tok-1"),
      std::string platform = "windows", std::string channel = "direct",
      std::string webBase = "https://vantorell.app") {
    network::ControlPlaneClientConfig config;
    config.baseUrl = kBase;
    config.serviceDomain = "vantorell.app";
    config.platform = platform;
    config.channel = channel;
    config.territory = "ru";
    config.log = [](std::string_view) {};
    config.loop = &loop;
    config.clock = clock;
    // Hands out the same scripted client whenever asked, so requests gather in the one record that
    // requestsTo reads.
    config.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      return http;
    };
    client = std::make_shared<network::HttpControlPlaneClient>(config);

    platform::BuildSettings build;
    build.apiBaseUrl = kBase;
    build.webBaseUrl = webBase;
    build.flavor = "prod";
    build.channel = channel;
    std::vector<base::state::Override> overrides = {
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        subscription::subscriptionRefreshSchedulerProvider.overrideWithValue(
            std::shared_ptr<subscription::SubscriptionRefreshScheduler>(scheduler)),
        plansDiagnosticLogProvider.overrideWithValue(std::function<void(std::string_view)>(
            [this](std::string_view line) { logs.emplace_back(line); })),
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(build)),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(clock)),
        clientPlatformProvider.overrideWithValue(platform),
        product_truth::compiledClientProductContractProvider.overrideWithValue(
            product_truth::compiledClientProductContractForRuntime(channel, platform)),
    };
    // With no session given, the session provider keeps its own controller and is not read here.
    if (session) overrides.push_back(settings::testing::scriptedSession(*session));
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
    // The app's session has long been loaded when a plan flow starts.
    if (session) {
      container->read(session::sessionControllerProvider);
      loop.runUntilIdle();
    }
  }
  ~PlansWorld() {
    // Answers still on their way (a late offer) arrive, so nothing waits on the loop past it.
    loop.advance(std::chrono::seconds(60));
    loop.runUntilIdle();
    // Dropped by hand instead of being left to member destruction, so that work queued by the
    // disposal can still run on the loop below.
    container.reset();
    loop.runUntilIdle();
  }

  // Runs the loop until the future is done; answers may wait on loop timers.
  template <typename T>
  base::async::Future<T> settle(base::async::Future<T> f) {
    f.onComplete([] {});
    loop.runUntilIdle();
    // At most 400 steps of 100 ms, 40 seconds of loop time, stopping at the first step that finds
    // the future done. The future is returned even if it is still pending, so check it before
    // reading its value.
    for (int i = 0; i < 400 && !f.isDone(); ++i) {
      loop.advance(std::chrono::milliseconds(100));
      loop.runUntilIdle();
    }
    return f;
  }

  // Counts by prefix and whatever the method: one GET of "/client/trial" and one POST to
  // "/client/trial/activate" make 2 for "/client/trial".
  size_t requestsTo(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : http->requests()) n += r.url.rfind(url(path), 0) == 0 ? 1 : 0;
    return n;
  }
  // Needs a world built with a session. Only then is the controller a ScriptedSession, which the
  // unchecked cast relies on. Running the loop afterwards lets listeners react before the test
  // goes on.
  void publishSession(session::SessionState s) {
    static_cast<settings::testing::ScriptedSession&>(
        base::state::readNotifier(*container, session::sessionControllerProvider))
        .publish(std::move(s));
    loop.runUntilIdle();
  }

  // Declared first because http is built on it, and so destroyed last.
  base::async::FakeEventLoop loop;
  // A fixed start, shared by the client and the clock provider, so both read the same time and
  // runs repeat.
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<base::net::http::testing::ScriptedHttpClient> http =
      std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
  std::shared_ptr<network::HttpControlPlaneClient> client;
  std::shared_ptr<RecordingScheduler> scheduler = std::make_shared<RecordingScheduler>();
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  std::vector<std::string> logs;
  std::unique_ptr<base::state::ProviderContainer> container;
};

}  // namespace clientcore::plans::testing_support
