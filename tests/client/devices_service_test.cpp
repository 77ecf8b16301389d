// The device places' repositories with the real HTTP client on the GLib loop, against the fake
// service over loopback HTTPS: each request as the service receives it.

#include <gtest/gtest.h>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/devices/application/device_addon_repository.h"
#include "client/src/features/devices/application/devices_repository.h"
#include "client/src/features/devices/testing/capacity_session_fakes.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::devices {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using fakes::control_plane::RecordedRequest;
namespace fake = fakes::control_plane;

// Drives the device repositories through the real HTTP client and checks what the fake service
// received. The constructor gives each endpoint a standing answer, so a test queues one only where
// it wants something else. Both repositories share one client and one capacity session; a test
// runs an operation to its end with run(), then reads the recorded requests with requestsTo().
class DevicesServiceTest : public ::testing::Test {
 protected:
  DevicesServiceTest() : context_(g_main_context_new()), loop_(context_) {
    // Must come before the first request; answers that a test queues later are served ahead of
    // these.
    fake::answerEveryEndpoint(fake_, 0);
    auto config = network::loopbackClientConfig(loop_, fake_.caFile(), fake_.baseUrl(0), {},
                                                std::chrono::milliseconds(15000));
    config.log = [](std::string_view) {};
    // Keeps any wait between attempts short, so that a retry does not slow the test down.
    config.firstBackoff = std::chrono::milliseconds(20);
    client_ = std::make_shared<network::HttpControlPlaneClient>(config);
  }
  ~DevicesServiceTest() override {
    client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // Returns just the error; the caller keeps its own copy of the future, which shares the outcome,
  // and reads the value from there. A future that does not end yields a runtime_error, so null
  // does mean success.
  template <typename T>
  std::exception_ptr run(Future<T> f) {
    f.onComplete([] {});
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    return f.isDone() ? f.error() : std::make_exception_ptr(std::runtime_error("did not end"));
  }
  // Matches the whole target, query included, after adding /v1. The records are copies in the
  // order of arrival, so a list taken earlier does not grow with later requests.
  std::vector<RecordedRequest> requestsTo(const std::string& target) const {
    std::vector<RecordedRequest> out;
    for (const auto& r : fake_.requests()) {
      if (r.target == "/v1" + target) out.push_back(r);
    }
    return out;
  }

  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<network::HttpControlPlaneClient> client_;
  std::shared_ptr<testing::FakeCapacitySide> side_ = std::make_shared<testing::FakeCapacitySide>();
};

// Runs the five operations one after another, then compares each recorded request with a table.
// The order matters for the tokens: the listing goes first and is the one request checked for the
// exact first token.
TEST_F(DevicesServiceTest, EachOperationAsTheServiceReceivesIt) {
  auto capacity = side_->session();
  DevicesRepository devices(client_, capacity);
  DeviceAddonRepository addons(client_, capacity, [](std::string_view) {});

  auto listing = devices.load();
  ASSERT_EQ(run(listing), nullptr);
  EXPECT_EQ(listing.value().devices.size(), 2u);
  // The action carries the id that must later appear in the request as idempotency_key, which is
  // why it is kept in a variable.
  const DeviceReleaseAction release = devices.beginRelease("dref_2");
  ASSERT_EQ(run(devices.release(release)), nullptr);
  auto packages = addons.packages();
  ASSERT_EQ(run(packages), nullptr);
  EXPECT_EQ(packages.value().size(), 2u);
  // The currency comes first and the package second; swapped arguments would show up in the body
  // check below.
  auto quote = addons.quote("RUB", "plus_1");
  ASSERT_EQ(run(quote), nullptr);
  EXPECT_EQ(quote.value().amountMinor, 9900);
  const DeviceAddonPurchaseAction purchase = addons.beginPurchase("RUB", "plus_1");
  ASSERT_EQ(run(addons.purchase(purchase)), nullptr);

  // An empty body means that the request must have none. The commerce flag says whether the
  // territory and channel headers must be present; where it is false they must be absent.
  struct Expected {
    std::string method;
    std::string target;
    std::optional<Json> body;
    bool commerce;
  };
  const Expected expected[] = {
      {"GET", "/client/devices", std::nullopt, false},
      {"POST", "/client/devices/release",
       Json{{"device_ref", "dref_2"}, {"idempotency_key", release.capacityAction.id}}, false},
      {"GET", "/client/subscription/device-addon/packages", std::nullopt, true},
      {"POST", "/client/subscription/device-addon/quote",
       Json{{"packageCode", "plus_1"}, {"currencyCode", "RUB"}}, true},
      {"POST", "/client/subscription/device-addon",
       Json{{"packageCode", "plus_1"},
            {"currencyCode", "RUB"},
            {"idempotencyKey", purchase.capacityAction.id}},
       true},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.target);
    const auto got = requestsTo(e.target);
    // Exactly one request per target also shows that no operation was repeated behind the caller's
    // back.
    ASSERT_EQ(got.size(), 1u);
    const RecordedRequest& r = got[0];
    EXPECT_EQ(r.method, e.method);
    ASSERT_NE(r.header("authorization"), nullptr);
    // The release and the purchase each promote, so later calls carry the refreshed token.
    EXPECT_TRUE(r.header("authorization")->starts_with("Bearer token-"));
    if (e.body) {
      // Compares parsed values, so spacing in the sent text does not matter.
      EXPECT_EQ(Json::parse(r.body), *e.body);
    } else {
      EXPECT_TRUE(r.body.empty());
    }
    EXPECT_EQ(r.header("x-vantorell-client-territory") != nullptr, e.commerce);
    EXPECT_EQ(r.header("x-vantorell-compiled-channel") != nullptr, e.commerce);
    if (e.commerce) {
      EXPECT_EQ(*r.header("x-vantorell-client-territory"), "RU");
      EXPECT_EQ(*r.header("x-vantorell-compiled-channel"), "invalid");
    }
  }
  EXPECT_EQ(*requestsTo("/client/devices")[0].header("authorization"), "Bearer token-1");
  EXPECT_EQ(release.capacityAction.id.size(), 36u);
}

// A release that failed can be repeated with the same action, and the service can recognise the
// repeat because the key has not changed.
TEST_F(DevicesServiceTest, ARetriedReleaseSendsTheSameKey) {
  // Queued once: the first release gets this 503, and the second falls back to the standing answer
  // from the constructor.
  fake_.enqueue(0, "POST", "/v1/client/devices/release",
                Answer::json(503, R"({"code":"UNAVAILABLE"})"));
  auto capacity = side_->session();
  DevicesRepository devices(client_, capacity);
  const DeviceReleaseAction action = devices.beginRelease("dref_2");
  std::exception_ptr first = run(devices.release(action));
  // Rethrowing a null exception_ptr is undefined, so the test has to stop here if the release
  // succeeded.
  ASSERT_NE(first, nullptr);
  EXPECT_THROW(std::rethrow_exception(first), network::ControlPlaneException);
  // The release is not retried on its own: one request, then the caller's retry.
  EXPECT_EQ(requestsTo("/client/devices/release").size(), 1u);
  // Passes the same action object again; its id is what ties the two requests together.
  ASSERT_EQ(run(devices.release(action)), nullptr);
  const auto sent = requestsTo("/client/devices/release");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Json::parse(sent[0].body).at("idempotency_key"), action.capacityAction.id);
  EXPECT_EQ(Json::parse(sent[1].body).at("idempotency_key"), action.capacityAction.id);
}

}  // namespace
}  // namespace clientcore::devices
