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
      {"external reference", "ref external_ref=abc123 next", "ref external_ref=[REDACTED] next"},
      {"remnawave user id", "u remnawave-user-id: 42 next", "u remnawave-user-id: [REDACTED] next"},
      {"cookie header at a line start", "ok\n  Cookie: a=b; c=d\nnext",
       "ok\n  Cookie: [REDACTED]\nnext"},
      {"set-cookie header", "Set-Cookie: sid=1; Path=/\nnext", "Set-Cookie: [REDACTED]\nnext"},
      {"cookie inside a line stays", "sent cookie: a=b", "sent cookie: a=b"},
      {"continuity object", R"(dev continuity={"raw":"x"} ok)",
       R"(dev "continuity":"[REDACTED]" ok)"},
      {"url with user information, host a name",
       "fetch https://user:pw@mirror.example.net/a/b failed", "fetch [REDACTED_URL] failed"},
      {"url with user information, host an IPv4 literal",
       "fetch https://user:pw@10.1.2.3/a/b failed", "fetch [REDACTED_URL] failed"},
      {"url with user information, host an IPv6 literal",
       "fetch https://user:pw@[2001:db8::1]/a/b failed", "fetch [REDACTED_URL] failed"},
      {"subscription link by its path", "open https://x.example.net/api/sub/AbC123 now",
       "open [REDACTED_SUBSCRIPTION_URL] now"},
      {"stray percent sign", "see https://x.example.net/a/%zz/b end", "see [REDACTED_URL] end"},
      {"stray percent sign in the fragment", "see https://x.example.net/a/b#%zz end",
       "see [REDACTED_URL] end"},
      {"jwt inside json", R"({"msg":"got eyJhbGciOi.eyJzdWIiOjF9.sig-part","phase":"idle"})",
       R"({"msg":"got [REDACTED_JWT]","phase":"idle"})"},
      {"bearer inside json", R"({"header":"Bearer abc.def","phase":"idle"})",
       R"({"header":"Bearer [REDACTED]","phase":"idle"})"},
      // The counted parts of the rules, at their bounds and one step past them.
      {"tunnel key of 20 characters", "private_key=" + std::string(20, 'A') + " next",
       "private_key=[REDACTED] next"},
      {"tunnel key of 19 characters stays", "private_key=" + std::string(19, 'A') + " next",
       "private_key=" + std::string(19, 'A') + " next"},
      {"phone of 8 digits", "call +12345678 now", "call [REDACTED_PHONE] now"},
      {"phone of 7 digits stays", "call +1234567 now", "call +1234567 now"},
      // Sixteen digits in a row are a card number first; split, they are no card.
      {"phone of 15 digits", "call +1234567-89012345 now", "call [REDACTED_PHONE] now"},
      {"phone of 16 digits stays", "call +1234567-890123456 now", "call +1234567-890123456 now"},
      {"sixteen digits in a row are a card", "call +1234567890123456 now",
       "call +[REDACTED_CARD] now"},
      {"ipv6 of eight groups", "peer 1:2:3:4:5:6:7:8 down", "peer [REDACTED_IP] down"},
      {"ipv6 of nine groups stays", "peer 1:2:3:4:5:6:7:8:9 down", "peer 1:2:3:4:5:6:7:8:9 down"},
      {"ipv6 group of five digits stays", "peer 12345:1:2:3 down", "peer 12345:1:2:3 down"},
      {"activation code of four groups", "code VT-ABCD-EFGH-IJKL-MNOP ok", "code VT-[REDACTED] ok"},
      {"activation code of one group stays", "code VT-ABCD ok", "code VT-ABCD ok"},
      {"port of five digits", "at edge.example.net:65535 x", "at [REDACTED_HOST] x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactLogLine(c.in), c.want);
  }
}

TEST(RedactionTest, EverySensitiveFieldNameLosesItsValueAndTheLineStays) {
  // clang-format off
  const char* names[] = {
      "access_token", "signed_payload", "refresh_token", "session_id", "client_device_id",
      "device_id", "continuity", "continuityrawid", "rawstableid", "androidid", "machineguid",
      "machineid", "platformuuid", "usersid", "private_key", "preshared_key",
      "header_protection_key", "device_private_key", "public_key", "client_public_key",
      "device_public_key", "code_verifier", "authorization_code", "short_id", "short_uuid",
      "remnawave_short_uuid", "secret_key", "server_name", "server_host", "bootstrap_ip",
      "bootstrap_ips", "server_bootstrap_ips", "bootstrap_endpoint_ip", "activation_code",
      "subscription_url", "subscription_link", "subscription_links", "raw_subscription_link",
      "raw_subscription_links", "xray_subscription_url", "xray_subscription_link",
      "vpn_profile_uri", "vpn_profile_uris", "connect_url", "profile_url", "happ_profiles", "uuid",
      "password", "bearer", "authorization", "hwid", "raw_hwid", "remote_hwid", "client_ip",
      "remote_ip", "user_agent", "x_internal_service_auth", "remnawave_signature",
      "x_remnawave_signature", "set_cookie", "proxy_authorization", "x_forwarded_for", "forwarded",
      "real_ip", "cf_connecting_ip", "ip_address", "endpoint", "remote_endpoint", "peer_endpoint",
      "server_endpoint", "server_endpoint_ipv4_exclusions", "server_endpoint_ipv6_exclusions",
      "dns_server", "dns_servers", "dns_bypass_source", "dns_bypass_external_ip", "sni",
      "reality_public_key", "fingerprint", "flow", "cookie", "email", "email_address", "phone",
      "phone_number", "telegram_id", "telegram_username", "chat_id", "user_id", "external_ref",
      "remnawave_user_uuid", "remnawave_user_id", "account_id", "customer_id", "stripe_customer_id",
      "card_number", "card_pan", "cvc", "cvv", "payment_method", "payment_credential",
      "shared_payment_token", "receipt", "transaction_id", "order_id", "aggregated_id",
      "event_unique_id", "event_token", "token", "project_token", "kpi_auth_token", "auth_token",
      "id_token", "payment_token", "checkout_token", "api_key", "api_token", "client_secret",
      "access_key", "signature", "sig", "csrf", "csrf_token"
  };
  // clang-format on
  for (std::string name : names) {
    // The log-line chain takes a signed payload by itself; this spelling is left to the name set.
    if (name == "signed_payload") name = "signed.payload";
    SCOPED_TRACE(name);
    EXPECT_TRUE(isDiagnosticsRedactedFieldName(name));
    EXPECT_EQ(
        redactUnstructuredDiagnostics("note {\"" + name + "\":\"s3cret\",\"phase\":\"idle\"} end"),
        "note {\"" + name + "\":\"[REDACTED]\",\"phase\":\"idle\"} end");
  }
}

TEST(RedactionTest, EveryCredentialQueryNameTakesTheWholeUrl) {
  const char* names[] = {
      "accesstoken",
      "refreshtoken",
      "authtoken",
      "apitoken",
      "apikey",
      "clientsecret",
      "session",
      "sessionid",
      "secret",
      "password",
      "pass",
      "hwid",
      "uuid",
      "externalref",
      "remnawaveuseruuid",
      "remnawaveuserid",
      "deviceid",
      "clientdeviceid",
      "clientid",
      "subscriptionurl",
      "shortuuid",
      "code",
      "token",
      "key",
      "cardnumber",
      "cardpan",
      "cvc",
      "cvv",
      "paymentcredential",
      "sharedpaymenttoken",
  };
  for (std::string name : names) {
    // The external-reference rule of the chain takes these values by themselves; spelt with
    // dots, only the query's name is left to catch them.
    if (name == "externalref") name = "external.ref";
    if (name == "remnawaveuseruuid") name = "remnawave.user.uuid";
    if (name == "remnawaveuserid") name = "remnawave.user.id";
    SCOPED_TRACE(name);
    // Two path segments and no other credential: only the query's name makes it a secret.
    EXPECT_EQ(redactLogLine("get https://x.example.net/a/b?n=2&" + name + "=v1#f ok"),
              "get [REDACTED_URL] ok");
  }
  EXPECT_EQ(redactLogLine("get https://x.example.net/a/b?Client-Secret=v1 ok"),
            "get [REDACTED_URL] ok")
      << "names are compared without case and separators";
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
