/*
 * Checks how the client reads sign-in answers and how its auth calls behave, with scripted HTTP
 * answers in place of a server and a loop that the test drives by hand. The early tests pass
 * edited JSON straight to the session reader. The later ones build a client whose factory hands
 * out one shared HTTP client and then separate scripted ones for refreshes. Answers have to be
 * queued before the call that consumes them, and afterwards the recorded requests and log lines
 * are compared as exact text. Errors are mostly compared by their text too, so changing a message
 * or the key order of a body breaks tests here.
 */
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/async/settle.h"
#include "base/crypto/crypto.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"
#include "client/src/core/network/reader_table_test.h"

namespace clientcore::network {
namespace {

using base::async::FormatException;
using base::json::Json;
using base::net::http::isPreSendFailure;
using base::net::http::SocketException;
using std::chrono::seconds;

constexpr const char* kBase = "https://api.vantorell.app/v1";

// Takes whole Unix seconds; widening them to microseconds loses nothing, so sums such as kReceived
// plus 3600 seconds compare exactly.
base::time::UtcMicros at(int64_t unixSeconds) {
  return base::time::UtcMicros(std::chrono::seconds(unixSeconds));
}
// The fixed moment at which answers count as received. Expiries are worked out from this argument,
// so the results do not depend on the wall clock.
const base::time::UtcMicros kReceived = at(1'800'000'000);

// A token whose payload names the scopes (not signed: the client only reads it).

Json sessionAnswer() {
  // The smallest answer the reader accepts: it has neither refresh_expires_at nor scopes, so tests
  // add those themselves. It is parsed anew on each call, so a test may change its copy freely.
  return Json::parse(R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":3600,
      "session":{"session_id":"sess-42","client_device_id":"dev-7"}})");
}

// Folds success and failure into one string, so a table row needs a single expected text. Only
// exceptions derived from std::exception are caught; anything else would leave the helper and fail
// the test.
std::string failure(const std::function<void()>& f) {
  try {
    f();
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(ClientAuthSessionTest, ReadsTheAnswerAndRefusesEachBrokenRule) {
  using Case = ReaderCase;
  // The rows below capture this lambda by reference, so it has to be declared before the table and
  // live as long as it does.
  auto iso = [](int64_t s) { return base::time::formatIso8601Utc(at(s)); };
  // The access lifetime may be 1 to 86400 seconds, which is one day, inclusive. 3600.0 passes
  // because its fraction is zero, while 12.5 and the text "3600" do not. The refresh limit lies
  // between the rows for 45 days (45 * 86400 = 3888000) and 46 days (46 * 86400 = 3974400). A
  // refresh expiry equal to the receipt time is refused, so it has to be strictly later.
  const std::vector<Case> cases = {
      {"ttl at the limit", [](Json& j) { j["expires_in"] = 86400; }, "ok"},
      {"ttl written with a fraction", [](Json& j) { j["expires_in"] = 3600.0; }, "ok"},
      {"ttl one over", [](Json& j) { j["expires_in"] = 86401; },
       "expires_in must be a positive integer <= 86400"},
      {"ttl zero", [](Json& j) { j["expires_in"] = 0; },
       "expires_in must be a positive integer <= 86400"},
      {"ttl fraction", [](Json& j) { j["expires_in"] = 12.5; },
       "expires_in must be a positive integer <= 86400"},
      {"ttl as text", [](Json& j) { j["expires_in"] = "3600"; },
       "expires_in must be a positive integer <= 86400"},
      {"no session", [](Json& j) { j.erase("session"); }, "session is required"},
      {"session a list", [](Json& j) { j["session"] = Json::array(); }, "session is required"},
      {"refresh 45 days",
       [&](Json& j) { j["refresh_expires_at"] = iso(1'800'000'000 + 3'888'000); }, "ok"},
      {"refresh 46 days",
       [&](Json& j) { j["refresh_expires_at"] = iso(1'800'000'000 + 3'974'400); },
       "refresh_expires_at exceeds maximum TTL"},
      {"refresh in the past", [&](Json& j) { j["refresh_expires_at"] = iso(1'799'999'000); },
       "refresh_expires_at must be after issued_at"},
      {"refresh at receipt", [&](Json& j) { j["refresh_expires_at"] = iso(1'800'000'000); },
       "refresh_expires_at must be after issued_at"},
      {"refresh not a date", [](Json& j) { j["refresh_expires_at"] = "soon"; },
       "Invalid date-time value"},
      {"refresh a number", [](Json& j) { j["refresh_expires_at"] = 5; }, "Invalid date-time value"},
      {"no access token", [](Json& j) { j.erase("access_token"); }, "access_token is required"},
      {"empty refresh token", [](Json& j) { j["refresh_token"] = ""; },
       "refresh_token is required"},
      {"no session id", [](Json& j) { j["session"].erase("session_id"); },
       "session_id is required"},
      {"device id a number", [](Json& j) { j["session"]["client_device_id"] = 7; },
       "client_device_id is required"},
      {"scopes a number", [](Json& j) { j["scopes"] = 3; }, "client scopes must be a string list"},
      {"scopes with a number", [](Json& j) { j["scopes"] = Json::parse(R"(["a",1])"); },
       "client scopes must be a string list"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh answer for each row keeps one row's change from reaching the next.
    Json answer = sessionAnswer();
    c.change(answer);
    // The session that was read is dropped; only whether reading threw, and with which text,
    // counts here.
    EXPECT_EQ(failure([&] { ClientAuthSession::fromJson(answer, kReceived); }), c.want);
  }
}

TEST(ClientAuthSessionTest, ExpiriesAndScopes) {
  Json answer = sessionAnswer();
  auto session = ClientAuthSession::fromJson(answer, kReceived);
  EXPECT_EQ(session.accessExpiresAt, kReceived + seconds(3600));
  // The answer names no refresh expiry, so the reader falls back to 30 days after receipt: 30 *
  // 86400 = 2592000 seconds.
  EXPECT_EQ(session.refreshExpiresAt, kReceived + seconds(2'592'000));
  EXPECT_EQ(session.sessionId, "sess-42");
  EXPECT_EQ(session.clientDeviceId, "dev-7");
  EXPECT_EQ(session.scopes, std::nullopt);  // an opaque token names none

  // A null scopes field counts as absent, so the scopes come from the scp claim inside the access
  // token's payload.
  answer["access_token"] = tokenWithPayload(R"({"scp":["vpn:session","vpn:catalog"]})");
  answer["scopes"] = nullptr;
  EXPECT_EQ(ClientAuthSession::fromJson(answer, kReceived).scopes,
            (std::vector<std::string>{"vpn:session", "vpn:catalog"}));
  // The token still carries its two scp entries, yet the result is just "account": a list in the
  // answer replaces the token's claim and is not merged with it.
  answer["scopes"] = Json::parse(R"(["account"])");
  EXPECT_EQ(ClientAuthSession::fromJson(answer, kReceived).scopes,
            (std::vector<std::string>{"account"}));
}

class AuthEndpointsTest : public ControlPlaneFixture {
 protected:
  AuthEndpointsTest() { loneBase = true; }

  // A client whose first HTTP client is the shared one and every later one (the refresh clients)
  // a new scripted client.
  std::shared_ptr<HttpControlPlaneClient> makeWithAuxiliaries(std::string testLogin = "") {
    // The log sink and the factory below capture this fixture, so a client made here must not
    // outlive the test object.
    ControlPlaneClientConfig config;
    config.baseUrl = kBase;
    config.serviceDomain = "vantorell.app";
    config.platform = "linux";
    config.channel = "direct";
    config.territory = "ru";
    config.testLoginAuth = std::move(testLogin);
    // The line arrives as a view, so it is copied into a string that stays valid after the logging
    // call returns.
    config.log = [this](std::string_view line) { logs.emplace_back(line); };
    config.loop = &loop;
    config.clock = clock;
    config.httpClientFactory = [this]() -> std::shared_ptr<base::net::http::HttpClient> {
      // Relies on the client asking for its main HTTP client before any refresh asks for one. With
      // the order reversed, the refresh would run on the shared client and the auxiliary counts in
      // the tests would be off.
      if (!mainHanded) {
        mainHanded = true;
        return http;
      }
      auto aux = std::make_shared<ScriptedHttpClient>(loop);
      // Each auxiliary client gets its own copy of the whole list at the moment it is made. A test
      // therefore has to fill auxAnswers before calling refresh; later changes do not reach a
      // client that already exists.
      for (auto& answer : auxAnswers)
        aux->enqueue(std::string(kBase) + "/client/auth/refresh", answer);
      auxiliaries.push_back(aux);
      return aux;
    };
    return std::make_shared<HttpControlPlaneClient>(config);
  }

  // Runs the loop for the future and returns its error, or null when the call succeeded. EXPECT is
  // used because gtest's ASSERT macros return without a value and so cannot stand in a function
  // that returns one.
  std::exception_ptr settleVoid(Future<void> f) {
    base::async::settleOn(loop, f);
    EXPECT_TRUE(f.isDone());
    return f.error();
  }

  static ClientDeviceInfo device() {
    ClientDeviceInfo d;
    // The padding is deliberate: it shows where the id is sent as given and where it is trimmed.
    // The trial bodies keep the spaces, while the log counts only the 10 characters of
    // "device-123".
    d.deviceId = "  device-123  ";
    d.platform = "linux";
    d.deviceName = "desk";
    d.model = "pc";
    d.osVersion = "6.1";
    d.appVersion = "0.3.11";
    d.locale = "ru";
    return d;
  }

  // Has to go back to false before a test makes a second client, or that client's main HTTP client
  // would be counted as an auxiliary.
  bool mainHanded = false;
  std::vector<ScriptedAnswer> auxAnswers;
  // Holds a share of each auxiliary client, so its requests and its way of closing can still be
  // examined after the refresh has let go of it.
  std::vector<std::shared_ptr<ScriptedHttpClient>> auxiliaries;
};

// A refresh can end in three kinds of failure. A clear refusal (401, 409) keeps its status. A
// failure before sending passes through unchanged, because the server never saw the token.
// Everything else tried here (408, 5xx, time-out, reset, oversized or unreadable answer) becomes
// an unknown outcome, because the server may already have acted on the token.
TEST_F(AuthEndpointsTest, RefreshOutcomes) {
  // The body is the same for every status, so the rows show that the status decides the kind of
  // error, not the code inside the body.
  auto status = [](int s) { return ScriptedAnswer::json(s, R"({"code":"REFRESH_REUSED"})"); };
  ScriptedAnswer silent;
  silent.silent = true;
  auto tooLarge = ScriptedAnswer::json(200, "");
  // 1048577 is 1024 * 1024 + 1, one byte more than 1 MiB. The status is 200, so it is the size or
  // content of the body that makes the outcome unknown.
  tooLarge.chunks = {std::string(1048577, ' ')};
  struct Case {
    std::string name;
    ScriptedAnswer answer;
    std::string want;  // what() of the error, or "ok"
    bool preSend = false;
  };
  // The last row is a 200 whose body the session reader refuses. It is reported as an unknown
  // outcome rather than with the reader's own message, unlike activate, which passes that message
  // on.
  const std::vector<Case> cases = {
      {"session", ScriptedAnswer::json(200, sessionAnswer().dump()), "ok"},
      {"401", status(401), "ControlPlaneException(401)"},
      {"409", status(409), "ControlPlaneException(409)"},
      {"408", status(408), "RefreshOutcomeUnknownException"},
      {"500", status(500), "RefreshOutcomeUnknownException"},
      {"503", status(503), "RefreshOutcomeUnknownException"},
      {"time-out after sending", silent, "RefreshOutcomeUnknownException"},
      {"reset after sending",
       ScriptedAnswer::sentFailure(std::make_exception_ptr(SocketException("reset", false))),
       "RefreshOutcomeUnknownException"},
      {"refused before sending",
       ScriptedAnswer::preSendFailure(std::make_exception_ptr(SocketException("refused", true))),
       "SocketException: refused", true},
      {"too large", tooLarge, "RefreshOutcomeUnknownException"},
      {"failing session answer", ScriptedAnswer::json(200, R"({"expires_in":0})"),
       "RefreshOutcomeUnknownException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three resets come before the client is made: the answers are copied when the auxiliary
    // client appears, and the count below expects exactly one auxiliary per row.
    auxAnswers = {c.answer};
    auxiliaries.clear();
    mainHanded = false;
    auto client = makeWithAuxiliaries();
    ClientRefreshInfo info;
    info.deviceName = "desk";
    ClientRefreshRecovery recovery{"verifier", "sess-42", "dev-7", false};
    auto [session, error] = settle(client->refresh(info, recovery, "rt-0"));
    EXPECT_EQ(error ? platform::errorText(error) : "ok", c.want);
    if (error) {
      // Checked only when there is an error. Of all the rows, the refused connection alone may be
      // classed as failing before sending.
      EXPECT_EQ(isPreSendFailure(error), c.preSend);
    }
    // Stops the test here when the count is wrong, since the next line indexes the list.
    ASSERT_EQ(auxiliaries.size(), 1u);
    const auto& aux = *auxiliaries[0];
    // Holds for the successful row as well: a refresh client serves one call and is then closed by
    // force, so no connection is kept for reuse.
    EXPECT_EQ(aux.closedWithForce(), true);
    EXPECT_EQ(aux.connectTimeout(), milliseconds(10000));
    EXPECT_EQ(aux.proxy(), std::string());  // set: no system proxy
    // The refresh has to leave the shared client untouched, whatever its outcome.
    EXPECT_TRUE(http->requests().empty());
    ASSERT_FALSE(aux.requests().empty());
    // The comparison covers key order and spacing. The recovery part carries the challenge
    // computed from the recovery object, and the string "verifier" itself does not appear in the
    // body.
    EXPECT_EQ(*aux.requests()[0].body,
              R"({"refresh_token":"rt-0","device":{"app_version":"0.3.11","device_name":"desk"},)"
              R"("refresh_recovery":{"challenge":")" +
                  recovery.challenge() +
                  R"(","session_id":"sess-42","client_device_id":"dev-7"}})");
  }
}

TEST_F(AuthEndpointsTest, RefreshAfterCloseFailsAtOnceAndCloseMidCallStillForcesItsClient) {
  ScriptedAnswer slow = ScriptedAnswer::json(200, sessionAnswer().dump());
  // Holds back the response head for one second, which leaves time to close the client while the
  // refresh is still waiting.
  slow.headDelay = milliseconds(1000);
  auxAnswers = {slow};
  auto client = makeWithAuxiliaries();
  auto pending = client->refresh(ClientRefreshInfo{}, std::nullopt, "rt-0");
  pending.onComplete([] {});
  // Lets the refresh get as far as making its auxiliary client. Closing earlier would test a call
  // that had not yet started its request.
  loop.runUntilIdle();
  ASSERT_EQ(auxiliaries.size(), 1u);
  client->close();
  // Checked before the loop runs again, so close itself has to shut the auxiliary client rather
  // than leave that to the pending call.
  EXPECT_TRUE(auxiliaries[0]->isClosed());
  // Two seconds lie past the one-second delay, so the call has to be settled by now. The test
  // requires that it ends, not which error it ends with.
  loop.advance(milliseconds(2000));
  ASSERT_TRUE(pending.isDone());
  EXPECT_EQ(auxiliaries[0]->closedWithForce(), true);

  auto [session, error] = settle(client->refresh(ClientRefreshInfo{}, std::nullopt, "rt-0"));
  EXPECT_EQ(platform::errorText(error), "Control-plane client is closed");
  // The text check above does not show the type, so the error is thrown again to prove it is a
  // StateError.
  EXPECT_THROW(std::rethrow_exception(error), base::async::StateError);
  // Still one, so the refused call did not even make an HTTP client.
  EXPECT_EQ(auxiliaries.size(), 1u);
}

TEST(TrialRefusalTest, StatusReasonAndWhetherUnauthorizedCounts) {
  struct Case {
    int status;
    std::string body;
    bool unauthorizedCounts;
    std::string want;
  };
  // A reason is kept only if it has the right shape; otherwise trial_unavailable takes its place.
  // The rows show that 3 characters pass and 2 do not, that t plus 63 letters (64) passes and t
  // plus 64 (65) does not, and that a capital or a space spoils it. 403 and 409 are trial refusals
  // here, 401 only when the flag is set, and 400 and 500 keep their plain status error.
  const std::vector<Case> cases = {
      {409, R"({"message":"trial_already_used"})", false,
       "ClientTrialUnavailableException(trial_already_used)"},
      {403, R"({"message":"abc"})", false, "ClientTrialUnavailableException(abc)"},
      {409, R"({"message":"ab"})", false, "ClientTrialUnavailableException(trial_unavailable)"},
      {409, R"({"message":"Trial_used"})", false,
       "ClientTrialUnavailableException(trial_unavailable)"},
      {409, R"({"message":"trial used"})", false,
       "ClientTrialUnavailableException(trial_unavailable)"},
      {409, R"({"message":"t)" + std::string(64, 'x') + R"("})", false,
       "ClientTrialUnavailableException(trial_unavailable)"},
      {409, R"({"message":"t)" + std::string(63, 'x') + R"("})", false,
       "ClientTrialUnavailableException(t" + std::string(63, 'x') + ")"},
      {409, "not json", false, "ClientTrialUnavailableException(trial_unavailable)"},
      {401, R"({"message":"trial_expired_token"})", true,
       "ClientTrialUnavailableException(trial_expired_token)"},
      {401, R"({"message":"trial_expired_token"})", false, "ControlPlaneException(401)"},
      {500, R"({"message":"trial_used"})", true, "ControlPlaneException(500)"},
      {400, R"({"message":"trial_used"})", true, "ControlPlaneException(400)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The call is expected to throw in every row; a plain return would give "ok", which no row
    // wants.
    EXPECT_EQ(failure([&] {
                HttpControlPlaneClient::_throwTrialRefusal(ControlPlaneException(c.status, c.body),
                                                           c.unauthorizedCounts);
              }),
              c.want);
  }
}

TEST_F(AuthEndpointsTest, TestLoginWithoutItsValueSendsNothing) {
  // Made without a test-login value, so the call has to fail on its own check before any request
  // or log line.
  auto client = makeWithAuxiliaries();
  auto [session, error] = settle(client->testLogin(device(), "d-1", "ref", "tag"));
  EXPECT_EQ(platform::errorText(error), "DEV_TEST_LOGIN_SECRET is required for test-login");
  EXPECT_THROW(std::rethrow_exception(error), base::async::StateError);
  EXPECT_TRUE(http->requests().empty());
  EXPECT_TRUE(logs.empty());
}

TEST_F(AuthEndpointsTest, SignInCallsLogIdentifiersOnlyRedacted) {
  auto client = makeWithAuxiliaries("test-secret-value");
  const std::string base = kBase;
  // Answers for the same address are handed out in the order queued, so this order has to match
  // the calls below: the first test login succeeds and the second is denied.
  http->enqueue(base + "/client/auth/test-login",
                ScriptedAnswer::json(200, sessionAnswer().dump()));
  http->enqueue(base + "/client/auth/test-login",
                ScriptedAnswer::json(403, R"({"code":"TEST_LOGIN_DENIED"})"));
  http->enqueue(base + "/client/auth/activate", ScriptedAnswer::json(200, sessionAnswer().dump()));
  http->enqueue(base + "/client/auth/activate", ScriptedAnswer::json(200, R"({"expires_in":1})"));
  http->enqueue(base + "/mobile-auth/exchange", ScriptedAnswer::json(200, sessionAnswer().dump()));

  // The padded tag is sent as "fix". In the next call an empty tag leaves fixture_tag out
  // altogether, while an empty device id is still sent as an empty string.
  EXPECT_EQ(settle(client->testLogin(device(), "d-1", "ext-ref-9", "  fix  ")).second, nullptr);
  EXPECT_NE(settle(client->testLogin(device(), "", "ext", "")).second, nullptr);
  EXPECT_EQ(settle(client->activate("VT-CODE", device(), std::nullopt)).second, nullptr);
  auto failed = settle(client->activate("VT-CODE", device(), "  old-device "));
  // The answer holds only a valid expires_in, so the access token is missing as well; that the
  // session is named shows it is checked first.
  EXPECT_EQ(platform::errorText(failed.second), "session is required");
  EXPECT_EQ(settle(client->exchangeMobileAuth("code", "verifier", device())).second, nullptr);

  const auto& sent = http->requests();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(*sent[0].header("x-client-test-login-auth"), "test-secret-value");
  EXPECT_EQ(*sent[0].header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(*sent[0].body,
            R"({"external_ref":"ext-ref-9","device_id":"d-1","device_name":"desk",)"
            R"("platform":"linux","os_version":"6.1","app_version":"0.3.11","fixture_tag":"fix"})");
  EXPECT_EQ(*sent[1].body,
            R"({"external_ref":"ext","device_id":"","device_name":"desk","platform":"linux",)"
            R"("os_version":"6.1","app_version":"0.3.11"})");
  // The replaced device id goes out with its spaces, although the log line for the same call
  // counts 10 characters, the length of "old-device" alone.
  EXPECT_EQ(*sent[3].body, R"({"activation_code":"VT-CODE","device":)" + device().toJson().dump() +
                               R"(,"replace_device_id":"  old-device "})");
  EXPECT_EQ(*sent[4].body, R"({"code":"code","code_verifier":"verifier","device":)" +
                               device().toJson().dump() + "}");

  std::vector<std::string> own;
  for (const auto& line : logs) {
    // Lines from the shared sending step are left out of the exact list below but are still
    // searched for the secret and the identifiers.
    if (!line.starts_with("controlPlane._sendJson")) own.push_back(line);
    EXPECT_EQ(line.find("test-secret-value"), std::string::npos) << line;
    EXPECT_EQ(line.find("sess-42"), std::string::npos) << line;
    EXPECT_EQ(line.find("device-123"), std::string::npos) << line;
  }
  // Identifiers appear only as lengths after trimming: "ext-ref-9" gives 9, "d-1" gives 3 and
  // "sess-42" gives 7. An empty or absent value is written as <empty>. The list is compared in
  // order, so each call has to log its request before its result.
  EXPECT_EQ(own, (std::vector<std::string>{
                     "controlPlane.testLogin: POST /client/auth/test-login "
                     "externalRef=<present:9> deviceId=<present:3> platform=linux",
                     "controlPlane.testLogin: OK sid=<present:7>",
                     "controlPlane.testLogin: POST /client/auth/test-login "
                     "externalRef=<present:3> deviceId=<empty> platform=linux",
                     "controlPlane.testLogin: FAILED status=403 code=TEST_LOGIN_DENIED",
                     "controlPlane.activate: POST /client/auth/activate platform=linux "
                     "deviceId=<present:10> replaceDeviceId=<empty>",
                     "controlPlane.activate: OK sid=<present:7>",
                     "controlPlane.activate: POST /client/auth/activate platform=linux "
                     "deviceId=<present:10> replaceDeviceId=<present:10>",
                     "controlPlane.activate: FAILED FormatException: "
                     "session is required",
                     "controlPlane.exchangeMobileAuth: POST /mobile-auth/exchange platform=linux",
                     "controlPlane.exchangeMobileAuth: status=200",
                 }));
}

TEST_F(AuthEndpointsTest, RevokeAndTrialAnswersAreChecked) {
  auto client = makeWithAuxiliaries();
  const std::string base = kBase;
  // Logging out counts as done with a 204. The 200 queued first is reported as an error even
  // though it is a success status.
  http->enqueue(base + "/client/auth/logout", ScriptedAnswer::json(200, "{}"));
  http->enqueue(base + "/client/auth/logout", ScriptedAnswer::json(204, ""));
  // The number 1 does not stand for true: the field has to be a JSON boolean, or the answer is
  // refused as invalid.
  http->enqueue(base + "/client/trial/email/request", ScriptedAnswer::json(200, R"({"sent":1})"));
  // For this call a 401 with a well-formed reason is a trial refusal, not a plain status error.
  http->enqueue(base + "/client/trial/email/request",
                ScriptedAnswer::json(401, R"({"message":"email_blocked"})"));
  http->enqueue(base + "/client/trial/email/request",
                ScriptedAnswer::json(200, R"({"sent":true})"));
  // Differs from the next answer only in the lower-case "ab", which is enough for the code to be
  // refused; it is not upper-cased for the caller.
  http->enqueue(base + "/client/trial/email/activate",
                ScriptedAnswer::json(
                    200, R"({"activated":true,"activation_code":"VT-ab12-CD34-EF56-GH78"})"));
  http->enqueue(base + "/client/trial/email/activate",
                ScriptedAnswer::json(
                    200, R"({"activated":true,"activation_code":"VT-AB12-CD34-EF56-GH78"})"));

  EXPECT_EQ(platform::errorText(settleVoid(client->revoke("at-1", true))),
            "ControlPlaneException(200)");
  EXPECT_EQ(settleVoid(client->revoke("at-1", false)), nullptr);
  EXPECT_EQ(platform::errorText(settleVoid(client->requestTrialEmail("ch", device(), "a@b.c"))),
            "email_auth_request_invalid");
  EXPECT_EQ(platform::errorText(settleVoid(client->requestTrialEmail("ch", device(), "a@b.c"))),
            "ClientTrialUnavailableException(email_blocked)");
  EXPECT_EQ(settleVoid(client->requestTrialEmail("ch", device(), "a@b.c")), nullptr);
  EXPECT_EQ(
      platform::errorText(settle(client->activateEmailTrial("v", device(), "key-1", "tok")).second),
      "email_trial_activation_invalid");
  EXPECT_EQ(settle(client->activateEmailTrial("v", device(), "key-1", "tok")).first,
            "VT-AB12-CD34-EF56-GH78");

  const auto& sent = http->requests();
  // Two logouts, three mail requests and two activations. The refused answers count too, because
  // they were judged only after their requests had gone out.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer at-1");
  EXPECT_EQ(*sent[0].body, R"({"all_devices":true})");
  EXPECT_EQ(
      *sent[2].body,
      R"({"email":"a@b.c","code_challenge":"ch","device_id":"  device-123  ","platform":"linux"})");
  EXPECT_EQ(*sent[2].header("x-vantorell-compiled-channel"), "invalid");
  // The configuration says "ru"; the header carries it in upper case.
  EXPECT_EQ(*sent[2].header("x-vantorell-client-territory"), "RU");
  // The trial is requested before there is a session, so no bearer token may be attached.
  EXPECT_EQ(sent[2].header("authorization"), nullptr);
  EXPECT_EQ(*sent[5].body, R"({"token":"tok","code_verifier":"v","idempotency_key":"key-1",)"
                           R"("device_id":"  device-123  ","platform":"linux"})");
}

}  // namespace
}  // namespace clientcore::network
