// The DNS filtering switch over the real control-plane and HTTP clients on the GLib loop, against
// the fake service: what the service receives and what the screen is shown.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/settings/application/ad_blocking.h"
#include "client/src/features/settings/application/testing/scripted_session.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::settings {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;

constexpr char kPath[] = "/v1/client/settings";

// Joins the real HTTP client, the fake service and a scripted session "s1" on one event loop. The
// tests drive that loop themselves through runUntil, so nothing moves between two statements
// unless a wait is called.
class AdBlockingServiceTest : public ::testing::Test {
 protected:
  // A context of its own keeps other sources on the default GLib context out of these waits.
  AdBlockingServiceTest() : context_(g_main_context_new()), loop_(context_) {
    network::ControlPlaneClientConfig config = network::loopbackClientConfig(
        loop_, fake_.caFile(), fake_.baseUrl(0), {}, std::chrono::seconds(10));
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
    container_ =
        std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
            network::controlPlaneClientProvider.overrideWithValue(
                std::shared_ptr<network::ControlPlaneClient>(client_)),
            testing::scriptedSession(testing::signedIn("s1", "token-1")),
        });
  }
  ~AdBlockingServiceTest() override {
    // The container goes first because its override holds the client, which is then closed before
    // the last reference here is dropped.
    container_.reset();
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  std::optional<AdBlockingState> value() {
    auto s = container_->read(adBlockingProvider);
    // A state without a value and a value of no state both come out as nullopt.
    return s.valueOrNull() ? *s.valueOrNull() : std::nullopt;
  }
  bool runUntil(const std::function<bool()>& done) {
    // The limit turns a missing answer into a failed test instead of a hang.
    return loop_.runUntil(done, std::chrono::seconds(30));
  }
  template <typename T>
  bool settled(const Future<T>& f) {
    f.onComplete([] {});
    // A failed future counts as settled too, so callers check error() themselves.
    return runUntil([&] { return f.isDone(); });
  }
  std::vector<Json> putBodies() const {
    std::vector<Json> out;
    for (const auto& r : fake_.requests()) {
      // The opening GET is left out; the order of arrival is kept.
      if (r.method == "PUT") out.push_back(Json::parse(r.body));
    }
    return out;
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::unique_ptr<base::state::ProviderContainer> container_;
};

TEST_F(AdBlockingServiceTest, OnlyTheNewestQueuedSwitchReachesTheServiceAndAFailureRestores) {
  fake_.enqueue(0, "GET", kPath, Answer::json(200, fakes::control_plane::fixture("settings.json")));
  (void)container_->read(adBlockingProvider);
  ASSERT_TRUE(runUntil([&] { return value().has_value(); }));
  EXPECT_EQ(value(), (AdBlockingState{true, true, 1})) << "the service's own settings answer";

  // The first switch is held at the service while two more are made: only the newest of those is
  // sent after it.
  Answer slowOff = Answer::json(200, R"({"dns_filtering_available":true,"dns_filtering":"off"})");
  // The delay keeps the first PUT open long enough for two more switches to line up behind it.
  slowOff.delayBeforeHead = std::chrono::milliseconds(300);
  fake_.enqueue(0, "PUT", kPath, slowOff);
  // Mask 5 differs from the guessed mask 1, so seeing 5 later proves that the service's answer was
  // published.
  fake_.enqueue(0, "PUT", kPath,
                Answer::json(200, R"({"dns_filtering_available":true,"dns_filtering_mask":5})"));
  AdBlockingNotifier& notifier = base::state::readNotifier(*container_, adBlockingProvider);
  Future<void> first = notifier.setEnabled(false);
  EXPECT_EQ(value(), (AdBlockingState{true, false, 0})) << "shown before the service answers";
  // The two requests are the GET and the first PUT. Without this wait the later switches could
  // replace the first before it was sent.
  ASSERT_TRUE(runUntil([&] { return fake_.requests().size() == 2; })) << "the first switch sent";
  Future<void> second = notifier.setEnabled(true);
  Future<void> third = notifier.setEnabled(true);
  // Switches run one after another, so the third being done means that the other two are done as
  // well.
  ASSERT_TRUE(settled(third));
  EXPECT_TRUE(first.isDone() && second.isDone());
  // Three switches give two bodies: the second finds a newer mutation at its turn and completes
  // without a request or an error.
  EXPECT_EQ(putBodies(), (std::vector<Json>{Json::parse(R"({"dns_filtering":"off"})"),
                                            Json::parse(R"({"dns_filtering":"ads"})")}));
  EXPECT_EQ(value(), (AdBlockingState{true, true, 5}));
  for (const auto& r : fake_.requests()) {
    ASSERT_NE(r.header("authorization"), nullptr);
    EXPECT_EQ(*r.header("authorization"), "Bearer token-1");
  }

  // The refusal arrives after the guess {true, false, 0} is shown. The fallback is the mask 5
  // answer from the switch before, not the mask 1 of the opening GET.
  fake_.enqueue(0, "PUT", kPath, Answer::json(400, R"({"error":"bad_request"})"));
  Future<void> refused = notifier.setEnabled(false);
  EXPECT_EQ(value(), (AdBlockingState{true, false, 0}));
  ASSERT_TRUE(settled(refused));
  EXPECT_NE(refused.error(), nullptr);
  EXPECT_EQ(value(), (AdBlockingState{true, true, 5})) << "the last answer is shown again";
}

}  // namespace
}  // namespace clientcore::settings
