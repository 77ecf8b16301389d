/*
 * Lets a test build a ControllerWorld, adjust its public members, call start() and then drive the
 * loop by hand. The provider overrides made in start() point the controller at the world's bridge,
 * clock, log, sink and session. What the controller then does collects in plain vectors
 * (published, stateLines, records, sink->records) for the test to compare. Set extraOverrides
 * before start(), which copies them into the container. controller(), state() and the helpers
 * built on them dereference that container, so they need start() first.
 */
#pragma once

// The tunnel controller on the fake loop over a real Linux host bridge and the in-process fake
// daemon (or, where a test must inject what the daemon cannot say, the scripted bridge), with a
// wall clock that follows the loop, a recording observability sink and a fixed session.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/logging.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/native_reconnect_authority.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/testing/tunnel_test_support.h"
#include "client/src/features/diagnostics/remote_observability_sink.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "tests/fakes/daemon/fake_daemon.h"

namespace clientcore::vpn::testing {

using namespace std::chrono_literals;

// sys_days gives midnight UTC, so the added 4h makes the world begin at 04:00 UTC. A constant
// start keeps expected timestamps the same on whatever day the tests run.
inline const std::chrono::system_clock::time_point kWorldStart =
    std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 4h;

// Counts from kWorldStart and not from the loop's present time, so worldMillis(-60s) stays 60,000
// below worldMillis(0ms) after the loop has advanced.
inline int64_t worldMillis(std::chrono::milliseconds offset) {
  // The system clock may tick finer than a millisecond, and such a duration does not convert
  // implicitly; the cast cuts it down to whole milliseconds.
  return std::chrono::duration_cast<std::chrono::milliseconds>(kWorldStart.time_since_epoch() +
                                                               offset)
      .count();
}

// A daemon snapshot of server "de-1" over AmneziaWG in full tunnel mode.
inline base::json::Json daemonSnapshot(const std::string& phase) {
  base::json::Json s = base::json::Json::object();
  s["phase"] = phase;
  s["server_id"] = "de-1";
  s["protocol"] = "amneziawg";
  s["routing_mode"] = "full_tunnel";
  // Only these two phases carry times; in other phases the keys are absent, not null. The session
  // is 60 s old at the world's start and the handshake 30 s old, so the handshake falls after the
  // connect.
  if (phase == "connected" || phase == "degraded") {
    s["connected_since_ms"] = worldMillis(-60s);
    s["last_handshake_at_ms"] = worldMillis(-30s);
  }
  return s;
}

// Keeps what is reported to it in order of arrival, and can be switched to failing while a test
// runs, since fail is read on each record() call.
class RecordingSink final : public diagnostics::RemoteObservabilitySink {
 public:
  struct Record {
    network::ClientObservabilityFailureClass failureClass;
    network::ClientObservabilityEventKind kind;
    network::ClientObservabilityPhase phase;
    bool operator==(const Record&) const = default;
  };
  base::async::Future<bool> record(network::ClientObservabilityFailureClass failureClass,
                                   network::ClientObservabilityEventKind kind,
                                   network::ClientObservabilityPhase phase) override {
    // Stored before fail is looked at, so an attempt that ends in "sink down" can still be
    // asserted on.
    records.push_back({failureClass, kind, phase});
    if (fail) {
      // The error travels inside the future; record() itself does not throw, so the caller meets
      // it only where it handles the result.
      return base::async::Future<bool>::failed(
          std::make_exception_ptr(std::runtime_error("sink down")));
    }
    return base::async::Future<bool>::ready(true);
  }
  base::async::Future<void> flush() override { return base::async::Future<void>::ready(); }
  base::async::Future<void> clearPending() override { return base::async::Future<void>::ready(); }
  std::vector<Record> records;
  bool fail = false;
};

// Answers build() at once with a state in which just the status is set; the other fields keep
// their defaults, so code that needs more of the session must get it another way.
class FixedSession final : public session::SessionController {
 public:
  explicit FixedSession(session::SessionStatus status) : status_(status) {}
  base::async::Future<session::SessionState> build(base::state::Ref&) override {
    session::SessionState state;
    state.status = status_;
    return base::async::Future<session::SessionState>::ready(state);
  }

 private:
  session::SessionStatus status_;
};

struct ControllerWorld {
  // Opens the process-wide root logger to all levels before listening, so that records of low
  // levels reach the vector too. The listener captures this; the declared destructor and the
  // unique_ptr member leave the struct neither copyable nor movable, which keeps that pointer good
  // for the world's life.
  explicit ControllerWorld(bool scriptedBridge = false) {
    logging::Logger::setRootLevel(logging::Level::all);
    listener = logging::Logger::addRootListener(
        [this](const logging::LogRecord& r) { records.push_back(r); });
    // One of scripted and linuxBridge is set and the other stays null; bridge points to the same
    // object as the one that is set, so shared helpers need not know which kind is in use.
    if (scriptedBridge) {
      scripted = std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
      bridge = scripted;
    } else {
      linuxBridge = tunnel::createLinuxTunnelHostBridge(
          messenger, daemon.channel(), tunnel::NativeReconnectAuthority::instance());
      bridge = linuxBridge;
    }
  }
  ~ControllerWorld() {
    // The container must go while the rest still stands. Members declared after it, such as
    // published, stateLines and records, would otherwise be destroyed first, and its callbacks
    // write into them. The log listener is removed after that, so records logged during the
    // teardown are still received.
    container.reset();
    logging::Logger::removeRootListener(listener);
    logging::Logger::setRootLevel(logging::Level::info);
  }

  // Builds the controller and settles its first state.
  HostTunnelController& start(
      session::SessionStatus sessionStatus = session::SessionStatus::authenticated) {
    std::vector<base::state::Override> overrides = {
        tunnel::tunnelHostBridgeProvider.overrideWithValue(bridge),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(clock)),
        tunnelStateDiagnosticLogProvider.overrideWithValue(
            [this](std::string_view line) { stateLines.emplace_back(line); }),
        diagnostics::remoteObservabilitySinkProvider.overrideWithValue(sink),
        session::sessionControllerProvider.overrideWith(
            [sessionStatus] { return std::make_shared<FixedSession>(sessionStatus); }),
    };
    overrides.insert(overrides.end(), extraOverrides.begin(), extraOverrides.end());
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
    // The session stands before the tunnel is looked at, as it does in the app.
    (void)container->read(session::sessionControllerProvider);
    loop.runUntilIdle();
    subscription = container->listen(
        tunnelControllerProvider,
        [this](const auto&, const base::state::AsyncValue<tunnel::TunnelSnapshot>& next) {
          // States without a snapshot are skipped, and so are loading states that still carry one,
          // so published lists settled snapshots only.
          if (const auto* v = next.valueOrNull(); v != nullptr && !next.isLoading()) {
            published.push_back(*v);
          }
        });
    loop.runUntilIdle();
    return controller();
  }

  // The provider is typed to the general controller, while tests need members of the concrete one,
  // such as intake() and _publishWithSource(), hence the cast.
  HostTunnelController& controller() {
    auto& c = base::state::readNotifier(*container, tunnelControllerProvider);
    auto* host = dynamic_cast<HostTunnelController*>(&c);
    EXPECT_NE(host, nullptr) << "the provider must hold the host controller";
    return *host;
  }
  tunnel::TunnelSnapshot state() {
    return container->read(tunnelControllerProvider).requireValue();
  }
  tunnel::TunnelPhase phase() { return state().phase; }
  std::vector<std::string> traceSources() {
    std::vector<std::string> out;
    for (const auto& e : controller().stateTraceStatus().events) out.push_back(e["source"]);
    return out;
  }
  // Matches the level exactly and not as a threshold: logged(Level::info) leaves out records of
  // higher levels as well.
  std::vector<std::string> logged(logging::Level level) const {
    std::vector<std::string> out;
    for (const auto& r : records) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  // Counts over the daemon's whole request list, including what start() caused. To measure one
  // step, take the count before and after it.
  size_t daemonCalls(const std::string& method) const {
    size_t n = 0;
    for (const auto& r : daemon.requests()) n += r.method == method ? 1 : 0;
    return n;
  }
  // Has the host read through the bridge alone (not through the controller), so only the stream
  // hears of it.
  void hostSays() {
    // The returned snapshot is dropped behind an empty handler; the controller can learn of the
    // read only from the bridge's stream once the loop runs.
    auto f = bridge->getSnapshot();
    f.onComplete([] {});
    loop.runUntilIdle();
  }
  // Puts the controller where a managed connect leaves it after the host accepted the start.
  uint64_t beginConnect(const std::string& serverId = "de-1",
                        const std::string& protocol = "amneziawg") {
    HostTunnelController& c = controller();
    // Taken before the snapshot is published and returned to the test, which can then continue the
    // same operation under that generation.
    uint64_t generation = c._beginOperationGeneration();
    c.intake().connectStartedAt = c.intake().nowUtc();
    tunnel::TunnelSnapshot starting = c.currentSnapshot().value_or(tunnel::idleTunnelSnapshot());
    // Fields not named here carry over from the current snapshot. That is why the error code and
    // message need explicit clear flags: without them an earlier failure would show through the
    // new attempt.
    starting = starting.copyWith({.phase = tunnel::TunnelPhase::startingHost,
                                  .serverId = serverId,
                                  .selectedProtocol = protocol,
                                  .routingMode = "full_tunnel",
                                  .clearLastErrorCode = true,
                                  .clearLastErrorMessage = true});
    c._publishWithSource("connect_starting_host", starting);
    return generation;
  }

  // Declaration order matters: the clock's initializer uses loop, so loop comes first. The daemon
  // and messenger precede the bridges, so on destruction the world lets go of its bridges before
  // those two disappear.
  base::async::FakeEventLoop loop;
  std::shared_ptr<base::async::LoopDrivenClock> clock =
      std::make_shared<base::async::LoopDrivenClock>(loop, kWorldStart);
  fakes::daemon::FakeDaemon daemon;
  tunnel::testing::SilentMessenger messenger;
  std::shared_ptr<tunnel::HostChannelTunnelBridge> linuxBridge;
  std::shared_ptr<tunnel::testing::FakeTunnelHostBridge> scripted;
  std::shared_ptr<tunnel::TunnelHostBridge> bridge;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<base::state::Override> extraOverrides;
  std::unique_ptr<base::state::ProviderContainer> container;
  base::state::ProviderSubscription subscription;
  std::vector<tunnel::TunnelSnapshot> published;
  std::vector<std::string> stateLines;
  std::vector<logging::LogRecord> records;
  uint64_t listener = 0;
};

}  // namespace clientcore::vpn::testing
