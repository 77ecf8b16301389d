/*
 * Drives the error hooks, the log forwarder, the frame-timing monitor and the provider observer
 * with in-memory doubles, and compares the exact text they write. Code under test writes through
 * the fixture's log function into its vector of lines, while provider activity is caught by a
 * scoped developer-log sink. Reporting is not awaited by the hooks, so the tests run the fake loop
 * until it is idle before they read a future or check what the sink received. Table-driven tests
 * reuse one fixture for several cases and therefore clear the lines before each case.
 */
#include "client/bootstrap/error_hooks.h"

#include <gtest/gtest.h>

#include "base/async/fake_event_loop.h"
#include "client/bootstrap/provider_observer.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/developer_log.h"
#include "client/src/core/platform/logging.h"

namespace clientcore::bootstrap {
namespace {

using network::ClientObservabilityFailureClass;

// A sink that keeps each report as its three wire names joined by slashes, so one string
// comparison covers failure class, event kind and phase together.
class RecordingSink final : public diagnostics::RemoteObservabilitySink {
 public:
  std::vector<std::string> recorded;
  int flushes = 0;
  bool fail = false;
  base::async::Future<bool> record(ClientObservabilityFailureClass fc,
                                   network::ClientObservabilityEventKind kind,
                                   network::ClientObservabilityPhase phase) override {
    // Throws straight out of the call instead of returning a failed future, and before anything is
    // stored. The caller therefore has to guard the call itself as well as the future it yields.
    if (fail) throw std::runtime_error("sink broke");
    recorded.push_back(std::string(network::wireName(fc)) + "/" +
                       std::string(network::wireName(kind)) + "/" +
                       std::string(network::wireName(phase)));
    return base::async::Future<bool>::ready(true);
  }
  base::async::Future<void> flush() override {
    ++flushes;
    return base::async::Future<void>::ready();
  }
  base::async::Future<void> clearPending() override { return base::async::Future<void>::ready(); }
};

class ErrorHooksTest : public ::testing::Test {
 protected:
  base::async::FakeEventLoop loop;
  std::vector<std::string> lines;
  // Copies the view into an owned string, because the text behind it need only live for the
  // duration of the call. The lambda captures the fixture, so whatever keeps a copy of it must not
  // call it after the test ends.
  LineLog log = [this](std::string_view l) { lines.emplace_back(l); };
};

TEST_F(ErrorHooksTest, PlatformHookLogsOnceAndReportsNowhereBeforeTheSinkIsConnected) {
  GlobalObservability global;
  auto error = std::make_exception_ptr(std::runtime_error("startup broke"));
  // The false answer is the hook's normal result and does not signal that reporting failed; it
  // lets the default reporting run too.
  EXPECT_FALSE(platformErrorHook(error, "frame#1", log, global));
  loop.runUntilIdle();
  EXPECT_EQ(lines,
            std::vector<std::string>{"Unhandled platform error: startup broke stack=frame#1"});
  // Without a sink the call still yields a future that completes with false, so callers need no
  // check of connected() first.
  auto recorded = global.record(ClientObservabilityFailureClass::unhandledPlatformError);
  loop.runUntilIdle();
  EXPECT_FALSE(recorded.value());
}

TEST_F(ErrorHooksTest, ConnectedSinkGetsBothHooksAndAFlushAtInstall) {
  auto sink = std::make_shared<RecordingSink>();
  // The override hands the container this very object, so the test can inspect through its own
  // pointer what install() and the hooks did to it.
  base::state::ProviderContainer container(
      {diagnostics::remoteObservabilitySinkProvider.overrideWithValue(sink)});
  GlobalObservability global;
  global.install(container);
  EXPECT_EQ(sink->flushes, 1);
  platformErrorHook(std::make_exception_ptr(std::logic_error("x")), "", log, global);
  std::vector<std::string> console;
  // 300 characters exceed the 200-character limit of the framework hook: the log line must keep
  // exactly 200 of them, while the console callback must receive all 300.
  std::string longText(300, 'e');
  frameworkErrorHook(longText, log, global, [&](std::string_view t) { console.emplace_back(t); });
  loop.runUntilIdle();
  EXPECT_EQ(sink->recorded, (std::vector<std::string>{"unhandled_platform_error/app_error/idle",
                                                      "unhandled_framework_error/app_error/idle"}));
  EXPECT_EQ(lines.back(), "Unhandled framework error: " + std::string(200, 'e'));
  EXPECT_EQ(console, std::vector<std::string>{longText}) << "the console keeps the full report";

  // Switched on only after the successful reports were checked, so the same connected reference is
  // seen going from working to failing.
  sink->fail = true;
  auto r = global.record(ClientObservabilityFailureClass::unhandledPlatformError);
  loop.runUntilIdle();
  EXPECT_FALSE(r.value()) << "a failing sink gives false, never an error";
}

// Covers two ways to end up without a sink: the provider yields null, or its body throws while it
// is being read. install() must absorb the second, since an escaping exception would stop start-up
// for the sake of reporting.
TEST_F(ErrorHooksTest, UnreadableOrMissingSinkLeavesReportingOff) {
  base::state::ProviderContainer none;  // the default body gives no sink
  GlobalObservability global;
  global.install(none);
  EXPECT_FALSE(global.connected());
  const base::state::Provider<std::shared_ptr<diagnostics::RemoteObservabilitySink>>& p =
      diagnostics::remoteObservabilitySinkProvider;
  base::state::ProviderContainer broken({p.overrideWith(
      [](base::state::Ref&) -> std::shared_ptr<diagnostics::RemoteObservabilitySink> {
        throw std::runtime_error("vault locked");
      })});
  global.install(broken);
  EXPECT_FALSE(global.connected());
}

TEST_F(ErrorHooksTest, UncaughtAsyncFailureGoesThroughThePlatformHook) {
  // Declared before the hook is installed so that it spans the rest of the test. The installed
  // handler keeps a log function that points into this fixture, and must not stay in place once
  // the fixture is gone.
  base::async::ScopedUncaughtErrorHandler restore(nullptr);
  installPlatformErrorHook(log);
  base::async::Completer<int> c;
  // Nothing ever takes a future from this completer, so its error has no listener and surfaces as
  // uncaught once the loop runs. The handler has no stack to pass on, hence the placeholder in the
  // expected line.
  c.completeError(std::make_exception_ptr(std::runtime_error("nobody listened")));
  loop.runUntilIdle();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Unhandled platform error: nobody listened stack=<unavailable>");
}

TEST_F(ErrorHooksTest, FrameTimingBatches) {
  FrameTimingMonitor monitor(log);
  // Places a frame on a time line starting at 0: the build begins at once and the raster phase
  // ends with the frame. For example, frame(16000, 5000, 8000) builds from 0 to 5000 and rasters
  // from 8000 to 16000.
  auto frame = [](int64_t total, int64_t build, int64_t raster) {
    return FrameTiming{0, 0, build, total - raster, total};
  };
  struct Case {
    const char* name;
    std::vector<FrameTiming> batch;
    std::string want;  // empty: nothing logged
  };
  const Case cases[] = {
      {"empty", {}, ""},
      {"no slow frame", {frame(16000, 5000, 8000), frame(30000, 1000, 2000)}, ""},
      {"raster of exactly 64 ms is janky, not hung",
       {frame(64000, 1000, 64000), frame(10000, 1000, 1000)},
       "FrameTiming: batch=2 jank_frames=1 hang_frames=0 worst_total_ms=64 worst_build_ms=1 "
       "worst_raster_ms=64"},
      {"build of exactly 250 ms is janky and hung",
       {frame(250000, 250000, 0)},
       "FrameTiming: batch=1 jank_frames=1 hang_frames=1 worst_total_ms=250 worst_build_ms=250 "
       "worst_raster_ms=0"},
      {"worst times round down",
       {frame(63999, 63999, 64000)},
       "FrameTiming: batch=1 jank_frames=1 hang_frames=0 worst_total_ms=63 worst_build_ms=63 "
       "worst_raster_ms=64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    monitor.record(c.batch);
    if (c.want.empty()) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.want});
    }
  }
}

TEST_F(ErrorHooksTest, FrameTimingMonitorInstallsOnce) {
  FrameTimingMonitor monitor(log);
  int registrations = 0;
  FrameTimingMonitor::Callback registered;
  // Keeps the callback so the test can later play the part of the frame-timing source.
  auto registrar = [&](FrameTimingMonitor::Callback cb) {
    ++registrations;
    registered = std::move(cb);
  };
  monitor.install(registrar);
  // The repeated call must neither register again nor log the installation line again; a second
  // registration would report each slow batch twice.
  monitor.install(registrar);
  EXPECT_EQ(registrations, 1);
  EXPECT_EQ(lines,
            std::vector<std::string>{"FrameTiming: monitor installed jank_ms=64 hang_ms=250"});
  // A 300 ms frame sent through the saved callback has to produce a second line, which shows that
  // the registered callback really leads to record().
  registered({FrameTiming{0, 0, 300000, 0, 300000}});
  EXPECT_EQ(lines.size(), 2u);
}

// What each flavor lets through: the logging facility's levels, and the provider observer's
// entries in the developer log (none at all in a production build).
TEST_F(ErrorHooksTest, LoggingAndProviderActivityFollowTheFlavor) {
  const std::vector<std::string> providerActivity{"Provider created: clockProvider",
                                                  "Provider disposed: clockProvider"};
  struct Case {
    const char* flavor;
    std::vector<std::string> wantLog;
    std::vector<std::string> wantDeveloperLog;
  };
  const Case cases[] = {
      {"dev", {"[FINE] Net: retrying", "[SEVERE] Net: lost"}, providerActivity},
      {"staging", {"[SEVERE] Net: lost"}, providerActivity},
      {"prod", {"[SEVERE] Net: lost"}, {}},
      {" Prod ", {"[SEVERE] Net: lost"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flavor);
    platform::BuildSettings s;
    s.apiBaseUrl = "https://api.vantorell.app/v1";
    s.flavor = c.flavor;
    const auto environment = platform::AppEnvironment::fromSettings(s);

    lines.clear();
    uint64_t forwarder = configureLogging(environment, log);
    logging::Logger("Net").fine("retrying");
    logging::Logger("Net").severe("lost");
    // The root logger is shared by the whole process. Left registered, this forwarder would still
    // write during the next case and each line would appear twice.
    logging::Logger::removeRootListener(forwarder);
    EXPECT_EQ(lines, c.wantLog);

    std::vector<std::string> entries;
    platform::ScopedDeveloperLogSink sink(
        [&](const platform::DeveloperLogEntry& e) { entries.emplace_back(e.message); });
    {
      // The inner block destroys the container while the developer-log sink is still active, so
      // the "disposed" entry arrives before the comparison. The read is needed because a provider
      // is created on first use.
      base::state::ProviderContainer container({}, providerObserversFor(environment));
      (void)container.read(clockProvider);
    }
    EXPECT_EQ(entries, c.wantDeveloperLog);
  }
}

TEST_F(ErrorHooksTest, EnvironmentProviderMustBeOverridden) {
  base::state::ProviderContainer bare;
  try {
    // Reading without an override must throw instead of giving a default environment, so a
    // forgotten override shows up at the first read.
    bare.read(appEnvironmentProvider);
    FAIL() << "expected UnimplementedError";
  } catch (const base::async::UnimplementedError& e) {
    EXPECT_STREQ(e.what(), "Override in bootstrap()");
  }
  platform::BuildSettings s;
  s.flavor = "staging";
  base::state::ProviderContainer overridden(
      {appEnvironmentProvider.overrideWithValue(platform::AppEnvironment::fromSettings(s))});
  EXPECT_EQ(overridden.read(appEnvironmentProvider).flavor(), "staging");
}

// Fails with a message shaped like a request header carrying a credential, which gives the
// redaction in the observer something to replace.
const base::state::Provider<int> brokenProvider("brokenProvider", [](base::state::Ref&) -> int {
  throw std::runtime_error("Authorization: Bearer abc.def");
});

TEST_F(ErrorHooksTest, ProviderObserverWritesRedactedEntriesToTheDeveloperLog) {
  std::vector<std::string> entries;
  platform::ScopedDeveloperLogSink sink([&](const platform::DeveloperLogEntry& e) {
    entries.push_back(std::string(e.name) + "|" + std::string(e.message) +
                      (e.error.empty() ? "" : "|" + std::string(e.error)));
  });
  {
    base::state::ProviderContainer c({}, {std::make_shared<VantorellProviderObserver>()});
    // The observer only watches: the original exception must still reach the reader with its type
    // intact.
    EXPECT_THROW(c.read(brokenProvider), std::runtime_error);
    (void)c.read(clockProvider);
  }
  // The failure entry comes before the "created" entry of the same provider, so "created" does not
  // mean that a value exists. Disposal runs in the reverse order of creation. Both the message and
  // the separate error field carry the failure text, and both must be redacted.
  EXPECT_EQ(entries, (std::vector<std::string>{
                         "VantorellProviders|Provider failed: brokenProvider — Authorization: "
                         "[REDACTED] [REDACTED]|Authorization: [REDACTED] [REDACTED]",
                         "VantorellProviders|Provider created: brokenProvider",
                         "VantorellProviders|Provider created: clockProvider",
                         "VantorellProviders|Provider disposed: clockProvider",
                         "VantorellProviders|Provider disposed: brokenProvider"}));
}

}  // namespace
}  // namespace clientcore::bootstrap
