/*
 * Runs whole import texts through the parser and compares either a short outcome word or the full
 * stored JSON. The texts are put together from shared pieces (an interface part, a peer head, an
 * endpoint line, a link head and its query), and a table row changes one piece of an otherwise
 * good text, so a failure points at one rule. A fixed id and a fixed clock make the JSON
 * repeatable byte for byte. The pieces are namespace-scope strings built from one another, so a
 * piece has to be defined above the ones that use it.
 */
#include "client/src/features/private_servers/domain/private_server_parser.h"

#include <gtest/gtest.h>

#include <string>

#include "base/async/clock.h"
#include "base/json/tokens.h"

namespace clientcore::private_servers {
namespace {

using namespace std::chrono_literals;

// The bytes 00 to 0f in order, with byte 6 turned from 06 into 46 for version 4 and byte 8 from 08
// into 88 for the variant. It has the 36-character form that the profile constructor demands, so
// the fixed id passes the same check as a random one.
constexpr std::string_view kFixedId = "00010203-0405-4607-8809-0a0b0c0d0e0f";

// 2026-01-02T03:04:05.678901Z
const auto kNow = std::chrono::system_clock::time_point(std::chrono::sys_days(2026y / 1 / 2) + 3h +
                                                        4min + 5s + 678901us);

// GoogleTest builds a new fixture for each test, so no parser state passes from one test to the
// next.
class Parser : public ::testing::Test {
 protected:
  // Both sources are replaced: the lambda gives the same id on each call and the fake clock stays
  // at kNow. Texts imported through this fixture therefore share one id and one creation time.
  PrivateServerParser parser_{[] { return std::string(kFixedId); },
                              std::make_shared<base::async::FakeClock>(kNow)};

  // Gives "ok", or the error name, followed by the refused setting if there is one. An MTU of
  // 9999999999 gives "invalidField at MTU", while a bad port gives a bare "invalidField" because
  // the profile constructor names no setting for it.
  std::string outcome(std::string_view text,
                      std::optional<std::string_view> name = std::nullopt) const {
    // The import exception derives from std::runtime_error, so its handler has to stand before the
    // one for std::exception, which would otherwise catch it first and hide the error name.
    try {
      (void)parser_.parse(text, name);
    } catch (const PrivateServerImportException& e) {
      // A refused value is named as the text writes its setting.
      const std::string at = e.setting().empty() ? "" : " at " + e.setting();
      return std::string(memberName(e.error())) + at;
    } catch (const std::exception& e) {
      // The parser promises one exception type. Another type becomes a text that equals no
      // expected value, so the row fails and shows the message while the rest of the table still
      // runs.
      return std::string("<other: ") + e.what() + ">";
    }
    return "ok";
  }
  // Lets an exception escape, which fails the test. The result is compared as text, so the order
  // of the JSON members counts as well as their values.
  std::string stored(std::string_view text, std::optional<std::string_view> name = std::nullopt) {
    return base::json::writeLiteral(parser_.parse(text, name).toJson());
  }
};

// A 32-byte key in standard base64 takes 43 characters and one "=", 44 in all. Both keys here have
// that form, which the profile rules require of private_key and public_key.
const std::string kPrivateKey = "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=";
const std::string kPublicKey = "huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=";
// Ends with a line break and inside the [Interface] section, so a test can append more interface
// keys directly.
const std::string kIface = "[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress = 10.0.0.2/32\n";
// Stops before the Endpoint line, so that a row can supply its own endpoint or leave it out.
const std::string kPeerHead = "[Peer]\nPublicKey = " + kPublicKey + "\nAllowedIPs = 0.0.0.0/0\n";
const std::string kEndpoint = "Endpoint = 203.0.113.7:51820\n";
const std::string kPeer = kPeerHead + kEndpoint;
// Ends inside the [Peer] section. A line appended to it, such as PersistentKeepalive, belongs to
// the peer.
const std::string kWg = kIface + kPeer;

// Interface keys, so they go between kIface and the peer. The values also satisfy the rules that
// join several keys: the four H ranges do not overlap, RekeyAfterTime ends at 119, below the 120
// where RejectAfterTime begins, and Jc = 3 comes with both Jmin and Jmax. H2 has blanks around its
// hyphen to show that they are accepted.
const std::string kAmneziaLines =
    "HeaderProtectionKey = vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=\n"
    "S1 = 20\nS2 = 20\nS3 = 30\nS4 = 16\nH1 = 1-10\nH2 = 11 - 20\nH3 = 100\nH4 = 200-300\n"
    "RandomTrailers = on\nDisableCookies = off\nJc = 3\nJmin = 40\nJmax = 70\n"
    "ContentPaddingAddition = 0-16\nRekeyAfterTime = 1-119\nRekeyTimeout = 5\n"
    "RejectAfterTime = 120-180\nKeepaliveTimeout = 10\nMaxHandshakeAttempts = 20\n";
// The keepalive belongs to the peer section, and the AmneziaWG set is refused without it.
const std::string kAmnezia = kIface + kAmneziaLines + kPeer + "PersistentKeepalive = 25\n";

// Changes the H1 line and keeps the other keys valid. The count 9 is the length of "H1 = 1-10", so
// the searched text and the count have to change together; if the text were no longer found,
// replace would throw std::out_of_range.
std::string withH1(std::string_view value) {
  std::string lines = kAmneziaLines;
  return lines.replace(lines.find("H1 = 1-10"), 9, "H1 = " + std::string(value));
}

// Shows which check wins when several would refuse a text. 65,537 control characters give tooLarge
// and not invalidFormat, so size comes first. The limit holds for bytes too: 65,535 ASCII
// characters and one two-byte letter are 65,536 characters but 65,537 bytes, and are refused.
TEST_F(Parser, EntryChecksInOrder) {
  // Fills a good configuration up to the exact limit. kWg ends with a line break, so the "#"
  // begins a comment line of its own, and the 1 subtracted makes room for that sign.
  const std::string padded = kWg + "#" + std::string(65536 - kWg.size() - 1, 'x');
  ASSERT_EQ(padded.size(), 65536u);
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"exactly 65,536 ASCII characters", padded, "ok"},
      {"one character more", padded + " ", "tooLarge"},
      {"65,536 characters, one of two bytes", std::string(65535, 'x') + "\xC3\xA9", "tooLarge"},
      {"size before anything else", std::string(65537, '\x01'), "tooLarge"},
      {"byte-order mark and blank lines", "\xEF\xBB\xBF\n\n  " + kWg + "\n\n", "ok"},
      {"only white space", " \n\t\r\n", "invalidFormat"},
      {"empty", "", "invalidFormat"},
      {"form feed inside", kIface + "\f" + kPeer, "invalidFormat"},
      {"NUL inside", kIface + std::string(1, '\0') + kPeer, "invalidFormat"},
      {"DEL inside", kIface + "\x7F" + kPeer, "invalidFormat"},
      {"bytes that are not UTF-8", kIface + "\xFF\xFE" + kPeer, "invalidFormat"},
      {"CR LF and lone CR line ends",
       "[Interface]\r\nPrivateKey = " + kPrivateKey + "\rAddress = 10.0.0.2/32\r\n" + kPeer, "ok"},
      {"starts with a comment", "# mine\n" + kWg, "ok"},
      {"starts with ;", "; mine\n" + kWg, "ok"},
      {"neither link nor configuration", "PrivateKey = x", "unsupportedProtocol"},
      {"another scheme", "vmess://abc@host:443", "unsupportedProtocol"},
      {"upper-case scheme", "VLESS://abc@host:443", "unsupportedProtocol"},
  };
  // EXPECT_EQ does not stop the loop, so one run reports each failing row, with its description.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.what;
}

TEST_F(Parser, ConfigurationReader) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"comment after a blank is cut", kIface + kPeerHead + "Endpoint = 203.0.113.7:51820 # home\n",
       "ok"},
      {"comment after a tab is cut", kIface + kPeerHead + "Endpoint = 203.0.113.7:51820\t;x\n",
       "ok"},
      {"# right after the port stays in the value",
       kIface + kPeerHead + "Endpoint = 203.0.113.7:51820#home\n", "invalidFormat"},
      {"unknown section", kWg + "[Extra]\n", "unsupportedDirective"},
      {"header in other case", "[interface]\n" + kWg, "unsupportedDirective"},
      {"second peer", kWg + kPeer, "multiplePeers"},
      {"second interface", kIface + kPeer + kIface, "invalidFormat"},
      {"no peer", kIface, "missingField"},
      {"no interface", "# x\n" + kPeer, "missingField"},
      {"key before any header", "# x\nMTU = 1420\n" + kWg, "invalidFormat"},
      {"line without =", kIface + "MTU\n" + kPeer, "invalidFormat"},
      {"line starting with =", kIface + "= 1420\n" + kPeer, "invalidFormat"},
      {"Address with nothing after =", kIface + kPeer + "[Interface]\n", "invalidFormat"},
      {"empty value", "[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress =\n" + kPeer,
       "invalidFormat"},
      {"key with a hyphen", kIface + "Post-Up = x\n" + kPeer, "invalidFormat"},
      {"key of 65 characters", kIface + "A" + std::string(64, 'b') + " = 1\n" + kPeer,
       "invalidFormat"},
      {"key repeated in a section", kIface + "Address = 10.0.0.3/32\n" + kPeer, "invalidFormat"},
      {"same key in both sections is allowed by the reader but unknown in the peer",
       kIface + kPeer + "Address = 10.0.0.3/32\n", "unsupportedDirective"},
      {"PostUp in the interface", kIface + "PostUp = rm -rf /\n" + kPeer, "unsupportedDirective"},
      {"PreDown in the peer", kWg + "PreDown = iptables -F\n", "unsupportedDirective"},
      {"known key in another case", kIface + "privatekey = x\n" + kPeer, "unsupportedDirective"},
      {"ListenPort is not accepted", kIface + "ListenPort = 51820\n" + kPeer,
       "unsupportedDirective"},
      {"missing Endpoint", kIface + kPeerHead, "missingField"},
      {"missing PrivateKey", "[Interface]\nAddress = 10.0.0.2/32\n" + kPeer, "missingField"},
      {"missing AllowedIPs", kIface + "[Peer]\nPublicKey = " + kPublicKey + "\n" + kEndpoint,
       "missingField"},
      {"bracketed IPv6 endpoint", kIface + kPeerHead + "Endpoint = [2001:db8::1]:51820\n", "ok"},
      {"IPv6 endpoint without brackets", kIface + kPeerHead + "Endpoint = 2001:db8::1:51820\n",
       "invalidFormat"},
      {"endpoint without port", kIface + kPeerHead + "Endpoint = example.com\n", "invalidFormat"},
      {"port of six digits", kIface + kPeerHead + "Endpoint = example.com:123456\n",
       "invalidFormat"},
      {"port 65536 is read, then refused", kIface + kPeerHead + "Endpoint = example.com:65536\n",
       "invalidField"},
      {"MTU with a sign", kIface + "MTU = +1420\n" + kPeer, "invalidFormat"},
      {"MTU of eleven digits", kIface + "MTU = 14200000000\n" + kPeer, "invalidFormat"},
      {"MTU of ten digits beyond the range", kIface + "MTU = 9999999999\n" + kPeer,
       "invalidField at MTU"},
      {"empty element in a list",
       "[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress = 10.0.0.2/32,\n" + kPeer,
       "invalidField at Address"},
      {"DNS outside the routes",
       kIface + "DNS = 10.0.0.1\n[Peer]\nPublicKey = " + kPublicKey +
           "\nAllowedIPs = 192.168.0.0/24\n" + kEndpoint,
       "unprotectedDns"},
      {"WireGuard keepalive as a range", kWg + "PersistentKeepalive = 10-20\n", "invalidFormat"},
      {"a single Jc makes it AmneziaWG", kIface + "Jc = 3\n" + kPeer, "unsupportedAmneziaVersion"},
      {"whole AmneziaWG 3.1 set", kAmnezia, "ok"},
      {"AmneziaWG without keepalive", kIface + kAmneziaLines + kPeer, "unsupportedAmneziaVersion"},
      {"three numbers in a range", kIface + withH1("1-2-3") + kPeer, "invalidFormat"},
      {"ten-digit bound beyond 32 bits",
       kIface + withH1("1-4294967296") + kPeer + "PersistentKeepalive = 25\n",
       "invalidField at H1"},
      {"switch other than on or off",
       kIface +
           "HeaderProtectionKey = vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=\n"
           "RandomTrailers = yes\n" +
           kPeer,
       "invalidFormat"},
      {"range with an empty half", kIface + "RekeyTimeout = 5-\n" + kPeer, "invalidFormat"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.what;
}

// The same keepalive line is stored in two forms: the number 25 for WireGuard and the pair [25,25]
// for AmneziaWG. A single number given for a range key becomes a pair with equal ends, so H3 = 100
// gives [100,100].
TEST_F(Parser, ValueKinds) {
  // The text has no DNS line, yet the stored configuration holds an empty dns list.
  EXPECT_EQ(stored(kWg + "PersistentKeepalive = 25\n"),
            "{\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\",\"name\":\"203.0.113.7\","
            "\"protocol\":\"wireguard\",\"endpoint_host\":\"203.0.113.7\",\"endpoint_port\":51820,"
            "\"config\":{\"private_key\":\"" +
                kPrivateKey + "\",\"public_key\":\"" + kPublicKey +
                "\",\"addresses\":[\"10.0.0.2/32\"],\"allowed_ips\":[\"0.0.0.0/0\"],\"dns\":[],"
                "\"persistent_keepalive\":25},\"created_at\":\"2026-01-02T03:04:05.678901Z\"}");
  const auto amnezia = parser_.parse(kAmnezia);
  const JsonValue config = configToJson(amnezia.config());
  EXPECT_EQ(base::json::writeLiteral(*config.member("persistent_keepalive")), "[25,25]");
  EXPECT_EQ(base::json::writeLiteral(*config.member("h2")), "[11,20]");
  EXPECT_EQ(base::json::writeLiteral(*config.member("h3")), "[100,100]");
  EXPECT_EQ(base::json::writeLiteral(*config.member("random_trailers")), "true");
  EXPECT_EQ(base::json::writeLiteral(*config.member("disable_cookies")), "false");
}

// Compares whole stored profiles, one for each protocol. The order of the config members is the
// parser's and not the text's: public_key comes second although Address stands before it in the
// text. A change of that order breaks these comparisons.
TEST_F(Parser, WholeImports) {
  const std::string wg = kIface + "DNS = 10.0.0.1, fd00::53\nMTU = 1420\n" +
                         "[Peer]\nPublicKey = " + kPublicKey + "\nPresharedKey = " + kPrivateKey +
                         "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = [2001:db8::1]:51820\n";
  // The blanks around the given name are trimmed, and the IPv6 endpoint is stored without its
  // brackets.
  EXPECT_EQ(stored(wg, "  Home  "),
            "{\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\",\"name\":\"Home\","
            "\"protocol\":\"wireguard\",\"endpoint_host\":\"2001:db8::1\",\"endpoint_port\":51820,"
            "\"config\":{\"private_key\":\"" +
                kPrivateKey + "\",\"public_key\":\"" + kPublicKey + "\",\"preshared_key\":\"" +
                kPrivateKey +
                "\",\"addresses\":[\"10.0.0.2/32\"],\"allowed_ips\":[\"0.0.0.0/0\",\"::/0\"],"
                "\"dns\":[\"10.0.0.1\",\"fd00::53\"],\"mtu\":1420},"
                "\"created_at\":\"2026-01-02T03:04:05.678901Z\"}");

  EXPECT_EQ(stored(kAmnezia),
            "{\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\",\"name\":\"203.0.113.7\","
            "\"protocol\":\"amneziawg\",\"endpoint_host\":\"203.0.113.7\",\"endpoint_port\":51820,"
            "\"config\":{\"private_key\":\"" +
                kPrivateKey + "\",\"public_key\":\"" + kPublicKey +
                "\",\"addresses\":[\"10.0.0.2/32\"],\"allowed_ips\":[\"0.0.0.0/0\"],\"dns\":[],"
                "\"persistent_keepalive\":[25,25],"
                "\"header_protection_key\":\"vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=\","
                "\"s1\":20,\"s2\":20,\"s3\":30,\"s4\":16,\"h1\":[1,10],\"h2\":[11,20],"
                "\"h3\":[100,100],\"h4\":[200,300],\"random_trailers\":true,"
                "\"disable_cookies\":false,\"jc\":3,\"jmin\":40,\"jmax\":70,"
                "\"content_padding_addition\":[0,16],\"rekey_after_time\":[1,119],"
                "\"rekey_timeout\":[5,5],\"reject_after_time\":[120,180],"
                "\"keepalive_timeout\":[10,10],\"max_handshake_attempts\":[20,20]},"
                "\"created_at\":\"2026-01-02T03:04:05.678901Z\"}");

  // The escapes in the fragment decode to UTF-8 and become the name, and the host is stored in
  // lower case without brackets. The security, type, encryption and headerType parameters have to
  // hold the supported values but are not stored.
  EXPECT_EQ(stored("vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@[2001:DB8::7]:443/"
                   "?security=reality&pbk=f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A"
                   "&sni=www.example.com&sid=a1b2&type=tcp&encryption=none&headerType=none"
                   "&flow=xtls-rprx-vision&fp=firefox#My%20%D0%A1%D0%B5%D1%80%D0%B2%D0%B5%D1%80"),
            "{\"id\":\"00010203-0405-4607-8809-0a0b0c0d0e0f\",\"name\":\"My Сервер\","
            "\"protocol\":\"xray.reality\",\"endpoint_host\":\"2001:db8::7\",\"endpoint_port\":443,"
            "\"config\":{\"uuid\":\"6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44\","
            "\"server_name\":\"www.example.com\","
            "\"public_key\":\"f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A\",\"short_id\":\"a1b2\","
            "\"fingerprint\":\"firefox\",\"flow\":\"xtls-rprx-vision\"},"
            "\"created_at\":\"2026-01-02T03:04:05.678901Z\"}");
}

// Ends right after the port, so that a row can put a path between it and the query.
const std::string kLinkHead = "vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@vpn.example.com:443";
// The three parameters a link cannot do without. The key is URL-safe base64 without padding, 43
// characters. Rows append more parameters with "&".
const std::string kLinkQuery =
    "?security=reality&pbk=f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A&sni=www.example.com";

// Some errors differ from those of the configuration reader: port 70000 is invalidFormat here, and
// a repeated key is unsupportedDirective. An empty pbk counts as missing. The transport is checked
// before the values, since security=tls with the unusable key "x" gives unsupportedTransport. A
// link without a user id gets as far as the uuid rule.
TEST_F(Parser, LinkReader) {
  struct Case {
    const char* what;
    std::string text;
    const char* expected;
  } cases[] = {
      {"minimal link", kLinkHead + kLinkQuery, "ok"},
      {"path /", kLinkHead + "/" + kLinkQuery, "ok"},
      {"other path", kLinkHead + "/x" + kLinkQuery, "invalidFormat"},
      {"no port", "vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@vpn.example.com" + kLinkQuery,
       "invalidFormat"},
      {"port 0", "vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@vpn.example.com:0" + kLinkQuery,
       "invalidFormat"},
      {"port beyond range",
       "vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@vpn.example.com:70000" + kLinkQuery,
       "invalidFormat"},
      {"malformed bracketed host", "vless://u@[::1:443" + kLinkQuery, "invalidFormat"},
      {"sni twice", kLinkHead + kLinkQuery + "&sni=b.example.com", "unsupportedDirective"},
      {"unknown key alpn", kLinkHead + kLinkQuery + "&alpn=h2", "unsupportedDirective"},
      {"key in another case", kLinkHead + kLinkQuery + "&SNI=x", "unsupportedDirective"},
      {"malformed escape in a value", kLinkHead + kLinkQuery + "&sid=%zz", "invalidFormat"},
      {"malformed escape in the fragment", kLinkHead + kLinkQuery + "#%E0%A4", "invalidFormat"},
      {"no security", kLinkHead + "?pbk=f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A&sni=a.com",
       "unsupportedTransport"},
      {"security tls", kLinkHead + "?security=tls&pbk=x&sni=a.com", "unsupportedTransport"},
      {"type ws", kLinkHead + kLinkQuery + "&type=ws", "unsupportedTransport"},
      {"type grpc", kLinkHead + kLinkQuery + "&type=grpc", "unsupportedTransport"},
      {"encryption other than none", kLinkHead + kLinkQuery + "&encryption=aes",
       "unsupportedTransport"},
      {"header type http", kLinkHead + kLinkQuery + "&headerType=http", "unsupportedTransport"},
      {"no sni", kLinkHead + "?security=reality&pbk=f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A",
       "missingField"},
      {"empty pbk", kLinkHead + "?security=reality&pbk=&sni=a.com", "missingField"},
      {"no user id", "vless://vpn.example.com:443" + kLinkQuery, "invalidField at uuid"},
      {"short id of odd length", kLinkHead + kLinkQuery + "&sid=abc", "invalidField at sid"},
      {"unknown fingerprint", kLinkHead + kLinkQuery + "&fp=opera", "invalidField at fp"},
      {"fragment of 81 code points", kLinkHead + kLinkQuery + "#" + std::string(81, 'n'),
       "invalidField"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.what;
}

// The name comes from the caller if given, then from the fragment, then from the endpoint host. An
// empty fragment counts as none.
TEST_F(Parser, LinkDefaultsAndNames) {
  const auto plain = parser_.parse(kLinkHead + kLinkQuery);
  EXPECT_EQ(plain.name(), "vpn.example.com");
  const JsonValue config = configToJson(plain.config());
  // Parameters the link leaves out are still stored, with a default or as an empty string, because
  // the VLESS rules demand all six config keys.
  EXPECT_EQ(config.member("fingerprint")->text, "chrome");
  EXPECT_EQ(config.member("short_id")->text, "");
  EXPECT_EQ(config.member("flow")->text, "");
  EXPECT_EQ(parser_.parse(kLinkHead + kLinkQuery + "#Office%201").name(), "Office 1");
  EXPECT_EQ(parser_.parse(kLinkHead + kLinkQuery + "#Office", "Given").name(), "Given");
  EXPECT_EQ(parser_.parse(kLinkHead + kLinkQuery + "#").name(), "vpn.example.com");
  EXPECT_EQ(parser_.parse(kWg).name(), "203.0.113.7");
  // A given name of blanks is refused and does not fall back to the host.
  EXPECT_EQ(outcome(kWg, "   "), "invalidField");
}

// Uses the default constructor, and so the real id source, in place of the fixture's fixed one.
TEST(PrivateServerParserIds, EachImportGetsANewId) {
  const PrivateServerParser parser;
  const std::string text = kWg;
  const auto a = parser.parse(text);
  const auto b = parser.parse(text);
  EXPECT_NE(a.id(), b.id());
  // Index 14 is the first digit of the third group (8 digits, a dash, 4 digits, a dash), where a
  // UUID holds its version.
  EXPECT_EQ(a.id()[14], '4');
}

// Puts a private key into a refused line and checks the whole exception text, which has room for
// the error name and nothing from the input.
TEST_F(Parser, ErrorTextsHoldNoSecret) {
  try {
    (void)parser_.parse(kIface + "PostUp = " + kPrivateKey + "\n" + kPeer);
    // FAIL returns from the test. Without it, a text that was accepted by mistake would pass
    // unnoticed.
    FAIL() << "accepted";
  } catch (const PrivateServerImportException& e) {
    EXPECT_STREQ(e.what(), "PrivateServerImportException(unsupportedDirective)");
  }
  try {
    (void)parser_.parse(std::string(70000, 'a'));
    FAIL() << "accepted";
  } catch (const PrivateServerImportException& e) {
    EXPECT_STREQ(e.what(), "PrivateServerImportException(tooLarge)");
  }
}

}  // namespace
}  // namespace clientcore::private_servers
