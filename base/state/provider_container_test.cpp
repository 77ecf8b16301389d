/*
 * Exercises providers, their containers and the event loop together, from lazy building and
 * overrides to retries, futures, streams and listener hooks. The providers are global constants,
 * so their bodies report through the global probe, or take their input and output through global
 * pointers that a test sets before the first read. Changes to a notifier reach listeners directly,
 * while rebuilds of listened providers, timers and async results wait until the test drives the
 * fake loop; this is why many expectations follow a runUntilIdle() or advance().
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"
#include "base/state/state.h"

namespace base::state {
namespace {

using base::async::Completer;
using base::async::FakeEventLoop;
using base::async::Future;
using std::chrono::seconds;

// Shared by the provider bodies, whose lambdas capture nothing; SetUp() replaces it, so counts and
// traces start from zero in each test.
struct Probe {
  int builds = 0;
  std::vector<std::string> trace;
};
Probe probe;

const Provider<int> baseProvider("baseProvider", [](Ref& ref) {
  ++probe.builds;
  probe.trace.push_back("build base");
  ref.onDispose([] { probe.trace.push_back("dispose base"); });
  return 10;
});

// The trace entry comes before the watch, so when both are stale "build doubled" is recorded ahead
// of "build base", although base finishes first.
const Provider<int> doubledProvider("doubledProvider", [](Ref& ref) {
  probe.trace.push_back("build doubled");
  ref.onDispose([] { probe.trace.push_back("dispose doubled"); });
  return ref.watch(baseProvider) * 2;
});

const Provider<std::string> failingProvider("failingProvider", [](Ref&) -> std::string {
  ++probe.builds;
  throw std::runtime_error("no config");
});

class RecordingObserver : public ProviderObserver {
 public:
  std::vector<std::string> events;
  void didAddProvider(const ProviderBase& p, ProviderContainer&) override {
    events.push_back("added " + p.name());
  }
  void didUpdateProvider(const ProviderBase& p, ProviderContainer&) override {
    events.push_back("updated " + p.name());
  }
  void didDisposeProvider(const ProviderBase& p, ProviderContainer&) override {
    events.push_back("disposed " + p.name());
  }
  void providerDidFail(const ProviderBase& p, std::exception_ptr, ProviderContainer&) override {
    events.push_back("failed " + p.name());
  }
};

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { probe = Probe(); }
  FakeEventLoop loop;
};

// The first read builds doubledProvider, which pulls in baseProvider; the direct read of
// baseProvider then finds that state, so the count stays at 1 until a second container builds its
// own.
TEST_F(StateTest, ProvidersAreCreatedLazilyOncePerContainer) {
  ProviderContainer c;
  EXPECT_FALSE(c.exists(baseProvider));
  EXPECT_EQ(probe.builds, 0);
  EXPECT_EQ(c.read(doubledProvider), 20);
  EXPECT_EQ(c.read(baseProvider), 10);
  EXPECT_EQ(probe.builds, 1);
  ProviderContainer other;
  EXPECT_EQ(other.read(baseProvider), 10);
  EXPECT_EQ(probe.builds, 2) << "each container has its own state";
}

// The overrides replace the dependency alone: doubledProvider's own body runs in all three
// containers and doubles 1, 7 and 10.
TEST_F(StateTest, OverridesReplaceValueOrBodyInOneContainerOnly) {
  ProviderContainer fixed({baseProvider.overrideWithValue(1)});
  ProviderContainer body({baseProvider.overrideWith([](Ref&) { return 7; })});
  ProviderContainer plain;
  EXPECT_EQ(fixed.read(doubledProvider), 2);
  EXPECT_EQ(body.read(doubledProvider), 14);
  EXPECT_EQ(plain.read(doubledProvider), 20);
  EXPECT_EQ(probe.builds, 1) << "only the container without override ran the real body";
}

// The failure is kept as the provider's state, so the second read rethrows it without running the
// body, and the observer has heard of one failure by then.
TEST_F(StateTest, FailedProviderStaysFailedWithTheNoRetryPolicy) {
  auto observer = std::make_shared<RecordingObserver>();
  ProviderContainer c({}, {observer}, neverRetry());
  std::exception_ptr first;
  try {
    c.read(failingProvider);
  } catch (const std::runtime_error&) {
    first = std::current_exception();
  }
  ASSERT_NE(first, nullptr);
  loop.advance(std::chrono::hours(1));
  EXPECT_THROW(c.read(failingProvider), std::runtime_error);
  EXPECT_EQ(probe.builds, 1) << "never rebuilt by itself";
  EXPECT_EQ(std::count(observer->events.begin(), observer->events.end(), "failed failingProvider"),
            1);
  c.invalidate(failingProvider);
  EXPECT_THROW(c.read(failingProvider), std::runtime_error);
  EXPECT_EQ(probe.builds, 2) << "invalidation is what runs it again";
}

TEST_F(StateTest, RetryPolicyThatAsksForRetriesRebuildsOnItsTimer) {
  std::vector<int> asked;
  ProviderContainer c({}, {}, [&](int n, std::exception_ptr) {
    asked.push_back(n);
    // Failure 0 and failure 1 each ask for a one-second wait, failure 2 gets none: three builds in
    // all, well inside the ten seconds advanced below.
    return n < 2 ? std::optional<base::async::Duration>(seconds(1)) : std::nullopt;
  });
  EXPECT_THROW(c.read(failingProvider), std::runtime_error);
  loop.advance(seconds(10));
  EXPECT_EQ(probe.builds, 3);
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
}

TEST_F(StateTest, InvalidateDisposesInOrderAndListenersSeeTheRebuild) {
  ProviderContainer c;
  std::vector<std::pair<std::optional<int>, int>> changes;
  auto sub = c.listen<Provider<int>>(
      doubledProvider,
      [&](const std::optional<int>& prev, const int& next) { changes.emplace_back(prev, next); });
  probe.trace.clear();
  // Only doubledProvider has a listener, so it alone schedules a rebuild; baseProvider is rebuilt
  // when that body watches it. The new 20 equals the kept previous 20, so no change is reported.
  c.invalidate(baseProvider);
  EXPECT_EQ(probe.trace, (std::vector<std::string>{"dispose base", "dispose doubled"}));
  loop.runUntilIdle();  // a listened provider rebuilds by itself
  EXPECT_EQ(probe.trace, (std::vector<std::string>{"dispose base", "dispose doubled",
                                                   "build doubled", "build base"}));
  EXPECT_TRUE(changes.empty()) << "same value: listeners are not told";
}

// baseProvider finishes building inside doubledProvider's build and is therefore added first;
// disposal walks that order backwards. The inner scope ends the container before the trace is
// checked.
TEST_F(StateTest, ContainerDisposeGoesDependentsFirstAndTellsObservers) {
  auto observer = std::make_shared<RecordingObserver>();
  {
    ProviderContainer c({}, {observer});
    c.read(doubledProvider);
    probe.trace.clear();
  }
  EXPECT_EQ(probe.trace, (std::vector<std::string>{"dispose doubled", "dispose base"}));
  EXPECT_EQ(observer->events,
            (std::vector<std::string>{"added baseProvider", "added doubledProvider",
                                      "disposed doubledProvider", "disposed baseProvider"}));
}

struct Counter : Notifier<int> {
  int build(Ref&) override { return 0; }
  void increment() { setState(state() + 1); }
};
const NotifierProvider<Counter> counterProvider("counterProvider");
const Provider<std::string> counterLabelProvider("counterLabelProvider", [](Ref& ref) {
  return "count " + std::to_string(ref.watch(counterProvider));
});

TEST_F(StateTest, NotifierChangesReachListenersWatchersAndObservers) {
  auto observer = std::make_shared<RecordingObserver>();
  ProviderContainer c({}, {observer});
  std::vector<int> seen;
  auto sub = c.listen<NotifierProvider<Counter>>(
      counterProvider, [&](const std::optional<int>&, const int& v) { seen.push_back(v); });
  EXPECT_EQ(c.read(counterLabelProvider), "count 0");
  // Called outside a build, each change reaches the listener at once, with no turn of the loop.
  // The first one makes the label stale, and the read below builds it from the current 2.
  readNotifier(c, counterProvider).increment();
  readNotifier(c, counterProvider).increment();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_EQ(c.read(counterLabelProvider), "count 2");
  EXPECT_EQ(std::count(observer->events.begin(), observer->events.end(), "updated counterProvider"),
            2);
}

const Provider<size_t> counterLabelLengthProvider("counterLabelLengthProvider", [](Ref& ref) {
  return ref.watch(counterLabelProvider).size();
});

// A change rebuilds the label inside its dependent's build (the dependent's rebuild runs first);
// the label's listeners then read the label and the dependent, as a router refreshing its page
// does. They are told once both builds are over, so those reads see the new values, and neither
// provider keeps a "depends on itself" failure as its state.
TEST_F(StateTest, ListenersOfAProviderBuiltInsideAnotherBuildReadBothOnceTheyAreBuilt) {
  ProviderContainer c;
  std::vector<std::string> seen;
  auto lengthSub =
      c.listen(counterLabelLengthProvider, [&](const std::optional<size_t>&, const size_t& v) {
        seen.push_back("length " + std::to_string(v));
      });
  auto labelSub =
      c.listen(counterLabelProvider, [&](const std::optional<std::string>&, const std::string& v) {
        seen.push_back("told " + v + ", read " + c.read(counterLabelProvider) + " and " +
                       std::to_string(c.read(counterLabelLengthProvider)));
      });
  // The first increment makes the label and its length stale and schedules both; the other nine
  // find no dependents left and change the counter alone. The loop thus rebuilds once from 10, and
  // the listeners hear nothing of 1 to 9.
  for (int i = 0; i < 10; ++i) readNotifier(c, counterProvider).increment();
  loop.runUntilIdle();
  // The label's value is set inside the length's build, so its notification is queued first.
  EXPECT_EQ(seen, (std::vector<std::string>{"told count 10, read count 10 and 8", "length 8"}));
  EXPECT_EQ(c.read(counterLabelProvider), "count 10");
  EXPECT_EQ(c.read(counterLabelLengthProvider), 8u);
}

// The body reads this pointer at every build, so a test must aim it at a live Completer before
// each read or rebuild.
Completer<int>* nextLoad = nullptr;
const FutureProvider<int> loadProvider("loadProvider", [](Ref&) { return nextLoad->future(); });

TEST_F(StateTest, FutureProviderLoadingKeepsThePreviousValue) {
  ProviderContainer c;
  Completer<int> first;
  nextLoad = &first;
  std::vector<AsyncValue<int>> states;
  // Firing immediately puts the first loading state into states, so back() has an element to
  // return.
  auto sub = c.listen<FutureProvider<int>>(
      loadProvider, [&](const auto&, const AsyncValue<int>& v) { states.push_back(v); }, true);
  ASSERT_TRUE(states.back().isLoading());
  EXPECT_FALSE(states.back().hasValue());
  first.complete(1);
  loop.runUntilIdle();
  ASSERT_TRUE(states.back().hasValue());
  EXPECT_EQ(states.back().requireValue(), 1);

  Completer<int> second;
  nextLoad = &second;
  c.invalidate(loadProvider);
  loop.runUntilIdle();
  EXPECT_TRUE(states.back().isLoading());
  ASSERT_NE(states.back().valueOrNull(), nullptr);
  EXPECT_EQ(*states.back().valueOrNull(), 1) << "loading keeps the previous value";

  second.completeError(std::make_exception_ptr(std::runtime_error("offline")));
  loop.runUntilIdle();
  EXPECT_FALSE(states.back().isLoading());
  EXPECT_TRUE(states.back().hasError());
  // requireValue() looks at the value before the error, so it returns the kept 1 instead of
  // rethrowing "offline".
  EXPECT_EQ(states.back().requireValue(), 1) << "the error keeps the previous value too";
}

TEST_F(StateTest, FutureOfAnInvalidatedBuildIsIgnored) {
  ProviderContainer c;
  Completer<int> stale, fresh;
  nextLoad = &stale;
  Future<int> loaded = readFuture(c, loadProvider);
  nextLoad = &fresh;
  c.invalidate(loadProvider);
  (void)c.read(loadProvider);
  fresh.complete(2);
  loop.runUntilIdle();
  // Completed after fresh: if the dropped build were still followed, 99 would replace the 2.
  stale.complete(99);
  loop.runUntilIdle();
  EXPECT_EQ(c.read(loadProvider).requireValue(), 2);
  EXPECT_EQ(loaded.value(), 2) << "the pending loaded future follows the newest build";
}

struct Session : AsyncNotifier<std::string> {
  Completer<std::string> restore;
  Future<std::string> build(Ref&) override { return restore.future(); }
  void signOut() { setState(AsyncValue<std::string>::data("signed out")); }
};
const AsyncNotifierProvider<Session> sessionProvider("sessionProvider");

TEST_F(StateTest, AsyncNotifierFutureGivesTheLoadedValue) {
  ProviderContainer c;
  Future<std::string> loaded = readFuture(c, sessionProvider);
  EXPECT_TRUE(c.read(sessionProvider).isLoading());
  readNotifier(c, sessionProvider).restore.complete("alice");
  loop.runUntilIdle();
  ASSERT_TRUE(loaded.isDone());
  EXPECT_EQ(loaded.value(), "alice");
  // A bare loading state is set, yet the read still gives "alice", carried over from the previous
  // state. The finished future stays as it was, and a later readFuture() returns a new, pending
  // one.
  readNotifier(c, sessionProvider).setState(AsyncValue<std::string>::loading());
  EXPECT_EQ(*c.read(sessionProvider).valueOrNull(), "alice");
  Future<std::string> next = readFuture(c, sessionProvider);
  EXPECT_FALSE(next.isDone()) << "while loading, the future waits for the next value";
  readNotifier(c, sessionProvider).signOut();
  loop.runUntilIdle();
  EXPECT_EQ(next.value(), "signed out");
}

base::async::StreamController<int>* feed = nullptr;
const StreamProvider<int> feedProvider("feedProvider", [](Ref&) { return feed->stream(); });

TEST_F(StateTest, StreamProviderFollowsEventsAndCancelsOnInvalidate) {
  base::async::StreamController<int> controller = base::async::StreamController<int>::broadcast();
  feed = &controller;
  ProviderContainer c;
  EXPECT_TRUE(c.read(feedProvider).isLoading());
  controller.add(1);
  controller.add(2);
  loop.runUntilIdle();
  EXPECT_EQ(c.read(feedProvider).requireValue(), 2);
  // With no listener on the provider no rebuild is scheduled, so nothing subscribes again after
  // the old subscription is cancelled.
  c.invalidate(feedProvider);
  EXPECT_FALSE(controller.hasListener());
}

// The outer function makes the body for one argument. n is copied into the body, because the
// reference it came by need not outlive this call.
const Family<Provider<std::string>, int> greetingFamily("greetingFamily", [](const int& n) {
  return [n](Ref&) {
    ++probe.builds;
    return "hello " + std::to_string(n);
  };
});

TEST_F(StateTest, FamilyMembersAreKeyedByTheirArgument) {
  ProviderContainer c;
  // Containers key state by provider address, so the family has to return the same object for
  // equal arguments.
  EXPECT_EQ(&greetingFamily(1), &greetingFamily(1));
  EXPECT_NE(&greetingFamily(1), &greetingFamily(2));
  EXPECT_EQ(c.read(greetingFamily(1)), "hello 1");
  EXPECT_EQ(c.read(greetingFamily(2)), "hello 2");
  EXPECT_EQ(c.read(greetingFamily(1)), "hello 1");
  EXPECT_EQ(probe.builds, 2);
  ProviderContainer overridden({greetingFamily(2).overrideWithValue("hi")});
  EXPECT_EQ(overridden.read(greetingFamily(2)), "hi");
  EXPECT_EQ(overridden.read(greetingFamily(1)), "hello 1");

  // elementFor() looks for an override of the member itself first, so 3 gets "member wins" while 1
  // and 7 fall back to the family's body.
  ProviderContainer wholeFamily({greetingFamily.overrideWith([](const int& n) {
                                   return [n](Ref&) { return "hey " + std::to_string(n); };
                                 }),
                                 greetingFamily(3).overrideWithValue("member wins")});
  EXPECT_EQ(wholeFamily.read(greetingFamily(1)), "hey 1");
  EXPECT_EQ(wholeFamily.read(greetingFamily(7)), "hey 7");
  EXPECT_EQ(wholeFamily.read(greetingFamily(3)), "member wins");
  EXPECT_EQ(probe.builds, 3) << "only the containers without the family override ran it";
}

std::vector<int>* heardByWatcher = nullptr;
const Provider<int> counterWatcherProvider("counterWatcherProvider", [](Ref& ref) {
  ref.listen(counterProvider,
             [](const std::optional<int>&, const int& v) { heardByWatcher->push_back(v); });
  return 0;
});

// The change to 1 is heard, the change to 2 falls between the two states of the watcher, and 3 is
// heard by the new listening, which does not fire for the value already there.
TEST_F(StateTest, ListenFromAProviderEndsWithItsState) {
  std::vector<int> heard;
  heardByWatcher = &heard;
  ProviderContainer c;
  (void)c.read(counterWatcherProvider);
  readNotifier(c, counterProvider).increment();
  c.invalidate(counterWatcherProvider);  // drops the listening; nothing rebuilds it
  readNotifier(c, counterProvider).increment();
  (void)c.read(counterWatcherProvider);  // listens again, from here on
  readNotifier(c, counterProvider).increment();
  EXPECT_EQ(heard, (std::vector<int>{1, 3}));
}

// Depends on the session's loaded-value future, not on its AsyncValue: going from loading to data
// completes the awaited future and does not restart this body.
const FutureProvider<std::string> greetingAfterSessionProvider(
    "greetingAfterSessionProvider", [](Ref& ref) -> Future<std::string> {
      Future<std::string> session = ref.watchFuture(sessionProvider);
      std::string name = co_await session;
      co_return "hello " + name;
    });

TEST_F(StateTest, AProviderCanAwaitAnotherOnesLoadedValue) {
  ProviderContainer c;
  Future<std::string> greeting = readFuture(c, greetingAfterSessionProvider);
  readNotifier(c, sessionProvider).restore.complete("bob");
  loop.runUntilIdle();
  ASSERT_TRUE(greeting.isDone());
  EXPECT_EQ(greeting.value(), "hello bob");
  readNotifier(c, sessionProvider).signOut();  // new data is a new loaded value: dependents go
  EXPECT_FALSE(c.read(greetingAfterSessionProvider).hasError());
  loop.runUntilIdle();
  EXPECT_EQ(c.read(greetingAfterSessionProvider).requireValue(), "hello signed out");
}

const Provider<int> listenedProvider("listenedProvider", [](Ref& ref) {
  probe.trace.push_back("build");
  ref.onCancel([] { probe.trace.push_back("cancel"); });
  ref.onResume([] { probe.trace.push_back("resume"); });
  return 1;
});

// Closing one of two listeners leaves the count at 1 and cancels nothing. After the cancel, back
// takes it from 0 to 1 and resumes, while again takes it to 2 and does not.
TEST_F(StateTest, CancelAndResumeFollowTheListenersOfOneState) {
  ProviderContainer c;
  auto first = c.listen(listenedProvider, [](const std::optional<int>&, const int&) {});
  auto second = c.listen(listenedProvider, [](const std::optional<int>&, const int&) {});
  first.close();
  EXPECT_EQ(probe.trace, (std::vector<std::string>{"build"})) << "one listener is still there";
  second.close();
  (void)c.read(listenedProvider);  // reading is not listening
  auto back = c.listen(listenedProvider, [](const std::optional<int>&, const int&) {});
  auto again = c.listen(listenedProvider, [](const std::optional<int>&, const int&) {});
  EXPECT_EQ(probe.trace, (std::vector<std::string>{"build", "cancel", "resume"}));

  back.close();
  again.close();
  // Invalidation also clears the cancelled mark, so fresh causes a build and no second "resume".
  c.invalidate(listenedProvider);  // the hooks end with the state they were registered in
  auto fresh = c.listen(listenedProvider, [](const std::optional<int>&, const int&) {});
  EXPECT_EQ(probe.trace,
            (std::vector<std::string>{"build", "cancel", "resume", "cancel", "build"}));
}

// Its watch enters ensureBuilt() of the element that is already building, which throws a
// StateError instead of recursing without end.
const Provider<int> selfProvider("selfProvider", [](Ref& ref) { return ref.watch(selfProvider); });

TEST_F(StateTest, ADependencyOnItselfIsRefused) {
  ProviderContainer c;
  EXPECT_THROW(c.read(selfProvider), std::logic_error);
}

}  // namespace
}  // namespace base::state
