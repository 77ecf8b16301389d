/*
 * Drives the capacity session, the devices repository and the add-on repository against scripted
 * HTTP answers and a fake session side. Tests queue answers per address, change the fake's session
 * or principal at a chosen moment, and then compare the outcome as a short text together with the
 * requests sent and the promotes counted. The fake is shared with the session built from it, so a
 * change made in the middle of an operation is seen at its next check. Queued answers and counters
 * carry over within a test unless it replaces the objects that hold them.
 */
#include "client/src/features/devices/application/devices_repository.h"

#include <gtest/gtest.h>

#include "base/async/settle.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/features/devices/application/device_addon_repository.h"
#include "client/src/features/devices/testing/capacity_session_fakes.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::devices {
namespace {

using base::net::http::testing::ScriptedAnswer;
using network::ControlPlaneFixture;
using session::SessionStatus;
using testing::FakeCapacitySide;

constexpr char kBase[] = "https://api.vantorell.app/v1";
constexpr char kList[] = R"({"device_limit":3,"occupied":1,"available":2,"allocation_state":"ok",
  "devices":[{"device_ref":"d1","name":null,"device_class":"LINUX","is_current":true,
  "can_release":false,"apps":[]}]})";
constexpr char kPackages[] = R"({"packages":[{"packageCode":"plus_1","deviceSlots":1,
  "currencies":[{"currencyCode":"RUB","amountMinor":19900}]}]})";
constexpr char kQuote[] = R"({"packageCode":"plus_1","deviceSlots":1,"currencyCode":"RUB",
  "amountMinor":19900,"expiresAt":"2030-01-01T00:00:00Z"})";
// Has no "purchased" member on purpose: the purchase test expects such an answer to count as a
// completed purchase.
constexpr char kPurchased[] = R"({"packageCode":"plus_1","deviceSlots":1,"currencyCode":"RUB",
  "amountMinor":19900,"expiresAt":"2030-01-01T00:00:00Z"})";

// What a failure reads as: the class and message texts of the errors these operations throw.
std::string outcomeOf(std::exception_ptr error) {
  // Handlers are tried in order, so the general std::exception comes last; placed earlier, it
  // would take over any of the specific errors that derive from it. A null pointer means the
  // operation succeeded.
  if (!error) return "ok";
  try {
    std::rethrow_exception(error);
  } catch (const session::SessionOperationCancelled&) {
    return "cancelled";
  } catch (const session::SessionExpiredException& e) {
    return "expired: " + e.message();
  } catch (const network::ControlPlaneException& e) {
    return "status " + std::to_string(e.statusCode());
  } catch (const std::exception& e) {
    return e.what();
  }
}

class DevicesRepositoryTest : public ControlPlaneFixture {
 protected:
  DevicesRepositoryTest() { loneBase = true; }

  // Settles the future on the fixture's loop and reduces it to text. A future that is still open
  // reads "pending", so a stuck operation fails the comparison instead of passing as "ok".
  template <typename T>
  std::string outcome(base::async::Future<T> f) {
    base::async::settleOn(loop, f);
    if (!f.isDone()) return "pending";
    return outcomeOf(f.error());
  }
  std::string url(const char* path) const { return std::string(kBase) + path; }
  // Lists the authorization header of each request in sending order, with "-" for a request that
  // had none, so positions still match the requests.
  std::vector<std::string> bearers() const {
    std::vector<std::string> out;
    for (const auto& r : http->requests()) {
      const std::string* h = r.header("authorization");
      out.push_back(h ? *h : "-");
    }
    return out;
  }

  // Declaration order matters from here on: capacity is built from side, and both repositories
  // from client and capacity. The log comes before the add-on repository whose callback writes to
  // it, so it is also destroyed after it.
  std::shared_ptr<network::HttpControlPlaneClient> client = make(kBase);
  std::shared_ptr<FakeCapacitySide> side = std::make_shared<FakeCapacitySide>();
  std::shared_ptr<DeviceCapacitySession> capacity = side->session();
  DevicesRepository devices{client, capacity};
  std::vector<std::string> addonLog;
  DeviceAddonRepository addons{client, capacity,
                               [this](std::string_view line) { addonLog.emplace_back(line); }};
};

TEST_F(DevicesRepositoryTest, CapacityActionsAreBoundToTheirSession) {
  struct Case {
    const char* name;
    std::function<void(FakeCapacitySide&)> before;  // before the action begins
    std::function<void(FakeCapacitySide&)> after;   // between beginning and the check
    // The expected outcome of beginAction. Anything but "ok" ends the case there, which is why
    // those rows leave the token outcome empty.
    const char* begin;
    // The expected outcome of accessToken; "cancelled" here also means that promote must be
    // cancelled.
    const char* token;
  };
  const Case cases[] = {
      {"no session", [](auto& s) { s.current.reset(); }, nullptr,
       "expired: No signed-in capacity session", ""},
      {"not authenticated", [](auto& s) { s.current->status = SessionStatus::expired; }, nullptr,
       "expired: No signed-in capacity session", ""},
      {"no client device id", [](auto& s) { s.current->clientDeviceId.reset(); }, nullptr,
       "expired: No signed-in capacity session", ""},
      {"empty session id", [](auto& s) { s.current->sessionId = ""; }, nullptr,
       "expired: No signed-in capacity session", ""},
      {"empty token after waiting", nullptr,
       [](auto& s) {
         // Only the state returned by the wait loses its token, while the current session keeps
         // its ids. The checks therefore pass and the failure is the missing token, not a
         // cancellation; a promote still works.
         auto refreshed = *s.current;
         refreshed.accessToken = "";
         s.refreshing = refreshed;
       },
       "ok", "expired: No access token"},
      {"a refresh that keeps the ids", nullptr,
       [](auto& s) {
         // Token and expiry are not part of the action, so rotating them must leave it valid. The
         // rows below change something the action did record, or end the session.
         s.current->accessToken = "token-rotated";
         s.current->accessExpiresAt = base::time::UtcMicros(std::chrono::hours(1));
       },
       "ok", "ok"},
      {"sign-out", nullptr, [](auto& s) { s.current = session::SessionState::signedOut(); }, "ok",
       "cancelled"},
      {"another principal", nullptr, [](auto& s) { ++s.generation; }, "ok", "cancelled"},
      {"another session id", nullptr, [](auto& s) { s.current->sessionId = "session-2"; }, "ok",
       "cancelled"},
      {"another client device id", nullptr, [](auto& s) { s.current->clientDeviceId = "device-2"; },
       "ok", "cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = std::make_shared<FakeCapacitySide>();
    auto session = s->session();
    if (c.before) c.before(*s);
    std::optional<DeviceCapacityAction> action;
    try {
      action = session->beginAction();
    } catch (...) {
      // A throw is compared with the expected text and the case stops, as there is no action to go
      // on with. The check after the catch covers the opposite mistake, a begin that succeeds
      // where it should have thrown.
      EXPECT_EQ(outcomeOf(std::current_exception()), c.begin);
      continue;
    }
    EXPECT_EQ(std::string("ok"), c.begin);
    EXPECT_EQ(action->sessionId, "session-1");
    EXPECT_EQ(action->clientDeviceId, "device-1");
    EXPECT_EQ(action->principalGeneration, 7u);
    if (c.after) c.after(*s);
    EXPECT_EQ(outcome(session->accessToken(*action)), c.token);
    const bool stillCurrent = std::string(c.token) != "cancelled";
    // An empty token does not make the action stale, so promote is expected to succeed in that row
    // although accessToken failed.
    EXPECT_EQ(outcome(session->promote(*action)), stillCurrent ? "ok" : "cancelled");
  }
}

TEST_F(DevicesRepositoryTest, ActionsTakeFreshIdsAndAPromoteFailurePassesThrough) {
  const DeviceCapacityAction a = capacity->beginAction();
  const DeviceCapacityAction b = capacity->beginAction();
  EXPECT_NE(a.id, b.id);
  // A UUID in text form has 32 hex digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(a.id.size(), 36u);
  side->promoteFailure = std::make_exception_ptr(std::runtime_error("refresh failed"));
  EXPECT_EQ(outcome(capacity->promote(a)), "refresh failed");
  // A session replaced during the refresh cancels even when the refresh itself succeeded.
  side->promoteFailure = nullptr;
  // The action recorded the generation before this bump, so the check after the refresh no longer
  // matches. Reusing the same action also shows that the failed promote above did not use it up.
  side->duringPromote = [this] { ++side->generation; };
  EXPECT_EQ(outcome(capacity->promote(a)), "cancelled");
}

TEST_F(DevicesRepositoryTest, ListAndPackagesRetryOnceAfterA401) {
  struct Case {
    const char* name;
    // With {401, 401} the first answer causes one promote and a second request, and the second 401
    // is passed on: two requests, one promote. A 403 ends after one request with no promote.
    std::vector<int> statuses;  // the answers in order; 200 answers the real body
    std::string want;
    size_t requests;
    int promotes;
  };
  const Case cases[] = {
      {"answered", {200}, "ok", 1, 0},
      {"401 then answered", {401, 200}, "ok", 2, 1},
      {"401 twice", {401, 401}, "status 401", 2, 1},
      {"403", {403}, "status 403", 1, 0},
      // The client's own retry of a server failure is all there is.
      {"500", {500, 500, 500}, "status 500", 3, 0},
  };
  for (bool list : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(list ? "list: " : "packages: ") + c.name);
      // The HTTP fake, client and session side are replaced for each case, so requests and
      // promotes count from zero and no queued answer is left from the case before.
      http = std::make_shared<base::net::http::testing::ScriptedHttpClient>(loop);
      client = make(kBase);
      side = std::make_shared<FakeCapacitySide>();
      capacity = side->session();
      const std::string path =
          list ? url("/client/devices") : url("/client/subscription/device-addon/packages");
      for (int status : c.statuses) {
        http->enqueue(path, ScriptedAnswer::json(status, status == 200 ? (list ? kList : kPackages)
                                                                       : R"({"code":"X"})"));
      }
      const std::string got =
          list ? outcome(DevicesRepository(client, capacity).load())
               : outcome(
                     DeviceAddonRepository(client, capacity, [](std::string_view) {}).packages());
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(http->requests().size(), c.requests);
      EXPECT_EQ(side->promotes, c.promotes);
      // The retry carries the token the promote brought.
      if (c.promotes == 1) {
        EXPECT_EQ(bearers(), (std::vector<std::string>{"Bearer token-1", "Bearer token-2"}));
      }
    }
  }
}

TEST_F(DevicesRepositoryTest, AQuoteIsNotRetriedAfterA401) {
  http->enqueue(url("/client/subscription/device-addon/quote"),
                ScriptedAnswer::json(401, R"({"code":"X"})"));
  // A 200 is not queued, and none is needed: the 401 must come straight back after a single
  // request, without a promote.
  EXPECT_EQ(outcome(addons.quote("RUB", "plus_1")), "status 401");
  EXPECT_EQ(http->requests().size(), 1u);
  EXPECT_EQ(side->promotes, 0);
  // Compared as text, so member order counts too. A quote carries no idempotency key, unlike a
  // purchase.
  EXPECT_EQ(*http->requests()[0].body, R"({"packageCode":"plus_1","currencyCode":"RUB"})");
}

TEST_F(DevicesRepositoryTest, AnAnswerForAReplacedSessionIsDropped) {
  // The session moves while the answer is on its way.
  auto answer = ScriptedAnswer::json(200, kList);
  // The delay leaves the load unfinished when runUntilIdle returns, which gives the test a moment
  // to switch the session before the answer is handled.
  answer.headDelay = std::chrono::milliseconds(100);
  http->enqueue(url("/client/devices"), answer);
  auto loading = devices.load();
  loop.runUntilIdle();
  side->current->sessionId = "session-2";
  EXPECT_EQ(outcome(loading), "cancelled");

  auto quoteAnswer = ScriptedAnswer::json(200, kQuote);
  quoteAnswer.headDelay = std::chrono::milliseconds(100);
  http->enqueue(url("/client/subscription/device-addon/quote"), quoteAnswer);
  // Undoes the switch to session-2, so the quote starts from the usual session and its
  // cancellation comes from the change made below.
  side->current = testing::signedInSession();
  auto quoting = addons.quote("RUB", "plus_1");
  loop.runUntilIdle();
  // The session ids stay the same this time; the principal's generation alone has to cancel the
  // action.
  ++side->generation;
  EXPECT_EQ(outcome(quoting), "cancelled");
}

TEST_F(DevicesRepositoryTest, AReleaseFreedNowIsPromotedAndOneFreedLaterIsNot) {
  const std::string release = url("/client/devices/release");
  // The three answers share one address and are used up in this order, one for each release below.
  http->enqueue(release, ScriptedAnswer::json(200, R"({"released":true,"outcome":"released"})"));
  http->enqueue(release, ScriptedAnswer::json(200, R"({"released":false,"outcome":"pending"})"));
  http->enqueue(release, ScriptedAnswer::json(200, R"({"released":true})"));

  // Kept in a variable because its id is compared with the request body at the end of the test.
  const DeviceReleaseAction now = devices.beginRelease("d2");
  auto [freed, error] = settle(devices.release(now));
  ASSERT_EQ(outcomeOf(error), "ok");
  EXPECT_TRUE(freed->released);
  EXPECT_EQ(side->promotes, 1);

  auto [later, laterError] = settle(devices.release(devices.beginRelease("d3")));
  ASSERT_EQ(outcomeOf(laterError), "ok");
  EXPECT_FALSE(later->released);
  // The count is not reset between releases, so staying at 1 means the pending release added no
  // promote.
  EXPECT_EQ(side->promotes, 1);

  // An answer without its outcome is refused, and nothing is promoted.
  EXPECT_NE(outcome(devices.release(devices.beginRelease("d4"))), "ok");
  EXPECT_EQ(side->promotes, 1);

  // The refused third answer still belongs to a request that was sent; the refusal comes from
  // reading the answer.
  ASSERT_EQ(http->requests().size(), 3u);
  // The key in the body is the action's own id, which lets a repeated release of the same action
  // be recognised.
  EXPECT_EQ(*http->requests()[0].body,
            R"({"device_ref":"d2","idempotency_key":")" + now.capacityAction.id + R"("})");
}

TEST_F(DevicesRepositoryTest, APurchaseIsPromotedUnlessRefusedAndAFailedPromoteKeepsIt) {
  const std::string purchase = url("/client/subscription/device-addon");
  struct Case {
    const char* name;
    std::string answer;
    std::function<void(FakeCapacitySide&)> setUp;
    std::string want;
    int promotes;
    std::vector<std::string> log;
  };
  const std::string refused = R"({"purchased":false,"packageCode":"plus_1","deviceSlots":1,
    "currencyCode":"RUB","amountMinor":19900,"expiresAt":"2030-01-01T00:00:00Z"})";
  const Case cases[] = {
      {"no purchased member", kPurchased, nullptr, "ok", 1, {}},
      {"purchased false", refused, nullptr, "ok", 0, {}},
      {"the refresh fails",
       kPurchased,
       [](auto& s) { s.promoteFailure = std::make_exception_ptr(base::async::StateError("x")); },
       "ok",
       1,
       {"[DEVICE-ADDON] Purchase confirmed; admission refresh pending: StateError"}},
      {"the refresh fails after a session change",
       kPurchased,
       [](auto& s) {
         s.promoteFailure = std::make_exception_ptr(base::async::StateError("x"));
         // The reference stays valid because the fake is owned by the fixture's side until the
         // next case replaces it. Here the refresh fails and the principal moves as well; the
         // cancellation wins and nothing is logged.
         s.duringPromote = [&s] { ++s.generation; };
       },
       "cancelled",
       1,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    side = std::make_shared<FakeCapacitySide>();
    capacity = side->session();
    addonLog.clear();
    DeviceAddonRepository repository(
        client, capacity, [this](std::string_view line) { addonLog.emplace_back(line); });
    // Works after the repository is built, because the session reads the fake at each use and
    // keeps no copy of its state.
    if (c.setUp) c.setUp(*side);
    http->enqueue(purchase, ScriptedAnswer::json(200, c.answer));
    const DeviceAddonPurchaseAction action = repository.beginPurchase("RUB", "plus_1");
    EXPECT_EQ(outcome(repository.purchase(action)), c.want);
    EXPECT_EQ(side->promotes, c.promotes);
    EXPECT_EQ(addonLog, c.log);
    // The HTTP fake is shared by all cases here, so the request of this case is the last one, not
    // the first.
    EXPECT_EQ(*http->requests().back().body,
              R"({"packageCode":"plus_1","currencyCode":"RUB","idempotencyKey":")" +
                  action.capacityAction.id + R"("})");
  }
}

}  // namespace
}  // namespace clientcore::devices
