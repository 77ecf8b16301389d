/*
 * Checks the bounded host read and the stream of reads against fake time. The reader tests use a
 * fake bridge that can fail or hold a call; the stream tests replace the reader with one whose
 * answers the test hands out, then compare the number of reads started with the snapshots heard.
 * Both share a container built on first use, so the bridge and the starting lifecycle state must
 * be chosen before the first read or listen.
 */
#include "client/src/features/settings/application/physical_network_sampling.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/state/provider_container.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"

namespace clientcore::settings {
namespace {

using base::async::Completer;
using base::async::Future;
using base::state::AsyncValue;
using base::state::ProviderContainer;
using std::chrono::milliseconds;
using std::chrono::seconds;
using tunnel::PhysicalNetworkSnapshot;
using tunnel::unknownPhysicalNetwork;
using tunnel::testing::FakeTunnelHostBridge;

// Snapshots made here differ only in the attachment, which is how the tests tell one read from
// another.
PhysicalNetworkSnapshot wifi(std::string attachment) {
  PhysicalNetworkSnapshot s;
  s.platform = "android";
  s.type = tunnel::PhysicalNetworkType::wifi;
  s.attachmentId = std::move(attachment);
  s.available = true;
  s.validated = true;
  return s;
}

class PhysicalNetworkTest : public ::testing::Test {
 protected:
  // Monitoring is refused while no state has been reported, so without this the tests would get
  // the unknown network throughout.
  PhysicalNetworkTest() { lifecycle->last = AppLifecycleState::resumed; }

  // The extra overrides count only in the call that builds the container; later calls ignore them
  // and return the existing one.
  ProviderContainer& container(std::vector<base::state::Override> extra = {}) {
    if (!container_) {
      extra.push_back(appLifecycleEventsProvider.overrideWithValue(lifecycle));
      extra.push_back(tunnel::tunnelHostBridgeProvider.overrideWithValue(bridge));
      container_ = std::make_unique<ProviderContainer>(std::move(extra));
    }
    return *container_;
  }

  base::async::FakeEventLoop loop;
  // Outlives the bridges made on it.
  tunnel::testing::SilentMessenger messenger;
  std::shared_ptr<testing::FakeAppLifecycle> lifecycle =
      std::make_shared<testing::FakeAppLifecycle>();
  std::shared_ptr<FakeTunnelHostBridge> fake = std::make_shared<FakeTunnelHostBridge>();
  // The same object as fake until a test points it elsewhere; from then on the fake is no longer
  // the bridge being asked.
  std::shared_ptr<tunnel::TunnelHostBridge> bridge = fake;
  std::unique_ptr<ProviderContainer> container_;
};

// ---- the reader -------------------------------------------------------------------------------

class PhysicalNetworkReaderTest : public PhysicalNetworkTest {
 protected:
  // Looks the reader up anew each time, so a call made after an invalidation gets a rebuilt one.
  Future<PhysicalNetworkSnapshot> read() {
    Future<PhysicalNetworkSnapshot> f = container().read(physicalNetworkReaderProvider)();
    f.onComplete([] {});
    return f;
  }
};

TEST_F(PhysicalNetworkReaderTest, AnswersTheHostOnlyWhileMonitoringIsAllowed) {
  fake->physicalNetwork = wifi("7");
  Future<PhysicalNetworkSnapshot> answered = read();
  loop.runUntilIdle();
  ASSERT_TRUE(answered.isDone());
  EXPECT_EQ(answered.value(), wifi("7"));

  lifecycle->report(AppLifecycleState::paused);
  Future<PhysicalNetworkSnapshot> paused = read();
  loop.runUntilIdle();
  EXPECT_EQ(paused.value(), unknownPhysicalNetwork);
  EXPECT_EQ(fake->operations(), std::vector<std::string>{"getPhysicalNetwork"})
      << "the host is not asked while monitoring is withdrawn";
}

TEST_F(PhysicalNetworkReaderTest, EveryWayOfNotAnsweringGivesTheUnknownNetwork) {
  // The host has a real network to report throughout, so each unknown result below comes from the
  // failure being tried and not from an empty fake.
  fake->physicalNetwork = wifi("7");
  fake->failNext("getPhysicalNetwork", std::make_exception_ptr(tunnel::HostCallError("boom")));
  Future<PhysicalNetworkSnapshot> failed = read();
  loop.runUntilIdle();
  EXPECT_EQ(failed.value(), unknownPhysicalNetwork) << "a failing host";

  fake->holdNext("getPhysicalNetwork");
  Future<PhysicalNetworkSnapshot> silent = read();
  // 2999 ms and then 1 ms more make exactly the 3 s of kPhysicalNetworkReadLimit.
  loop.advance(milliseconds(2999));
  EXPECT_FALSE(silent.isDone());
  loop.advance(milliseconds(1));
  ASSERT_TRUE(silent.isDone()) << "a host that never answers costs at most 3 s";
  EXPECT_EQ(silent.value(), unknownPhysicalNetwork);
  // Lets the overdue call finish, so that the next hold starts with none left over.
  fake->release("getPhysicalNetwork");
  loop.runUntilIdle();

  fake->holdNext("getPhysicalNetwork");
  Future<PhysicalNetworkSnapshot> withdrawn = read();
  loop.runUntilIdle();
  // Monitoring was allowed when the read began, so this reaches the second check, the one made
  // after the host has answered.
  lifecycle->report(AppLifecycleState::detached);
  fake->release("getPhysicalNetwork");
  loop.runUntilIdle();
  EXPECT_EQ(withdrawn.value(), unknownPhysicalNetwork) << "monitoring withdrawn while asking";

  lifecycle->report(AppLifecycleState::resumed);
  fake->holdNext("getPhysicalNetwork");
  Future<PhysicalNetworkSnapshot> rebuilt = read();
  loop.runUntilIdle();
  // Monitoring stays allowed here. Dropping the provider's state clears the alive flag that the
  // running read shares, and that alone turns its answer into the unknown network.
  container().invalidate(physicalNetworkReaderProvider);
  fake->release("getPhysicalNetwork");
  loop.runUntilIdle();
  EXPECT_EQ(rebuilt.value(), unknownPhysicalNetwork) << "the reader's state dropped meanwhile";
}

TEST_F(PhysicalNetworkReaderTest, TheLinuxBridgeNeverKnowsTheNetwork) {
  bridge = tunnel::createLinuxTunnelHostBridge(messenger, nullptr, nullptr);
  Future<PhysicalNetworkSnapshot> answer = read();
  loop.runUntilIdle();
  // Done without moving the clock, so the answer does not come from the time limit.
  ASSERT_TRUE(answer.isDone());
  EXPECT_EQ(answer.value(), unknownPhysicalNetwork);
}

// ---- the stream -------------------------------------------------------------------------------

// A reader whose reads the test answers one by one, in order.
struct SlowReader {
  // Reads not yet answered, oldest first; answer() completes the front one.
  std::deque<Completer<PhysicalNetworkSnapshot>> pending;
  int started = 0;

  PhysicalNetworkReader reader() {
    return [this] {
      ++started;
      pending.emplace_back();
      return pending.back().future();
    };
  }
  void answer(const PhysicalNetworkSnapshot& s) {
    ASSERT_FALSE(pending.empty()) << "no read in flight";
    // Taken off the queue before it is completed, since completing it may start another read,
    // which appends to the same queue.
    Completer<PhysicalNetworkSnapshot> c = pending.front();
    pending.pop_front();
    c.complete(s);
  }
};

class PhysicalNetworkStreamTest : public PhysicalNetworkTest {
 protected:
  ProviderContainer& start() {
    return container({physicalNetworkReaderProvider.overrideWithValue(slow.reader())});
  }
  base::state::ProviderSubscription listen() {
    return start().listen(physicalNetworkProvider,
                          [this](const auto&, const AsyncValue<PhysicalNetworkSnapshot>& v) {
                            // Skips updates that arrive while loading, even if they still carry an
                            // earlier value, so that a rebuild does not record the old snapshot
                            // again.
                            if (v.isLoading() || !v.hasValue()) return;
                            const PhysicalNetworkSnapshot& s = v.requireValue();
                            // The unknown network has no attachment and is recorded by its
                            // platform, "unknown"; wifi("1") is recorded as "1".
                            heard.push_back(s.attachmentId.value_or(s.platform));
                          });
  }
  // Must come before listen(), which builds the container with the current bridge. Only this kind
  // of bridge makes the stream read again on a timer.
  void useHostChannelBridge() {
    bridge = tunnel::createLinuxTunnelHostBridge(messenger, nullptr, nullptr);
  }

  SlowReader slow;
  std::vector<std::string> heard;
};

TEST_F(PhysicalNetworkStreamTest, WithoutMonitoringCarriesTheUnknownNetworkOnly) {
  lifecycle->last = AppLifecycleState::paused;
  auto listening = listen();
  loop.advance(seconds(30));
  EXPECT_EQ(heard, std::vector<std::string>{"unknown"});
  EXPECT_EQ(slow.started, 0);
}

TEST_F(PhysicalNetworkStreamTest, TheHostChannelBridgeIsReadAgainAfterEachDelivery) {
  useHostChannelBridge();
  auto listening = listen();
  EXPECT_EQ(slow.started, 1);
  // 20 s would hold four poll intervals of 5 s, but the timer is set only when a snapshot is
  // delivered.
  loop.advance(seconds(20));
  EXPECT_EQ(slow.started, 1) << "one read in flight, however long it takes";

  slow.answer(wifi("1"));
  // The delivery happens at 20 s, so the next read is due at 25 s: 4999 ms is too early and 1 ms
  // more starts it.
  loop.advance(milliseconds(4999));
  EXPECT_EQ(heard, std::vector<std::string>{"1"});
  EXPECT_EQ(slow.started, 1);
  loop.advance(milliseconds(1));
  EXPECT_EQ(slow.started, 2) << "the poll interval after the delivery";
  slow.answer(wifi("2"));
  loop.runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::string>{"1", "2"}));
}

TEST_F(PhysicalNetworkStreamTest, OtherBridgesAreReadOnce) {
  // The fixture's fake is not a host-channel bridge, so no timer follows the delivery, though 60 s
  // would hold twelve intervals.
  auto listening = listen();
  slow.answer(wifi("1"));
  loop.advance(seconds(60));
  EXPECT_EQ(heard, std::vector<std::string>{"1"});
  EXPECT_EQ(slow.started, 1);
}

TEST_F(PhysicalNetworkStreamTest, ListenersReturningDuringASlowReadDiscardItAndReadAgain) {
  useHostChannelBridge();
  auto listening = listen();
  loop.runUntilIdle();
  // Leaving raises the sampler's cancel count from 0 to 1 while the open read remembers 0. That
  // difference marks its answer as stale. Listening again starts nothing yet, because a read is
  // still in flight.
  listening.close();
  listening = listen();
  EXPECT_EQ(slow.started, 1) << "the first read is still in flight";

  slow.answer(wifi("stale"));
  loop.runUntilIdle();
  EXPECT_EQ(slow.started, 2) << "a fresh read at once";
  EXPECT_TRUE(heard.empty()) << "the stale read is not published";
  // This read began with the count already at 1, so it matches and is delivered.
  slow.answer(wifi("fresh"));
  loop.runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::string>{"fresh"});
}

TEST_F(PhysicalNetworkStreamTest, NobodyListeningStopsTheReads) {
  useHostChannelBridge();
  auto listening = listen();
  slow.answer(wifi("1"));
  loop.runUntilIdle();
  listening.close();
  loop.advance(seconds(60));
  EXPECT_EQ(slow.started, 1) << "the pending timer went with the listeners";

  listening = listen();
  EXPECT_EQ(slow.started, 2) << "a returning listener reads at once";
  listening.close();
  // The answer arrives with nobody listening, so it is neither published nor followed by a timer.
  slow.answer(wifi("unheard"));
  loop.advance(seconds(60));
  EXPECT_EQ(slow.started, 2);
  EXPECT_EQ(heard, std::vector<std::string>{"1"});
}

TEST_F(PhysicalNetworkStreamTest, WithdrawnMonitoringReplacesTheStream) {
  useHostChannelBridge();
  auto listening = listen();
  slow.answer(wifi("1"));
  loop.runUntilIdle();
  // The stream provider watches the monitoring flag, so it is rebuilt: the old sampler is disposed
  // with its timer, and the new stream carries the unknown network once.
  lifecycle->report(AppLifecycleState::paused);
  loop.advance(seconds(60));
  EXPECT_EQ(heard, (std::vector<std::string>{"1", "unknown"}));
  EXPECT_EQ(slow.started, 1) << "the old stream's timer ended with it";

  lifecycle->report(AppLifecycleState::resumed);
  loop.runUntilIdle();
  EXPECT_EQ(slow.started, 2) << "a new stream reads at once";
}

}  // namespace
}  // namespace clientcore::settings
