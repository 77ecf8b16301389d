/*
 * Pins how error bodies, JSON objects and token scopes are read, mostly through tables of named
 * cases. Each table row runs under SCOPED_TRACE, so a failure names its case. The scope table
 * checks the parsed list together with the allow or refuse decision that follows from it, and the
 * refusal body is then read back through the exception's own accessors. Exact strings are compared
 * for bodies and for most errors, so a change of wording or key order shows up here.
 */
#include "client/src/core/network/control_plane_errors.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"

namespace clientcore::network {
namespace {

// Only the middle part is decoded by the code under test, so "h" and "s" merely bring the token to
// three parts.
std::string tokenWithPayload(std::string_view payload) {
  return "h." +
         base::crypto::base64UrlEncode(reinterpret_cast<const uint8_t*>(payload.data()),
                                       payload.size(), false) +
         ".s";
}

TEST(ControlPlaneExceptionTest, ReadsCodeAndMessageOutOfTheBody) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> code;
    std::optional<std::string> message;
    // Separates a body that cannot be used at all from a usable object that holds no code, since
    // both give an empty code.
    bool hasJson;
  };
  // Several rows hold two candidates to fix the order of the search. In "message list" the number
  // is skipped and "first" is not shaped like a code, so the code comes from the third element
  // while the message joins both strings.
  const std::vector<Case> cases = {
      {"not json", "upstream exploded", std::nullopt, std::nullopt, false},
      {"not an object", "[\"CODE\"]", std::nullopt, std::nullopt, false},
      {"blank key", "{\" \":1,\"code\":\"DEVICE_LIMIT\"}", std::nullopt, std::nullopt, false},
      {"lower-case code falls through to error",
       R"({"code":"device_limit","error":"DEVICE_LIMIT_EXCEEDED"})", "DEVICE_LIMIT_EXCEEDED",
       "DEVICE_LIMIT_EXCEEDED", true},
      {"message object's error", R"({"message":{"error":"TOKEN_EXPIRED"}})", "TOKEN_EXPIRED",
       "TOKEN_EXPIRED", true},
      {"message as code", R"({"message":"RATE_LIMITED"})", "RATE_LIMITED", "RATE_LIMITED", true},
      {"message list", R"({"message":[7,"first","SECOND_CODE"]})", "SECOND_CODE",
       "first\nSECOND_CODE", true},
      {"message list without text", R"({"message":[1,2],"error":"x"})", std::nullopt, "x", true},
      {"single letter is no code", R"({"code":"X","error":"Bad thing"})", std::nullopt, "Bad thing",
       true},
      {"lower-case error is only a message", R"({"error":"vpn_scope_denied"})", std::nullopt,
       "vpn_scope_denied", true},
      {"code wins over message", R"({"code":"A1","message":"B2_C"})", "A1", "B2_C", true},
      {"later duplicate wins", R"({"code":"FIRST","code":"SECOND"})", "SECOND", std::nullopt, true},
      {"empty", "", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ControlPlaneException e(409, c.body);
    // The text carries the status alone; the body must stay out of what().
    EXPECT_STREQ(e.what(), "ControlPlaneException(409)");
    EXPECT_EQ(e.jsonBody().has_value(), c.hasJson);
    EXPECT_EQ(e.apiErrorCode(), c.code);
    EXPECT_EQ(e.apiMessage(), c.message);
  }
}

TEST(ControlPlaneExceptionTest, AllocationPendingCodes) {
  for (const char* code :
       {"RUNTIME_DEVICE_ALLOCATION_CLEANUP_PENDING", "RUNTIME_DEVICE_RECONCILIATION_PENDING",
        "RUNTIME_DEVICE_ALLOCATION_CONFIRMATION_UNAVAILABLE"}) {
    EXPECT_TRUE(ControlPlaneException(409, std::string("{\"code\":\"") + code + "\"}")
                    .isRuntimeDeviceAllocationPending());
  }
  // A well-formed code outside the three must give false, so the check cannot be satisfied by just
  // any code.
  EXPECT_FALSE(
      ControlPlaneException(409, R"({"code":"DEVICE_LIMIT"})").isRuntimeDeviceAllocationPending());
  EXPECT_STREQ(ControlPlaneResponseTooLargeException().what(),
               "ControlPlaneResponseTooLargeException");
  EXPECT_STREQ(RefreshOutcomeUnknownException().what(), "RefreshOutcomeUnknownException");
}

TEST(ObjectReadersTest, CopyInOrderAndRefuseBlankKeys) {
  // "b" stands before "a" to show that insertion order is kept rather than sorted, and " k" shows
  // that a key with a leading space is copied untrimmed.
  Json in = Json::parse(R"({"b":1,"a":{"x":2}," k":3})");
  Json copy = _readObjectMap(in, "label");
  EXPECT_EQ(copy.dump(), R"({"b":1,"a":{"x":2}," k":3})");
  try {
    _readObjectMap(Json::parse(R"({"ok":1,"  ":2})"), "control-plane response");
    // Reached only if nothing was thrown; without it a missing exception would pass unnoticed.
    FAIL();
  } catch (const base::async::FormatException& e) {
    EXPECT_STREQ(e.what(), "control-plane response contains a non-string key");
  }
  EXPECT_EQ(_readJsonMap(in, "a").dump(), R"({"x":2})");
  // "b" exists but holds a number, and "missing" is absent; both must give the same error.
  for (const char* key : {"b", "missing"}) {
    try {
      _readJsonMap(in, key);
      FAIL();
    } catch (const base::async::FormatException& e) {
      EXPECT_EQ(std::string(e.what()), std::string(key) + " is required");
    }
  }
}

TEST(ScopeReadersTest, ScopesFromTokens) {
  struct Case {
    const char* name;
    std::string token;
    // No value means the scopes are unknown, and an empty list means the token was unreadable. The
    // two flags below show the effect: the first allows both scopes, the second neither.
    std::optional<std::vector<std::string>> scopes;
    bool sessionAllowed;
    bool catalogAllowed;
  };
  // The "scp wins" row allows the session scope but not the catalog, as "scopes" is ignored once
  // "scp" is there. The "non-string scope" row loses even its valid "vpn:session", because one bad
  // element voids the list.
  const std::vector<Case> cases = {
      {"two parts: unknown", "a.b", std::nullopt, true, true},
      {"four parts: unknown", "a.b.c.d", std::nullopt, true, true},
      {"middle not base64url", "a.%%%.c", std::vector<std::string>{}, false, false},
      {"middle not json", tokenWithPayload("nope"), std::vector<std::string>{}, false, false},
      {"middle not utf-8", tokenWithPayload("\"\xff\""), std::vector<std::string>{}, false, false},
      {"payload not an object", tokenWithPayload("[1]"), std::nullopt, true, true},
      {"no scope member", tokenWithPayload(R"({"sub":"u"})"), std::nullopt, true, true},
      {"scp wins over scopes", tokenWithPayload(R"({"scp":["vpn:session"],"scopes":["x"]})"),
       std::vector<std::string>{"vpn:session"}, true, false},
      {"scopes with both", tokenWithPayload(R"({"scopes":["vpn:session","vpn:catalog"]})"),
       std::vector<std::string>{"vpn:session", "vpn:catalog"}, true, true},
      {"catalog alone is not enough", tokenWithPayload(R"({"scopes":["vpn:catalog"]})"),
       std::vector<std::string>{"vpn:catalog"}, false, false},
      {"non-string scope", tokenWithPayload(R"({"scp":["vpn:session",1]})"),
       std::vector<std::string>{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clientScopesFromAccessToken(c.token), c.scopes);
    // Turns return or throw into a bool to compare with the flags. The checks inside are EXPECT,
    // since a fatal ASSERT needs a function returning void.
    auto check = [&](const char* scope) {
      try {
        _requireVpnScope(c.token, scope);
        return true;
      } catch (const ControlPlaneException& e) {
        EXPECT_EQ(e.statusCode(), 403);
        EXPECT_EQ(e.body(), R"({"code":"VPN_SCOPE_DENIED","error":"vpn_scope_denied"})");
        EXPECT_EQ(e.apiErrorCode(), "VPN_SCOPE_DENIED");
        return false;
      }
    };
    EXPECT_EQ(check("vpn:session"), c.sessionAllowed);
    EXPECT_EQ(check("vpn:catalog"), c.catalogAllowed);
  }
  // A bare string is not taken as a list of one scope.
  EXPECT_THROW(parseClientScopes(Json::parse(R"("vpn:session")")), base::async::FormatException);
  // The comparison is on the whole text, so it fixes compact output and the order code, error,
  // message.
  EXPECT_EQ(
      malformedResponseBody("bundle is required"),
      R"({"code":"MALFORMED_RESPONSE","error":"MALFORMED_RESPONSE","message":"bundle is required"})");
}

}  // namespace
}  // namespace clientcore::network
