/*
 * Pins the JSON that the client's identity and sign-in records write, and the rules for the
 * replies they read. Writers are compared as compact text, so member order counts as well as
 * content. Readers start from a valid reply, change one thing at a time and expect a
 * FormatException whose message names the kind of reply, not the faulty field.
 */
#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/core/network/client_identity.h"
#include "client/src/core/network/sign_in_records.h"

namespace clientcore::network {
namespace {

using base::json::Json;

// The record is given 9.9.9 but the text expects 0.3.11, the same value the refresh record below
// writes without being given a version.
TEST(ClientIdentityTest, DeviceInfoWritesItsMembersInOrder) {
  ClientDeviceInfo info{"dev-1",     "linux", "Desk",  "ThinkPad",
                        "Debian 12", "9.9.9", "ru_RU", std::nullopt};
  EXPECT_EQ(base::json::writeCompact(info.toJson()),
            R"({"device_id":"dev-1","platform":"linux","device_name":"Desk","model":"ThinkPad",)"
            R"("os_version":"Debian 12","app_version":"0.3.11","locale":"ru_RU"})");
  // Adds an eighth member, which must come last: back() is expected to return it. The version 1
  // inside is written by the record, not passed in.
  info.continuity = DeviceContinuity{"machine_id", "abc"};
  Json json = info.toJson();
  ASSERT_EQ(json.size(), 8u);
  EXPECT_EQ(base::json::writeCompact(json.back()),
            R"({"version":1,"source":"machine_id","digest":"abc"})");
}

TEST(ClientIdentityTest, WireCompiledChannel) {
  struct Case {
    const char* channel;
    const char* platform;
    const char* want;
  };
  // The first row shows that blanks and letter case are ignored. On android both rustore and
  // direct give android_direct, while pairs without a mapping, such as direct on linux, give
  // invalid instead of raising an error.
  for (const auto& c : std::vector<Case>{{" Direct ", "Windows", "windows_direct"},
                                         {"rustore", "android", "android_direct"},
                                         {"direct", "android", "android_direct"},
                                         {"play", "android", "google_play"},
                                         {"app_store", "ios", "app_store"},
                                         {"direct", "macos", "macos_direct"},
                                         {"direct", "ios", "invalid"},
                                         {"direct", "linux", "invalid"},
                                         {"play", "linux", "invalid"},
                                         {"", "windows", "invalid"}}) {
    SCOPED_TRACE(std::string(c.channel) + "/" + c.platform);
    EXPECT_EQ(_wireCompiledChannel(c.channel, c.platform), c.want);
  }
}

TEST(SignInRecordsTest, RefreshRecordsLeaveOutWhatIsAbsent) {
  // Only the device name is set; the absent system version, model and continuity must leave no key
  // behind, not a null.
  ClientRefreshInfo info{std::nullopt, "Desk", std::nullopt, std::nullopt};
  EXPECT_EQ(base::json::writeCompact(info.toJson()),
            R"({"app_version":"0.3.11","device_name":"Desk"})");
  info = ClientRefreshInfo{"12", "Desk", "X1", DeviceContinuity{"s", "d"}};
  EXPECT_EQ(base::json::writeCompact(info.toJson()),
            R"({"app_version":"0.3.11","os_version":"12","device_name":"Desk","model":"X1",)"
            R"("continuity":{"version":1,"source":"s","digest":"d"}})");

  // RFC 7636's example verifier and challenge.
  ClientRefreshRecovery recovery{"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk", "sess", "cdev",
                                 false};
  // The challenge is the unpadded base64url form of the verifier's SHA-256, so the published pair
  // checks both hash and encoding.
  EXPECT_EQ(recovery.challenge(), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(base::json::writeCompact(recovery.toJson()),
            R"({"challenge":"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM","session_id":"sess",)"
            R"("client_device_id":"cdev"})");
  // Until proven is set the record shows only the challenge; afterwards the verifier itself is
  // added as the last member.
  recovery.proven = true;
  EXPECT_EQ(recovery.toJson().back(), "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
}

// The baseline that the rows below alter. Its selector has 43 characters, and the code in the
// address is the user code without its dash.
Json validAuthorization() {
  return Json::parse(R"({"selector":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234",)"
                     R"("user_code":"AB12-CD34","verification_uri_complete":"/tv?code=AB12CD34",)"
                     R"("expires_at":"2026-12-18T02:20:00Z","interval":5})");
}

TEST(SignInRecordsTest, DeviceAuthorizationRules) {
  auto ok = DeviceAuthorization::fromJson(validAuthorization());
  EXPECT_EQ(ok.userCode, "AB12-CD34");
  EXPECT_EQ(ok.interval, 5);
  EXPECT_EQ(base::time::formatIso8601Utc(ok.expiresAt), "2026-12-18T02:20:00.000Z");

  struct Case {
    const char* name;
    const char* key;
    Json value;
    bool valid;
  };
  // The interval must be a whole number from 5 to 60, so 4 and 61 fall just outside. The selector
  // with a dot has the right length of 43 and fails only for its character, while the one with 42
  // is merely too short.
  const std::vector<Case> cases = {
      {"interval 60", "interval", 60, true},
      {"interval 4", "interval", 4, false},
      {"interval 61", "interval", 61, false},
      {"interval as text", "interval", "5", false},
      {"interval with fraction", "interval", 5.5, false},
      {"selector 42 characters", "selector", std::string(42, 'a'), false},
      {"selector with a dot", "selector", std::string(42, 'a') + ".", false},
      {"user code with I", "user_code", "AB1I-CD34", false},
      {"user code lower case", "user_code", "ab12-cd34", false},
      {"user code without dash", "user_code", "AB12CD34", false},
      {"uri for another code", "verification_uri_complete", "/tv?code=AB12CD35", false},
      {"uri with the dash", "verification_uri_complete", "/tv?code=AB12-CD34", false},
      {"expiry not a date", "expires_at", "soon", false},
      {"expiry missing", "expires_at", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = validAuthorization();
    // A null in the table means that the key is removed, not that null is sent.
    if (c.value.is_null()) {
      json.erase(c.key);
    } else {
      json[c.key] = c.value;
    }
    if (c.valid) {
      EXPECT_NO_THROW(DeviceAuthorization::fromJson(json));
      continue;
    }
    try {
      DeviceAuthorization::fromJson(json);
      // Records the failure without leaving the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const base::async::FormatException& e) {
      EXPECT_STREQ(e.what(), "device_authorization_response_invalid");
    }
  }
}

TEST(SignInRecordsTest, DeviceAuthorizationPollRules) {
  // A pending reply needs an interval and has no code; an authorized one has a code and needs no
  // interval.
  auto pending =
      DeviceAuthorizationPoll::fromJson(Json::parse(R"({"status":"pending","interval":7})"));
  EXPECT_EQ(pending.interval, 7);
  EXPECT_FALSE(pending.activationCode);
  auto authorized = DeviceAuthorizationPoll::fromJson(
      Json::parse(R"({"status":"authorized","activation_code":"VT-AB12-CD34-EF56-GH78"})"));
  EXPECT_EQ(authorized.activationCode, "VT-AB12-CD34-EF56-GH78");
  // In turn: a code in lower case, a code one group short, an interval above 60, no interval, an
  // unknown status, and an array where an object is expected.
  for (const char* bad : {R"({"status":"authorized","activation_code":"vt-ab12-cd34-ef56-gh78"})",
                          R"({"status":"authorized","activation_code":"VT-AB12-CD34-EF56"})",
                          R"({"status":"pending","interval":61})", R"({"status":"pending"})",
                          R"({"status":"denied"})", R"([])"}) {
    SCOPED_TRACE(bad);
    try {
      DeviceAuthorizationPoll::fromJson(Json::parse(bad));
      ADD_FAILURE() << "accepted";
    } catch (const base::async::FormatException& e) {
      EXPECT_STREQ(e.what(), "device_authorization_poll_invalid");
    }
  }
}

}  // namespace
}  // namespace clientcore::network
