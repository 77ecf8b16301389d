// Readers and writers of the bundle's blocks: each rule's first-failing case with its message.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/src/core/runtime/awg_config.h"
#include "client/src/core/runtime/dns_config.h"
#include "client/src/core/runtime/policy_config.h"
#include "client/src/core/runtime/server_config.h"
#include "client/src/core/runtime/test_support.h"

namespace clientcore::runtime {
namespace {

using testing::Case;
using testing::formatMessage;
using testing::parseJson;
using testing::patched;
using testing::runCases;

// Builds texts that sit exactly at a length limit or one past it. A count of 0 gives an empty
// string, so the repeat(..., 0) in the DNS case adds nothing to the list.
std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t k = 0; k < n; ++k) out += s;
  return out;
}

constexpr std::string_view kKeyA = "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=";
// Tried in three fields: it is accepted as private key and as preshared key but refused as header
// protection key, because fromJson passes rejectAllZero for that last one alone.
constexpr std::string_view kZeroKey = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// A block that passes as it stands, so that a case fails just for what it changes. The header
// ranges lie side by side without touching (199, then 200), the longest rekey time of 120 is below
// the reject time of 180, and jc 0 lets jmin and jmax be left out. Some cases lean on these
// numbers: the touching ranges [0, 5] and [5, 10] stay clear of h3 and h4, so the pair under test
// is the one that clashes.
constexpr std::string_view kAwg = R"({
  "private_key": "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=",
  "public_key": "huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=",
  "addresses": ["10.8.0.2/32", "fd00:8::2/128"],
  "dns": ["10.8.0.1"],
  "header_protection_key": "vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=",
  "h1": [100, 199], "h2": [200, 299], "h3": [300, 399], "h4": [400, 499],
  "s1": 20, "s2": 30, "s3": 40, "s4": 16,
  "random_trailers": true, "disable_cookies": false,
  "content_padding_addition": [0, 64],
  "rekey_after_time": [100, 120], "rekey_timeout": [5, 5], "reject_after_time": [180, 180],
  "keepalive_timeout": [10, 10], "max_handshake_attempts": [3, 5], "persistent_keepalive": [25, 25],
  "jc": 0
})";

// The reader stops at its first failure, so the expected messages also pin the reading order. With
// jc 3 both jmin and jmax are missing, yet the message names jmin, which is read first. Likewise
// the h1 range that covers the whole 32-bit span passes its own bounds check and fails later, in
// the overlap test. Moving a read in fromJson can therefore change which message a doubly broken
// block gives.
TEST(AwgConfig, Rules) {
  const std::string q = "\"";
  // A case holds a name, the members to replace with their new JSON text, and the expected
  // message, where an empty message means that reading must succeed. Empty JSON text takes the
  // member out, as the missing key case shows, which differs from null. Several cases stand on
  // either side of a limit: 4096 and 4097 characters for i1, jmin equal to jmax and jmin above it,
  // s4 at 33 where 32 is the largest. Blanks around a key are accepted while a trailing newline is
  // not, since control characters are looked for before trimming helps.
  runCases(kAwg,
           {
               {"valid", {}, ""},
               {"unknown key", {{"mtu", "1420"}}, "awg contains an unknown field"},
               {"zero private key accepted", {{"private_key", q + std::string(kZeroKey) + q}}, ""},
               {"blanks around a key",
                {{"public_key", "\"  huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q= \""}},
                ""},
               {"key with trailing newline",
                {{"public_key", "\"huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=\\n\""}},
                "awg.public_key must be a safe single-line string"},
               {"base64url key",
                {{"private_key", "\"iFza5ipLPg92IBACUAzro5JJXR3Aq8GU9c1AwW1XJD4-\""}},
                "awg.private_key must be a WireGuard base64 key"},
               {"missing key", {{"private_key", ""}}, "awg.private_key must be a non-empty string"},
               {"non-canonical padding bits",
                {{"private_key", "\"iFza5ipLPg92IBACUAzro5JJXR3Aq8GU9c1AwW1XJD5=\""}},
                "awg.private_key must encode 32 bytes"},
               {"zero preshared key", {{"preshared_key", q + std::string(kZeroKey) + q}}, ""},
               {"zero header key",
                {{"header_protection_key", q + std::string(kZeroKey) + q}},
                "awg.header_protection_key must not be all-zero"},
               {"addresses not a list",
                {{"addresses", "\"10.0.0.1/32\""}},
                "awg.addresses is required and must be a list"},
               {"addresses empty", {{"addresses", "[]"}}, "awg.addresses must not be empty"},
               {"address with blank before slash",
                {{"addresses", R"(["10.0.0.1 /32"])"}},
                "awg.addresses entries must be IPv4/IPv6 CIDR ranges"},
               {"ipv4 prefix 33",
                {{"addresses", R"(["10.0.0.1/33"])"}},
                "awg.addresses entries must be IPv4/IPv6 CIDR ranges"},
               {"ipv6 prefix 129",
                {{"addresses", R"(["fd00::1/129"])"}},
                "awg.addresses entries must be IPv4/IPv6 CIDR ranges"},
               {"signed prefix",
                {{"addresses", R"(["10.0.0.1/+8"])"}},
                "awg.addresses entries must be IPv4/IPv6 CIDR ranges"},
               {"leading-zero ipv4 part",
                {{"addresses", R"(["10.0.0.01/32"])"}},
                "awg.addresses entries must be IPv4/IPv6 CIDR ranges"},
               {"address entry not text",
                {{"addresses", "[1]"}},
                "awg.addresses entries must be strings"},
               {"address entry too long",
                {{"addresses", "[\"" + repeat("a", 129) + "\"]"}},
                "awg.addresses entries must be 1-128 safe characters"},
               {"dns empty", {{"dns", "[]"}}, "awg.dns must not be empty"},
               {"dns not literal",
                {{"dns", R"(["dns.example"])"}},
                "awg.dns entries must be IPv4/IPv6 literals"},
               {"seventeen dns entries, last a repeat",
                {{"dns", "[" + repeat("\"10.0.0.1\",", 0) +
                             [] {
                               // Builds 16 distinct addresses and then the first one again. The
                               // repeat would be dropped as a duplicate if it were compared, but
                               // the limit is tested first, so the list must be refused.
                               std::string s;
                               // A comma follows each of the 16 entries, so the closing entry can
                               // be appended directly and the text remains valid JSON.
                               for (int k = 1; k <= 16; ++k)
                                 s += "\"10.0.0." + std::to_string(k) + "\",";
                               return s + "\"10.0.0.1\"]";
                             }()}},
                "awg.dns must not exceed 16 entries"},
               {"jc 0 with null jmin", {{"jmin", "null"}}, "awg.jmin must be an integer in range"},
               {"jc 3 without jmin", {{"jc", "3"}}, "awg.jmin must be an integer in range"},
               {"jc 11", {{"jc", "11"}}, "awg.jc must be an integer in range"},
               {"jc written with fraction", {{"jc", "1.0"}}, "awg.jc must be an integer in range"},
               {"jmin above jmax",
                {{"jc", "3"}, {"jmin", "100"}, {"jmax", "50"}},
                "awg.jmin must be <= awg.jmax"},
               {"jmin equal jmax", {{"jc", "3"}, {"jmin", "50"}, {"jmax", "50"}}, ""},
               {"missing h2", {{"h2", ""}}, "awg.h2 must be a two-item integer list"},
               {"h1 over the whole range overlaps h2",
                {{"h1", "[0, 4294967295]"}},
                "awg header ranges must be disjoint"},
               {"touching header ranges",
                {{"h1", "[0, 5]"}, {"h2", "[5, 10]"}},
                "awg header ranges must be disjoint"},
               {"header above 32 bits",
                {{"h4", "[400, 4294967296]"}},
                "awg.h4 must contain [min, max] integers in range"},
               {"one-element pair",
                {{"rekey_timeout", "[5]"}},
                "awg.rekey_timeout must be a two-item integer list"},
               {"reversed pair",
                {{"content_padding_addition", "[10, 5]"}},
                "awg.content_padding_addition must contain [min, max] integers in range"},
               {"rekey touches reject",
                {{"rekey_after_time", "[1, 180]"}},
                "awg.rekey_after_time.max must be < awg.reject_after_time.min"},
               {"s4 33", {{"s4", "33"}}, "awg.s4 must be an integer in range"},
               {"s1 12 and s3 64", {{"s1", "12"}, {"s3", "64"}}, ""},
               {"trailers as text",
                {{"random_trailers", "\"true\""}},
                "awg.random_trailers must be a bool"},
               {"i1 of 4096", {{"i1", "\"" + repeat("x", 4096) + "\""}}, ""},
               {"i1 of 4097",
                {{"i1", "\"" + repeat("x", 4097) + "\""}},
                "awg.i1 must be 0-4096 safe characters"},
               {"i2 number", {{"i2", "7"}}, "awg.i2 must be a string"},
           },
           [](const JsonValue& v) { AwgConfig::fromJson(v); });
}

TEST(AwgConfig, HeaderRangeOrderAndOnePairWithRekeyFirst) {
  // A one-element pair is reported for its own key when it is read first.
  const JsonValue v = patched(kAwg, {{"h3", "[300]"}});
  // The short pair is refused while h3 is being read, before the overlap loop looks at the second
  // element of each range. The size check in parseIntPair is what keeps that loop from indexing
  // past the end.
  EXPECT_EQ(formatMessage([&] { AwgConfig::fromJson(v); }),
            "awg.h3 must be a two-item integer list");
}

// Covers the input that reading changes or might lose: blank text, repeated list entries and
// absent optionals. It checks the stored values first, then the written text, then a second
// reading.
TEST(AwgConfig, WriterKeepsOptionalsAsRead) {
  // The four DNS entries hold two distinct ones: the second differs from the first by a trailing
  // blank, the fourth from the third by letter case. The i2 text is three blanks.
  const JsonValue v = patched(
      kAwg, {{"i2", "\"   \""}, {"dns", R"(["10.8.0.1", "10.8.0.1 ", "FD00::1", "fd00::1"])"}});
  const AwgConfig c = AwgConfig::fromJson(v);
  // Four entries become two, in input order. The upper-case spelling survives because it came
  // first; lower-casing is used for the comparison and does not touch what is stored.
  EXPECT_EQ(c.dns, (std::vector<std::string>{"10.8.0.1", "FD00::1"}));
  // An empty optional does not compare equal to a string, so this shows that i2 is present and
  // empty, not absent.
  EXPECT_EQ(c.i2, "");
  const std::string out = base::json::writeLiteral(c.toJson());
  // The closing brace is part of the searched text. It shows that i2 is followed directly by jc
  // and that nothing comes after it, so i3 to i5, jmin and jmax were left out.
  EXPECT_NE(out.find(R"("i2":"","jc":0})"), std::string::npos) << out;
  EXPECT_EQ(out.find("jmin"), std::string::npos);
  // operator== is defaulted and compares the fields one by one, so a set field that the writer
  // dropped or changed would show up here.
  EXPECT_EQ(AwgConfig::fromJson(c.toJson()), c);
}

// The host is a DNS name, which makes bootstrap_ips necessary. Cases that are about the host alone
// can keep the list, and those that remove it test whether the host is taken for a name or for an
// address.
constexpr std::string_view kServer = R"({
  "server_id": "de-fra-01", "display_name": "Frankfurt 1", "host": "fra1.edge.example.net",
  "port": 443, "bootstrap_ips": ["203.0.113.10"]
})";

// Length limits are tried one past the end, with 129 characters for the id, and the port is tried
// at 0 and 65536, just outside 1 to 65535.
TEST(ServerConfig, Rules) {
  // Sixteen distinct entries, each with a comma after it. One case cuts the last comma to get a
  // valid list at the limit; another uses it to add a seventeenth entry.
  std::string sixteen;
  for (int k = 1; k <= 16; ++k) sixteen += "\"203.0.113." + std::to_string(k) + "\",";
  // Removing bootstrap_ips shows how a host is classified. An IPv6 literal in upper case passes
  // without the list, while a dotted address with a leading zero in its last part is treated as a
  // name and asks for it. Ports must be written as plain integers: 443.0 and 4.43e2 are refused
  // although they equal 443. In the list a trailing blank is tolerated and a trailing tab is not,
  // and a seventeenth entry fails even though it repeats the first.
  runCases(
      kServer,
      {
          {"valid", {}, ""},
          {"missing id", {{"server_id", ""}}, "server.server_id is required"},
          {"id too long",
           {{"server_id", "\"" + repeat("a", 129) + "\""}},
           "server.server_id must be 1-128 characters"},
          {"blank name",
           {{"display_name", "\"  \""}},
           "server.display_name must be 1-120 characters"},
          {"name with tab",
           {{"display_name", "\"a\\tb\""}},
           "server.display_name must be a single-line string"},
          {"mixed case host without bootstrap",
           {{"host", "\"Fra1.Example.NET\""}, {"bootstrap_ips", ""}},
           "server.bootstrap_ips is required when server.host is a DNS hostname"},
          {"single label host", {{"host", "\"gateway\""}}, ""},
          {"bracketed ipv6",
           {{"host", "\"[2001:db8::1]\""}},
           "server.host must be a hostname or IP literal"},
          {"host with path",
           {{"host", "\"a.example/x\""}},
           "server.host must be a hostname or IP literal"},
          {"underscore label",
           {{"host", "\"a_b.example\""}},
           "server.host must be a valid DNS hostname"},
          {"doubled dot", {{"host", "\"a..example\""}}, "server.host must be a valid DNS hostname"},
          {"ipv6 needs no bootstrap", {{"host", "\"2001:DB8::1\""}, {"bootstrap_ips", ""}}, ""},
          {"leading-zero ipv4 is a host name",
           {{"host", "\"10.0.0.01\""}, {"bootstrap_ips", ""}},
           "server.bootstrap_ips is required when server.host is a DNS hostname"},
          {"port 0", {{"port", "0"}}, "server.port must be an integer between 1 and 65535"},
          {"port 65536", {{"port", "65536"}}, "server.port must be an integer between 1 and 65535"},
          {"port with fraction",
           {{"port", "443.0"}},
           "server.port must be an integer between 1 and 65535"},
          {"port with exponent",
           {{"port", "4.43e2"}},
           "server.port must be an integer between 1 and 65535"},
          {"bootstrap not list",
           {{"bootstrap_ips", "\"203.0.113.1\""}},
           "server.bootstrap_ips must be a list"},
          {"sixteen distinct",
           {{"bootstrap_ips", "[" + sixteen.substr(0, sixteen.size() - 1) + "]"}},
           ""},
          {"seventeenth repeats first",
           {{"bootstrap_ips", "[" + sixteen + "\"203.0.113.1\"]"}},
           "server.bootstrap_ips exceeds 16 entries"},
          {"entry with trailing blank", {{"bootstrap_ips", R"(["203.0.113.1 "])"}}, ""},
          {"entry with trailing tab",
           {{"bootstrap_ips", R"(["203.0.113.1\t"])"}},
           "server.bootstrap_ips entry must be a single-line string"},
          {"entry not literal",
           {{"bootstrap_ips", R"(["fra.example"])"}},
           "server.bootstrap_ips entries must be IPv4 or IPv6 literals"},
      },
      [](const JsonValue& v) { ServerConfig::fromJson(v); });
  // Read outside the table, because runCases compares messages and not stored values. The
  // fixture's bootstrap list stays in place, so the DNS name is accepted.
  const ServerConfig c =
      ServerConfig::fromJson(patched(kServer, {{"host", "\"Fra1.Example.NET\""}}));
  // A mixed-case host is accepted and stored in lower case, so two spellings of one name give
  // equal text.
  EXPECT_EQ(c.host, "fra1.example.net");
  // Pins the printed form: the id, the stored host and the port. The display name and the
  // bootstrap addresses do not appear in it.
  EXPECT_EQ(c.toString(), "ServerConfig(de-fra-01, fra1.example.net:443)");
}

// Has no transport member, and the reader then takes tcp, the transport that goes with the flow
// given here. The uuid starts with an upper-case hex digit on purpose for the writer test, which
// expects its spelling to be kept.
constexpr std::string_view kXray = R"({
  "uuid": "6F1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44", "flow": "xtls-rprx-vision", "security": "reality",
  "server_name": "www.example.com", "public_key": "f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A",
  "short_id": "a1b2", "fingerprint": "chrome"
})";

// Flow and transport are checked against each other. The fixture without a transport needs the
// vision flow in exact lower case, while xhttp and grpc need it empty. Empty means an explicit
// empty string: with xhttp, taking the member out still fails. A fragment goes only with tcp and
// the vision flow, so next to xhttp it is refused even when the fragment itself is well formed.
TEST(XrayConfig, Rules) {
  // Several rows sit on a limit. Short ids must have an even number of hex digits up to 16, so 3
  // and 18 digits fail while an empty one passes. Nine equal alpn entries fail, so the limit of 8
  // counts them before repeats are dropped. The fragment length 1000-1460 has nine characters and
  // passes; 1000-14600 has ten and fails for its text length, not for its value. A range may have
  // equal ends, as in 100-100, but not run downwards. The public key takes the base64url alphabet,
  // so a plus sign is refused.
  runCases(
      kXray,
      {
          {"valid", {}, ""},
          {"xhttp without flow",
           {{"transport", R"({"network":"xhttp","path":"/x"})"}, {"flow", ""}},
           "xray.flow must be empty for xhttp"},
          {"xhttp with empty flow",
           {{"transport", R"({"network":"xhttp","path":"/x"})"}, {"flow", "\"\""}},
           ""},
          {"grpc with vision flow",
           {{"transport", R"({"network":"grpc","service_name":"svc"})"}},
           "xray.flow must be empty for grpc"},
          {"upper-case flow",
           {{"flow", "\"XTLS-RPRX-VISION\""}},
           "xray.flow must be \"xtls-rprx-vision\""},
          {"missing flow", {{"flow", ""}}, "xray.flow is required"},
          {"fragment beside xhttp",
           {{"transport", R"({"network":"xhttp","path":"/x"})"},
            {"flow", "\"\""},
            {"fragment", R"({"packets":"tlshello","length":"100-200","interval":"10"})"}},
           "xray.fragment requires tcp transport with xtls-rprx-vision flow"},
          {"security other", {{"security", "\"tls\""}}, "xray.security must be \"reality\""},
          {"uuid short",
           {{"uuid", "\"6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a4\""}},
           "xray.uuid must be a UUID"},
          {"server name ip",
           {{"server_name", "\"203.0.113.1\""}},
           "xray.server_name must be a valid DNS hostname"},
          {"server name single label",
           {{"server_name", "\"localhost\""}},
           "xray.server_name must be a valid DNS hostname"},
          {"public key standard base64",
           {{"public_key", "\"f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3+DyLctR-A\""}},
           "xray.public_key must be a 43-character base64url X25519 public key"},
          {"empty short id", {{"short_id", "\"\""}}, ""},
          {"short id missing", {{"short_id", ""}}, "xray.short_id is required"},
          {"short id three digits",
           {{"short_id", "\"abc\""}},
           "xray.short_id must be an even-length 2-16 character hex string"},
          {"short id eighteen digits",
           {{"short_id", "\"" + repeat("ab", 9) + "\""}},
           "xray.short_id must be an even-length 2-16 character hex string"},
          {"fingerprint unknown",
           {{"fingerprint", "\"opera\""}},
           "xray.fingerprint is not an allowed TLS fingerprint"},
          {"alpn nine repeats",
           {{"alpn", "[" + repeat("\"h2\",", 8) + "\"h2\"]"}},
           "xray.alpn must not exceed 8 entries"},
          {"alpn not list", {{"alpn", "\"h2\""}}, "xray.alpn must be a list of strings"},
          {"alpn entry number", {{"alpn", "[2]"}}, "xray.alpn entries must be strings"},
          {"alpn blank entry",
           {{"alpn", R"([" "])"}},
           "xray.alpn entries must be non-empty single-line strings"},
          {"alpn h3", {{"alpn", R"(["h3"])"}}, "xray.alpn contains an unsupported value"},
          {"spider relative",
           {{"spider_x", "\"x\""}},
           "xray.spider_x must be a single-line absolute path"},
          {"spider too long",
           {{"spider_x", "\"/" + repeat("a", 256) + "\""}},
           "xray.spider_x must be 1-256 characters"},
          {"transport raw text", {{"transport", "\"RAW\""}}, ""},
          {"transport unsupported text",
           {{"transport", "\"ws\""}},
           "xray.transport is unsupported"},
          {"transport number", {{"transport", "5"}}, "xray.transport must be a string or object"},
          {"transport unsafe token",
           {{"transport", "\"t c p\""}},
           "xray.transport must be a safe token"},
          {"network missing", {{"transport", "{}"}}, "xray.transport.network is required"},
          {"network ws",
           {{"transport", R"({"network":"ws"})"}},
           "xray.transport.network is unsupported"},
          {"xhttp bad mode",
           {{"transport", R"({"network":"xhttp","mode":"auto","path":"/x"})"}},
           "xray.transport.mode is unsupported"},
          {"xhttp no path",
           {{"transport", R"({"network":"xhttp"})"}},
           "xray.transport.path is required"},
          {"xhttp double slash",
           {{"transport", R"({"network":"xhttp","path":"/a//b"})"}},
           "xray.transport.path must be a safe absolute path"},
          {"grpc long service",
           {{"transport", "{\"network\":\"grpc\",\"service_name\":\"" + repeat("s", 129) + "\"}"}},
           "xray.transport.service_name must be 1-128 safe characters"},
          {"fragment not object", {{"fragment", "[]"}}, "xray.fragment must be an object"},
          {"fragment extra key",
           {{"fragment", R"({"packets":"tlshello","length":"1","interval":"1","x":1})"}},
           "xray.fragment contains unsupported fields"},
          {"fragment packets other",
           {{"fragment", R"({"packets":"2-3","length":"1","interval":"1"})"}},
           "xray.fragment.packets must be \"tlshello\" or \"1-3\""},
          {"fragment length 0",
           {{"fragment", R"({"packets":"tlshello","length":"0","interval":"1"})"}},
           "xray.fragment.length is out of bounds"},
          {"fragment reversed",
           {{"fragment", R"({"packets":"tlshello","length":"200-100","interval":"1"})"}},
           "xray.fragment.length is out of bounds"},
          {"fragment leading zero",
           {{"fragment", R"({"packets":"tlshello","length":"010","interval":"1"})"}},
           "xray.fragment.length must be a canonical integer or range"},
          {"fragment longest range",
           {{"fragment", R"({"packets":"1-3","length":"1000-1460","interval":"100-100"})"}},
           ""},
          {"fragment too long",
           {{"fragment", R"({"packets":"1-3","length":"1000-14600","interval":"1"})"}},
           "xray.fragment.length exceeds maximum length"},
          {"interval leading blank",
           {{"fragment", R"({"packets":"1-3","length":"10","interval":" 10"})"}},
           "xray.fragment.interval is invalid"},
          {"fragment missing interval",
           {{"fragment", R"({"packets":"1-3","length":"10"})"}},
           "xray.fragment.interval is required"},
      },
      [](const JsonValue& v) { XrayConfig::fromJson(v); });
}

// Checks which values are normalized on reading and which keep their spelling, then how defaults
// appear in the written text for the three transports.
TEST(XrayConfig, StoredFormsAndWriter) {
  // Each patched member has a stored form that differs from the input: a short id in upper case,
  // an alpn list with a repeat that differs in case, and the transport name raw.
  const XrayConfig c =
      XrayConfig::fromJson(patched(kXray, {{"short_id", "\"A1B2\""},
                                           {"alpn", R"(["H2", "h2", "http/1.1"])"},
                                           {"transport", R"({"network":"raw"})"}}));
  EXPECT_EQ(c.shortId, "a1b2");
  // Entries are lower-cased and then compared, so three become two. The DNS lists differ here, as
  // they keep the first spelling.
  EXPECT_EQ(c.alpn, (std::vector<std::string>{"h2", "http/1.1"}));
  // The name raw is another way to write tcp and compares equal to it after reading.
  EXPECT_EQ(c.transport, XrayTransportConfig::tcp());
  // The whole text is compared, so member order counts too. The uuid keeps its mixed case, the
  // short id comes out in lower case, and no transport member is written because the config holds
  // the plain tcp one.
  EXPECT_EQ(
      base::json::writeLiteral(c.toJson()),
      R"({"uuid":"6F1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44","flow":"xtls-rprx-vision","security":"reality",)"
      R"("server_name":"www.example.com","public_key":"f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A",)"
      R"("short_id":"a1b2","fingerprint":"chrome","alpn":["h2","http/1.1"]})");

  // The flow has to be emptied along with the change of transport, otherwise the flow rule would
  // refuse the block before there is anything to write.
  const XrayConfig grpc = XrayConfig::fromJson(patched(
      kXray, {{"flow", "\"\""},
              {"transport", R"({"network":"grpc","service_name":"MySvc","multi_mode":"true"})"}}));
  // The service name is stored in lower case. The multi_mode given as text causes no error and
  // leaves no trace in the output.
  EXPECT_EQ(base::json::writeLiteral(grpc.transport.toJson()),
            R"({"network":"grpc","service_name":"mysvc"})");
  // The mode is left out here to see what reading puts in its place.
  const XrayConfig xhttp = XrayConfig::fromJson(
      patched(kXray, {{"flow", "\"\""}, {"transport", R"({"network":"xhttp","path":"/p"})"}}));
  // The missing mode comes out as packet-up, so the default is written explicitly. The rules table
  // shows that another mode, auto, is refused and not replaced.
  EXPECT_EQ(base::json::writeLiteral(xhttp.transport.toJson()),
            R"({"network":"xhttp","mode":"packet-up","path":"/p"})");
  // The writer adds a mode that the input did not have, and reading that output must still give an
  // equal config.
  EXPECT_EQ(XrayConfig::fromJson(xhttp.toJson()), xhttp);
}

// The quorum is 2 and both server lists hold exactly two entries, so taking one away breaks the
// count rule. The first probe URL has an upper-case host while the same server is listed in lower
// case; the valid case therefore also shows that the two are matched without regard to host case.
constexpr std::string_view kDns = R"({
  "mode": "secure", "servers": ["1.1.1.1"], "leak_guard": true,
  "bootstrap_servers": ["1.1.1.1", "9.9.9.9"],
  "secure_servers": ["https://dns-a.example/dns-query", "tls://dns-b.example"],
  "survivability": {
    "contract_id": "vantorell.dns-survivability.v1", "resolver_strategy": "remote_first",
    "encrypted_transport_required": true, "plaintext_fallback_allowed": false, "leak_guard_required": true,
    "bootstrap_isolated": true, "consistency_probe_required": true, "pollution_negative_control_required": true,
    "native_application_proof_required": true, "min_resolver_quorum": 2,
    "probe_targets": {"public_ip": ["ip1.example", "ip2.example"], "consistency_domains": ["c1.example", "c2.example"],
                      "encrypted_resolver_urls": ["https://DNS-A.example/dns-query", "tls://dns-b.example"]}
  }
})";

// A patch replaces a whole top-level member, so changing one field inside survivability means
// supplying the complete object again. This builds that object from the fixture with one field
// changed or removed. It parses the fixture anew on each call, so cases cannot affect one another.
std::string survivabilityWith(std::string_view key, std::string_view json) {
  // The member is copied out of a temporary. The pointer is valid until the end of this statement,
  // which is why the copy is made here and no pointer is kept.
  JsonValue s = *parseJson(kDns).member("survivability");
  // Empty text asks for removal, the same convention as in the case tables. To set an empty JSON
  // string, pass a pair of quotes.
  if (json.empty()) {
    testing::removeMember(s, key);
  } else {
    testing::setMember(s, key, parseJson(json));
  }
  // Returned as text because patches take JSON text, not parsed values.
  return base::json::writeLiteral(s);
}

// The survivability block is checked on its own and against the lists around it: the server counts
// must reach its quorum, and its probe URLs must appear among the secure servers. Replacing a list
// outside the block can therefore produce a message about the block.
TEST(DnsConfig, Rules) {
  // A few rows depend on what else is in the block. The leak guard and fallback clash is tried
  // with survivability removed, which leaves that block's own rules out of play. The probe target
  // rows supply public_ip alone and still expect a message about it, so it is checked before the
  // lists that are missing. Two equal names count as one and miss the minimum of 2. Quorum 3.0
  // fails for its written form, and quorum 1 for its value. For servers, null is an error and does
  // not count as absent.
  runCases(
      kDns,
      {
          {"valid", {}, ""},
          {"mode DoH", {{"mode", "\"DoH\""}}, ""},
          {"mode other",
           {{"mode", "\"auto\""}},
           "dns.mode must be one of: node, custom, secure, doh, remote_first"},
          {"mode blank", {{"mode", "\" \""}}, "dns.mode must be a non-empty string when present"},
          {"servers null", {{"servers", "null"}}, "dns.servers must be a list of strings"},
          {"servers LOCAL", {{"servers", R"(["LOCAL"])"}}, ""},
          {"servers host",
           {{"servers", R"(["dns.example"])"}},
           "dns.servers entries must be IP literals or local"},
          {"servers entry newline",
           {{"servers", R"(["1.1.1.1\n"])"}},
           "dns.servers entries must be single-line strings"},
          {"servers entry number",
           {{"servers", "[1]"}},
           "dns.servers entries must be non-empty strings"},
          {"secure upper-case scheme",
           {{"secure_servers", R"(["HTTPS://dns-a.example/dns-query","tls://dns-b.example"])"}},
           ""},
          {"secure address host",
           {{"secure_servers", R"(["https://1.1.1.1/dns-query"])"}},
           "dns.secure_servers entries must be named encrypted resolver URLs"},
          {"secure trailing slash",
           {{"secure_servers", R"(["https://dns-a.example/dns-query/"])"}},
           "dns.secure_servers entries must be named encrypted resolver URLs"},
          {"secure tls with path",
           {{"secure_servers", R"(["tls://dns-b.example/x"])"}},
           "dns.secure_servers entries must be named encrypted resolver URLs"},
          {"profile id 129",
           {{"profile_id", "\"" + repeat("p", 129) + "\""}},
           "dns.profile_id must be at most 128 characters"},
          {"leak guard text", {{"leak_guard", "\"true\""}}, "dns.leak_guard must be a boolean"},
          {"bootstrap host",
           {{"bootstrap_servers", R"(["dns.example"])"}},
           "dns.bootstrap_servers entries must be IP literals"},
          {"survivability list",
           {{"survivability", "[]"}},
           "dns.survivability must be an object when present"},
          {"one secure server for quorum 2",
           {{"secure_servers", R"(["https://dns-a.example/dns-query"])"}},
           "dns.secure_servers count must satisfy dns.survivability.min_resolver_quorum"},
          {"one bootstrap server",
           {{"bootstrap_servers", R"(["1.1.1.1"])"}},
           "dns.bootstrap_servers count must satisfy dns.survivability.min_resolver_quorum"},
          {"probe url not listed",
           {{"secure_servers", R"(["https://dns-a.example/dns-query","tls://dns-c.example"])"}},
           "dns.survivability.probe_targets.encrypted_resolver_urls must be present in "
           "dns.secure_servers"},
          {"leak guard with fallback",
           {{"survivability", ""}, {"allow_plaintext_fallback", "true"}},
           "dns cannot enable leak_guard and plaintext fallback together"},
          {"contract other",
           {{"survivability", survivabilityWith("contract_id", "\"x\"")}},
           "dns.survivability.contract_id must be vantorell.dns-survivability.v1"},
          {"strategy other",
           {{"survivability", survivabilityWith("resolver_strategy", "\"fast\"")}},
           "dns.survivability.resolver_strategy must be remote_first or local_first"},
          {"plaintext flag missing",
           {{"survivability", survivabilityWith("plaintext_fallback_allowed", "")}},
           "dns.survivability.plaintext_fallback_allowed is required"},
          {"plaintext flag true",
           {{"survivability", survivabilityWith("plaintext_fallback_allowed", "true")}},
           "dns.survivability.plaintext_fallback_allowed must be false"},
          {"proof flag null",
           {{"survivability", survivabilityWith("native_application_proof_required", "null")}},
           "dns.survivability.native_application_proof_required must be a boolean"},
          {"quorum 3.0",
           {{"survivability", survivabilityWith("min_resolver_quorum", "3.0")}},
           "dns.survivability.min_resolver_quorum must be an integer"},
          {"quorum 1",
           {{"survivability", survivabilityWith("min_resolver_quorum", "1")}},
           "dns.survivability.min_resolver_quorum must be >= 2"},
          {"targets missing",
           {{"survivability", survivabilityWith("probe_targets", "")}},
           "dns.survivability.probe_targets is required"},
          {"public ip repeats",
           {{"survivability",
             survivabilityWith("probe_targets", R"({"public_ip":["ip1.example","ip1.example"]})")}},
           "dns.survivability.probe_targets.public_ip must contain at least 2 entries"},
          {"probe host with port",
           {{"survivability",
             survivabilityWith("probe_targets",
                               R"({"public_ip":["ip1.example:80","ip2.example"]})")}},
           "dns.survivability.probe_targets.public_ip entries must be plain DNS hostnames"},
      },
      [](const JsonValue& v) { DnsConfig::fromJson(v); });
}

// Looks at the questions a DnsConfig answers about its resolvers, then at reading and writing for
// an empty block and for the full fixture.
TEST(DnsConfig, ResolverQuestionsAndEmptyBlock) {
  // A local type that hides the Case brought in from the testing namespace; these rows need a yes
  // or no answer, not patches and a message.
  struct Case {
    const char* text;
    bool isPublic;
  };
  // Rows come from both sides of range edges. In the 172 block the second part runs from 16 to 31,
  // so 16 is private and 32 is public. The shared block starts at 64 in the second part and spans
  // 64 values, so 128 is the first one past it. Link-local IPv6 reaches up to febf, which makes
  // fec0 the first prefix beyond. An IPv4 address mapped into IPv6 is judged by the IPv4 part, so
  // the result differs between the two mapped rows.
  const Case cases[] = {
      {"169.1.2.3", false},     {"100.64.0.1", false}, {"100.128.0.1", true},
      {"172.32.0.1", true},     {"172.16.0.1", false}, {"192.168.1.1", false},
      {"224.0.0.1", false},     {"8.8.8.8", true},     {"::ffff:10.0.0.1", false},
      {"::ffff:8.8.8.8", true}, {"::1", false},        {"::", false},
      {"fd00::1", false},       {"fe80::1", false},    {"febf::1", false},
      {"fec0::1", true},        {"ff02::1", false},    {"2001:db8::1", true},
      {"local", false},         {" 8.8.8.8 ", true},
  };
  for (const auto& c : cases) {
    // Adds the address text to a failure report. EXPECT_EQ does not stop the loop, so without it
    // several failing rows could not be told apart.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isPublicIpLiteral(c.text), c.isPublic);
  }
  // No mode and no other members are given, so a servers list alone is enough for reading. The
  // last two entries differ only in where the blank stands.
  const DnsConfig local =
      DnsConfig::fromJson(parseJson(R"({"servers":["LOCAL", " 1.1.1.1", "1.1.1.1 "]})"));
  // The two padded spellings collapse into one entry, and LOCAL keeps its upper case. Later
  // questions about the list must therefore recognize the word in either case.
  EXPECT_EQ(local.servers, (std::vector<std::string>{"LOCAL", "1.1.1.1"}));
  // Both questions get a yes for the same list: one plain address next to LOCAL is enough for each
  // of them.
  EXPECT_TRUE(local.hasUnsafeDirectResolver());
  EXPECT_TRUE(local.hasNonLocalResolver());
  const DnsConfig empty = DnsConfig::fromJson(parseJson("{}"));
  // Reading an empty block fills in nothing that the writer would then output, so absent members
  // stay absent.
  EXPECT_EQ(base::json::writeLiteral(empty.toJson()), "{}");
  // An empty server list counts as having no resolver outside the device, so the answer is no and
  // not an error.
  EXPECT_FALSE(empty.hasNonLocalResolver());
  const DnsConfig full = DnsConfig::fromJson(parseJson(kDns));
  // The fixture sets the nested survivability block too, so the equality covers the probe targets
  // along with the lists.
  EXPECT_EQ(DnsConfig::fromJson(full.toJson()), full);
  const std::string written = base::json::writeLiteral(full.survivability->probeTargets.toJson());
  // Compares positions in the text because the order of the members is the point here. The
  // equality test above cannot see it, as reading gives the same config for either order.
  EXPECT_LT(written.find("consistency_domains"), written.find("encrypted_resolver_urls"));
}

// Holds just the two members that the valid case needs. The timeouts and the leak defense block
// are optional and are added by the rows that test them.
constexpr std::string_view kPolicy = R"({"kill_switch": true, "mtu": 1400})";

// Wraps bare members in braces. The resulting block holds nothing but what the row names, so the
// other leak defense flags are absent in it, neither true nor false.
std::string leakDefense(std::string_view members) { return "{" + std::string(members) + "}"; }

// The numeric limits are inclusive: an MTU of 576 passes while 575 and 9001 fail, a timeout of
// 120000 passes while 999 fails, and a keepalive of 0 is allowed while 301 is not. A null timeout
// is taken as absent. A kill switch given as text gets the message for a missing one.
TEST(PolicyConfig, Rules) {
  // Some leak defense flags may be left out but not set to false, and route_asset_freshness_gate
  // is bound from both sides: false is refused outright, and true needs strict_dns as well.
  // Turning off block_stun_outside_tunnel is possible only together with the browser disclosure
  // flag, which the last two rows show as a pair. Strict DNS and the plaintext fallback exclude
  // each other.
  runCases(
      kPolicy,
      {
          {"valid", {}, ""},
          {"kill switch text", {{"kill_switch", "\"true\""}}, "policy.kill_switch is required"},
          {"mtu 575", {{"mtu", "575"}}, "policy.mtu must be an integer between 576 and 9000"},
          {"mtu 9001", {{"mtu", "9001"}}, "policy.mtu must be an integer between 576 and 9000"},
          {"mtu fraction",
           {{"mtu", "1400.0"}},
           "policy.mtu must be an integer between 576 and 9000"},
          {"mtu bounds", {{"mtu", "576"}}, ""},
          {"timeout null", {{"connect_timeout_ms", "null"}}, ""},
          {"timeout 999",
           {{"connect_timeout_ms", "999"}},
           "policy.connect_timeout_ms must be between 1000 and 120000"},
          {"timeout 120000", {{"connect_timeout_ms", "120000"}}, ""},
          {"keepalive 0", {{"persistent_keepalive", "0"}}, ""},
          {"keepalive 301",
           {{"persistent_keepalive", "301"}},
           "policy.persistent_keepalive must be between 0 and 300"},
          {"leak defense list", {{"leak_defense", "[]"}}, "policy.leak_defense must be an object"},
          {"strict bool text",
           {{"leak_defense", leakDefense(R"("strict_dns":"yes")")}},
           "policy.leak_defense.strict_dns must be a boolean"},
          {"visibility mixed case",
           {{"leak_defense", leakDefense(R"("interface_visibility":"Minimize")")}},
           ""},
          {"visibility other",
           {{"leak_defense", leakDefense(R"("interface_visibility":"hidden")")}},
           "policy.leak_defense.interface_visibility must be one of: platform_default, minimize"},
          {"inventory unsafe",
           {{"leak_defense", leakDefense(R"("app_inventory_policy":"a b")")}},
           "policy.leak_defense.app_inventory_policy must be a safe single-line token"},
          {"inventory blank",
           {{"leak_defense", leakDefense(R"("app_inventory_policy":" ")")}},
           "policy.leak_defense.app_inventory_policy must be a non-empty string"},
          {"strict with fallback",
           {{"leak_defense",
             leakDefense(R"("strict_dns":true,"allow_plaintext_dns_fallback":true)")}},
           "policy.leak_defense cannot enable strict_dns and plaintext fallback together"},
          {"gate without strict",
           {{"leak_defense", leakDefense(R"("route_asset_freshness_gate":true)")}},
           "policy.leak_defense.route_asset_freshness_gate requires strict_dns"},
          {"disclosure off",
           {{"leak_defense", leakDefense(R"("platform_vpn_permission_disclosure":false)")}},
           "policy.leak_defense.platform_vpn_permission_disclosure must not be disabled"},
          {"gate off",
           {{"leak_defense", leakDefense(R"("route_asset_freshness_gate":false)")}},
           "policy.leak_defense.route_asset_freshness_gate must not be disabled"},
          {"proxy exposure off",
           {{"leak_defense", leakDefense(R"("block_local_proxy_exposure":false)")}},
           "policy.leak_defense.block_local_proxy_exposure must not be disabled"},
          {"split fail-closed off",
           {{"leak_defense", leakDefense(R"("fail_closed_on_unproven_split_tunnel":false)")}},
           "policy.leak_defense.fail_closed_on_unproven_split_tunnel must not be disabled"},
          {"stun off without disclosure",
           {{"leak_defense", leakDefense(R"("block_stun_outside_tunnel":false)")}},
           "policy.leak_defense.block_stun_outside_tunnel=false requires "
           "browser_webrtc_leak_disclosure=true"},
          {"stun off with disclosure",
           {{"leak_defense",
             leakDefense(
                 R"("block_stun_outside_tunnel":false,"browser_webrtc_leak_disclosure":true)")}},
           ""},
      },
      [](const JsonValue& v) { PolicyConfig::fromJson(v); });
  // An empty leak defense block and a null timeout are both valid input that carries no setting.
  const PolicyConfig c = PolicyConfig::fromJson(
      patched(kPolicy, {{"leak_defense", "{}"}, {"connect_timeout_ms", "null"}}));
  // Neither of the two patched members is written, so the output equals the compact form of the
  // fixture. An empty block and a missing one cannot be told apart after a round trip.
  EXPECT_EQ(base::json::writeLiteral(c.toJson()), R"({"kill_switch":true,"mtu":1400})");
  const PolicyConfig m = PolicyConfig::fromJson(
      patched(kPolicy, {{"leak_defense", R"({"interface_visibility":" Minimize "})"}}));
  // The value is trimmed and lower-cased before it is compared with the allowed words, and it is
  // stored in that form.
  EXPECT_EQ(m.leakDefense.interfaceVisibility, "minimize");
}

// The schema, the version and the flags all have one accepted value, so this block is in effect a
// fixed statement that has to be present in full.
constexpr std::string_view kTransition = R"({
  "schema": "vantorell.network-transition.v1", "version": 1, "fail_closed_imports": true,
  "ignore_stale_session_events": true, "reconnect_on_link_change": true, "reconnect_on_initial_network": true,
  "reconnect_on_wifi_ap_change": true, "stop_on_captive_portal": true
})";

TEST(TransitionPolicyConfig, Rules) {
  // The version is compared by value: 1.0 and 1e0 pass, unlike the server port, where 443.0 is
  // refused. The text "1" is still not a number here. A flag that is false and a flag that is
  // missing give the same message, so the reader does not fall back to a default.
  runCases(kTransition,
           {
               {"valid", {}, ""},
               {"version 1.0", {{"version", "1.0"}}, ""},
               {"version 1e0", {{"version", "1e0"}}, ""},
               {"version text", {{"version", "\"1\""}}, "transition_policy.version must be 1"},
               {"version 2", {{"version", "2"}}, "transition_policy.version must be 1"},
               {"schema other",
                {{"schema", "\"v2\""}},
                "transition_policy.schema must be vantorell.network-transition.v1"},
               {"flag false",
                {{"reconnect_on_wifi_ap_change", "false"}},
                "transition_policy.reconnect_on_wifi_ap_change must be true"},
               {"flag missing",
                {{"stop_on_captive_portal", ""}},
                "transition_policy.stop_on_captive_portal must be true"},
           },
           [](const JsonValue& v) { TransitionPolicyConfig::fromJson(v); });
}

// stale_after is written with an offset on purpose: 16:00 at +03:00 is 13:00 UTC, the moment the
// test uses as expiry. A comparison of the texts or of the local times would fail on the valid
// case.
constexpr std::string_view kRefresh = R"({
  "strategy": "safe_boundary", "recommended_after": "2026-12-18T12:00:00Z", "recommended_interval_sec": 300,
  "retry_after_sec": 60, "stale_after": "2026-12-18T16:00:00+03:00"
})";

// The block is checked against the validity window of the bundle, which the reader receives as two
// instants and does not find in the JSON.
TEST(RuntimeRefreshConfig, Rules) {
  using namespace std::chrono;
  // The window opens at 10:00 UTC. A recommended time equal to this is accepted, and one second
  // earlier is refused.
  const Instant issued{sys_days{year{2026} / 12 / 18} + hours(10)};
  // The window closes at 13:00 UTC. This end is exclusive for recommended_after, while stale_after
  // has to equal it exactly.
  const Instant expires{sys_days{year{2026} / 12 / 18} + hours(13)};
  // The row with the early stale time also moves recommended_after to 11:00, well inside the
  // window, which leaves the mismatch with the expiry as the fault to report. The largest 64-bit
  // interval is positive but cannot be turned into microseconds, since multiplying it by 1000000
  // overflows, and it gets the message for a number that is not positive. A time without an offset
  // is refused and not taken as UTC. The reader takes the expiry before the issue time, so mind
  // the order of the two arguments.
  runCases(kRefresh,
           {
               {"valid", {}, ""},
               {"strategy other", {{"strategy", "\"eager\""}}, "refresh.strategy is unsupported"},
               {"strategy missing", {{"strategy", ""}}, "refresh.strategy is required"},
               {"recommended at issue", {{"recommended_after", "\"2026-12-18T10:00:00Z\""}}, ""},
               {"recommended before issue",
                {{"recommended_after", "\"2026-12-18T09:59:59Z\""}},
                "refresh.recommended_after must be inside the bundle validity window"},
               {"recommended at stale",
                {{"recommended_after", "\"2026-12-18T13:00:00Z\""}},
                "refresh.recommended_after must be inside the bundle validity window"},
               {"stale one second early",
                {{"stale_after", "\"2026-12-18T12:59:59Z\""},
                 {"recommended_after", "\"2026-12-18T11:00:00Z\""}},
                "refresh.stale_after must match expires_at"},
               {"retry 0",
                {{"retry_after_sec", "0"}},
                "refresh.retry_after_sec must be a positive integer"},
               {"interval fraction",
                {{"recommended_interval_sec", "300.0"}},
                "refresh.recommended_interval_sec must be a positive integer"},
               {"interval overflows microseconds",
                {{"recommended_interval_sec", "9223372036854775807"}},
                "refresh.recommended_interval_sec must be a positive integer"},
               {"stale without offset",
                {{"stale_after", "\"2026-12-18T13:00:00\""}},
                "refresh.stale_after must include an explicit UTC offset"},
           },
           [&](const JsonValue& v) { RuntimeRefreshConfig::fromJson(v, expires, issued); });
  const auto c = RuntimeRefreshConfig::fromJson(parseJson(kRefresh), expires, issued);
  // Times are written in UTC with milliseconds and a Z, whatever offset they came with, so 16:00
  // at +03:00 appears as 13:00. The intervals stay plain numbers of seconds.
  EXPECT_EQ(
      base::json::writeLiteral(c.toJson()),
      R"({"strategy":"safe_boundary","recommended_after":"2026-12-18T12:00:00.000Z",)"
      R"("recommended_interval_sec":300,"retry_after_sec":60,"stale_after":"2026-12-18T13:00:00.000Z"})");
}

// Does not use runCases, because the rows are complete documents, one of them a bare null that has
// no members to patch.
TEST(RuntimeExecutionConfig, Rules) {
  struct Case {
    const char* json;
    const char* want;
  };
  // The rows pin the order of the checks: contract, engine, set of members, capability. The
  // allowed members depend on the engine. xray-awg needs required_capability and nothing beyond
  // it, while apple-xray must not have it, so the same member is demanded in one row and refused
  // in another. The engine name is matched with its case. Success is shown by the text that
  // formatMessage gives when nothing was reported.
  const Case cases[] = {
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"xray-awg","required_capability":"awg_smart_core_v1"})",
       "<no error>"},
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"apple-xray"})", "<no error>"},
      {"null", "Unsupported runtime execution contract"},
      {R"({"engine":"xray-awg"})", "Unsupported runtime execution contract"},
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"XRAY-AWG"})",
       "Unsupported runtime execution engine"},
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"xray-awg"})",
       "Unsupported runtime execution fields"},
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"xray-awg","required_capability":"awg_smart_core_v1","x":1})",
       "Unsupported runtime execution fields"},
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"apple-xray","required_capability":"awg_smart_core_v1"})",
       "Unsupported runtime execution fields"},
      {R"({"contract":"vantorell.runtime-execution.v1","engine":"xray-awg","required_capability":"v2"})",
       "Unsupported runtime execution capability"},
  };
  for (const auto& c : cases) {
    // Puts the JSON of the row into a failure report, as several rows expect the same message.
    SCOPED_TRACE(c.json);
    // Parsed outside the lambda, so formatMessage observes the config reader alone and a typing
    // error in a row cannot pass for one of its messages.
    const JsonValue v = parseJson(c.json);
    EXPECT_EQ(formatMessage([&] { RuntimeExecutionConfig::fromJson(v); }), c.want);
  }
}

}  // namespace
}  // namespace clientcore::runtime
