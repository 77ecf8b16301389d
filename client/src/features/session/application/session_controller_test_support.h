/*
 * Builds a session controller over a scripted service, an in-memory vault and a fake tunnel host,
 * and drives it on a fake clock and loop. A test first sets up what start-up will meet: the queued
 * answers, the host's behaviour and `summary`, which make() reads. startWith() then stores the
 * record, calls make() and lets the loop go idle. After that pass() moves time and run() settles
 * one future. The overrides gather log lines and opened URLs, and a listener the published states,
 * in members the tests read. They capture `this`, so the harness has to outlive its container.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/link_messenger_test_support.h"
#include "client/src/features/session/data/session_test_support.h"

namespace clientcore::session::testing_support {

using base::async::Future;
using base::net::http::testing::ScriptedAnswer;
using Mode = FakeAuthority::Mode;
using namespace std::chrono;

// An account summary naming `deviceId` for the session.
inline std::string meAnswer(const std::string& deviceId) {
  return R"({"account":{"user_id":"u-1","email":"a@b.c"},)"
         R"("subscription":{"status":"ACTIVE","plan_code":"pro","can_connect":true},)"
         R"("session":{"client_device_id":")" +
         deviceId + R"("},"devices":[]})";
}

// The controller in a container of its own over the scripted session fixture, with a fake tunnel
// host, a messenger playing the runner and the URL launcher, and a development environment.
class Harness : public testing_support::ScriptedSessionFixture {
 public:
  ~Harness() {
    // A host that never answered answers late, so nothing waits on it past the test.
    while (bridge->release("disconnect") || bridge->release("forgetResumableRuntimeProfile")) {
    }
    // Reading the provider would build a broker, so the check keeps a test that didn't use one
    // from creating it here.
    if (container && container->exists(browser_auth_broker::browserAuthBrokerProvider)) {
      container->read(browser_auth_broker::browserAuthBrokerProvider)->dispose();
    }
    subscription.close();
    container.reset();
    // Runs whatever the disposals queued while the members it may use still exist; they are
    // destroyed once this body ends.
    loop.runUntilIdle();
  }

  base::state::ProviderContainer& make() {
    using base::state::Override;
    // The overrides take the fixture's repository, clock and vault as they are now, so a test that
    // swaps one of them must do so before make().
    std::vector<Override> overrides = {
        sessionRepositoryProvider.overrideWithValue(repository),
        bootstrap::clockProvider.overrideWithValue(clock),
        sessionDiagnosticLogProvider.overrideWithValue(
            [this](std::string_view line) { controllerLogs.emplace_back(line); }),
        tunnel::tunnelHostBridgeProvider.overrideWithValue(
            std::shared_ptr<tunnel::TunnelHostBridge>(bridge)),
        bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        bootstrap::appEnvironmentProvider.overrideWithValue(environment()),
        browser_auth_broker::browserAuthLinkSourceFactoryProvider.overrideWithValue(
            std::function<std::shared_ptr<AppLinksBrowserAuthLinkSource>()>(
                [this] { return AppLinksBrowserAuthLinkSource::create(messenger, {}); })),
        browser_auth_broker::openExternalUrlProvider.overrideWithValue(
            std::function<Future<bool>(std::string)>([this](std::string url) {
              // Recorded before the hook runs, so `onLaunch` can already use launchedParameter().
              launched.push_back(url);
              if (onLaunch) onLaunch(url);
              return Future<bool>::ready(true);
            })),
    };
    // make() sets the default for /client/me itself, so a test with an account answer of its own
    // has to set it afterwards. d1 is the device refreshed() names, d9 a different one; fail and
    // hang both end in the 503 branch.
    switch (summary) {
      case Mode::accept:
        http->setDefault(testing_support::url("/client/me"),
                         ScriptedAnswer::json(200, meAnswer("d1")));
        break;
      case Mode::refuse:
        http->setDefault(testing_support::url("/client/me"),
                         ScriptedAnswer::json(200, meAnswer("d9")));
        break;
      default:
        http->setDefault(testing_support::url("/client/me"), ScriptedAnswer::json(503, "{}"));
        break;
    }
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
    subscription = container->listen(
        sessionControllerProvider,
        [this](const auto&, const base::state::AsyncValue<SessionState>& v) {
          // Loading is tested first, then the error, so a state carrying an old value besides
          // either is not listed under that value's status.
          published.push_back(v.isLoading()   ? "loading"
                              : v.hasError()  ? "error"
                              : !v.hasValue() ? "none"
                                              : statusName(v.requireValue().status));
        },
        true);
    return *container;
  }

  static std::string statusName(SessionStatus s) {
    switch (s) {
      case SessionStatus::signedOut:
        return "signedOut";
      case SessionStatus::authenticated:
        return "authenticated";
      case SessionStatus::expired:
        return "expired";
    }
    return "?";
  }

  SessionController& controller() {
    return container->element(sessionControllerProvider).notifier();
  }
  base::state::AsyncValue<SessionState> value() {
    return container->read(sessionControllerProvider);
  }
  // Unlike `published`, an error that still holds a value is reported here as that value's status;
  // "error" means there is no value to read.
  std::string status() {
    auto v = value();
    if (v.isLoading()) return "loading";
    if (!v.hasValue()) return "error";
    return statusName(v.requireValue().status);
  }

  // Moves the wall clock and the loop together, in steps of at most 100 ms.
  void pass(nanoseconds d) {
    // Small steps keep the two clocks within 100 ms of each other: 250 ms runs as 100, 100 and 50.
    // The wall clock moves first, so a timer firing within a step reads the time at the step's
    // end.
    while (d > nanoseconds::zero()) {
      auto step = std::min<nanoseconds>(d, milliseconds(100));
      clock->advance(duration_cast<system_clock::duration>(step));
      loop.advance(step);
      d -= step;
    }
    loop.runUntilIdle();
  }

  // Runs the loop without moving time, so a future that waits for a timer comes back still
  // pending; callers use pass() for those.
  template <typename T>
  Future<T> run(Future<T> f) {
    f.onComplete([] {});
    loop.runUntilIdle();
    return f;
  }

  SessionRecord recordExpiringIn(seconds access, seconds refresh = hours(24)) {
    // Both expiries count from the fake clock, cut to whole microseconds; a negative duration
    // gives a token that has already expired.
    auto now = time_point_cast<microseconds>(clock->now());
    auto r = testing_support::makeRecord();
    r.accessExpiresAt = now + access;
    r.refreshExpiresAt = now + refresh;
    return r;
  }

  // The answer to a refresh: a session for "s1"/"d1" whose access token lasts `expiresIn`.
  static ScriptedAnswer refreshed(const std::string& at, int expiresIn = 3600) {
    std::string body = sessionAnswer("s1", "d1", at, "rt-" + at);
    // Swaps the text 3600 in the standard answer, so refreshed("at2", 200) carries 200 and the
    // refresh token rt-at2. If the standard answer lost that number, find() would give npos and
    // replace() would throw.
    auto pos = body.find("3600");
    body.replace(pos, 4, std::to_string(expiresIn));
    return ScriptedAnswer::json(200, body);
  }

  bool signedOutMarkerStored() {
    return vault->value(kSessionRecordKey) == std::optional<std::string>(kSignedOutMarker);
  }
  // The vault holds no session a restart could restore.
  bool nothingRestorable() { return !vault->value(kSessionRecordKey) || signedOutMarkerStored(); }

  bool logged(const std::string& line) {
    return std::find(controllerLogs.begin(), controllerLogs.end(), line) != controllerLogs.end();
  }

  // Stores `record`, builds the controller and lets the build settle.
  void startWith(const std::optional<SessionRecord>& record) {
    if (record) storeSession(*record);
    make();
    loop.runUntilIdle();
  }

  // The host's next teardown steps: answered, failed or never answered.
  void hostWill(Mode mode) {
    // Both steps are set together; modes other than fail and hang leave the host as it is.
    for (const char* op : {"disconnect", "forgetResumableRuntimeProfile"}) {
      if (mode == Mode::fail) {
        bridge->failNext(op, std::make_exception_ptr(std::runtime_error("host gone")));
      } else if (mode == Mode::hang) {
        bridge->holdNext(op);
      }
    }
  }
  std::vector<std::string> hostCalls() const { return bridge->operations(); }
  size_t summaryFetches() const {
    // Counts the client's own retries as well, since it goes by requests sent.
    size_t n = 0;
    for (const auto& r : http->requests()) n += r.url.ends_with("/client/me") ? 1 : 0;
    return n;
  }

  static platform::AppEnvironment environment() {
    platform::BuildSettings settings;
    settings.webBaseUrl = "https://vantorell.app";
    settings.apiBaseUrl = kBase;
    settings.flavor = "dev";
    return platform::AppEnvironment::fromSettings(settings);
  }

  // The runner delivering a deep link, as it does when the browser opens one.
  void deepLink(const std::string& text) {
    messenger.push(kDeepLinkEventsChannel, "onDeepLink", engine::EncodableValue(text));
    loop.runUntilIdle();
  }
  // The query parameter of the last opened sign-in page.
  std::string launchedParameter(const std::string& name) const {
    if (launched.empty()) return "";
    return urlParameter(launched.back(), name);
  }

  FakeMessenger messenger;
  std::vector<std::string> launched;
  std::function<void(const std::string&)> onLaunch;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> bridge =
      std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  Mode summary = Mode::accept;
  std::vector<std::string> controllerLogs;
  std::vector<std::string> published;
  // Null until make(); controller(), value() and status() need it.
  std::unique_ptr<base::state::ProviderContainer> container;
  base::state::ProviderSubscription subscription;
};

}  // namespace clientcore::session::testing_support
