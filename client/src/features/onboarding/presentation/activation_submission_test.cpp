/*
 * Checks how activation failures become what the onboarding screen shows, then runs both sign-in
 * callbacks on a session controller fed with scripted HTTP answers. The table tests write error
 * bodies as JSON text, pass them to mapActivationError and compare the status, the reason and the
 * device-limit state. The helpers device and limitState must agree on platform and name, since one
 * writes the input and the other the expected value. Every provider scenario builds its own
 * harness, because a harness holds the session status and the recorded requests.
 */
#include "client/src/features/onboarding/presentation/activation_submission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/session/application/session_controller_test_support.h"

namespace clientcore::onboarding {
namespace {

using network::ControlPlaneException;
using product_truth::CustomerConnectFailureReason;
using S = ActivationSubmissionStatus;

// With the default time this is a readable active_devices entry: device("a") is named "Box a".
// Passing a time that is not ISO 8601 makes the whole entry unreadable, which the dropped-devices
// row relies on.
std::string device(const std::string& id, const std::string& seen = "2026-01-02T03:04:05Z") {
  return R"({"device_id":")" + id + R"(","platform":"linux","device_name":"Box )" + id +
         R"(","last_seen_at":")" + seen + R"("})";
}

// The members text is pasted right after the closing quote of the code, so it must be empty or
// begin with a comma. The default code and status together are a pair that is read as a device
// limit.
std::exception_ptr limitError(const std::string& members,
                              const std::string& code = "DEVICE_LIMIT_EXCEEDED", int status = 409) {
  return std::make_exception_ptr(
      ControlPlaneException(status, R"({"code":")" + code + "\"" + members + "}"));
}

// The three counts are given as plain numbers and not worked out here, so the tables state the
// arithmetic under test instead of repeating it. The two defaulted flags describe a body without a
// recovery object: devices cannot be managed, retrying is supported.
ActivationDeviceLimitState limitState(int64_t limit, std::vector<std::string> ids, int64_t occupied,
                                      int64_t unmanaged, int64_t over, bool manage = false,
                                      bool retry = true) {
  ActivationDeviceLimitState s;
  s.deviceLimit = limit;
  // The name has to be built exactly as device() builds it, or the equality check on the whole
  // state fails.
  for (const auto& id : ids) s.activeDevices.push_back({id, "linux", "Box " + id});
  s.occupiedDeviceCount = occupied;
  s.unmanagedOccupancyCount = unmanaged;
  s.overLimitBy = over;
  s.canManageDevices = manage;
  s.retrySupported = retry;
  return s;
}

// Rows accepted as a device limit, showing where absent counts come from. Occupied falls back to
// managed plus unmanaged, unmanaged to occupied minus managed, and the excess to occupied minus
// limit, never below zero. With limit 3, two listed devices and 5 occupied, that gives 3 unmanaged
// and 2 over.
TEST(MapActivationErrorTest, DeviceLimitBodies) {
  const std::string two = R"(,"active_devices":[)" + device("a") + "," + device("b") + "]";
  struct Case {
    std::string name;
    std::exception_ptr error;
    ActivationDeviceLimitState expected;
  };
  // In the dropped-devices row a bad date, a bare 7 and an incomplete object are skipped without
  // spoiling the body, so one device and an occupancy of 1 remain. A managed count of 3 outweighs
  // the two listed, which puts a limit of 2 over by 1. An explicit over_limit_by wins: 7 stands
  // although 2 occupied of 2 would give 0. A blank account path withholds device management, and a
  // retry flag sent as text is ignored, leaving true.
  const std::vector<Case> cases = {
      {"limit and two devices", limitError(R"(,"device_limit":3)" + two),
       limitState(3, {"a", "b"}, 2, 0, 0)},
      {"more occupied than listed",
       limitError(R"(,"device_limit":3,"occupied_device_count":5)" + two),
       limitState(3, {"a", "b"}, 5, 3, 2)},
      {"whole float counts", limitError(R"(,"device_limit":3.0,"occupied_device_count":4.0)" + two),
       limitState(3, {"a", "b"}, 4, 2, 1)},
      {"pending reconciliation code",
       limitError(R"(,"device_limit":2)" + two, "DEVICE_SLOT_PENDING_RECONCILIATION"),
       limitState(2, {"a", "b"}, 2, 0, 0)},
      {"devices that do not read are dropped",
       limitError(R"(,"device_limit":1,"active_devices":[)" + device("a") + "," +
                  device("b", "yesterday") + R"(,7,{"device_id":"c"}])"),
       limitState(1, {"a"}, 1, 0, 0)},
      {"unmanaged occupancy counted",
       limitError(R"(,"device_limit":2,"unmanaged_occupancy":{"count":2})" + two),
       limitState(2, {"a", "b"}, 4, 2, 2)},
      {"explicit over-limit kept", limitError(R"(,"device_limit":2,"over_limit_by":7)" + two),
       limitState(2, {"a", "b"}, 2, 0, 7)},
      {"manage recovery",
       limitError(
           R"(,"device_limit":2,"recovery":{"action":"MANAGE_DEVICES","account_path":"/account/devices","retry_supported":false})" +
           two),
       limitState(2, {"a", "b"}, 2, 0, 0, true, false)},
      {"blank account path and text retry flag",
       limitError(
           R"(,"device_limit":2,"recovery":{"action":"MANAGE_DEVICES","account_path":"  ","retry_supported":"false"})" +
           two),
       limitState(2, {"a", "b"}, 2, 0, 0, false, true)},
      {"managed count above the list",
       limitError(R"(,"device_limit":2,"managed_device_count":3)" + two),
       limitState(2, {"a", "b"}, 3, 0, 1)},
      {"empty list with occupancy",
       limitError(R"(,"device_limit":1,"active_devices":[],"occupied_device_count":1)"),
       limitState(1, {}, 1, 1, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = mapActivationError(c.error);
    EXPECT_EQ(result.status, S::deviceLimitExceeded);
    EXPECT_EQ(result.failureReason, std::nullopt);
    // ASSERT, not EXPECT, because the next line dereferences the optional; a failure here ends the
    // test and skips the remaining rows.
    ASSERT_TRUE(result.deviceLimitState.has_value());
    EXPECT_EQ(*result.deviceLimitState, c.expected);
  }
}

// Carries the same data under another dynamic type. A plain catch by base reference would accept
// it too, so the row using it pins that the device-limit reading requires the exact type.
class DerivedControlPlaneException : public ControlPlaneException {
 public:
  using ControlPlaneException::ControlPlaneException;
};

// The counterpart of the table above: no row here may yield a device-limit state, and each must
// land on the status its HTTP code or exception type gives.
TEST(MapActivationErrorTest, BodiesThatFallThroughAndTheStatusTable) {
  const std::string two = R"(,"active_devices":[)" + device("a") + "," + device("b") + "]";
  // Asks the shared classifier for the expected reason, so the rows need not repeat its rules.
  auto reasonOf = [](const std::exception_ptr& e) {
    return product_truth::customerConnectFailureReasonFromError(e);
  };
  struct Case {
    std::string name;
    std::exception_ptr error;
    S status;
    // False demands that no reason is set at all, even where the classifier might offer one.
    bool withReason;
  };
  // Counts that contradict each other reject the whole limit state: two listed plus 2 unmanaged
  // make 4, so 3 occupied is refused. An empty list passes only with an occupancy beside it, as in
  // the earlier table. A 409 turns into a network error when the classifier finds a reason, as for
  // SUBSCRIPTION_EXPIRED, and stays unexpected when it finds none. Under 403 the limit body is not
  // read as a device limit.
  const std::vector<Case> cases = {
      {"negative limit", limitError(R"(,"device_limit":-1)" + two), S::unexpectedError, false},
      {"fractional limit", limitError(R"(,"device_limit":2.5)" + two), S::unexpectedError, false},
      {"no device list", limitError(R"(,"device_limit":2)"), S::unexpectedError, false},
      {"list not an array", limitError(R"(,"device_limit":2,"active_devices":{})"),
       S::unexpectedError, false},
      {"nothing occupied", limitError(R"(,"device_limit":2,"active_devices":[])"),
       S::unexpectedError, false},
      {"occupied below managed", limitError(R"(,"device_limit":2,"occupied_device_count":1)" + two),
       S::unexpectedError, false},
      {"managed below the list", limitError(R"(,"device_limit":2,"managed_device_count":1)" + two),
       S::unexpectedError, false},
      {"occupied below managed plus unmanaged",
       limitError(
           R"(,"device_limit":2,"occupied_device_count":3,"unmanaged_occupancy":{"count":2})" +
           two),
       S::unexpectedError, false},
      {"body not an object", std::make_exception_ptr(ControlPlaneException(409, "[1]")),
       S::unexpectedError, false},
      {"limit body under another status",
       limitError(R"(,"device_limit":3)" + two, "DEVICE_LIMIT_EXCEEDED", 403), S::networkError,
       true},
      {"a subtype is not read as a device limit",
       std::make_exception_ptr(DerivedControlPlaneException(
           409, R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":3)" + two + "}")),
       S::networkError, true},
      {"400", std::make_exception_ptr(ControlPlaneException(400, "{}")), S::invalidCode, false},
      {"401", std::make_exception_ptr(ControlPlaneException(401, "{}")), S::invalidCode, false},
      {"423", std::make_exception_ptr(ControlPlaneException(423, "{}")), S::expiredCode, false},
      {"409 without a reason", std::make_exception_ptr(ControlPlaneException(409, "{}")),
       S::unexpectedError, false},
      {"409 with a subscription reason",
       std::make_exception_ptr(ControlPlaneException(409, R"({"code":"SUBSCRIPTION_EXPIRED"})")),
       S::networkError, true},
      {"500", std::make_exception_ptr(ControlPlaneException(500, "{}")), S::networkError, true},
      {"socket failure",
       std::make_exception_ptr(
           std::system_error(std::make_error_code(std::errc::connection_refused))),
       S::networkError, true},
      {"timeout",
       std::make_exception_ptr(base::async::TimeoutException("slow", std::chrono::seconds(5))),
       S::networkError, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = mapActivationError(c.error);
    EXPECT_EQ(result.status, c.status);
    EXPECT_FALSE(result.deviceLimitState.has_value());
    if (c.withReason) {
      EXPECT_EQ(result.failureReason, reasonOf(c.error));
    } else {
      EXPECT_EQ(result.failureReason, std::nullopt);
    }
  }
  // The loop compares against the classifier's own answer; this names one concrete reason, so the
  // two cannot drift together unnoticed.
  EXPECT_EQ(mapActivationError(std::make_exception_ptr(ControlPlaneException(
                                   409, R"({"code":"SUBSCRIPTION_EXPIRED"})")))
                .failureReason,
            CustomerConnectFailureReason::subscriptionExpired);
}

TEST(MapActivationErrorTest, ReadNonNegativeInt) {
  // Text and booleans are not converted, so "3" in quotes and true give none. 1e300 is whole and
  // finite but far beyond what int64_t holds, so it must be refused before any cast.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"3", 3},
      {"3.0", 3},
      {"0", 0},
      {"-1", std::nullopt},
      {"2.5", std::nullopt},
      {"\"3\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"1e300", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto json = base::json::parse(text);
    ASSERT_TRUE(json.ok());
    EXPECT_EQ(_readNonNegativeInt(&json.value()), expected);
  }
  // A null pointer gives none, just like a JSON null.
  EXPECT_EQ(_readNonNegativeInt(nullptr), std::nullopt);
}

// ---- the two providers over the real session controller --------------------------------------

using base::net::http::testing::ScriptedAnswer;
using session::testing_support::Harness;
using session::testing_support::sessionAnswer;
using session::testing_support::url;

constexpr char kCode[] = "VT-AB12-CD34-EF56-GH78";

class SignInProviders : public Harness {
 public:
  // Seeds the local device id while the harness is being built, ahead of startWith in each test.
  SignInProviders() { vault->seed(secure_storage::kLocalDeviceIdKey, "local-1"); }
  ActivationSubmissionResult activate(ActivationSubmissionRequest request) {
    auto f = run(container->read(activateCodeCallbackProvider)(std::move(request)));
    // Nothing here waits: run() must leave the future finished, and value() is read straight
    // after. That also relies on the activation callback never failing.
    EXPECT_TRUE(f.isDone());
    return f.value();
  }
};

// Three outcomes of one callback: a session, a 200 answer that still ends without a session, and a
// refusal whose body must reach the mapping intact.
TEST(ActivationProvidersTest, ActivationOutcomes) {
  {
    SCOPED_TRACE("signed in");
    SignInProviders h;
    h.startWith(std::nullopt);
    h.http->setDefault(url("/client/auth/activate"),
                       ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at", "rt")));
    EXPECT_EQ(h.activate({kCode, "dev-9"}).status, S::success);
    EXPECT_EQ(h.status(), "authenticated");
    ASSERT_FALSE(h.http->requests().empty());
    // The device to be replaced has to travel in the first request, not in a later one.
    EXPECT_NE(h.http->requests().front().body.value_or("").find("dev-9"), std::string::npos);
  }
  {
    SCOPED_TRACE("the service named another device: expired");
    SignInProviders h;
    // The activation answer is the same 200 as in the first scenario; the refused summary is what
    // keeps the session from being authenticated.
    h.summary = session::testing_support::Mode::refuse;
    h.startWith(std::nullopt);
    h.http->setDefault(url("/client/auth/activate"),
                       ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at", "rt")));
    auto result = h.activate({kCode, std::nullopt});
    EXPECT_NE(h.status(), "authenticated");
    // Compares the whole result, so a stray reason or device-limit state would fail as well as a
    // wrong status.
    EXPECT_EQ(result, (ActivationSubmissionResult{std::nullopt, S::unexpectedError, std::nullopt}));
  }
  {
    SCOPED_TRACE("refused with the device limit");
    SignInProviders h;
    h.startWith(std::nullopt);
    h.http->setDefault(
        url("/client/auth/activate"),
        ScriptedAnswer::json(
            409, R"({"code":"DEVICE_LIMIT_EXCEEDED","device_limit":1,"active_devices":[)" +
                     device("a") + "]}"));
    auto result = h.activate({kCode, std::nullopt});
    EXPECT_EQ(result.status, S::deviceLimitExceeded);
    // One listed device against a limit of 1: occupied 1, nothing unmanaged, not over.
    EXPECT_EQ(result.deviceLimitState, limitState(1, {"a"}, 1, 0, 0));
  }
}

// Browser sign-in reports the same kind of expired result as a failed future, where activation
// returns a result value.
TEST(BrowserSignInProviderTest, ExpiredResultFailsTheSignIn) {
  SignInProviders h;
  h.summary = session::testing_support::Mode::refuse;
  h.startWith(std::nullopt);
  h.http->setDefault(url("/mobile-auth/exchange"),
                     ScriptedAnswer::json(200, sessionAnswer("s1", "d1", "at", "rt")));
  auto f = h.run(h.container->read(browserSignInCallbackProvider)());
  ASSERT_EQ(h.launched.size(), 1u);
  // The state parameter is taken from the launched address, so the callback belongs to this
  // sign-in attempt. The launch count is asserted first because there would be nothing to read it
  // from otherwise.
  h.deepLink("vantorell://auth/callback?code=one-time-code&state=" + h.launchedParameter("state"));
  ASSERT_TRUE(f.isDone());
  ASSERT_TRUE(f.hasError());
  try {
    // An error of another type is not caught here and leaves the test body, which GoogleTest
    // reports as a failure.
    std::rethrow_exception(f.error());
  } catch (const base::async::StateError& e) {
    EXPECT_STREQ(e.what(), "Session expired during sign-in");
  }
}

}  // namespace
}  // namespace clientcore::onboarding
