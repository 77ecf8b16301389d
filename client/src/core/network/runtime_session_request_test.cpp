/*
 * Checks the runtime session request from the sent body to the returned bundle, and the bundle
 * rules on their own. The request tests queue scripted answers for the session address, run the
 * call on the fixture's loop with settle, and then look at the response or error, the recorded
 * requests and the times of the attempts. The last test needs no client: it patches a valid
 * bundle, one case at a time, and compares the message of the exception with the expected one.
 */
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_fixture_test.h"

namespace clientcore::network {
namespace {

using base::json::Json;

// The client's base address followed by the path that fetchRuntimeBundle posts to; scripted
// answers are queued under this full address.
constexpr const char* kSessionUrl = "https://api.vantorell.app/v1/client/vpn/session";

// The smallest bundle these tests accept, written compactly so that it can be compared directly
// with the text handed on. It is issued at 02:00 and expires at 03:00, which the validity cases
// below rely on, and it matches linuxRequest in platform and protocol. The optional blocks such as
// dns and policy are absent; the cases add them.
std::string validBundle() {
  return R"({"schema":"vantorell.runtime.v1","session_id":"s-1",)"
         R"("issued_at":"2026-12-18T02:00:00Z","expires_at":"2026-12-18T03:00:00Z",)"
         R"("protocol":"xray.reality","client_platform":"linux",)"
         R"("server":{"server_id":"fra-1","host":"203.0.113.7","port":443}})";
}

// The optional public key and transport rescue stay unset, so a test that needs one sets it on its
// own copy. The token has no dot-separated payload to read scopes from, and the scope check lets
// it through.
RuntimeBundleRequest linuxRequest() {
  RuntimeBundleRequest r;
  r.accessToken = "opaque-token";
  r.allowLan = true;
  r.clientPlatform = "linux";
  r.clientVersion = "0.3.11";
  r.killSwitchRequested = true;
  r.protocol = "xray.reality";
  r.routingMode = "full";
  r.serverId = "fra-1";
  return r;
}

class RuntimeSessionTest : public ControlPlaneFixture {
 protected:
  RuntimeSessionTest() { loneBase = true; }
  std::shared_ptr<HttpControlPlaneClient> client = make("https://api.vantorell.app/v1");
};

TEST_F(RuntimeSessionTest, SendsTheBodyInOrderAndHandsOnTheBundleAsWritten) {
  // Number literals and escapes the daemon's signature check compares byte for byte.
  std::string bundle = validBundle();
  // size() - 1 is the position of the closing brace, so the new members land at the end of the
  // top-level object. The numbers are forms that a round trip through int or double would change,
  // such as 1.0, 1e2, -0 and a 30-digit integer.
  bundle.insert(bundle.size() - 1,
                R"(,"weights":[1.0,1e2,-0,1E+2,123456789012345678901234567890,0.10],)"
                R"("note":"caf\u00e9 \/ \u0001 \"q\" é")");
  // The blank after the colon and the extra member x show that just the value of "bundle" is
  // handed on, not the whole answer.
  http->enqueue(kSessionUrl, ScriptedAnswer::json(200, "{\"bundle\": " + bundle + ", \"x\":1}"));
  RuntimeBundleRequest r = linuxRequest();
  r.clientPublicKey = "pk";
  auto [response, error] = settle(client->fetchRuntimeBundle(r));
  ASSERT_EQ(error, nullptr) << platform::errorText(error);
  std::string want = validBundle();
  want.insert(want.size() - 1,
              R"(,"weights":[1.0,1e2,-0,1E+2,123456789012345678901234567890,0.10],)"
              "\"note\":\"caf\xc3\xa9 / \\u0001 \\\"q\\\" \xc3\xa9\"");
  EXPECT_EQ(response->bundleJson(), want);

  ASSERT_EQ(http->requests().size(), 1u);
  const auto& sent = http->requests()[0];
  EXPECT_EQ(*sent.header("authorization"), "Bearer opaque-token");
  // Compared as text, not as parsed JSON, so a change in member order fails here too.
  // client_public_key stands between routing_mode and allow_lan because it was set for this
  // request.
  EXPECT_EQ(
      sent.body,
      R"({"server_id":"fra-1","protocol":"xray.reality","routing_mode":"full",)"
      R"("client_public_key":"pk","allow_lan":true,"kill_switch_requested":true,)"
      R"("client_platform":"linux","client_version":"0.3.11","transport_features":[)"
      R"("vantorell.xray-fragment.v1","vantorell.xray-transport.v1",)"
      R"("vantorell.xray-transport.v2","reality","tcp-vision","tls-fragment","xhttp","grpc"]})");
}

TEST_F(RuntimeSessionTest, FeaturesFollowThePlatformAndTheHostCapability) {
  EXPECT_EQ(runtimeTransportFeatures("linux", {}).size(), 8u);
  // The platform is trimmed and lowercased before it is matched, so " Linux " gives the 8 linux
  // entries. The known capability makes it 9, and "other" adds nothing.
  auto withCore = runtimeTransportFeatures(" Linux ", {"awg_smart_core_v1", "other"});
  ASSERT_EQ(withCore.size(), 9u);
  EXPECT_EQ(withCore.back(), "awg_smart_core_v1");
  EXPECT_EQ(runtimeTransportFeatures("windows", {}).back(), "vantorell.windows-native-tun.v1");
  EXPECT_EQ(
      runtimeTransportFeatures("macos", {}),
      (std::vector<std::string>{"vantorell.xray-fragment.v1", "vantorell.apple-dual-engine.v1"}));
  EXPECT_TRUE(runtimeTransportFeatures("plan9", {}).empty());

  // Set after the fixture has built the client, so the value has to be picked up when the request
  // is made.
  capabilities = std::set<std::string>{"awg_smart_core_v1"};
  http->enqueue(kSessionUrl, ScriptedAnswer::json(200, "{\"bundle\":" + validBundle() + "}"));
  auto [response, error] = settle(client->fetchRuntimeBundle(linuxRequest()));
  ASSERT_EQ(error, nullptr);
  Json sent = Json::parse(*http->requests()[0].body);
  EXPECT_EQ(sent["transport_features"].back(), "awg_smart_core_v1");
  EXPECT_FALSE(sent.contains("client_public_key"));  // left out, not sent as null
  EXPECT_FALSE(sent.contains("transport_rescue"));
}

TEST_F(RuntimeSessionTest, RefusalsBeforeSending) {
  std::string payload = R"({"scp":["vpn:catalog"]})";
  RuntimeBundleRequest scoped = linuxRequest();
  // A token of three parts joined by dots, with the payload as unpadded base64url in the middle.
  // It grants the catalog scope alone, so the session scope is missing.
  scoped.accessToken =
      "h." +
      base::crypto::base64UrlEncode(reinterpret_cast<const uint8_t*>(payload.data()),
                                    payload.size(), false) +
      ".s";
  // fetchRuntimeBundle is a coroutine: its refusals arrive through the future, so settle returns
  // them as the error and the call itself does not throw.
  auto [none, denied] = settle(client->fetchRuntimeBundle(scoped));
  ASSERT_NE(denied, nullptr);
  try {
    std::rethrow_exception(denied);
  } catch (const ControlPlaneException& e) {
    EXPECT_EQ(e.statusCode(), 403);
    EXPECT_EQ(e.apiErrorCode(), "VPN_SCOPE_DENIED");
  }
  // The token passes the scope check here, so it is the platform that refuses: rescue is accepted
  // for android and windows, and this request says linux.
  RuntimeBundleRequest rescue = linuxRequest();
  rescue.transportRescue = "reality";
  auto [none2, unsupported] = settle(client->fetchRuntimeBundle(rescue));
  EXPECT_EQ(platform::errorText(unsupported), "transport_rescue_platform_unsupported");
  EXPECT_THROW(std::rethrow_exception(unsupported), base::async::UnsupportedOperationError);
  // Covers both calls above: neither the scope refusal nor the platform refusal may reach the HTTP
  // client.
  EXPECT_TRUE(http->requests().empty());
}

TEST_F(RuntimeSessionTest, MalformedAnswersAreRetriedThenBecomeA502) {
  // One answer for each of the three attempts. An empty array is valid JSON but not an object, so
  // it counts as malformed although the status is 200.
  for (int i = 0; i < 3; ++i) http->enqueue(kSessionUrl, ScriptedAnswer::json(200, "[]"));
  auto [none, error] = settle(client->fetchRuntimeBundle(linuxRequest()));
  ASSERT_NE(error, nullptr);
  try {
    std::rethrow_exception(error);
  } catch (const ControlPlaneException& e) {
    EXPECT_EQ(e.statusCode(), 502);
    EXPECT_EQ(e.body(), R"({"code":"MALFORMED_RESPONSE","error":"MALFORMED_RESPONSE",)"
                        R"("message":"Control-plane response must be a JSON object"})");
  }
  // The first pause is 250 and the second doubles to 500, so the attempts start at 0, 250 and 250
  // + 500 = 750. No pause follows the third.
  EXPECT_EQ(trail(), (std::vector<std::string>{"B@0", "B@250", "B@750"}));

  // A new scripted client gives an empty request record, and start moves to the present so that
  // the times count from 0 again after the 750 already spent on this loop.
  http = std::make_shared<ScriptedHttpClient>(loop);
  client = make("https://api.vantorell.app/v1");
  start = loop.now();
  // An object with an empty bundle gets past the object check and fails in the bundle rules, which
  // shows that those failures are retried too. The second answer is valid and ends the loop after
  // a single pause.
  http->enqueue(kSessionUrl, ScriptedAnswer::json(200, R"({"bundle":{}})"));
  http->enqueue(kSessionUrl, ScriptedAnswer::json(200, "{\"bundle\":" + validBundle() + "}"));
  auto [response, error2] = settle(client->fetchRuntimeBundle(linuxRequest()));
  ASSERT_EQ(error2, nullptr);
  EXPECT_EQ(response->bundleJson(), validBundle());
  EXPECT_EQ(trail(), (std::vector<std::string>{"B@0", "B@250"}));

  // A refusal of the service is not a malformed answer: it ends the call as it is.
  http->enqueue(kSessionUrl,
                ScriptedAnswer::json(409, R"({"code":"RUNTIME_DEVICE_RECONCILIATION_PENDING"})"));
  // Just one answer is queued, since a 409 must come back from the first attempt with its status
  // and code intact and not be turned into the 502 of a malformed answer.
  auto [none3, refused] = settle(client->fetchRuntimeBundle(linuxRequest()));
  try {
    std::rethrow_exception(refused);
  } catch (const ControlPlaneException& e) {
    EXPECT_EQ(e.statusCode(), 409);
    EXPECT_TRUE(e.isRuntimeDeviceAllocationPending());
  }
}

TEST(RuntimeBundleValidationTest, FirstFailingRuleDecides) {
  struct Case {
    const char* name;
    std::string patch;  // top-level members replacing the valid bundle's; null removes one
    std::string want;
  };
  // Accepted variants come first, then the failing ones. "ok" is no message of the validator but
  // the mark for a run without an exception.
  const std::vector<Case> cases = {
      {"valid", "{}", "ok"},
      {"protocol in capitals with blanks", R"({"protocol":"  XRAY.REALITY "})", "ok"},
      {"no client platform", R"({"client_platform":null})", "ok"},
      {"port 443.0", R"({"server":{"server_id":"a","host":"h","port":443.0}})", "ok"},
      {"policy with fallback off", R"({"policy":{"allow_plaintext_fallback":false}})", "ok"},
      {"fallback url blank", R"({"fallback":{"url":"  "}})", "ok"},
      {"schema missing", R"({"schema":null})", "schema is required"},
      {"schema other", R"({"schema":"vantorell.runtime.v2"})", "runtime bundle schema mismatch"},
      {"schema too long", R"({"schema":")" + std::string(257, 's') + "\"}",
       "schema contains an invalid value"},
      {"session missing", R"({"session_id":"  "})", "session_id is required"},
      {"issued not a date", R"({"issued_at":"yesterday"})", "Invalid date-time value"},
      {"expires missing", R"({"expires_at":null})", "runtime bundle has invalid validity window"},
      {"expires before issued", R"({"expires_at":"2026-12-18T01:00:00Z"})",
       "runtime bundle has invalid validity window"},
      {"expires equal issued", R"({"expires_at":"2026-12-18T02:00:00Z"})",
       "runtime bundle has invalid validity window"},
      {"protocol other", R"({"protocol":"amneziawg"})", "runtime protocol does not match request"},
      {"protocol token invalid", R"({"protocol":"xray reality"})",
       "protocol contains an invalid value"},
      {"platform other", R"({"client_platform":"windows"})",
       "runtime platform does not match request"},
      {"server missing", R"({"server":null})", "server is required"},
      {"server not object", R"({"server":"fra-1"})", "server is required"},
      {"server id missing", R"({"server":{"host":"h","port":1}})", "server_id is required"},
      {"host with slash", R"({"server":{"server_id":"a","host":"h/x","port":1}})",
       "runtime server host contains an unsafe value"},
      {"host with scheme", R"({"server":{"server_id":"a","host":"h://x","port":1}})",
       "runtime server host contains an unsafe value"},
      {"host with at", R"({"server":{"server_id":"a","host":"u@h","port":1}})",
       "runtime server host contains an unsafe value"},
      {"port 0", R"({"server":{"server_id":"a","host":"h","port":0}})", "port must be in 1..65535"},
      {"port text", R"({"server":{"server_id":"a","host":"h","port":"443"}})",
       "port must be an integer, got: 443 (String)"},
      {"port missing", R"({"server":{"server_id":"a","host":"h"}})",
       "runtime server port is required"},
      {"dns not object", R"({"dns":[1]})", "dns must be an object"},
      {"dns fallback", R"({"dns":{"allow_plaintext_dns_fallback":true}})",
       "allow_plaintext_dns_fallback must be false"},
      {"routing fallback", R"({"routing":{"plaintext_fallback_allowed":true}})",
       "plaintext_fallback_allowed must be false"},
      {"policy fallback", R"({"policy":{"allow_plaintext_fallback":true}})",
       "allow_plaintext_fallback must be false"},
      {"policy blank key", R"({"policy":{" ":1}})", "policy contains a non-string key"},
      {"fallback http", R"({"fallback":{"url":"http://x.example/a"}})",
       "url contains an unsafe URL"},
      {"import url not text", R"({"import":{"import_url":5}})", "import_url must be a string"},
      {"metadata query", R"({"import_metadata":{"subscription_url":"https://x.example/?a=1"}})",
       "subscription_url contains an unsafe URL"},
      {"fallback metadata not object", R"({"fallback_metadata":"x"})",
       "fallback_metadata must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json bundle = Json::parse(validBundle());
    Json patch = Json::parse(c.patch);
    // The patch is shallow: a "server" member replaces the whole server object, so a case that
    // tests the port must also give a server_id and a host, or an earlier rule would decide.
    for (const auto& [key, value] : patch.items()) {
      if (value.is_null()) {
        bundle.erase(key);
      } else {
        bundle[key] = value;
      }
    }
    // Stores the port as a double explicitly, so the case does test that a floating-point number
    // with a whole value is accepted.
    if (std::string(c.name) == "port 443.0") bundle["server"]["port"] = 443.0;
    std::string got = "ok";
    try {
      // Called on the bundle itself, without the "bundle" wrapper of an answer. Exceptions other
      // than FormatException are not caught here and fail the test.
      _validateRuntimeBundle(bundle, "linux", "xray.reality");
    } catch (const base::async::FormatException& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want);
  }
  // The wrapper is present but holds an array, which fromJson must refuse with the same exception
  // type, since the retry in fetchRuntimeBundle catches no other.
  EXPECT_THROW(ClientRuntimeBundleResponse::fromJson(Json::parse(R"({"bundle":[]})"),
                                                     R"({"bundle":[]})", "linux", "xray.reality"),
               base::async::FormatException);
  // The constructor for cached text runs no checks: this text has no schema or server and is still
  // returned unchanged.
  EXPECT_EQ(ClientRuntimeBundleResponse("{\"cached\":1}").bundleJson(), "{\"cached\":1}");
}

}  // namespace
}  // namespace clientcore::network
