#include "client/src/core/platform/redaction.h"

#include <gtest/gtest.h>

#include "client/src/core/config/build_settings.h"

namespace clientcore::diagnostics {
namespace {

TEST(RedactionTest, LogLineChain) {
  const std::string domain = build_settings::kServiceDomain;
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"bearer then authorization", "Authorization: Bearer abc.def",
       "Authorization: Bearer [REDACTED]"},
      {"authorization without bearer", "authorization=Basic dXNlcjpwYXNz; next",
       "authorization=[REDACTED]; next"},
      {"jwt", "t=eyJhbGciOi.eyJzdWIiOjF9.sig-part", "t=[REDACTED_JWT]"},
      {"share link", "try vless://abc@1.2.3.4:443?x=y now", "try [REDACTED_VPN_URI] now"},
      {"home directory", "/home/alice/.config/x", "/home/[REDACTED_USER]/.config/x"},
      {"host and port", "connect edge.example.net:8443 failed", "connect [REDACTED_HOST] failed"},
      {"email", "mail bob@example.org", "mail [REDACTED_EMAIL]"},
      {"ipv4", "peer 10.2.3.4 down", "peer [REDACTED_IP] down"},
      {"ipv6", "peer fe80::1 down", "peer [REDACTED_IP] down"},
      {"clock time stays", "at 12:30:45 ok", "at 12:30:45 ok"},
      {"uuid", "id 123e4567-e89b-12d3-a456-426614174000", "id [REDACTED_UUID]"},
      {"activation code", "code VT-ABCD-EFGH", "code VT-[REDACTED]"},
      {"card", "4111 1111 1111 1111", "[REDACTED_CARD]"},
      {"mac", "aa:bb:cc:dd:ee:ff", "[REDACTED_MAC]"},
      {"phone", "call +7 (912) 345-67-89", "call [REDACTED_PHONE]"},
      {"subscription link", "https://sub.vpn.example.net/abc123", "[REDACTED_SUBSCRIPTION_URL]"},
      {"credential query", "see https://x.example.net/a/b?token=1.", "see [REDACTED_URL]."},
      {"public page of ours", "https://" + domain + "/help", "https://" + domain + "/help"},
      {"personal page elsewhere", "https://x.example.net/alice", "[REDACTED_URL]"},
      {"deep path stays", "https://x.example.net/a/b", "https://x.example.net/a/b"},
      {"pem block", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----",
       "[REDACTED_KEY]"},
      {"long private key value",
       "private_key=AAAAAAAAAAAAAAAAAAAAAAAAAAAA=", "private_key=[REDACTED]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactLogLine(c.in), c.want);
  }
}

TEST(RedactionTest, FieldValues) {
  EXPECT_EQ(redactUnstructuredDiagnostics(R"({"session_id":"abc","phase":"idle"})"),
            R"({"session_id":"[REDACTED]","phase":"idle"})");
  EXPECT_EQ(redactUnstructuredDiagnostics(R"(dns_servers=["1.1.1.1","8.8.8.8"] ok)"),
            R"(dns_servers="[REDACTED]" ok)");
  EXPECT_EQ(redactUnstructuredDiagnostics("Client-Device.ID: dev42"),
            "Client-Device.ID: [REDACTED]");
  // Device continuity alone touches only the identity fields.
  EXPECT_EQ(redactDeviceContinuity(R"({"machineGuid":"g","session_id":"s"})"),
            R"({"machineGuid":"[REDACTED]","session_id":"s"})");
  EXPECT_EQ(redactDeviceContinuity(R"('continuity' = {"a":1} rest)"),
            R"("continuity":"[REDACTED]" rest)");
  EXPECT_TRUE(isDiagnosticsRedactedFieldName("Access-Token"));
  EXPECT_FALSE(isDiagnosticsRedactedFieldName("phase"));
}

}  // namespace
}  // namespace clientcore::diagnostics

namespace clientcore::diagnostics {
namespace {

TEST(RedactionTest, SignedPayloadAndKeyBlocksGoWhole) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"signed payload written as a JWT", "signed_payload=eyJhbGciOi.eyJzdWIi.c2ln end",
       "signed_payload=[REDACTED] end"},
      {"signed payload stops at a blank", "signedPayload: abc+/= next",
       "signedPayload: [REDACTED] next"},
      {"EC key", "a -----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY----- b",
       "a [REDACTED_KEY] b"},
      {"OpenSSH key",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----",
       "[REDACTED_KEY]"},
      {"encrypted key",
       "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIF\n-----END ENCRYPTED PRIVATE KEY-----",
       "[REDACTED_KEY]"},
      {"RSA key", "-----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY-----",
       "[REDACTED_KEY]"},
      {"a public key stays", "-----BEGIN PUBLIC KEY-----", "-----BEGIN PUBLIC KEY-----"},
      {"short tunnel key stays", "private_key=short", "private_key=short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactLogLine(c.in), c.want);
  }
}

TEST(RedactionTest, StableRedactionPassesItsOwnCheck) {
  const std::string once = redactUnstructuredDiagnostics("Authorization: Bearer abc.def");
  EXPECT_EQ(once, "Authorization: [REDACTED] [REDACTED]");
  EXPECT_NE(redactUnstructuredDiagnostics(once), once) << "one pass is not stable";
  const std::string stable = redactUnstructuredDiagnosticsStable("Authorization: Bearer abc.def");
  EXPECT_EQ(stable, "Authorization: [REDACTED]");
  EXPECT_FALSE(diagnosticsHasUnredactedSensitiveFields(base::json::Json(stable)));
  EXPECT_EQ(redactUnstructuredDiagnosticsStable("phase idle"), "phase idle");
}

TEST(RedactionTest, KeysThatEmbedSecrets) {
  struct Case {
    const char* key;
    bool want;
  };
  const Case cases[] = {
      {"token=abc.json", true},
      {"cache.session_id-7", true},
      {"10.0.0.1", true},
      {"token_count", true},
      {"phase", false},
      {"", false},
      {"raw_hwid_included", false},
      {"tokens", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(_containsUnredactedSensitiveDiagnosticsKey(c.key), c.want);
  }
}

}  // namespace
}  // namespace clientcore::diagnostics
