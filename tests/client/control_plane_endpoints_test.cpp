// Every endpoint operation with the real HTTP client on the GLib loop, against the fake service
// over loopback HTTPS: the request as it arrives, the statuses accepted, retries and failover.

#include <gtest/gtest.h>

#include "base/async/glib_event_loop.h"
#include "base/net/http/curl_http_client.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/error_text.h"
#include "tests/client/loopback_client_config.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::network {
namespace {

using base::async::Future;
using base::json::Json;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
namespace fake = fakes::control_plane;
namespace http = base::net::http;
using std::chrono::milliseconds;

ClientDeviceInfo device() {
  ClientDeviceInfo d;
  d.deviceId = "dev_linux_1";
  d.platform = "linux";
  d.deviceName = "workstation";
  d.model = "pc";
  d.osVersion = "Debian 13";
  d.appVersion = "0.3.11";
  d.locale = "ru";
  return d;
}

// The JSON form of device(). Request bodies are compared as text, so the key order counts as well
// as the values, and a change to device() has to be repeated here.
const std::string kDevice =
    R"({"device_id":"dev_linux_1","platform":"linux","device_name":"workstation","model":"pc",)"
    R"("os_version":"Debian 13","app_version":"0.3.11","locale":"ru"})";

// Takes the first quote of the fixture. The expected bodies of the schedule and execute rows
// repeat that quote's plan, currency and signature along with the key given here, so changing the
// fixture's first quote means changing those rows.
plans::ClientPlanChangeAction planAction() {
  auto options = plans::ClientPlanChangeOptions::fromJson(
      Json::parse(fake::fixture("plan_change_options.json")));
  return plans::ClientPlanChangeAction{options.quotes.at(0), "key-0123456789abcdef"};
}

// Shared setup for the endpoint tests: a private GLib context with its loop, a fake service with
// two origins, and a client that treats origin 0 as the base and origin 1 as its alternate. Tests
// create the client through client(), pass each returned future to run(), then look at what the
// fake recorded.
class EndpointsTest : public ::testing::Test {
 protected:
  EndpointsTest() : context_(g_main_context_new()), loop_(context_) {
    // Both origins start with the fixture answers, so a request that fails over to the alternate
    // can succeed there without further setup.
    fake::answerEveryEndpoint(fake_, 0);
    fake::answerEveryEndpoint(fake_, 1);
  }
  ~EndpointsTest() override {
    // The client is closed and released in the destructor body, while loop_ and fake_ still exist;
    // members are destroyed after the body. client_ is null when a test never called client().
    if (client_) client_->close();
    client_.reset();
    g_main_context_unref(context_);
  }

  // Builds a new client on each call and drops the fixture's hold on the previous one, so a
  // reference from an earlier call must not be used afterwards. A test calls this once and keeps
  // the reference.
  HttpControlPlaneClient& client(milliseconds deadline = milliseconds(15000)) {
    ControlPlaneClientConfig config =
        loopbackClientConfig(loop_, fake_.caFile(), fake_.baseUrl(0), {fake_.baseUrl(1)}, deadline);
    // The testLogin row expects this same value in the x-client-test-login-auth header, and the
    // other rows expect that header to be absent.
    config.testLoginAuth = "fixture-test-secret";
    config.log = [](std::string_view) {};
    // A short first backoff keeps the rows that repeat a request on 503 from slowing down the
    // whole table.
    config.firstBackoff = milliseconds(20);
    client_ = std::make_shared<HttpControlPlaneClient>(config);
    return *client_;
  }

  // Runs the call to its end; its error or null.
  template <typename T>
  std::exception_ptr run(Future<T> f) {
    f.onComplete([] {});
    // The loop runs on this thread, so the future can make progress only while runUntil is turning
    // it. After 30 seconds the test is marked failed and a stand-alone error is returned, which
    // avoids asking an unfinished future for its error. Callers that need the value keep their own
    // copy of the future and read it afterwards.
    EXPECT_TRUE(loop_.runUntil([&] { return f.isDone(); }, std::chrono::seconds(30)));
    return f.isDone() ? f.error() : std::make_exception_ptr(std::runtime_error("did not end"));
  }

  // The declaration order matters: loop_ is constructed from context_, so context_ has to come
  // first. client_ is last, so it would be destroyed before the fake and the loop it works with.
  GMainContext* context_;
  base::async::GlibEventLoop loop_;
  FakeControlPlane fake_;
  std::shared_ptr<HttpControlPlaneClient> client_;
};

// One operation and what is expected of it. call is run twice by the table test, first against the
// fixture answers and then against 503 from both origins; the other fields are compared with the
// requests the fake recorded.
struct Row {
  std::string name;
  std::string method;
  // Used to install and restore the fake's answers, which are keyed by method and path. It differs
  // from target where there is a query: the retained slot "slot 7" arrives in target as
  // "retainedDeviceSlotId=slot+7", while route ends at "quote".
  std::string route;   // under /v1, without the query
  std::string target;  // as it arrives, under /v1
  // The fixture and client come in as arguments, so most rows need no capture and the same row can
  // be called again.
  std::function<std::exception_ptr(EndpointsTest&, HttpControlPlaneClient&)> call;
  // True means the header must be exactly "Bearer tok-1"; false means there must be no
  // authorization header at all.
  bool bearer;
  // True expects both the compiled-channel and the territory header; false expects neither.
  bool commerce;
  // Compared as exact text when not empty. Empty means the body is not checked, which is not the
  // same as requiring an empty one: the support bundle row sends a multipart body and leaves this
  // blank.
  std::string body;
  std::string contentType;  // a prefix of the content type, or empty for none
  int base503;              // requests to the base origin when it answers 503 three times
  int alternate503;         // requests to the alternate then
  // True expects the catalog country-only header with the value "1"; false expects it to be
  // absent.
  bool countryOnly = false;
  // The tag as it must arrive, including its own quotes; nullopt requires that the header is not
  // sent.
  std::optional<std::string> ifNoneMatch = std::nullopt;
  bool testLogin = false;
};

// Gives the row lambdas a public way to reach run(), which is protected in the base and cannot be
// called through a plain EndpointsTest reference.
class EndpointTableTest : public EndpointsTest {
 public:
  template <typename T>
  std::exception_ptr runFuture(Future<T> f) {
    return run(std::move(f));
  }
};

// Wraps an expression on c in a lambda, so the request is built afresh each time the row is
// called. The cast holds because the table test below, itself an EndpointTableTest, passes *this
// as t. Commas inside the call's parentheses do not split the macro argument. The lambda captures
// nothing, so expr can use c and names at namespace scope such as device(), but no local variables
// of the test.
#define CALL(expr)                                             \
  [](EndpointsTest& t, HttpControlPlaneClient& c) {            \
    return static_cast<EndpointTableTest&>(t).runFuture(expr); \
  }

// Each row goes through two rounds. The first checks a single successful request in detail; the
// second makes the route fail at both origins and counts the attempts at each. The fixture answers
// are then put back for the rows that follow.
TEST_F(EndpointTableTest, EveryOperationAsSentAcceptedRetriedAndFailedOver) {
  const std::string json = "application/json; charset=utf-8";
  // The row that sends this event also takes its expected body from event.toJson(), so both sides
  // come from one object.
  auto event = ClientObservabilityEvent::fromJson(Json::parse(
      R"({"format":"vantorell.client-observability-event.v1","event_id":"0123456789abcdef0123456789abcdef",)"
      R"("event_kind":"connection_failure","phase":"handshaking","failure_class":"connection_timeout",)"
      R"("occurred_at":"2029-12-20T10:00:00.000Z"})"));
  // The two numbers after the content type are the attempts at the base and at the alternate under
  // 503. They take four forms: 1, 0 is a single try; 1, 1 moves on to the alternate after one try;
  // 3, 3 uses up three tries at each, six requests in all; 3, 0 repeats at the base but stays
  // there. Some bodies also pin a conversion: the tag " smoke " arrives trimmed, and a time ending
  // in .987654Z is cut, not rounded, to .987Z.
  const std::vector<Row> rows = {
      {"refresh", "POST", "/client/auth/refresh", "/client/auth/refresh",
       CALL(c.refresh(ClientRefreshInfo{"Debian 13", "workstation", std::nullopt, std::nullopt},
                      std::nullopt, "rt-1")),
       false, false,
       R"({"refresh_token":"rt-1","device":{"app_version":"0.3.11","os_version":"Debian 13",)"
       R"("device_name":"workstation"}})",
       json, 1, 0},
      {"exchangeMobileAuth", "POST", "/mobile-auth/exchange", "/mobile-auth/exchange",
       CALL(c.exchangeMobileAuth("code-1", "verifier-1", device())), false, false,
       R"({"code":"code-1","code_verifier":"verifier-1","device":)" + kDevice + "}", json, 1, 0},
      {"activate", "POST", "/client/auth/activate", "/client/auth/activate",
       CALL(c.activate("VT-7K2M-Q9XP-4D8R-N3TB", device(), "dev_old")), false, false,
       R"({"activation_code":"VT-7K2M-Q9XP-4D8R-N3TB","device":)" + kDevice +
           R"(,"replace_device_id":"dev_old"})",
       json, 1, 0},
      {"testLogin", "POST", "/client/auth/test-login", "/client/auth/test-login",
       CALL(c.testLogin(device(), "dev_linux_1", "ext-1", " smoke ")), false, false,
       R"({"external_ref":"ext-1","device_id":"dev_linux_1","device_name":"workstation",)"
       R"("platform":"linux","os_version":"Debian 13","app_version":"0.3.11","fixture_tag":"smoke"})",
       json, 1, 1, false, std::nullopt, true},
      {"createDeviceAuthorization", "POST", "/client/auth/device-authorizations",
       "/client/auth/device-authorizations", CALL(c.createDeviceAuthorization("dev_tv", "linux")),
       false, false, R"({"device_id":"dev_tv","platform":"linux"})", json, 1, 0},
      {"pollDeviceAuthorization", "POST", "/client/auth/device-authorizations/poll",
       "/client/auth/device-authorizations/poll", CALL(c.pollDeviceAuthorization("sel-1")), false,
       false, R"({"selector":"sel-1"})", json, 1, 0},
      {"revoke", "POST", "/client/auth/logout", "/client/auth/logout",
       CALL(c.revoke("tok-1", true)), true, false, R"({"all_devices":true})", json, 1, 0},
      {"requestTrialEmail", "POST", "/client/trial/email/request", "/client/trial/email/request",
       CALL(c.requestTrialEmail("challenge-1", device(), "user@example.org")), false, true,
       R"({"email":"user@example.org","code_challenge":"challenge-1","device_id":"dev_linux_1",)"
       R"("platform":"linux"})",
       json, 1, 0},
      {"activateEmailTrial", "POST", "/client/trial/email/activate", "/client/trial/email/activate",
       CALL(c.activateEmailTrial("verifier-1", device(), "idem-1", "trial-token")), false, true,
       R"({"token":"trial-token","code_verifier":"verifier-1","idempotency_key":"idem-1",)"
       R"("device_id":"dev_linux_1","platform":"linux"})",
       json, 1, 1},
      {"fetchMe", "GET", "/client/me", "/client/me", CALL(c.fetchMe("tok-1")), true, true, "", "",
       3, 3},
      {"fetchDevices", "GET", "/client/devices", "/client/devices", CALL(c.fetchDevices("tok-1")),
       true, false, "", "", 3, 3},
      {"releaseDevice", "POST", "/client/devices/release", "/client/devices/release",
       CALL(c.releaseDevice("tok-1", "dref_2", "idem-2")), true, false,
       R"({"device_ref":"dref_2","idempotency_key":"idem-2"})", json, 1, 1},
      {"fetchReferral", "GET", "/client/referral", "/client/referral",
       CALL(c.fetchReferral("tok-1")), true, false, "", "", 3, 3},
      {"fetchVpnCatalog", "GET", "/client/vpn/catalog", "/client/vpn/catalog",
       CALL(c.fetchVpnCatalog("tok-1", "\"catalog-v6\"")), true, false, "", "", 3, 3, true,
       "\"catalog-v6\""},
      {"fetchClientUpdateManifest", "GET", "/client/updates/linux/direct",
       "/client/updates/linux/direct", CALL(c.fetchClientUpdateManifest("direct", "linux")), false,
       false, "", "", 3, 3},
      {"fetchAdBlocking", "GET", "/client/settings", "/client/settings",
       CALL(c.fetchAdBlocking("tok-1")), true, false, "", "", 3, 3},
      {"setAdBlocking", "PUT", "/client/settings", "/client/settings",
       CALL(c.setAdBlocking("tok-1", true)), true, false, R"({"dns_filtering":"ads"})", json, 1, 1},
      {"fetchTrialOffer", "GET", "/client/trial", "/client/trial", CALL(c.fetchTrialOffer("tok-1")),
       true, true, "", "", 3, 3},
      {"activateTrial", "POST", "/client/trial/activate", "/client/trial/activate",
       CALL(c.activateTrial("tok-1", "idem-3")), true, true, R"({"idempotency_key":"idem-3"})",
       json, 3, 3},
      {"fetchPlanCatalog", "GET", "/plans/availability", "/plans/availability",
       CALL(c.fetchPlanCatalog()), false, false, "", "", 3, 3},
      {"fetchPlanChangeOptions", "GET", "/client/subscription/plan-change/quote",
       "/client/subscription/plan-change/quote?currencyCode=RUB",
       CALL(c.fetchPlanChangeOptions("tok-1", "RUB")), true, true, "", "", 1, 0},
      {"fetchPlanChangeOptions with a retained slot", "GET",
       "/client/subscription/plan-change/quote",
       "/client/subscription/plan-change/quote?currencyCode=RUB&retainedDeviceSlotId=slot+7",
       CALL(c.fetchPlanChangeOptions("tok-1", "RUB", "slot 7")), true, true, "", "", 1, 0},
      {"schedulePlanChange", "POST", "/client/subscription/plan-change/schedule",
       "/client/subscription/plan-change/schedule",
       CALL(c.schedulePlanChange("tok-1", planAction())), true, true,
       R"({"targetPlanId":"max_30","currencyCode":"RUB","quoteSignature":"qsig_d0c3f1",)"
       R"("idempotencyKey":"key-0123456789abcdef"})",
       json, 1, 0},
      {"executePlanChange", "POST", "/client/subscription/plan-change/execute",
       "/client/subscription/plan-change/execute", CALL(c.executePlanChange("tok-1", planAction())),
       true, true,
       R"({"targetPlanId":"max_30","currencyCode":"RUB","quoteSignature":"qsig_d0c3f1",)"
       R"("idempotencyKey":"key-0123456789abcdef"})",
       json, 1, 0},
      {"fetchDeviceAddonPackages", "GET", "/client/subscription/device-addon/packages",
       "/client/subscription/device-addon/packages", CALL(c.fetchDeviceAddonPackages("tok-1")),
       true, true, "", "", 3, 3},
      {"quoteDeviceAddon", "POST", "/client/subscription/device-addon/quote",
       "/client/subscription/device-addon/quote",
       CALL(c.quoteDeviceAddon("tok-1", "RUB", "plus_1")), true, true,
       R"({"packageCode":"plus_1","currencyCode":"RUB"})", json, 1, 0},
      {"purchaseDeviceAddon", "POST", "/client/subscription/device-addon",
       "/client/subscription/device-addon",
       CALL(c.purchaseDeviceAddon("tok-1", "RUB", "idem-4", "plus_1")), true, true,
       R"({"packageCode":"plus_1","currencyCode":"RUB","idempotencyKey":"idem-4"})", json, 1, 0},
      {"fetchNews first page", "GET", "/client/news", "/client/news?locale=ru&limit=12",
       CALL(c.fetchNews("tok-1", std::nullopt, 12, "ru")), true, false, "", "", 1, 1},
      {"fetchNews cursor page", "GET", "/client/news",
       "/client/news?locale=ru&cursor=cur_2&limit=12",
       CALL(c.fetchNews("tok-1", "cur_2", 12, "ru")), true, false, "", "", 1, 1},
      {"fetchNewsArticle", "GET", "/client/news/news_1", "/client/news/news_1?locale=ru",
       CALL(c.fetchNewsArticle("tok-1", "ru", "news_1")), true, false, "", "", 1, 1},
      {"fetchInbox", "GET", "/client/notifications/inbox",
       "/client/notifications/inbox?state=active&limit=20", CALL(c.fetchInbox("tok-1", 20)), true,
       false, "", "", 1, 1},
      {"markNoticeRead", "POST", "/client/notifications/inbox/ntc_1/read",
       "/client/notifications/inbox/ntc_1/read", CALL(c.markNoticeRead("tok-1", "ntc_1")), true,
       false, "", "", 1, 0},
      {"listNativeConfigs", "GET", "/client/native-configs", "/client/native-configs",
       CALL(c.listNativeConfigs("tok-1")), true, false, "", "", 3, 3},
      {"issueNativeConfig", "POST", "/client/native-configs", "/client/native-configs",
       CALL(c.issueNativeConfig("tok-1", "idem-5", "Living room TV",
                                native_configs::NativeConfigProtocol::vless)),
       true, false, R"({"protocol":"vless","label":"Living room TV","idempotency_key":"idem-5"})",
       json, 3, 3},
      {"revokeNativeConfig", "POST", "/client/native-configs/slot_r1/revoke",
       "/client/native-configs/slot_r1/revoke", CALL(c.revokeNativeConfig("tok-1", "slot_r1")),
       true, false, "", "", 3, 0},
      {"downloadNativeConfig", "GET", "/client/native-configs/slot_r1/payload",
       "/client/native-configs/slot_r1/payload", CALL(c.downloadNativeConfig("tok-1", "slot_r1")),
       true, false, "", "", 1, 0},
      {"sendClientObservabilityEvent", "POST", "/client/diagnostics/events",
       "/client/diagnostics/events",
       [event](EndpointsTest& t, HttpControlPlaneClient& c) {
         // Written out instead of using CALL because it needs the local event, which is captured
         // by value.
         return static_cast<EndpointTableTest&>(t).runFuture(
             c.sendClientObservabilityEvent("tok-1", event));
       },
       true, false, event.toJson().dump(), json, 1, 0},
      {"recordNetworkDiagnosis", "POST", "/client/network-diagnosis", "/client/network-diagnosis",
       CALL(c.recordNetworkDiagnosis("tok-1", Json::parse(R"({"z":1,"a":[true]})"))), true, false,
       R"({"z":1,"a":[true]})", json, 1, 0},
      {"recordManagedRecoveryDiagnosis", "POST", "/client/recovery-diagnosis",
       "/client/recovery-diagnosis",
       CALL(c.recordManagedRecoveryDiagnosis(
           "tok-1", "dns_blocked",
           base::time::parseIso8601("2029-12-20T10:00:00.987654Z").value())),
       true, false,
       R"({"schemaVersion":1,"diagnosisClass":"dns_blocked","occurredAt":"2029-12-20T10:00:00.987Z"})",
       json, 1, 0},
      {"uploadClientDiagnosticsBundle", "POST", "/client/diagnostics/support-bundles",
       "/client/diagnostics/support-bundles",
       CALL(c.uploadClientDiagnosticsBundle("tok-1", "PK\x03\x04", "vantorell-diagnostics.zip")),
       true, false, "", "multipart/form-data; boundary=----vantorell-", 1, 0},
      {"deleteClientDiagnosticsBundle", "DELETE", "/client/diagnostics/support-bundles/att_5Qm2",
       "/client/diagnostics/support-bundles/att_5Qm2",
       CALL(c.deleteClientDiagnosticsBundle("tok-1", "att_5Qm2")), true, false, "", "", 1, 0},
  };
  // One client serves the whole table. Since each row expects its first request at origin 0, this
  // also checks that the failures of the row before did not leave the client on the alternate.
  auto& c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fake_.clearRequests();
    std::exception_ptr error = row.call(*this, c);
    // Asserts rather than expects: without a successful call the checks below would have no
    // meaningful request to examine, so the table stops here and names the row through the trace.
    ASSERT_EQ(error, nullptr) << platform::errorText(error);
    auto requests = fake_.requests();
    // Exactly one request shows that an accepted answer is not repeated, and it makes the index
    // below valid.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.origin, fake_.origin(0));
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.target, "/v1" + row.target);
    EXPECT_EQ(r.header("authorization") != nullptr, row.bearer);
    if (row.bearer) {
      EXPECT_EQ(*r.header("authorization"), "Bearer tok-1");
    }
    const std::string* channel = r.header("x-vantorell-compiled-channel");
    const std::string* territory = r.header("x-vantorell-client-territory");
    EXPECT_EQ(channel != nullptr, row.commerce);
    EXPECT_EQ(territory != nullptr, row.commerce);
    // The expectations above do not stop the test, so the pointers are checked again before they
    // are read.
    if (row.commerce && channel && territory) {
      EXPECT_EQ(*channel, "invalid");
      EXPECT_EQ(*territory, "RU");
    }
    const std::string* countryOnly = r.header("X-Vantorell-Catalog-Country-Only");
    // "-" stands for a missing header, so a single comparison catches a header that is absent,
    // unexpected or wrong.
    EXPECT_EQ(countryOnly ? *countryOnly : "-", row.countryOnly ? "1" : "-");
    const std::string* tag = r.header("if-none-match");
    EXPECT_EQ(tag ? std::optional<std::string>(*tag) : std::nullopt, row.ifNoneMatch);
    const std::string* secret = r.header("x-client-test-login-auth");
    EXPECT_EQ(secret ? *secret : "-", row.testLogin ? "fixture-test-secret" : "-");
    const std::string* type = r.header("content-type");
    // A request with no content type expected must not carry the header, even as a POST:
    // markNoticeRead is such a row.
    if (row.contentType.empty()) {
      EXPECT_EQ(type, nullptr);
    } else {
      ASSERT_NE(type, nullptr);
      // A prefix is enough because the multipart row lists only the start of its boundary.
      EXPECT_TRUE(type->starts_with(row.contentType)) << *type;
    }
    // The text comparison also fixes the key order: the network diagnosis {"z":1,"a":[true]} must
    // arrive with z still before a.
    if (!row.body.empty()) {
      EXPECT_EQ(r.body, row.body);
    }

    // The route answers 503 at both origins.
    fake_.clearRequests();
    // The failure is set as the default answer, so it covers each repeat and not just the first
    // request. The path has no query, which makes it apply to whatever parameters the row sends.
    for (size_t origin : {0, 1}) {
      fake_.setDefault(origin, row.method, "/v1" + row.route,
                       Answer::json(503, R"({"code":"UPSTREAM_DOWN"})"));
    }
    error = row.call(*this, c);
    EXPECT_NE(error, nullptr);
    int base = 0;
    int alternate = 0;
    // The conditional picks the counter itself, which is then incremented; a request that did not
    // go to origin 0 counts for the alternate.
    for (const auto& sent : fake_.requests()) (sent.origin == fake_.origin(0) ? base : alternate)++;
    EXPECT_EQ(base, row.base503);
    EXPECT_EQ(alternate, row.alternate503);
    // Some routes appear in more than one row, such as the two pages of /client/news. Without this
    // step the later row would meet the 503 left behind here and fail its first round.
    for (const auto& route : fake::fixtureRoutes()) {
      if (route.method == row.method && route.path == row.route) {
        for (size_t origin : {0, 1}) {
          fake_.setDefault(origin, row.method, "/v1" + row.route, fake::fixtureAnswer(route));
        }
      }
    }
  }
}

// Shows that a timeout at the base moves a release on to the alternate with the same body. The
// idempotency key in that body, "idem-9", is what ties the second request to the first, which may
// have been carried out although its answer came too late.
TEST_F(EndpointsTest, ADeviceReleaseTimingOutFailsOverByItsKey) {
  auto& c = client(milliseconds(1000));
  // The index depends on the order of the fixture routes; the assertion on the next line stops the
  // test if another route has taken this position.
  Answer late = fake::fixtureAnswer(fake::fixtureRoutes()[11]);
  ASSERT_EQ(fake::fixtureRoutes()[11].path, "/client/devices/release");
  // The answer is held for 3000 ms against a client deadline of 1000 ms, so the attempt at origin
  // 0 times out. Origin 1 still has its immediate default answer.
  late.delayBeforeHead = milliseconds(3000);
  fake_.enqueue(0, "POST", "/v1/client/devices/release", late);
  auto f = c.releaseDevice("tok-1", "dref_2", "idem-9");
  ASSERT_EQ(run(f), nullptr);
  EXPECT_TRUE(f.value().released);
  auto requests = fake_.requests();
  // Two requests mean one at each origin: the timeout is not followed by another try at the base.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].origin, fake_.origin(1));
  EXPECT_EQ(requests[1].body, requests[0].body);
}

// Covers answers that must end as errors without a retry, and the reading of a commerce authority
// inside an account answer.
TEST_F(EndpointsTest, RefusalsThatStayControlPlaneErrors) {
  auto& c = client();
  fake_.enqueue(0, "POST", "/v1/client/trial/activate",
                Answer::json(401, R"({"message":"trial_already_used"})"));
  auto error = run(c.activateTrial("tok-1", "idem-6"));
  // An exception_ptr does not reveal its type, so the error is rethrown to check that it is a
  // ControlPlaneException and to read its status. Another type is reported with its text.
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& e) {
    EXPECT_EQ(e.statusCode(), 401);
  } catch (...) {
    ADD_FAILURE() << platform::errorText(error);
  }
  // The table shows activateTrial being sent six times under 503; a 401 is final and must leave a
  // single request.
  EXPECT_EQ(fake_.requests().size(), 1u);

  // The account answer with an authority on a channel the service does not name fails whole;
  // one on this desktop's own channel reads as an answer without an authority.
  Json me = Json::parse(fake::fixture("client_me.json"));
  // The line break inside the raw string falls between two JSON members, where whitespace is
  // allowed.
  me["commerce_authority"] = Json::parse(R"({"schema":"vantorell.client-commerce-authority.v1",
      "territory":"RU","compiled_channel":"invalid","reason_codes":[]})");
  fake_.enqueue(0, "GET", "/v1/client/me", Answer::json(200, me.dump()));
  EXPECT_EQ(platform::errorText(run(c.fetchMe("tok-1"))), "commerce authority channel is invalid");
  // Only the channel changes between the two answers, so the different outcome can come from
  // nothing else.
  me["commerce_authority"]["compiled_channel"] = "linux_direct";
  fake_.enqueue(0, "GET", "/v1/client/me", Answer::json(200, me.dump()));
  auto onLinux = c.fetchMe("tok-1");
  // The call has to succeed before value() is read; the authority is then left out while the rest
  // of the account answer is kept.
  ASSERT_EQ(run(onLinux), nullptr);
  EXPECT_FALSE(onLinux.value().commerceAuthority.has_value());
}

// Reads fixture answers through the client and checks the resulting records. The counts and states
// below belong to the fixtures, so editing those files means updating the numbers here.
TEST_F(EndpointsTest, FixtureAnswersReadAsTheRecordsLaterCallersUse) {
  auto& c = client();
  auto me = c.fetchMe("tok-1");
  ASSERT_EQ(run(me), nullptr);
  EXPECT_EQ(me.value().deviceInventory.size(), 2u);
  // subscriptionState is dereferenced without a check, so the account fixture has to contain one.
  EXPECT_EQ(me.value().subscription.subscriptionState->trafficState, ClientTrafficState::bounded);
  EXPECT_FALSE(me.value().commerceAuthority);
  // No tag is passed this time, unlike in the table row, and the catalog that comes back carries
  // the tag a later call can send.
  auto catalog = c.fetchVpnCatalog("tok-1");
  ASSERT_EQ(run(catalog), nullptr);
  EXPECT_EQ(catalog.value().etag, std::string(fake::kCatalogEtag));
  EXPECT_EQ(catalog.value().servers.size(), 4u);
  auto payload = c.downloadNativeConfig("tok-1", "slot_r1");
  ASSERT_EQ(run(payload), nullptr);
  // The payload must reach the caller exactly as stored in the fixture, with no trimming or
  // reformatting.
  EXPECT_EQ(payload.value(), fake::fixture("native_config_payload.txt"));
}

}  // namespace
}  // namespace clientcore::network
