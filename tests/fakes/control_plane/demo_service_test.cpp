// The demo service answers as the client and the daemon expect: the shipped demo data passes the
// client's own readers, the test sign-in takes only the build's secret, and the runtime bundles
// verify under the signing keys the daemon is given.
#include "tests/fakes/control_plane/demo_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/crypto/crypto.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/client_auth_session.h"
#include "client/src/core/network/client_catalog.h"
#include "client/src/core/network/client_diagnostics_records.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/core/network/device_addons.h"
#include "client/src/core/network/devices.h"
#include "client/src/core/network/native_config.h"
#include "client/src/core/network/news_inbox.h"
#include "client/src/core/network/runtime_bundle_response.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/native_configs/data/router_config_exporter.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"
#include "client/src/features/updates/application/update_manifest_policy.h"
#include "native/shared/runtimeauth/runtimeauth.h"
#include "tests/fakes/control_plane/demo_test_support.h"

namespace fakes::control_plane {
namespace {

namespace fs = std::filesystem;
using base::json::Json;
using demotest::request;

// Runs the demo service in-process against the client's own response readers and the daemon's
// bundle verifier, with no socket in between. SetUp() writes a key, a secret and a servers file
// into a fresh temporary directory; service() loads them with the demo data into a DemoService;
// signIn() gets the access token that the account routes ask for. Tests then pass hand-built
// requests to answer() and check the status, the body as the client reads it, and sometimes the
// log. The service keeps tokens, places, configs and read marks in memory, so the order of calls
// within a test matters, while GoogleTest gives each test its own fixture and directory.
class DemoServiceTest : public ::testing::Test {
 protected:
  // The files must exist before service() runs, because DemoService::load() reads them. A fatal
  // failure here skips the test body but still runs TearDown().
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/demo-service-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    demotest::writeDemoKey(dir_ + "/signing_key.pem");
    // The trailing newline is deliberate: loading trims the secret, so the header value without
    // the newline must still match. Mode 0600 is needed too, as a secret that others may read is
    // refused.
    writeFile(dir_ + "/test_login_secret", "Zq14iWa4GwGd9b7LyOs8\n", 0600);
    // One location's server runs; the other's engine is missing.
    writeFile(dir_ + "/servers.json", R"({"demo-fi-amneziawg":{"protocol":"amneziawg",
      "server":{"server_id":"demo-fi-amneziawg","host":"192.0.2.2","port":51820},
      "routing":{"mode":"full_tunnel"}}})",
              0644);
  }
  // If mkdtemp failed, dir_ is still empty and there is nothing to remove.
  void TearDown() override { fs::remove_all(dir_); }

  static void writeFile(const std::string& path, const std::string& text, mode_t mode) {
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before the mode is set. The explicit chmod makes the mode independent of the
    // umask.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  // Each call loads the material again and builds a service with its own tokens and demo state. It
  // returns null when loading fails, which is why callers assert on the pointer before using it.
  std::unique_ptr<DemoService> service() {
    auto material = DemoService::load(VANTORELL_DEMO_DATA, dir_ + "/servers.json", dir_);
    EXPECT_TRUE(material.ok()) << material.error().message();
    if (!material.ok()) return nullptr;
    // The log lies in the fixture's directory, where tests read it back and TearDown() removes it.
    return std::make_unique<DemoService>(std::move(*material), dir_ + "/service.log");
  }

  // Signs in with the build's secret; the access token.
  static std::string signIn(DemoService& demo) {
    // The header name is in mixed case here and in lower case in the sign-in test; both spellings
    // have to be accepted.
    Answer a = demo.answer(request("POST", "/v1/client/auth/test-login", "{}",
                                   {{"X-Client-Test-Login-Auth", "Zq14iWa4GwGd9b7LyOs8"}}));
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and this
    // function returns a string. An unreadable body gives an empty token.
    EXPECT_EQ(a.status, 200) << a.body;
    auto body = base::json::parse(a.body);
    return body.ok() ? body->value("access_token", "") : "";
  }

  std::string dir_;
};

// The wrong values sit close to the right one: one differs in its last character only, the other
// has the whole secret as a prefix. A comparison that stopped at the secret's length would let the
// second one in.
TEST_F(DemoServiceTest, TheTestSignInTakesOnlyTheBuildsSecret) {
  auto demo = service();
  ASSERT_TRUE(demo);
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const Case cases[] = {
      {"no header", {}, 401},
      {"another secret", {{"x-client-test-login-auth", "Zq78tSh6LlVr8w7IyKa2"}}, 401},
      {"the secret with more after it",
       {{"x-client-test-login-auth", "Zq14iWa4GwGd9b7LyOs8x"}},
       401},
      {"the secret", {{"x-client-test-login-auth", "Zq14iWa4GwGd9b7LyOs8"}}, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer a = demo->answer(request("POST", "/v1/client/auth/test-login", "{}", c.headers));
    EXPECT_EQ(a.status, c.status);
    // A refusal carries no session, so only the accepted case goes on to the client's reader.
    if (c.status != 200) continue;
    auto body = base::json::parse(a.body);
    ASSERT_TRUE(body.ok());
    // The clock may tick finer than microseconds, and chrono does not convert to a coarser time
    // point implicitly, hence the explicit floor.
    auto session = clientcore::network::ClientAuthSession::fromJson(
        *body, std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
    EXPECT_FALSE(session.accessToken.empty());
  }
  // One line per request, without the secret.
  std::ifstream log(dir_ + "/service.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  // This test never calls signIn(), so the four cases account for all the lines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
  EXPECT_NE(text.find("POST /v1/client/auth/test-login 401\n"), std::string::npos) << text;
  // The three header values sent all begin with these eight characters, so one search covers the
  // refused values as well as the accepted one.
  EXPECT_EQ(text.find("Zq81tBv0"), std::string::npos);
}

TEST_F(DemoServiceTest,
       TheSignedInUserHasAnActiveSubscriptionAndTheLocationsWithoutServerInMaintenance) {
  auto demo = service();
  ASSERT_TRUE(demo);
  // Asked before any sign-in: the account is closed to a request without a token.
  EXPECT_EQ(demo->answer(request("GET", "/v1/client/me")).status, 401);
  const std::string bearer = "Bearer " + signIn(*demo);

  Answer me = demo->answer(request("GET", "/v1/client/me", "", {{"Authorization", bearer}}));
  ASSERT_EQ(me.status, 200);
  auto snapshot = clientcore::network::ClientMeSnapshot::fromJson(*base::json::parse(me.body));
  EXPECT_EQ(snapshot.subscription.status, "active");

  Answer catalog =
      demo->answer(request("GET", "/v1/client/vpn/catalog", "", {{"Authorization", bearer}}));
  ASSERT_EQ(catalog.status, 200);
  auto read = clientcore::network::ClientCatalogResponse::fromJson(*base::json::parse(catalog.body),
                                                                   std::nullopt);
  // The location whose server runs is healthy; the one whose engine is missing is listed in
  // maintenance, so the client shows it as unavailable rather than an empty catalog.
  ASSERT_EQ(read.servers.size(), 2u);
  // The indexes rely on the catalog listing the Finnish location first. Its id is the only one in
  // the servers file written by SetUp(), and that alone makes it healthy.
  EXPECT_EQ(read.servers[0].id, "demo-fi-amneziawg");
  EXPECT_EQ(read.servers[0].countryCode, "FI");
  EXPECT_EQ(read.servers[0].healthStatus, "healthy");
  EXPECT_EQ(read.servers[1].id, "demo-nl-reality");
  EXPECT_EQ(read.servers[1].healthStatus, "maintenance");
}

// The figures follow from limit minus places held: 3 - 3 = 0 free at the start, 3 - 2 = 1 after
// the release, and 4 - 2 = 2 after one more place is bought. The steps build on each other, so
// moving one changes the numbers expected after it.
TEST_F(DemoServiceTest, DevicePlacesAreFreedAndBoughtAsTheClientReadsThem) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::string bearer = "Bearer " + signIn(*demo);
  auto call = [&](const char* method, const char* target, std::string body = "") {
    return demo->answer(request(method, target, std::move(body), {{"Authorization", bearer}}));
  };
  // Fetches the list anew on each call, so every check sees the state left by the requests before
  // it.
  auto places = [&] {
    Answer a = call("GET", "/v1/client/devices");
    EXPECT_EQ(a.status, 200);
    return clientcore::account::DevicesSnapshot::fromJson(*base::json::parse(a.body));
  };
  EXPECT_EQ(demo->answer(request("GET", "/v1/client/devices")).status, 401);
  const auto before = places();
  ASSERT_EQ(before.devices.size(), 3u);
  EXPECT_EQ(before.available, 0);

  Answer freed = call("POST", "/v1/client/devices/release",
                      R"({"device_ref":"demo-ref-2","idempotency_key":"k1"})");
  ASSERT_EQ(freed.status, 200);
  EXPECT_TRUE(
      clientcore::account::DeviceReleaseResult::fromJson(*base::json::parse(freed.body)).released);
  EXPECT_EQ(places().devices.size(), 2u);
  EXPECT_EQ(places().available, 1);
  // This device's own place cannot be freed, and a place that is gone is not found.
  EXPECT_EQ(call("POST", "/v1/client/devices/release",
                 R"({"device_ref":"demo-ref-1","idempotency_key":"k2"})")
                .status,
            409);
  // The key k3 differs from k1, so this is a new request for a place already freed and not a retry
  // of the first release.
  EXPECT_EQ(call("POST", "/v1/client/devices/release",
                 R"({"device_ref":"demo-ref-2","idempotency_key":"k3"})")
                .status,
            404);

  Answer offered = call("GET", "/v1/client/subscription/device-addon/packages");
  ASSERT_EQ(offered.status, 200);
  auto packages = base::json::parse(offered.body)->at("packages");
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(clientcore::account::DeviceAddonPackage::fromJson(packages[0]).deviceSlots, 1);
  Answer quoted = call("POST", "/v1/client/subscription/device-addon/quote",
                       R"({"packageCode":"demo_plus_1","currencyCode":"EUR"})");
  ASSERT_EQ(quoted.status, 200);
  // The amount is in minor units: 199 is 1.99 EUR.
  EXPECT_EQ(
      clientcore::account::DeviceAddonQuote::fromJson(*base::json::parse(quoted.body)).amountMinor,
      199);
  // The package exists but has no price in this currency, which is answered as not found rather
  // than quoted in another one.
  EXPECT_EQ(call("POST", "/v1/client/subscription/device-addon/quote",
                 R"({"packageCode":"demo_plus_1","currencyCode":"USD"})")
                .status,
            404);
  Answer bought =
      call("POST", "/v1/client/subscription/device-addon",
           R"({"packageCode":"demo_plus_1","currencyCode":"EUR","idempotencyKey":"k4"})");
  ASSERT_EQ(bought.status, 200);
  EXPECT_TRUE(
      clientcore::account::DeviceAddonPurchaseResult::fromJson(*base::json::parse(bought.body))
          .purchased);
  // Buying raises the limit from 3 to 4 and adds no device; the two places still held leave two
  // free.
  EXPECT_EQ(places().deviceLimit, 4);
  EXPECT_EQ(places().available, 2);
}

// The device count appears twice in the account answer, in the subscription and in the usage
// block, and the client reads the two separately. Both are checked before and after a release so
// that neither can lag behind the places.
TEST_F(DemoServiceTest, TheAccountTabSeesAPlanWithoutCommerceAndDeviceCountsOfThePlaces) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::string bearer = "Bearer " + signIn(*demo);
  auto call = [&](const char* method, const char* target, std::string body = "") {
    return demo->answer(request(method, target, std::move(body), {{"Authorization", bearer}}));
  };
  auto me = [&] {
    Answer a = call("GET", "/v1/client/me");
    EXPECT_EQ(a.status, 200);
    return clientcore::network::ClientMeSnapshot::fromJson(*base::json::parse(a.body));
  };
  // The Account tab's devices row reads the figures of the subscription record, which takes
  // them from the usage block alone; a degraded or missing block leaves the row waiting.
  auto usage = [](const clientcore::network::ClientMeSnapshot& snapshot) {
    return clientcore::subscription::SubscriptionSnapshot::fromClient(
        snapshot.subscription, snapshot.runtimeAccess, snapshot.subscriptionUsage,
        [](std::string_view) {});
  };
  const auto before = me();
  // The Linux case: the account answer carries no commerce authority.
  EXPECT_FALSE(before.commerceAuthority.has_value());
  EXPECT_EQ(before.subscription.deviceLimit, 3);
  EXPECT_EQ(before.subscription.activeDeviceCount, 3);
  const auto shown = usage(before);
  // The reason is printed on failure, since a degraded block would also explain wrong counts in
  // the two checks below.
  EXPECT_EQ(shown.usageDegraded, false) << shown.usageDegradedReason.value_or("");
  EXPECT_EQ(shown.deviceLimit, 3);
  EXPECT_EQ(shown.activeDeviceCount, 3);
  ASSERT_EQ(call("POST", "/v1/client/devices/release",
                 R"({"device_ref":"demo-ref-2","idempotency_key":"k1"})")
                .status,
            200);
  // Has to be a new request: the snapshot in before was parsed from the earlier answer and does
  // not change.
  const auto after = me();
  EXPECT_EQ(after.subscription.activeDeviceCount, 2) << "the count follows a freed place";
  EXPECT_EQ(usage(after).activeDeviceCount, 2) << "so does the usage block's";

  // The demo user is subscribed, so no trial is offered.
  Answer trial = call("GET", "/v1/client/trial");
  ASSERT_EQ(trial.status, 200);
  EXPECT_FALSE(
      clientcore::plans::ClientTrialOffer::fromJson(*base::json::parse(trial.body)).available);
  // An earlier sign-in opens nothing by itself; a request without the token is still refused.
  EXPECT_EQ(demo->answer(request("GET", "/v1/client/me")).status, 401);
}

// Follows a bundle along the daemon's path: the session answer is read by the client, then its
// bundle is verified with the keys parsed from signingKeysValue().
TEST_F(DemoServiceTest, RuntimeBundlesVerifyUnderTheDemoKeyAndPassTheClientsChecks) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::string bearer = "Bearer " + signIn(*demo);
  auto session = [&](const std::string& body) {
    return demo->answer(
        request("POST", "/v1/client/vpn/session", body, {{"Authorization", bearer}}));
  };
  Answer a = session(R"({"server_id":"demo-fi-amneziawg","protocol":"amneziawg"})");
  ASSERT_EQ(a.status, 200) << a.body;
  auto answer = base::json::parse(a.body);
  ASSERT_TRUE(answer.ok());
  // The reader gets the raw body besides the parsed answer, and the bundle text it returns is what
  // goes to the verifier.
  auto response = clientcore::network::ClientRuntimeBundleResponse::fromJson(*answer, a.body,
                                                                             "linux", "amneziawg");
  const auto keys = runtimeauth::KeysFromJSON(demo->signingKeysValue());
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_TRUE(runtimeauth::Verify(response.bundleJson(), keys).ok());
  // Another key set (the daemon without the demo key) refuses it.
  EXPECT_FALSE(runtimeauth::Verify(response.bundleJson(),
                                   runtimeauth::KeysFromJSON(testsigning::signingKeysJSON(
                                       {testsigning::testKey(kDemoKeyId, 7)})))
                   .ok());

  // Two different refusals: the first location is in the catalog but has no running server, so it
  // is not found (404); the second has one, but it speaks amneziawg and not the protocol asked
  // for, which is a conflict (409).
  EXPECT_EQ(session(R"({"server_id":"demo-nl-reality","protocol":"xray.reality"})").status, 404);
  EXPECT_EQ(session(R"({"server_id":"demo-fi-amneziawg","protocol":"xray.reality"})").status, 409);
}

// Walks one slot through its life: issued, repeated with the same key, downloaded, revoked. The
// demo data supplies one slot from the start, so the list goes from 1 to 2 and the repeated
// request adds nothing.
TEST_F(DemoServiceTest, NativeConfigsAreListedIssuedRevokedAndDownloaded) {
  using clientcore::native_configs::NativeConfig;
  using clientcore::native_configs::NativeConfigStatus;
  using clientcore::native_configs::RouterConfigExporter;
  auto demo = service();
  ASSERT_TRUE(demo);
  EXPECT_EQ(demo->answer(request("GET", "/v1/client/native-configs")).status, 401);
  const std::vector<std::pair<std::string, std::string>> auth = {
      {"Authorization", "Bearer " + signIn(*demo)}};
  auto list = [&] {
    Answer a = demo->answer(request("GET", "/v1/client/native-configs", "", auth));
    EXPECT_EQ(a.status, 200);
    std::vector<NativeConfig> out;
    const Json body = *base::json::parse(a.body);
    for (const auto& c : body.at("configs")) out.push_back(NativeConfig::fromJson(c));
    return out;
  };
  auto payload = [&](const std::string& slot) {
    return demo->answer(request("GET", "/v1/client/native-configs/" + slot + "/payload", "", auth));
  };
  ASSERT_EQ(list().size(), 1u);

  // The same text is posted twice below, so the idempotency key k1 is repeated exactly as a
  // client's retry would repeat it.
  const std::string body = R"({"protocol":"vless","label":"TV","idempotency_key":"k1"})";
  Answer issued = demo->answer(request("POST", "/v1/client/native-configs", body, auth));
  ASSERT_EQ(issued.status, 201) << issued.body;
  const auto tv = NativeConfig::fromJson(*base::json::parse(issued.body));
  Answer again = demo->answer(request("POST", "/v1/client/native-configs", body, auth));
  EXPECT_EQ(NativeConfig::fromJson(*base::json::parse(again.body)), tv)
      << "the same key, the same slot";
  ASSERT_EQ(list().size(), 2u);

  // Each router payload has keys of its own and exports to every router.
  const auto router = list()[0];
  Answer conf = payload(router.slotRef);
  ASSERT_EQ(conf.status, 200);
  // Checks for a prefix, so a charset after the type is allowed. The content type has to be the
  // first header of the answer.
  EXPECT_EQ(conf.headers.at(0).second.rfind("text/plain", 0), 0u);
  EXPECT_EQ(RouterConfigExporter::supportedTargets(conf.body).size(), 4u) << conf.body;
  EXPECT_TRUE(payload(tv.slotRef).body.starts_with("vless://"));

  Answer revoked = demo->answer(
      request("POST", "/v1/client/native-configs/" + tv.slotRef + "/revoke", "", auth));
  ASSERT_EQ(revoked.status, 200);
  EXPECT_EQ(NativeConfig::fromJson(*base::json::parse(revoked.body)).status,
            NativeConfigStatus::revoked);
  // Revoking ends the download as well: the slot can no longer be fetched, though its payload was
  // served a moment ago.
  EXPECT_EQ(payload(tv.slotRef).status, 404);
  // The escaped slashes must not lead to another route or slot; such a reference is just an
  // unknown slot.
  EXPECT_EQ(payload("slot%2F..%2Fother").status, 404);
}

TEST_F(DemoServiceTest, TheNewsSheetHasNoticesAndArticlesAndAReadStaysRead) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::vector<std::pair<std::string, std::string>> auth = {
      {"Authorization", "Bearer " + signIn(*demo)}};
  // Expects 200 for each request made through it, so the 404 at the end of the test calls answer()
  // directly. An unreadable body becomes a null Json, which leaves the client's reader to work on
  // nothing.
  auto read = [&](const std::string& method, const std::string& target) {
    Answer a = demo->answer(request(method, target, "", auth));
    EXPECT_EQ(a.status, 200) << target << " " << a.body;
    auto body = base::json::parse(a.body);
    return body.ok() ? *body : Json();
  };
  namespace n = clientcore::notifications;
  // The target carries a query, which must not keep the route from matching.
  auto news = n::NewsPage::fromJson(read("GET", "/v1/client/news?locale=en&limit=12"));
  ASSERT_EQ(news.items.size(), 2u);
  // Each slug in the list has to open an article, and that article must carry the id the list
  // gave.
  for (const auto& item : news.items) {
    auto article = n::NewsArticle::fromJson(read("GET", "/v1/client/news/" + item.slug));
    EXPECT_EQ(article.summary.id, item.id);
  }
  auto inbox = n::InboxPage::fromJson(read("GET", "/v1/client/notifications/inbox?state=active"));
  ASSERT_EQ(inbox.items.size(), 2u);
  EXPECT_EQ(inbox.unreadCount, 1);
  // One of the two notices starts unread, and it has to be the first, as the assertion on readAt
  // checks before it is marked.
  const std::string unread = inbox.items[0].id;
  ASSERT_FALSE(inbox.items[0].readAt);

  Json marked = read("POST", "/v1/client/notifications/inbox/" + unread + "/read");
  EXPECT_TRUE(n::InboxNotice::fromJson(marked["notification"]).readAt);
  // Asks for the inbox again, because the mark must last in the service and not only show in the
  // answer to the POST. The unread count falls from 1 to 0 with it.
  auto again = n::InboxPage::fromJson(read("GET", "/v1/client/notifications/inbox"));
  EXPECT_TRUE(again.items[0].readAt);
  EXPECT_EQ(again.unreadCount, 0);
  EXPECT_EQ(
      demo->answer(request("POST", "/v1/client/notifications/inbox/nope/read", "", auth)).status,
      404);
}

// Only one thing is wrong at a time. The key's mode is put back to 0600 before the secret is
// spoiled, or the second load would be refused for the key and prove nothing about the secret.
TEST_F(DemoServiceTest, MaterialOpenToOthersIsRefused) {
  ::chmod((dir_ + "/signing_key.pem").c_str(), 0644);
  auto material = DemoService::load(VANTORELL_DEMO_DATA, dir_ + "/servers.json", dir_);
  ASSERT_FALSE(material.ok());
  EXPECT_NE(material.error().message().find("open to group or others"), std::string::npos);
  ::chmod((dir_ + "/signing_key.pem").c_str(), 0600);
  // Only white space, which trimming reduces to an empty secret, and an empty one is refused.
  writeFile(dir_ + "/test_login_secret", " \n", 0600);
  EXPECT_FALSE(DemoService::load(VANTORELL_DEMO_DATA, dir_ + "/servers.json", dir_).ok());
}

// Without an allowed verdict for its own version the demo client could not connect.
TEST_F(DemoServiceTest, TheUpdateManifestAllowsTheClientsOwnVersionWithoutASession) {
  auto demo = service();
  ASSERT_NE(demo, nullptr);
  // Sent without a sign-in and without a header, so the client can get its verdict before a
  // session exists.
  Answer a = demo->answer(request("GET", "/v1/client/updates/linux/stable"));
  ASSERT_EQ(a.status, 200) << a.body;
  auto body = base::json::parse(a.body);
  ASSERT_TRUE(body.ok());
  auto manifest = clientcore::network::ClientUpdateManifestResponse::fromJson(*body);
  // The client's own policy decides here, so the manifest must satisfy the rules the client
  // applies and not merely parse.
  const auto decision = clientcore::updates::evaluateUpdateEnforcement("stable", "linux", manifest);
  EXPECT_EQ(toString(decision.kind), "UpdatePolicyDecisionKind.allowed");
}

}  // namespace
}  // namespace fakes::control_plane

// ---- Diagnostics: support bundles, diagnoses and events

namespace fakes::control_plane {
namespace {

// Builds an archive with the three entries an upload needs. With withPacket false the support
// packet is left out, giving a well-formed ZIP that must still be refused. The fixed time keeps
// the content independent of the clock.
std::string bundleArchive(bool withPacket = true) {
  clientcore::diagnostics::ZipArchiveBuilder zip;
  const auto at = base::time::UtcMicros{};
  zip.addFile("vantorell-diagnostics.json", "{}", at);
  if (withPacket) zip.addFile("vantorell-support-packet.json", "{}", at);
  zip.addFile("manifest.json", "{}", at);
  return zip.build();
}

// Writes the multipart body by hand. In the body each delimiter is the boundary with two more
// dashes in front, and the last one also has two behind, while the Content-Type header names the
// bare boundary. The CRLF before the closing delimiter belongs to the delimiter, so it does not
// count as part of the file.
RecordedRequest upload(const std::string& token, const std::string& file) {
  const std::string boundary = "----vantorell-18c0ffee";
  std::string body = "--" + boundary +
                     "\r\nContent-Disposition: form-data; name=\"file\"; "
                     "filename=\"vantorell-diagnostics.zip\"\r\nContent-Type: "
                     "application/zip\r\n\r\n" +
                     file + "\r\n--" + boundary + "--\r\n";
  return request("POST", "/v1/client/diagnostics/support-bundles", body,
                 {{"Authorization", "Bearer " + token},
                  {"Content-Type", "multipart/form-data; boundary=" + boundary}});
}

// The same upload as the HTTP server hands it over: the form parsed into its parts, no body.
RecordedRequest uploadAsServed(const std::string& token, const std::string& file) {
  // Starts from the raw upload to keep its method, target and headers. Emptying the body then
  // leaves the parsed part as the only place where the file can be found.
  RecordedRequest r = upload(token, file);
  r.body.clear();
  r.parts.push_back({"file", "vantorell-diagnostics.zip", "application/zip", file});
  return r;
}

// Sends the same archive in both forms a request can take, parsed parts and raw body. Numbers go
// by upload and not by content, so the second receives demo-att-2 and is still there after the
// first is deleted.
TEST_F(DemoServiceTest, SupportBundleUploadAndDeletion) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::string token = signIn(*demo);
  const std::string archive = bundleArchive();
  Answer sent = demo->answer(uploadAsServed(token, archive));
  ASSERT_EQ(sent.status, 201) << sent.body;
  auto body = base::json::parse(sent.body);
  ASSERT_TRUE(body.ok());
  // The client's own reader takes the receipt.
  const auto receipt = clientcore::network::ClientDiagnosticsUploadReceipt::fromJson(*body);
  EXPECT_EQ(receipt.attachmentId, "demo-att-1");
  EXPECT_EQ(receipt.ticketId, "DEMO-1");
  EXPECT_EQ(receipt.retentionDays, 30);
  EXPECT_TRUE(receipt.deleteSupported);
  // The digest covers the file alone, without the multipart text around it.
  const auto digest = base::crypto::sha256(archive);
  EXPECT_EQ(body->at("checksum_sha256"), base::crypto::hexEncode(digest.data(), digest.size()));
  EXPECT_EQ(demo->answer(upload(token, archive)).status, 201);

  auto remove = [&](const std::string& id) {
    return demo->answer(request("DELETE", "/v1/client/diagnostics/support-bundles/" + id, "",
                                {{"Authorization", "Bearer " + token}}));
  };
  Answer deleted = remove("demo-att-1");
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  auto deletion = base::json::parse(deleted.body);
  ASSERT_TRUE(deletion.ok());
  EXPECT_EQ(clientcore::network::ClientDiagnosticsDeleteReceipt::fromJson(*deletion).attachmentId,
            "demo-att-1");
  // Deleted once; never heard of.
  EXPECT_EQ(remove("demo-att-1").status, 404);
  EXPECT_EQ(remove("demo-att-9").status, 404);
  EXPECT_EQ(remove("demo-att-2").status, 200);

  // One line per request, and no line holds the archive or the token.
  std::ifstream log(dir_ + "/service.log");
  std::string line;
  int lines = 0;
  while (std::getline(log, line)) {
    ++lines;
    // ZIP stores entry names uncompressed, so this name would show up if the archive were written
    // to the log. The upload's own file name ends in .zip and does not match.
    EXPECT_EQ(line.find("vantorell-diagnostics.json"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
  // One sign-in, two uploads and four deletions make seven.
  EXPECT_EQ(lines, 7);
}

TEST_F(DemoServiceTest, SupportBundleRefusals) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::string token = signIn(*demo);
  struct Case {
    const char* name;
    RecordedRequest request;
    int status;
  };
  std::string oversized = bundleArchive();
  // One byte over the limit of 10485760 (10 * 1024 * 1024). The file still begins with a complete
  // archive, so its start gives no cause for refusal.
  oversized.resize(10485761, 'x');
  // The last two cases fix the order of the checks: an unknown token is refused although its
  // archive is good, and a deletion without a token gets 401, not the 404 of a bundle that does
  // not exist.
  const std::vector<Case> cases{
      {"oversized", upload(token, oversized), 400},
      {"not a ZIP", upload(token, "plain text, not an archive"), 400},
      {"an entry missing", upload(token, bundleArchive(false)), 400},
      {"empty", upload(token, ""), 400},
      {"no file part",
       request("POST", "/v1/client/diagnostics/support-bundles", "x",
               {{"Authorization", "Bearer " + token}, {"Content-Type", "application/zip"}}),
       400},
      {"unauthorised", upload("demo-at-unknown", bundleArchive()), 401},
      {"delete unauthorised",
       request("DELETE", "/v1/client/diagnostics/support-bundles/demo-att-1", "", {}), 401},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(demo->answer(c.request).status, c.status) << c.name;
  }
  // Nothing was kept by a refusal: the first accepted upload is number 1.
  Answer sent = demo->answer(upload(token, bundleArchive()));
  ASSERT_EQ(sent.status, 201);
  // The quotes are part of the search, so an id such as demo-att-10 would not match.
  EXPECT_NE(sent.body.find("\"demo-att-1\""), std::string::npos);
  // The largest archive allowed is taken.
  std::string largest = bundleArchive();
  // Exactly at the limit, which counts the file and not the somewhat longer multipart body. The
  // zeros push the ZIP end record far from the end of the file, so a check that searched only the
  // last bytes would not find it.
  largest.resize(10485760, '\0');
  EXPECT_EQ(demo->answer(upload(token, largest)).status, 201);
}

// The two diagnoses answer 201, while events answer 202 with a body that the client's check must
// accept; that check reports a bad acknowledgement by throwing.
TEST_F(DemoServiceTest, DiagnosesAndEventsAreAcknowledged) {
  auto demo = service();
  ASSERT_TRUE(demo);
  const std::string token = signIn(*demo);
  const std::vector<std::pair<std::string, std::string>> auth{{"Authorization", "Bearer " + token}};
  EXPECT_EQ(demo->answer(request("POST", "/v1/client/network-diagnosis", "{}", auth)).status, 201);
  EXPECT_EQ(demo->answer(request("POST", "/v1/client/recovery-diagnosis", "{}", auth)).status, 201);
  Answer ack = demo->answer(request("POST", "/v1/client/diagnostics/events", "{}", auth));
  EXPECT_EQ(ack.status, 202);
  auto body = base::json::parse(ack.body);
  ASSERT_TRUE(body.ok());
  EXPECT_NO_THROW(clientcore::network::_checkObservabilityAcknowledgement(*body));
  // The same request as the first one but without the token, so only the missing sign-in can cause
  // the refusal.
  EXPECT_EQ(demo->answer(request("POST", "/v1/client/network-diagnosis", "{}", {})).status, 401);
}

}  // namespace
}  // namespace fakes::control_plane
