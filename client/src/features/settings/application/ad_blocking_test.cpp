/*
 * Checks how settings JSON becomes a state, and how the notifier behaves around switches, failures
 * and session changes. The fixture puts the real control-plane client on a scripted HTTP client
 * and a fake loop, so time passes only when a test advances it. A test queues an answer, makes a
 * switch, looks at the guess, then settles the loop and looks at the result. Answers must be
 * queued before the request that uses them.
 */
#include "client/src/features/settings/application/ad_blocking.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/json/json.h"
#include "base/net/http/testing/scripted_http_client.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/settings/application/testing/scripted_session.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using base::json::Json;
using base::net::http::testing::ScriptedAnswer;
using base::net::http::testing::ScriptedHttpClient;
using base::state::AsyncValue;
using session::SessionState;

constexpr char kSettingsUrl[] = "https://api.vantorell.app/v1/client/settings";

using testing::ScriptedSession;
using testing::signedIn;

ScriptedAnswer answer(const std::string& body, base::async::Duration delay = {}) {
  ScriptedAnswer a = ScriptedAnswer::json(200, body);
  // A delayed head keeps the request in flight until fake time has passed it, which lets a test
  // act in between.
  a.headDelay = delay;
  return a;
}

class AdBlockingFixture {
 public:
  explicit AdBlockingFixture(SessionState initial = signedIn("s1", "t1")) {
    network::ControlPlaneClientConfig config;
    config.baseUrl = "https://api.vantorell.app/v1";
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "ru";
    config.loop = &loop;
    config.clock = clock;
    // The factory hands out the fixture's own HTTP client, so the answers queued and the requests
    // recorded there are the ones the real client uses. It captures this, so the fixture must stay
    // in place while the client lives.
    config.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      return http;
    };
    auto client = std::make_shared<network::HttpControlPlaneClient>(config);
    std::vector<base::state::Override> overrides = {
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        testing::scriptedSession(initial),
    };
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
  }

  ScriptedSession& session() {
    // The cast holds because the constructor overrides the session provider with the scripted
    // session.
    return static_cast<ScriptedSession&>(
        base::state::readNotifier(*container, session::sessionControllerProvider));
  }
  AdBlockingNotifier& notifier() {
    return base::state::readNotifier(*container, adBlockingProvider);
  }
  AsyncValue<std::optional<AdBlockingState>> state() { return container->read(adBlockingProvider); }
  std::optional<AdBlockingState> value() {
    auto s = state();
    return s.valueOrNull() ? *s.valueOrNull() : std::nullopt;
  }

  // Reads the first state; the GET answers with body.
  void load(const std::string& body) {
    // The answer goes in first because reading the notifier below starts the GET.
    http->enqueue(kSettingsUrl, answer(body));
    // The session is settled before the notifier is read, so that its first build already finds an
    // id and a token.
    session();
    settle();
    state();
    settle();
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_TRUE(value().has_value());
  }

  void settle() {
    loop.runUntilIdle();
    // 100 steps of 100 ms make 10 s of fake time, well past the 1 and 2 s delays used below. Short
    // steps let work started by one answer run in the steps after it.
    for (int i = 0; i < 100; ++i) loop.advance(std::chrono::milliseconds(100));
  }

  // The bodies of the PUT requests sent so far.
  std::vector<Json> putBodies() const {
    std::vector<Json> out;
    for (const auto& r : http->requests()) {
      // A PUT without a body shows up as JSON null, so it still counts in the list.
      if (r.method == "PUT") out.push_back(Json::parse(r.body.value_or("null")));
    }
    return out;
  }

  template <typename T>
  static std::string outcome(const Future<T>& f) {
    // Completion is tested first, since a pending future has no outcome yet and would otherwise
    // pass for "ok".
    if (!f.isDone()) return "pending";
    if (f.error() == nullptr) return "ok";
    try {
      std::rethrow_exception(f.error());
    } catch (const session::SessionOperationCancelled&) {
      return "cancelled";
    } catch (const std::exception&) {
      return "failed";
    }
    return "?";
  }

  // The loop is declared first because the HTTP client is built on it. The container comes last
  // and is therefore destroyed first, while the loop and HTTP client still exist.
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<ScriptedHttpClient> http = std::make_shared<ScriptedHttpClient>(loop);
  std::unique_ptr<base::state::ProviderContainer> container;
};

TEST(AdBlockingStateTest, MaskRules) {
  struct Case {
    const char* json;
    bool available;
    bool enabled;
    int mask;
  };
  const Case cases[] = {
      {R"({"dns_filtering_available":true,"dns_filtering_mask":5})", true, true, 5},
      {R"({"dns_filtering_available":"true","dns_filtering_mask":0})", false, false, 0},
      {R"({"dns_filtering_mask":-1,"dns_filtering":"trackers"})", false, true, 2},
      {R"({"dns_filtering_mask":8,"dns_filtering_categories":["malware"]})", false, true, 4},
      {R"({"dns_filtering_mask":2.0,"dns_filtering":"all"})", false, true, 7},
      {R"({"dns_filtering_categories":["ads ","Trackers",1]})", false, true, 1},
      {R"({"dns_filtering_categories":[],"dns_filtering":"all"})", false, false, 0},
      {R"({"dns_filtering":"ads, malware"})", false, true, 5},
      {R"({"dns_filtering":"family"})", false, true, 1},
      {R"({"dns_filtering":" off "})", false, false, 0},
      {R"({"dns_filtering":""})", false, false, 0},
      {R"({"dns_filtering":7})", false, false, 0},
      {R"({})", false, false, 0},
      {R"([1,2])", false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    AdBlockingState s = AdBlockingState::fromJson(Json::parse(c.json));
    EXPECT_EQ(s.available, c.available);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.categoryMask, c.mask);
  }
}

TEST(AdBlockingNotifierTest, NoSessionGivesNoStateAndNoRequest) {
  AdBlockingFixture h{SessionState{}};
  h.session();
  h.settle();
  h.state();
  h.settle();
  EXPECT_FALSE(h.value().has_value());
  EXPECT_TRUE(h.http->requests().empty());
  // With no state to change, a switch completes normally instead of being cancelled, and sends
  // nothing.
  auto done = h.notifier().setEnabled(true);
  h.settle();
  EXPECT_EQ(AdBlockingFixture::outcome(done), "ok");
  EXPECT_TRUE(h.http->requests().empty());
}

TEST(AdBlockingNotifierTest, SwitchShowsTheRequestAtOnceAndEndsWithTheAnswer) {
  AdBlockingFixture h;
  h.load(R"({"dns_filtering_available":true,"dns_filtering":"off"})");
  const auto& get = h.http->requests().at(0);
  EXPECT_EQ(get.method, "GET");
  ASSERT_NE(get.header("authorization"), nullptr);
  EXPECT_EQ(*get.header("authorization"), "Bearer t1");

  // The answer's mask 3 differs from the guessed 1, so the two checks below cannot be met by the
  // same value.
  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering_available":true,"dns_filtering_mask":3})",
                                       std::chrono::seconds(1)));
  auto done = h.notifier().setEnabled(true);
  // The loop has not run since the call, so this value was published by setEnabled itself.
  EXPECT_EQ(h.value(), (AdBlockingState{true, true, 1}));
  h.settle();
  EXPECT_EQ(AdBlockingFixture::outcome(done), "ok");
  EXPECT_EQ(h.value(), (AdBlockingState{true, true, 3}));
  EXPECT_EQ(h.putBodies(), (std::vector<Json>{Json::parse(R"({"dns_filtering":"ads"})")}));

  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering_available":true,"dns_filtering":"off"})",
                                       std::chrono::seconds(1)));
  done = h.notifier().setEnabled(false);
  EXPECT_EQ(h.value(), (AdBlockingState{true, false, 0}));
  h.settle();
  EXPECT_EQ(AdBlockingFixture::outcome(done), "ok");
  EXPECT_EQ(h.putBodies().back(), Json::parse(R"({"dns_filtering":"off"})"));
}

TEST(AdBlockingNotifierTest, OnlyTheNewestOfQuickSwitchesSendsItsRequest) {
  AdBlockingFixture h;
  h.load(R"({"dns_filtering_available":true,"dns_filtering":"off"})");
  // Two answers serve three switches, as the middle one is never sent.
  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering_available":true,"dns_filtering":"ads"})",
                                       std::chrono::seconds(1)));
  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering_available":true,"dns_filtering":"all"})",
                                       std::chrono::seconds(1)));
  // The first is in flight when the next two are made.
  auto first = h.notifier().setEnabled(true);
  // This sends the first request but leaves fake time alone, so its 1-second answer stays out.
  h.loop.runUntilIdle();
  ASSERT_EQ(h.putBodies().size(), 1u);
  auto second = h.notifier().setEnabled(false);
  auto third = h.notifier().setEnabled(true);
  // The second switch cleared the mask to 0, so the third starts from there and guesses ads, 1.
  EXPECT_EQ(h.value(), (AdBlockingState{true, true, 1}));
  h.settle();
  EXPECT_EQ(AdBlockingFixture::outcome(first), "ok");
  // A switch that was replaced reports success, not cancellation.
  EXPECT_EQ(AdBlockingFixture::outcome(second), "ok");
  EXPECT_EQ(AdBlockingFixture::outcome(third), "ok");
  EXPECT_EQ(h.putBodies(), (std::vector<Json>{Json::parse(R"({"dns_filtering":"ads"})"),
                                              Json::parse(R"({"dns_filtering":"ads"})")}));
  EXPECT_EQ(h.value(), (AdBlockingState{true, true, 7}));

  // Three switches before any reaches its turn: only the last is sent.
  h.http->enqueue(kSettingsUrl,
                  answer(R"({"dns_filtering_available":true,"dns_filtering":"off"})"));
  // The loop does not run between these calls. They take mutations 4, 5 and 6, so at their turns
  // the first two no longer match the counter and only 6 sends a PUT, the third in all.
  h.notifier().setEnabled(false);
  h.notifier().setEnabled(true);
  h.notifier().setEnabled(false);
  h.settle();
  ASSERT_EQ(h.putBodies().size(), 3u);
  EXPECT_EQ(h.putBodies().back(), Json::parse(R"({"dns_filtering":"off"})"));
  EXPECT_EQ(h.value(), (AdBlockingState{true, false, 0}));
}

TEST(AdBlockingNotifierTest, AFailedSwitchRestoresTheLastAnswer) {
  AdBlockingFixture h;
  // Mask 6 is one a switch cannot produce by itself: off gives 0, and on from 0 gives 1. Seeing it
  // again after the refusal shows that it came from the stored answer.
  h.load(R"({"dns_filtering_available":true,"dns_filtering_mask":6})");
  ScriptedAnswer refused = ScriptedAnswer::json(400, R"({"error":"bad_request"})");
  h.http->enqueue(kSettingsUrl, refused);
  auto done = h.notifier().setEnabled(false);
  EXPECT_EQ(h.value(), (AdBlockingState{true, false, 0}));
  h.settle();
  EXPECT_EQ(AdBlockingFixture::outcome(done), "failed");
  EXPECT_EQ(h.value(), (AdBlockingState{true, true, 6}));
  EXPECT_EQ(h.putBodies().size(), 1u);
}

TEST(AdBlockingNotifierTest, ASignOutDuringASwitchCancelsItAndPublishesNothing) {
  AdBlockingFixture h;
  h.load(R"({"dns_filtering_available":true,"dns_filtering":"off"})");
  // The 2-second answer is still out when the session ends, and comes in during the settle that
  // follows. By then the id no longer matches, so the switch ends as cancelled and its "all" is
  // not shown.
  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering_available":true,"dns_filtering":"all"})",
                                       std::chrono::seconds(2)));
  auto done = h.notifier().setEnabled(true);
  h.loop.runUntilIdle();
  ASSERT_EQ(h.putBodies().size(), 1u);

  h.session().publish(SessionState{});
  h.state();
  h.settle();
  EXPECT_EQ(AdBlockingFixture::outcome(done), "cancelled");
  EXPECT_FALSE(h.value().has_value());

  // A new session reads its own state; the old answer does not reach it.
  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering_available":false})"));
  h.session().publish(signedIn("s2", "t2"));
  h.state();
  h.settle();
  // The new state comes from the second session's own GET, with no trace of the earlier "all".
  EXPECT_EQ(h.value(), (AdBlockingState{false, false, 0}));
  EXPECT_EQ(*h.http->requests().back().header("authorization"), "Bearer t2");
}

TEST(AdBlockingNotifierTest, ASwitchWhileLoadingIsCancelled) {
  AdBlockingFixture h;
  h.http->enqueue(kSettingsUrl, answer(R"({"dns_filtering":"ads"})", std::chrono::seconds(1)));
  h.session();
  h.settle();
  h.state();
  // The GET is now sent but its answer is 1 s away, so the notifier is still loading when the
  // switch is made.
  h.loop.runUntilIdle();
  auto done = h.notifier().setEnabled(false);
  EXPECT_EQ(AdBlockingFixture::outcome(done), "cancelled");
  h.settle();
  // The load finishes undisturbed by the refused switch. Availability is false because the answer
  // leaves that field out.
  EXPECT_EQ(h.value(), (AdBlockingState{false, true, 1}));
  EXPECT_TRUE(h.putBodies().empty());
}

}  // namespace
}  // namespace clientcore::settings
