// Quick-connect intents: the desktop host, which answers nothing, and a scripted host on the
// messenger, against the real connection coordinator over the scripted controller and the fake
// daemon.

#include "client/src/features/vpn/application/quick_connect_intent_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/features/vpn/application/testing/coordinator_world.h"
#include "packages/tunnel_api/testing/loop_messenger.h"
#include "packages/tunnel_api/tunnel_api.h"

namespace clientcore::vpn::testing {
namespace {

using base::async::Future;
using engine::EncodableList;
using engine::EncodableValue;
using fakes::daemon::FakeDaemon;
using tunnel::TunnelPhase;

// Has to stay above the names below, which are built from it when the file's globals are
// initialised in order of declaration.
const std::string kPrefix = "vantorell.host_channel.tunnel_api.";
const std::string kConsume = kPrefix + "QuickConnectHostApi.consumeOpenConnectIntent";
const std::string kPeek = kPrefix + "QuickConnectHostApi.peekPendingRoutingModeIntent";
const std::string kClear = kPrefix + "QuickConnectHostApi.clearPendingRoutingModeIntent";
const std::string kAvailable = kPrefix + "QuickConnectAppApi.onQuickConnectIntentAvailable";

// Wraps a value as a successful host reply, a list with that value as its single entry. The three
// helpers below build on it; none() is a present reply whose value is null, not a missing reply.
EncodableValue result(EncodableValue v) { return EncodableValue(EncodableList{std::move(v)}); }
EncodableValue text(const std::string& s) { return result(EncodableValue(s)); }
EncodableValue none() { return result(EncodableValue()); }
EncodableValue flag(bool b) { return result(EncodableValue(b)); }

// The host's side of the messenger; it outlives the app's container, as the engine does.
struct QuickConnectHost {
  tunnel_api::testing::LoopMessenger host;
};

// The order of the bases matters: QuickConnectHost is built first and destroyed last, so the
// messenger is still there while CoordinatorWorld tears its container down.
class QuickConnectWorld : public QuickConnectHost, public CoordinatorWorld {
 public:
  // The catalog offers a single server, s1, so a connect without a chosen server has something to
  // pick.
  QuickConnectWorld() {
    http->setDefault(
        session::testing_support::url("/client/vpn/catalog"),
        base::net::http::testing::ScriptedAnswer::json(
            200, testing_support::catalogBody({testing_support::catalogServerJson("s1", "DE")})));
    hostConnectsEveryServer();
  }

  // Starts the world with the scripted messenger in place of the app's own, then reads the
  // provider, which creates the coordinator. Handlers live on the messenger, so a test may script
  // the host before or after this call.
  QuickConnectIntentCoordinator& begin() {
    start({tunnel::appMessengerProvider.overrideWithValue(
        static_cast<engine::BinaryMessenger*>(&host))});
    quick = container->read(quickConnectIntentCoordinatorProvider);
    return *quick;
  }

  // A scripted host: the pending routing intent and whether an open-connect intent waits.
  void scriptHost(std::optional<std::string> routing, bool openConnect) {
    // The handlers read the fields when a call arrives, not when they are installed. They capture
    // this, so the world has to stay where it is while they are in place.
    host.setMessageHandler(kPeek, [this](const engine::BinaryMessenger::Message&,
                                         engine::BinaryMessenger::Reply reply) {
      reply(tunnel_api::tunnelApiCodec().encodeMessage(routingIntent ? text(*routingIntent)
                                                                     : none()));
    });
    host.setMessageHandler(kClear, [this](const engine::BinaryMessenger::Message&,
                                          engine::BinaryMessenger::Reply reply) {
      // Really drops the intent, so a test can tell from the field afterwards whether the
      // coordinator cleared it.
      routingIntent.reset();
      reply(tunnel_api::tunnelApiCodec().encodeMessage(none()));
    });
    host.setMessageHandler(kConsume, [this](const engine::BinaryMessenger::Message&,
                                            engine::BinaryMessenger::Reply reply) {
      // The old value is saved before the reset, so the first call answers true and a second one
      // false, like a host that forgets the intent once it is asked.
      bool had = openConnectIntent;
      openConnectIntent = false;
      reply(tunnel_api::tunnelApiCodec().encodeMessage(flag(had)));
    });
    routingIntent = std::move(routing);
    openConnectIntent = openConnect;
  }

  size_t sentTo(const std::string& channel) const {
    return static_cast<size_t>(std::count(host.sent.begin(), host.sent.end(), channel));
  }
  // Compares only the start of each printed line, so a test can leave out the error name or other
  // text at the end.
  bool printed(const std::string& line) const {
    return std::any_of(prints.begin(), prints.end(),
                       [&](const std::string& p) { return p.rfind(line, 0) == 0; });
  }

  std::optional<std::string> routingIntent;
  bool openConnectIntent = false;
  std::shared_ptr<QuickConnectIntentCoordinator> quick;
};

class QuickConnectTest : public ::testing::Test, public QuickConnectWorld {};

// Installing the handler, even twice, sends nothing to the host. Only a run of the loop makes
// calls, and those fail here because no host handler is scripted.
TEST_F(QuickConnectTest, DesktopInstallsTheHandlerAndAsksTheHostNothing) {
  QuickConnectIntentCoordinator& q = begin();
  q.initAutoConsume();
  q.initAutoConsume();
  loop.runUntilIdle();
  EXPECT_TRUE(q.autoConsumeInstalled());
  EXPECT_TRUE(host.hasHandler(kAvailable));
  EXPECT_TRUE(host.sent.empty());

  // Should a run happen anyway, every host call fails with the channel error.
  Future<bool> consumed = run(q.consumePendingActions());
  ASSERT_TRUE(consumed.isDone());
  // The failed host call shows up as a printed line and false, not as an error on the future.
  EXPECT_FALSE(consumed.value());
  EXPECT_TRUE(printed("[QUICK-CONNECT] launch intent failed: HostCallError"));
  EXPECT_TRUE(controller->connectCalls().empty());

  // An announcement runs the same loop; disposal takes the handler away.
  prints.clear();
  // Goes through the installed handler, which starts the loop without handing back its future, so
  // the printed line is what shows that it ran.
  host.deliver(kAvailable,
               tunnel_api::tunnelApiCodec().encodeMessage(EncodableValue(EncodableList{})),
               [](const engine::BinaryMessenger::Message&) {});
  loop.runUntilIdle();
  EXPECT_TRUE(printed("[QUICK-CONNECT] launch intent failed: HostCallError"));
  // Invalidating the provider runs its dispose callback, which is what takes the handler off the
  // channel.
  container->invalidate(quickConnectIntentCoordinatorProvider);
  EXPECT_FALSE(host.hasHandler(kAvailable));
}

// Holds back the first peek reply so that the loop stays inside its first pass while two more
// requests come in.
TEST_F(QuickConnectTest, AnnouncementsDuringAPassGiveExactlyOneMore) {
  QuickConnectIntentCoordinator& q = begin();
  scriptHost(std::nullopt, false);
  std::optional<engine::BinaryMessenger::Reply> heldPeek;
  // Replaces the peek handler from scriptHost. The first reply is stored instead of sent, and
  // later peeks are answered at once, so the extra pass can finish by itself.
  host.setMessageHandler(
      kPeek, [&](const engine::BinaryMessenger::Message&, engine::BinaryMessenger::Reply reply) {
        if (!heldPeek) {
          heldPeek = std::move(reply);
          return;
        }
        reply(tunnel_api::tunnelApiCodec().encodeMessage(none()));
      });
  Future<bool> loopRun = q.consumePendingActions();
  loop.runUntilIdle();
  ASSERT_TRUE(heldPeek.has_value());
  EXPECT_TRUE(q.consuming());
  // Both calls answer false straight away and only set the rerun flag; neither starts a second
  // loop.
  EXPECT_FALSE(run(q.consumePendingActions()).value());
  EXPECT_FALSE(run(q.consumePendingActions()).value());
  (*heldPeek)(tunnel_api::tunnelApiCodec().encodeMessage(none()));
  run(loopRun);
  ASSERT_TRUE(loopRun.isDone());
  EXPECT_FALSE(loopRun.value());
  // Two requests during the pass were merged into one: the first pass and one more make two peeks
  // and two consumes, not three.
  EXPECT_EQ(sentTo(kPeek), 2u);
  EXPECT_EQ(sentTo(kConsume), 2u);
  EXPECT_FALSE(q.consuming());
}

// Each row sets up the host and the world, runs the loop once and checks the answer, the number of
// connects, what is left with the host and what was stored.
TEST(QuickConnectTableTest, IntentsAndWhatBecomesOfThem) {
  struct Case {
    const char* name;
    std::optional<std::string> routing;
    bool openConnect;
    std::function<void(QuickConnectWorld&)> arrange;
    bool acted;
    size_t connects;
    // A value here means that the host still holds the intent after the run, as happens when
    // nobody is signed in.
    std::optional<std::string> routingLeftPending;
    std::optional<std::string> storedRouting;
    // Start of a line that must have been printed; null leaves the check out.
    const char* line = nullptr;
  };
  auto signedOut = [](QuickConnectWorld& w) { w.settle(w.repository->_clearStoredSession()); };
  auto nothing = [](QuickConnectWorld&) {};
  // In the row with both intents the routing step acts and ends the pass. The run answers true
  // with no connect, since no tunnel was active to reconnect, and the open-connect intent is left
  // for a pass that this test does not start.
  const Case cases[] = {
      {"open-connect while idle", std::nullopt, true, nothing, true, 1, std::nullopt, std::nullopt},
      {"no intent", std::nullopt, false, nothing, false, 0, std::nullopt, std::nullopt},
      {"routing intent in upper case", "FULL_TUNNEL", false, nothing, false, 0, std::nullopt,
       std::nullopt, "[QUICK-CONNECT] ignoring unsupported routing mode intent"},
      {"routing intent, then open-connect in the next pass", "smart_tunnel", true, nothing, true, 0,
       std::nullopt, "smart_tunnel"},
      {"signed out keeps the routing intent", "full_tunnel", false, signedOut, false, 0,
       "full_tunnel", std::nullopt},
      {"signed out drops the open-connect intent", std::nullopt, true, signedOut, false, 0,
       std::nullopt, std::nullopt},
      {"paused tunnel", std::nullopt, true,
       [](QuickConnectWorld& w) {
         auto paused = tunnel::idleTunnelSnapshot();
         // The phase stays idle, so it is the resume time alone that has to block the connect.
         paused.pauseResumesAtMs = 1'800'000'600'000;
         w.controller->initialSnapshot = paused;
       },
       false, 0, std::nullopt, std::nullopt},
      {"disconnecting tunnel", std::nullopt, true,
       [](QuickConnectWorld& w) {
         // The controller's snapshot blocks here, before the host is asked for its own.
         w.controller->initialSnapshot =
             tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::disconnecting});
       },
       false, 0, std::nullopt, std::nullopt},
      {"host snapshot unreadable", std::nullopt, true,
       [](QuickConnectWorld& w) {
         w.daemon.scriptSnapshots({});
         // The controller is idle, so the check goes on to the host, whose error counts as a busy
         // tunnel and prevents the connect.
         w.daemon.setDefault("getSnapshot",
                             FakeDaemon::channelError("DAEMON_UNAVAILABLE", "daemon_unavailable"));
       },
       false, 0, std::nullopt, std::nullopt,
       "[QUICK-CONNECT] host snapshot preflight failed: HostCallError"},
      {"host snapshot late", std::nullopt, true,
       [](QuickConnectWorld& w) {
         // The reply itself is valid and idle and would allow a connect if it came in time.
         // Delayed by 600 ms it comes too late, and the timeout counts as busy.
         auto late = FakeDaemon::json({{"ok", true}, {"snapshot", {{"phase", "idle"}}}});
         late.delay = std::chrono::milliseconds(600);
         w.daemon.scriptSnapshots({});
         w.daemon.setDefault("getSnapshot", late);
       },
       false, 0, std::nullopt, std::nullopt,
       "[QUICK-CONNECT] host snapshot preflight failed: TimeoutException"},
      {"daemon already connected", std::nullopt, true,
       [](QuickConnectWorld& w) { w.daemon.scriptSnapshots({w.connectedSnapshot("s1")}); }, false,
       0, std::nullopt, std::nullopt},
      {"malformed consume reply", std::nullopt, false,
       [](QuickConnectWorld& w) { w.host.answer(kConsume, result(EncodableValue(int64_t{7}))); },
       false, 0, std::nullopt, std::nullopt, "[QUICK-CONNECT] launch intent failed: CodecError"},
      {"malformed peek reply", std::nullopt, false,
       [](QuickConnectWorld& w) { w.host.answer(kPeek, EncodableValue(std::string("x"))); }, false,
       0, std::nullopt, std::nullopt, "[QUICK-CONNECT] launch intent failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row, so stored modes, prints and recorded connects do not carry over.
    QuickConnectWorld w;
    w.scriptHost(c.routing, c.openConnect);
    // Runs after scriptHost so that a row can replace one of the scripted handlers, and before
    // begin so that its snapshots and session are in place when the coordinator is created.
    c.arrange(w);
    QuickConnectIntentCoordinator& q = w.begin();
    q.initAutoConsume();
    Future<bool> consumed = w.run(q.consumePendingActions());
    ASSERT_TRUE(consumed.isDone());
    // Holds for the failing rows too: host and codec errors are absorbed within the pass.
    EXPECT_FALSE(consumed.hasError());
    EXPECT_EQ(consumed.value(), c.acted);
    EXPECT_EQ(w.controller->connectCalls().size(), c.connects);
    EXPECT_EQ(w.routingIntent, c.routingLeftPending);
    EXPECT_EQ(w.vault->value("vt_routing_mode"), c.storedRouting);
    if (c.line != nullptr) {
      EXPECT_TRUE(w.printed(c.line)) << c.line;
    }
    // An open-connect intent is consumed whatever became of it, unless a routing intent acted.
    if (c.openConnect && !c.storedRouting) {
      EXPECT_FALSE(w.openConnectIntent);
    }
  }
}

// The tunnel is connected first, so that both the controller and the host report an active phase,
// which the reconnect depends on.
TEST_F(QuickConnectTest, RoutingIntentReconfiguresARunningTunnel) {
  QuickConnectIntentCoordinator& q = begin();
  VpnConnectionCoordinator& c = *coordinator;
  Future<void> connected = run(c.connect());
  ASSERT_FALSE(connected.hasError());
  ASSERT_EQ(controller->connectCalls().size(), 1u);
  ASSERT_EQ(controller->currentSnapshot()->phase, TunnelPhase::connected);

  // The intent is scripted only once the tunnel is up, so the first connect is an ordinary one and
  // the second can be put down to the intent.
  scriptHost("smart_tunnel", false);
  Future<bool> consumed = run(q.consumePendingActions());
  ASSERT_TRUE(consumed.isDone());
  EXPECT_TRUE(consumed.value());
  EXPECT_EQ(vault->value("vt_routing_mode"), std::optional<std::string>("smart_tunnel"));
  EXPECT_FALSE(routingIntent.has_value());
  // One call came from the connect above and the second from the reconnect. That one carries the
  // new mode and is allowed while a tunnel is active, since the old tunnel is still up when it is
  // made.
  ASSERT_EQ(controller->connectCalls().size(), 2u);
  EXPECT_EQ(controller->connectCalls()[1].routingMode, runtime::RoutingMode::smartTunnel);
  EXPECT_TRUE(controller->connectCalls()[1].allowWhileActive);
}

}  // namespace
}  // namespace clientcore::vpn::testing
