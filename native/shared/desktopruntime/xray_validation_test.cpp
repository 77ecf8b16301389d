/*
 * Pins down both the verdicts and the exact messages of the xray checks. The fixture parses a
 * valid sample config, and its table tests break one or more fields in a fresh copy, then compare
 * the message with the expected text. Cases that break two rules at once show which check runs
 * first. The remaining tests call the transport, fragment, number and server checks directly with
 * small hand-built inputs, and one test takes a private profile from JSON text through the parser
 * to the validator.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/json/json.h"
#include "native/shared/desktopruntime/private_profile.h"
#include "native/shared/desktopruntime/sample_bundles.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

// Turns a pass into the empty string, so one EXPECT_EQ covers both passing and failing cases and
// prints the unexpected error when a case that should pass fails.
std::string message(const base::Status& s) { return s.ok() ? "" : s.error().message(); }

// GoogleTest builds a new fixture object for each test, so every test here starts from a newly
// parsed sample.
class XrayModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases rely on what this sample holds: among other things an Xray block with a fragment,
    // DNS filtering and an enabled kill switch. Changing the sample can make a case fail at an
    // earlier check than the one it names.
    auto s = valid_.UnmarshalJSON(samples::kXrayRealityModel);
    // A fatal failure in SetUp keeps the test body from running, so no case is judged against a
    // half-filled config.
    ASSERT_TRUE(s.ok()) << s.error().message();
  }
  RuntimeConfig valid_;
};

// The baseline for the tables below: if the untouched sample failed, a failing case would prove
// nothing about its own edit.
TEST_F(XrayModel, SamplePasses) { EXPECT_EQ(message(ValidateForXray(valid_)), ""); }

// The cases follow the step numbers in ValidateForXray. Most edits break one rule; those that also
// spoil a later one show that the earlier step answers first.
TEST_F(XrayModel, StepsInOrder) {
  struct Case {
    const char* name;
    std::function<void(RuntimeConfig&)> edit;
    // The whole message is compared, so rewording an error in the validators means changing the
    // text here too.
    const char* want;  // "" passes
  };
  const Case cases[] = {
      {"private profile never reaches the schema check",
       [](RuntimeConfig& c) {
         c.Source = "private_profile";
         // The wrong schema would be reported by step 5, so getting the private-profile error
         // instead shows that step 1 has already returned.
         c.Schema = "other";
       },
       "private_profile_invalid"},
      {"wireguard block before schema",
       [](RuntimeConfig& c) {
         // An extra WireGuard block is a matter for the source check in step 2, which answers
         // before the schema broken on the next line is looked at.
         c.WireGuard.emplace();
         c.Schema = "other";
       },
       "runtime_source_invalid"},
      {"private profile id", [](RuntimeConfig& c) { c.PrivateProfileID = "x"; },
       "runtime_source_invalid"},
      {"native TUN needs kill switch",
       [](RuntimeConfig& c) {
         c.WindowsNativeTUN = true;
         // The tunnel flag alone would get past this rule, because the sample has its kill switch
         // on.
         c.Policy.KillSwitch = false;
       },
       "Windows native TUN requires kill switch enabled"},
      {"native TUN needs IPv4 endpoint",
       [](RuntimeConfig& c) {
         c.WindowsNativeTUN = true;
         // The selected endpoint host follows the bootstrap address here, which is how an IPv6
         // literal reaches the IPv4 rule.
         c.Server.BootstrapIPs = {"2001:db8::1"};
       },
       "Windows native TUN requires an IPv4 selected endpoint"},
      {"native TUN refuses filtering",
       [](RuntimeConfig& c) {
         c.WindowsNativeTUN = true;
         c.Server.BootstrapIPs = {"::ffff:203.0.113.10"};
       },
       "Windows native TUN does not yet support DNS filtering without SOCKS"},
      {"native TUN dns",
       [](RuntimeConfig& c) {
         c.WindowsNativeTUN = true;
         // Without bootstrap addresses the endpoint gets past the IPv4 rule, and with filtering
         // removed as well the tunnel's DNS rule is the first one left to fail.
         c.Server.BootstrapIPs.clear();
         c.DNS.Filtering.reset();
       },
       "Windows native TUN requires unicast IPv4 tunnel DNS"},
      {"filtering checked before schema",
       [](RuntimeConfig& c) {
         // Only the version is spoiled, so the filtering block is still present and step 4 has to
         // judge it before step 5 sees the schema.
         c.DNS.Filtering->Version = 2;
         c.Schema = "other";
       },
       "invalid dns.filtering"},
      {"schema", [](RuntimeConfig& c) { c.Schema = "vantorell.runtime.v2"; },
       "unsupported runtime schema: vantorell.runtime.v2"},
      {"protocol", [](RuntimeConfig& c) { c.Protocol = "amneziawg"; },
       "runtime protocol \"amneziawg\" is not supported by xray supervisor"},
      {"xray block missing", [](RuntimeConfig& c) { c.Xray.reset(); },
       "xray configuration is required"},
      {"both blocks", [](RuntimeConfig& c) { c.AWG.emplace(); },
       "awg configuration must not be present for xray runtime"},
      {"server id", [](RuntimeConfig& c) { c.Server.ServerID.clear(); },
       "server configuration is incomplete"},
      {"port range", [](RuntimeConfig& c) { c.Server.Port = 65536; },
       "server port must be between 1 and 65535"},
      {"negative port", [](RuntimeConfig& c) { c.Server.Port = -1; },
       "server port must be between 1 and 65535"},
      {"port 0 counts as missing", [](RuntimeConfig& c) { c.Server.Port = 0; },
       "server configuration is incomplete"},
      {"port 1", [](RuntimeConfig& c) { c.Server.Port = 1; }, ""},
      {"port 65535", [](RuntimeConfig& c) { c.Server.Port = 65535; }, ""},
      {"bootstrap not trimmed", [](RuntimeConfig& c) { c.Server.BootstrapIPs = {"203.0.113.10 "}; },
       "invalid bootstrap ip \"203.0.113.10 \""},
      {"routing before mtu",
       [](RuntimeConfig& c) {
         // A mode of one blank counts as missing. MTU 1 is below 576 and would fail in step 10,
         // but routing is step 9.
         c.Routing.Mode = " ";
         c.Policy.MTU = 1;
       },
       "routing mode is required"},
      {"mtu 575", [](RuntimeConfig& c) { c.Policy.MTU = 575; },
       "policy mtu must be between 576 and 9000"},
      {"mtu 576", [](RuntimeConfig& c) { c.Policy.MTU = 576; }, ""},
      {"mtu 9000", [](RuntimeConfig& c) { c.Policy.MTU = 9000; }, ""},
      {"mtu 9001", [](RuntimeConfig& c) { c.Policy.MTU = 9001; },
       "policy mtu must be between 576 and 9000"},
      {"leak defence",
       [](RuntimeConfig& c) { c.Policy.LeakDefense.AllowPlaintextDNSFallback = true; },
       "dns.allow_plaintext_fallback conflicts with policy.leak_defense"},
      {"only local servers pass",
       [](RuntimeConfig& c) {
         // Survivability and secure servers are removed so that the plain server list alone has to
         // satisfy step 12.
         c.DNS.Survivability.reset();
         c.DNS.SecureServers.clear();
         // "LOCAL" is not an address; it passes step 13 because the name is matched without regard
         // to case and skips the address check.
         c.DNS.Servers = {"LOCAL"};
       },
       ""},
      {"blank entries alone fail step 12",
       [](RuntimeConfig& c) {
         c.DNS.Survivability.reset();
         c.DNS.SecureServers.clear();
         // Neither entry counts as a server, so step 12 answers and the message about empty
         // entries in step 13 is not reached.
         c.DNS.Servers = {" ", ""};
       },
       "dns servers are required for xray runtime"},
      {"blank entry next to a real one",
       [](RuntimeConfig& c) {
         // The real address satisfies step 12, which leaves the blank neighbour to step 13.
         c.DNS.Servers = {"1.1.1.1", " "};
       },
       "dns.servers must not contain empty entries"},
      {"dns server name", [](RuntimeConfig& c) { c.DNS.Servers = {" dns.example "}; },
       "invalid dns ip \" dns.example \""},
      {"reality rules last", [](RuntimeConfig& c) { c.Xray->Security = "tls"; },
       "xray security \"tls\" is unsupported; expected reality"},
  };
  // The loop uses EXPECT rather than ASSERT, so one wrong case does not hide the ones after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Editing a copy keeps cases independent: a field cleared in one case is back in the next.
    RuntimeConfig cfg = valid_;
    c.edit(cfg);
    EXPECT_EQ(message(ValidateForXray(cfg)), c.want);
  }
}

// Calls the block check directly, so server, DNS and policy rules play no part. The cases follow
// its steps, ending with transport and fragment.
TEST_F(XrayModel, RealityRulesInOrder) {
  // The table holds plain char pointers, so this built message needs a named string that outlives
  // the loop; a temporary would leave the pointer dangling.
  const std::string longNameRefusal =
      "xray server_name \"" + samples::hostNameOfLength(254) + "\" is not a valid single hostname";
  struct Case {
    const char* name;
    std::function<void(XrayConfig&)> edit;
    const char* want;  // "" passes
  };
  // Several values are chosen to miss by a single rule. The uuid without dashes still has 36
  // characters, so it fails at index 8, where a dash is due. The public keys with a plus or a
  // slash keep the length of 43 and fail on that one character. The short id of 18 digits is even
  // and all hex, so only the limit of 16 refuses it.
  const Case cases[] = {
      {"uuid missing", [](XrayConfig& x) { x.UUID.clear(); }, "xray configuration is incomplete"},
      {"flow missing on tcp", [](XrayConfig& x) { x.Flow.clear(); },
       "xray configuration is incomplete"},
      {"flow may be missing on grpc",
       [](XrayConfig& x) {
         x.Flow.clear();
         // The sample's fragment has to go too, because step 13 refuses a fragment on any network
         // other than tcp or raw.
         x.Fragment.reset();
         // Blanks and capitals show that the name is normalised before the flow rule is chosen.
         x.Transport.Network = " GRPC ";
         x.Transport.ServiceName = "svc.v1";
       },
       ""},
      {"short id may be empty", [](XrayConfig& x) { x.ShortID.clear(); }, ""},
      {"uuid shape", [](XrayConfig& x) { x.UUID = "1b9f5a44c9824ad9b7de3e55f9b07d40abcd"; },
       "xray uuid \"1b9f5a44c9824ad9b7de3e55f9b07d40abcd\" is not a valid UUID"},
      {"uuid in capitals passes",
       [](XrayConfig& x) { x.UUID = "1B9F5A44-C982-4AD9-B7DE-3E55F9B07D40"; }, ""},
      {"flow on xhttp",
       [](XrayConfig& x) {
         // The sample's vision flow is left in place. With a valid path set below, the flow is
         // what step 4 objects to.
         x.Transport.Network = "xhttp";
         x.Transport.Path = "/a";
       },
       "xray flow must be empty for xhttp and grpc"},
      {"other flow", [](XrayConfig& x) { x.Flow = "xtls-rprx-direct"; },
       "xray flow \"xtls-rprx-direct\" is unsupported; expected xtls-rprx-vision"},
      {"security any case", [](XrayConfig& x) { x.Security = "REALITY"; }, ""},
      {"server name ip", [](XrayConfig& x) { x.ServerName = "192.0.2.1"; },
       "xray server_name \"192.0.2.1\" is not a valid single hostname"},
      {"server name with port", [](XrayConfig& x) { x.ServerName = "a.example:443"; },
       "xray server_name \"a.example:443\" is not a valid single hostname"},
      {"server name single label", [](XrayConfig& x) { x.ServerName = "localhost"; },
       "xray server_name \"localhost\" is not a valid single hostname"},
      {"server name of 253 bytes",
       [](XrayConfig& x) { x.ServerName = samples::hostNameOfLength(253); }, ""},
      {"server name of 254 bytes",
       [](XrayConfig& x) { x.ServerName = samples::hostNameOfLength(254); },
       longNameRefusal.c_str()},
      {"public key with plus",
       [](XrayConfig& x) { x.PublicKey = "sJe+j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc"; },
       "xray public_key must be a 43-character base64url X25519 public key"},
      {"public key with slash",
       [](XrayConfig& x) { x.PublicKey = "sJe/j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc"; },
       "xray public_key must be a 43-character base64url X25519 public key"},
      {"public key padded", [](XrayConfig& x) { x.PublicKey += "="; },
       "xray public_key must be a 43-character base64url X25519 public key"},
      {"short id 17", [](XrayConfig& x) { x.ShortID = "0123456789abcdef0"; },
       "xray short_id must be even-length hex between 0 and 16 characters"},
      {"short id odd", [](XrayConfig& x) { x.ShortID = "abc"; },
       "xray short_id must be even-length hex between 0 and 16 characters"},
      {"short id 18", [](XrayConfig& x) { x.ShortID = "0123456789abcdef01"; },
       "xray short_id must be even-length hex between 0 and 16 characters"},
      {"fingerprint", [](XrayConfig& x) { x.Fingerprint = "opera"; },
       "xray fingerprint \"opera\" is unsupported"},
      {"fingerprint trimmed and lowered", [](XrayConfig& x) { x.Fingerprint = " Firefox "; }, ""},
      {"alpn",
       [](XrayConfig& x) {
         // " h2 " passes once trimmed, so the error has to name the second entry.
         x.ALPN = {" h2 ", "h3"};
       },
       "xray alpn \"h3\" is unsupported"},
      {"spider single slash", [](XrayConfig& x) { x.SpiderX = "/"; }, ""},
      {"spider relative", [](XrayConfig& x) { x.SpiderX = "a"; },
       "xray spider_x must be an absolute single-line path <= 128 characters"},
      {"spider inner blank", [](XrayConfig& x) { x.SpiderX = "/a b"; },
       "xray spider_x must be an absolute single-line path <= 128 characters"},
      {"spider 128", [](XrayConfig& x) { x.SpiderX = "/" + std::string(127, 'a'); }, ""},
      {"spider 129", [](XrayConfig& x) { x.SpiderX = "/" + std::string(128, 'a'); },
       "xray spider_x must be an absolute single-line path <= 128 characters"},
      {"transport before fragment",
       [](XrayConfig& x) {
         // A path is an xhttp setting and breaks step 12 on the sample's network. The packets
         // value below would break step 13, which is not reached.
         x.Transport.Path = "/x";
         x.Fragment->Packets = "all";
       },
       "xray transport tcp/raw must not carry fallback transport settings"},
      {"fragment last", [](XrayConfig& x) { x.Fragment->Packets = "all"; },
       "xray fragment packets \"all\" is unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Copies the optional, not just the block, because the function under test takes the optional.
    // The dereference below needs the sample to hold a block.
    std::optional<XrayConfig> x = valid_.Xray;
    c.edit(*x);
    EXPECT_EQ(message(validateXrayRealityConfig(x)), c.want);
  }
  // Kept out of the table because each edit there needs a block to work on.
  EXPECT_EQ(message(validateXrayRealityConfig(std::nullopt)), "xray configuration is required");
}

// A private profile is judged by the private-profile rules for the engine's protocol.
TEST(ValidateForXray, PrivateProfileGoesToItsOwnRules) {
  using base::json::Json;
  // Starts from JSON text instead of a hand-filled config, so the test also shows that what the
  // parser produces is what the validator accepts.
  const Json envelope{{"schema", "vantorell.private-profile.v1"},
                      {"profile_id", "5d0f3c1e-8a4b-4c2d-9e7f-0a1b2c3d4e5f"},
                      {"name", "Home server"},
                      {"session_id", "sess_home.1"},
                      {"protocol", "xray.reality"},
                      {"endpoint", {{"host", "vpn.example.org"}, {"port", 443}}},
                      {"config",
                       {{"uuid", "1b9f5a44-c982-4ad9-b7de-3e55f9b07d40"},
                        {"server_name", "www.example.com"},
                        {"public_key", "sJe-j_5ThtjF5uBN2g-PMWCIJNF3qqhpOJxxFTaqNNc"},
                        {"short_id", "6ba85179e30d4fc2"},
                        {"fingerprint", "chrome"},
                        {"flow", "xtls-rprx-vision"}}}};
  auto cfg = ParsePrivateProfile(envelope.dump());
  // Must stop the test on failure, since the lines below dereference the result.
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(message(ValidateForXray(*cfg)), "");
  // The same profile is not one for the AmneziaWG engine.
  EXPECT_EQ(message(ValidateForAWG(*cfg)), "private_profile_invalid");
}

// Covers each network with its own settings, then with one that belongs to another network. Blank
// settings on raw pass because blanks count as unset.
TEST(XrayTransport, NetworksAndTheirSettings) {
  struct Case {
    const char* name;
    // The initialisers run network, mode, path, service name, multi mode. Reordering the struct's
    // members would silently change what the string cases mean.
    XrayTransportConfig t;
    const char* want;  // "" passes
  };
  // The two long paths sit on either side of the limit: a slash and 255 letters make 256
  // characters and pass, one letter more is refused. The last case shows that the error quotes the
  // network as given, blanks and capitals included.
  const Case cases[] = {
      {"empty network", {}, ""},
      {"tcp in capitals with empty path", {"TCP", "", "", "", false}, ""},
      {"raw with blank settings", {"raw", " ", " ", " ", false}, ""},
      {"tcp with service name",
       {"tcp", "", "", "svc", false},
       "xray transport tcp/raw must not carry fallback transport settings"},
      {"tcp with multi mode",
       {"tcp", "", "", "", true},
       "xray transport tcp/raw must not carry fallback transport settings"},
      {"grpc with dotted service", {"grpc", "", "", "svc.v1.example", true}, ""},
      {"grpc with path",
       {"grpc", "", "/x", "svc", false},
       "xray transport grpc must not carry xhttp settings"},
      {"grpc with bad service",
       {"grpc", "", "", "svc/x", false},
       "xray transport service_name must be a safe token"},
      {"xhttp stream-one two segments", {"xhttp", "stream-one", "/api/v1", "", false}, ""},
      {"xhttp blank mode is packet-up", {"xhttp", " ", "/a", "", false}, ""},
      {"xhttp mode in capitals", {"xhttp", "STREAM-UP", "/a", "", false}, ""},
      {"xhttp bad mode",
       {"xhttp", "auto", "/a", "", false},
       "xray transport mode \"auto\" is unsupported for xhttp"},
      {"xhttp double slash",
       {"xhttp", "", "/a//b", "", false},
       "xray transport path must be a safe absolute path"},
      {"xhttp empty path",
       {"xhttp", "", "", "", false},
       "xray transport path must be a safe absolute path"},
      {"xhttp relative path",
       {"xhttp", "", "a", "", false},
       "xray transport path must be a safe absolute path"},
      {"xhttp path with blank",
       {"xhttp", "", "/a b", "", false},
       "xray transport path must be a safe absolute path"},
      {"xhttp path 256", {"xhttp", "", "/" + std::string(255, 'p'), "", false}, ""},
      {"xhttp path 257",
       {"xhttp", "", "/" + std::string(256, 'p'), "", false},
       "xray transport path must be a safe absolute path"},
      {"xhttp with service",
       {"xhttp", "", "/a", "svc", false},
       "xray transport xhttp must not carry grpc settings"},
      {"ws unsupported",
       {" WS ", "", "", "", false},
       "xray transport network \" WS \" is unsupported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message(validateXrayRealityTransport(c.t)), c.want);
  }
}

// Walks the fragment rules in order: network, flow, packets, length, interval. Each failing case
// keeps the earlier values valid so that the named rule is the one that answers.
TEST(XrayFragment, TransportFlowAndNumbers) {
  struct Case {
    const char* name;
    std::string network;
    std::string flow;
    // The initialisers run packets, length, interval.
    XrayFragmentConfig f;
    const char* want;  // "" passes
  };
  const std::string vision = "xtls-rprx-vision";
  // Length in characters is judged before the numbers are read. "1000000000" has ten characters
  // and "10-10000" has eight, so both get the character-count message, although their values are
  // out of bounds as well. "0-101" has only five and reaches the bounds check, where 101 exceeds
  // 100.
  const Case cases[] = {
      {"grpc refused even with flow",
       "grpc",
       vision,
       {"1-3", "1-1460", "0"},
       "xray fragment is supported only on tcp/raw reality transport"},
      {"flow required",
       "tcp",
       "",
       {"1-3", "1-1460", "0"},
       "xray fragment requires xtls-rprx-vision flow"},
      {"packets",
       "",
       vision,
       {"1-2", "1-1460", "0"},
       "xray fragment packets \"1-2\" is unsupported"},
      {"full range passes", "raw", vision, {"tlshello", "1-1460", "0"}, ""},
      {"length from zero",
       "",
       vision,
       {"1-3", "0-10", "0"},
       "xray.fragment.length value \"0-10\" is out of bounds [1, 1460]"},
      {"length with leading zero",
       "",
       vision,
       {"1-3", "01", "0"},
       "xray.fragment.length value \"01\" is out of bounds [1, 1460]"},
      {"length reversed",
       "",
       vision,
       {"1-3", "10-5", "0"},
       "xray.fragment.length range \"10-5\" start must be <= end"},
      {"length ten digits",
       "",
       vision,
       {"1-3", "1000000000", "0"},
       "xray.fragment.length must be between 1 and 9 characters"},
      {"length empty",
       "",
       vision,
       {"1-3", "", "0"},
       "xray.fragment.length must be between 1 and 9 characters"},
      {"length three parts",
       "",
       vision,
       {"1-3", "1-2-3", "0"},
       "xray.fragment.length must be a canonical integer or range"},
      {"length not trimmed",
       "",
       vision,
       {"1-3", " 5", "0"},
       "xray.fragment.length value \" 5\" is out of bounds [1, 1460]"},
      {"length open range",
       "",
       vision,
       {"1-3", "5-", "0"},
       "xray.fragment.length value \"5-\" is out of bounds [1, 1460]"},
      {"interval 100", "", vision, {"1-3", "5", "100"}, ""},
      {"interval 101",
       "",
       vision,
       {"1-3", "5", "0-101"},
       "xray.fragment.interval value \"0-101\" is out of bounds [0, 100]"},
      {"interval eight characters",
       "",
       vision,
       {"1-3", "5", "10-10000"},
       "xray.fragment.interval must be between 1 and 7 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the network matters to the fragment check, so the other transport settings stay at
    // their defaults.
    XrayTransportConfig t;
    t.Network = c.network;
    EXPECT_EQ(message(validateXrayFragment(c.f, c.flow, t)), c.want);
  }
  // With no fragment, neither the grpc network nor the empty flow is held against the config,
  // though both would be refused if one were present.
  XrayTransportConfig grpc{"grpc", "", "", "svc", false};
  EXPECT_EQ(message(validateXrayFragment(std::nullopt, "", grpc)), "");
}

// Shows which spellings count as canonical, with the int64_t maximum passing and the next number
// up refused.
TEST(ParseCanonicalDecimalInt, CanonicalForms) {
  struct Case {
    const char* in;
    bool canonical;
    int64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"7", true, 7},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"00", false, 0},
      {"07", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1 ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const CanonicalInt n = parseCanonicalDecimalInt(c.in);
    EXPECT_EQ(n.canonical, c.canonical);
    // The value means nothing when the text is not canonical, so it is compared only for accepted
    // input.
    if (c.canonical) {
      EXPECT_EQ(n.value, c.value);
    }
  }
}

// The server rules in order: missing fields, then port range, then bootstrap addresses.
TEST(SharedServer, RulesInOrder) {
  struct Case {
    const char* name;
    // The port comes last in the initialiser, after the list of bootstrap addresses, and the host
    // is the third member.
    ServerConfig server;
    const char* want;
  };
  // Port 0 and port 65536 get different messages because 0 is treated as a missing value. Names
  // and bracketed IPv6 text are not address literals, so both are refused as bootstrap entries.
  const Case cases[] = {
      {"complete", {"id", "", "host.example", {"192.0.2.1", "2001:db8::1"}, 443}, ""},
      {"no host", {"id", "", "", {}, 443}, "server configuration is incomplete"},
      {"port zero", {"id", "", "h", {}, 0}, "server configuration is incomplete"},
      {"port 65536", {"id", "", "h", {}, 65536}, "server port must be between 1 and 65535"},
      {"bootstrap name", {"id", "", "h", {"h.example"}, 1}, "invalid bootstrap ip \"h.example\""},
      {"bootstrap bracketed",
       {"id", "", "h", {"[2001:db8::1]"}, 1},
       "invalid bootstrap ip \"[2001:db8::1]\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rest of the config stays at its defaults, which works because the server check reads no
    // other part.
    RuntimeConfig cfg;
    cfg.Server = c.server;
    EXPECT_EQ(message(validateSharedServer(cfg)), c.want);
  }
}

}  // namespace
}  // namespace desktopruntime
