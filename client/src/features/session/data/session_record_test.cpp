/*
 * Pins the rules for stored session values: how texts are normalised, which wire names are read,
 * what the envelope looks like and which envelopes are refused. The envelope tests go both ways,
 * comparing the written text exactly and then reading variants that differ from a good one in a
 * single respect where possible. Sessions come from makeRecord, whose defaults the expected texts
 * repeat.
 */
#include "client/src/features/session/data/session_record.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "client/src/features/session/data/session_test_support.h"

namespace clientcore::session {
namespace {

using testing_support::kVpnToken;
using testing_support::makeRecord;

TEST(StoredValueTest, NormalisesOrRefuses) {
  struct Case {
    std::optional<std::string> in;
    std::optional<std::string> want;
  };
  // Blanks at the ends are dropped, while a blank or control character inside refuses the value.
  // The literal with \x7f is split because the hex escape would otherwise take in the following b.
  // The last row shows that UTF-8 bytes above ASCII pass.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"abc", "abc"},
      {"  abc\t\n", "abc"},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"a b", std::nullopt},
      {"a\x01", std::nullopt},
      {"a\x7f"
       "b",
       std::nullopt},
      {"\xd0\xb8\xd0\xb4", "\xd0\xb8\xd0\xb4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalizeStoredSessionValue(c.in), c.want) << c.in.value_or("<none>");
  }
  EXPECT_EQ(requiredSessionValue(" s1 ", "session id"), "s1");
  // The exception is caught by hand because its message is checked too; ADD_FAILURE is reached
  // only when nothing was thrown.
  try {
    requiredSessionValue("s 1", "session id");
    ADD_FAILURE();
  } catch (const base::async::FormatException& e) {
    EXPECT_STREQ(e.what(), "Invalid session id");
  }
}

TEST(StoredAuthMethodTest, ReadsOnlyExactWireNames) {
  EXPECT_EQ(storedAuthMethodFromStorage("browser_auth"), StoredAuthMethod::browserAuth);
  EXPECT_EQ(storedAuthMethodFromStorage("activation_code"), StoredAuthMethod::activationCode);
  // This text matches a wire name, while the two cases below reach the same result because nothing
  // matches.
  EXPECT_EQ(storedAuthMethodFromStorage("unknown"), StoredAuthMethod::unknown);
  // Unlike tokens and ids, a method name is not trimmed before it is compared.
  EXPECT_EQ(storedAuthMethodFromStorage(" browser_auth"), StoredAuthMethod::unknown);
  EXPECT_EQ(storedAuthMethodFromStorage(std::nullopt), StoredAuthMethod::unknown);
}

TEST(SessionEnvelopeTest, WritesMembersInOrderWithMillisecondUtcTimes) {
  EXPECT_EQ(
      encodeSessionRecordEnvelope(makeRecord()),
      R"({"scopes":["vpn"],"accessToken":"at1","refreshToken":"rt1",)"
      R"("accessExpiresAt":"2030-01-01T01:00:00.000Z","refreshExpiresAt":"2030-02-01T00:00:00.000Z",)"
      R"("sessionId":"s1","clientDeviceId":"d1"})");
  auto record = makeRecord();
  record.scopes.reset();
  EXPECT_EQ(encodeSessionRecordEnvelope(record).find("scopes"), std::string::npos);
  // The round trip holds because the values of makeRecord have no blanks to trim.
  EXPECT_EQ(parseSessionRecordEnvelope(encodeSessionRecordEnvelope(makeRecord())), makeRecord());
}

TEST(SessionEnvelopeTest, ReadsLeniently) {
  // Holds every member but the access token and the scopes, which each row adds. The access expiry
  // has an offset on purpose: 04:00 at +03:00 is 01:00 UTC, the time checked at the end of the
  // loop. The blanks around s1 test trimming.
  const std::string base =
      R"("accessExpiresAt":"2030-01-01T04:00:00+03:00","refreshExpiresAt":"2030-02-01T00:00:00Z",)"
      R"("sessionId":" s1 ","clientDeviceId":"d1","refreshToken":"rt1")";
  auto withToken = [&](const std::string& extra) { return "{" + base + "," + extra + "}"; };
  struct Case {
    const char* name;
    std::string text;
    bool parses;
    std::optional<std::vector<std::string>> scopes;
  };
  // Rows that take scopes from the token need kVpnToken. The bad expiry row builds its own object,
  // since the shared part already holds a valid accessExpiresAt. The marker with blanks is a JSON
  // object but has no tokens, so it is refused like the others.
  const std::vector<Case> cases = {
      {"scopes absent: from the token",
       withToken(std::string(R"("accessToken":")") + kVpnToken + "\""), true,
       std::vector<std::string>{"vpn"}},
      {"scopes null: from the token",
       withToken(std::string(R"("accessToken":")") + kVpnToken + R"(","scopes":null)"), true,
       std::vector<std::string>{"vpn"}},
      {"scopes given", withToken(R"("accessToken":"at1","scopes":["a","b"])"), true,
       std::vector<std::string>{"a", "b"}},
      {"scopes a text", withToken(R"("accessToken":"at1","scopes":"vpn")"), false, {}},
      {"scopes with a number", withToken(R"("accessToken":"at1","scopes":["a",1])"), false, {}},
      {"a blank inside a token", withToken(R"("accessToken":"a t1")"), false, {}},
      {"a control character in a token", withToken("\"accessToken\":\"at\\u00011\""), false, {}},
      {"a token of blanks", withToken(R"("accessToken":"  ")"), false, {}},
      {"a token that is a number", withToken(R"("accessToken":7)"), false, {}},
      {"not JSON", "session", false, {}},
      {"an array", "[1]", false, {}},
      {"the marker with blanks", R"({"signedOut": true})", false, {}},
      {"a bad expiry",
       "{" + std::string(R"("accessToken":"at1","accessExpiresAt":"soon",)") +
           R"("refreshExpiresAt":"2030-02-01T00:00:00Z","sessionId":"s1","clientDeviceId":"d1","refreshToken":"rt1"})",
       false,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = parseSessionRecordEnvelope(c.text);
    ASSERT_EQ(record.has_value(), c.parses);
    // A refused row has no record, and the checks below would dereference an empty value.
    if (!record) continue;
    EXPECT_EQ(record->sessionId, "s1") << "blanks around an id are dropped";
    EXPECT_EQ(record->scopes, c.scopes);
    EXPECT_EQ(base::time::formatIso8601Utc(record->accessExpiresAt), "2030-01-01T01:00:00.000Z");
  }
}

TEST(SessionEnvelopeTest, SameSessionComparesEveryField) {
  EXPECT_TRUE(sameSession(makeRecord(), makeRecord()));
  EXPECT_FALSE(sameSession(std::nullopt, makeRecord()));
  auto other = makeRecord();
  other.scopes.reset();
  // Absent scopes differ from a given list even when all the other fields agree.
  EXPECT_FALSE(sameSession(makeRecord(), other));
  // Only the access token differs here, so a renewed token alone makes another session.
  EXPECT_FALSE(sameSession(makeRecord(), makeRecord("s1", "d1", "at2")));
}

TEST(RedactedPresenceTest, CountsTheTrimmedText) {
  EXPECT_EQ(redactedPresence(" abcd "), "<present:4>");
  EXPECT_EQ(redactedPresence("  "), "<empty>");
}

}  // namespace
}  // namespace clientcore::session
