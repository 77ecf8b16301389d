/*
 * Checks which router targets a WireGuard text can go to, the exact scripts it yields, how its
 * fields are parsed and which values are refused. Most inputs come from payload(), a valid
 * single-peer text in which a test changes or adds a few lines, so a different outcome can be
 * traced to that change. The rows of edgeCases() and kValueKinds serve twice: once for targets and
 * failure messages, and again as input for a run of the OpenWrt script in a real shell. That run
 * goes through uciCallsOf(), which recovers the arguments the shell passed, and is compared with
 * intendedUciCalls(), which derives them from the parsed config without any quoting.
 */
#include "client/src/features/native_configs/data/router_config_exporter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/async/errors.h"

namespace clientcore::native_configs {
namespace {

using T = RouterExportTarget;

// The three keys have 44 characters ending in "=", the base64 length of a 32-byte WireGuard key.
// kValueKinds splits them after character 20, so they must stay longer than that.
const std::string kPriv = "O5qhQv76RKq4OrHAkJ9pKf1TZWuJXsL8DkfUEupiulQ=";
const std::string kPub = "ABfep3cPfs/3qzwgUGVGEp6Wveui9US7jlQU63l4YSI=";
const std::string kPsk = "Iz7fpYyEhHcS6RFXJTOQfcRnccKvAizqB2a0ItRPMeU=";

// These lists are compared with supportedTargets() as whole vectors, so the order of the targets
// counts as well as their presence.
const std::vector<T> kAll = {T::standardConf, T::keeneticCli, T::openWrtUci, T::mikroTikRouterOs};
// Expected when the interface has more than one address, which only the Keenetic script refuses.
const std::vector<T> kNoKeenetic = {T::standardConf, T::openWrtUci, T::mikroTikRouterOs};
const std::vector<T> kConfOnly = {T::standardConf};
// The targets that can fail. standardConf is left out because it hands back any text unchanged,
// even a malformed one.
const std::vector<T> kScripts = {T::keeneticCli, T::openWrtUci, T::mikroTikRouterOs};

// A payload of one interface and one peer; each argument is one whole line or none.
std::string payload(const std::string& interfaceExtra = "", const std::string& peerExtra = "",
                    const std::string& address = "Address = 10.8.0.2/32",
                    const std::string& endpoint = "Endpoint = vpn.example.com:51820") {
  // interfaceExtra stands inside [Interface] and peerExtra comes last, so peerExtra may carry
  // several lines or even open a second [Peer]. An empty argument leaves a blank line, which the
  // parser has to skip. The DNS and AllowedIPs lines are fixed, so a further one passed as an
  // extra adds to the list and does not replace it.
  return "[Interface]\nPrivateKey = " + kPriv + "\n" + address + "\nDNS = 1.1.1.1\n" +
         interfaceExtra + "\n[Peer]\nPublicKey = " + kPub + "\n" + endpoint +
         "\nAllowedIPs = 0.0.0.0/0\n" + peerExtra;
}

// Gives the message of the FormatException, or "" when the export succeeds, so a caller can test
// success and failure with one comparison. An exception of another type is not caught and fails
// the test.
std::string failureOf(const std::string& text, T target) {
  try {
    RouterConfigExporter::exportConfig(text, target);
  } catch (const base::async::FormatException& e) {
    return e.what();
  }
  return "";
}

// Puts a CR before each LF, so "a\nb" becomes "a\r\nb". The input must have bare LF line ends, or
// the CR is doubled.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

struct EdgeCase {
  const char* name;
  std::string text;
  // Must be in target order, since it is compared as a whole vector.
  std::vector<T> targets;
  // What every script target the payload does not support fails with.
  std::string failure;
};

std::vector<EdgeCase> edgeCases() {
  // Spelled out here and not taken from kScriptUnsupportedMessage, so that a change of the
  // user-visible wording fails this test.
  const std::string oneWay = "Router script export is unsupported for this profile. Use .conf.";
  // Expected for no peer at all as well as for two.
  const std::string onePeer = "Router scripts require one WireGuard peer.";
  // Several rows fix which complaint wins. 9223372036854775808 is one above the largest int64_t,
  // so it is reported as an invalid integer and not wrapped or clamped. "#[Peer]" is a comment and
  // does not count as a second peer. The text with only CR line ends gets the general message: a
  // lone CR ends no line, otherwise the row would have one peer and lack an address. Commas in one
  // Address line and two separate Address lines both count as two addresses.
  return {
      {"plain", payload(), kAll, ""},
      {"two addresses", payload("", "", "Address = 10.8.0.2/32, fd00::2/128"), kNoKeenetic,
       "Keenetic scripts do not support multiple interface addresses."},
      {"address lines add up", payload("Address = fd00::2/128"), kNoKeenetic,
       "Keenetic scripts do not support multiple interface addresses."},
      {"Jc lower case", payload("jc = 4"), kConfOnly, oneWay},
      {"Jc upper case", payload("JC = 4"), kConfOnly, oneWay},
      {"H4 of the obfuscation", payload("H4 = 12"), kConfOnly, oneWay},
      {"PostUp hook", payload("PostUp = iptables -A FORWARD"), kConfOnly, oneWay},
      {"unknown peer option", payload("", "Table = off"), kConfOnly, oneWay},
      {"commented out", payload("# Jc = 4\n; PostUp = x\n#[Peer]"), kAll, ""},
      {"CRLF", crlf(payload()), kAll, ""},
      {"two peers", payload("", "[Peer]\nPublicKey = " + kPub + "\nEndpoint = b.example:1"),
       kConfOnly, onePeer},
      {"no peer", "[Interface]\nPrivateKey = " + kPriv + "\nAddress = 10.8.0.2/32\n", kConfOnly,
       onePeer},
      {"no sections", "PrivateKey = " + kPriv, kConfOnly, onePeer},
      {"MTU not an integer", payload("MTU = 1420x"), kConfOnly, "Invalid integer value for MTU"},
      {"MTU beyond 64 bits", payload("MTU = 9223372036854775808"), kConfOnly,
       "Invalid integer value for MTU"},
      {"keepalive not an integer", payload("", "PersistentKeepalive = soon"), kConfOnly,
       "Invalid integer value for PersistentKeepalive"},
      {"empty private key",
       "[Interface]\nPrivateKey =\nAddress = 10.8.0.2/32\n[Peer]\nPublicKey = " + kPub +
           "\nEndpoint = a.example:1",
       kConfOnly, "Missing [Interface] PrivateKey"},
      {"no address", payload("", "", ""), kConfOnly, "Missing [Interface] Address"},
      {"no endpoint", payload("", "", "Address = 10.8.0.2/32", ""), kConfOnly,
       "Missing [Peer] Endpoint"},
      {"CR-only line ends", std::string("[Interface]\rPrivateKey = ") + kPriv + "\r[Peer]",
       kConfOnly, oneWay},
      {"MTU, keepalive and preshared key",
       payload("MTU = 1280", "PersistentKeepalive = 15\nPresharedKey = " + kPsk), kAll, ""},
      {"bracketed IPv6 endpoint",
       payload("", "", "Address = 10.8.0.2/32", "Endpoint = [2001:db8::1]:51820"), kAll, ""},
      {"bare IPv6 endpoint", payload("", "", "Address = 10.8.0.2/32", "Endpoint = 2001:db8::1"),
       kAll, ""},
      {"port that is no number",
       payload("", "", "Address = 10.8.0.2/32", "Endpoint = vpn.example.com:wg"), kAll, ""},
  };
}

TEST(RouterConfigExporter, EdgeCasesGiveTheirTargetsAndFailures) {
  for (const auto& c : edgeCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RouterConfigExporter::supportedTargets(c.text), c.targets);
    // Holds for the refused rows too: the plain file must stay available when no script can be
    // built.
    EXPECT_EQ(RouterConfigExporter::exportConfig(c.text, T::standardConf), c.text);
    for (T target : kScripts) {
      const bool supported =
          std::find(c.targets.begin(), c.targets.end(), target) != c.targets.end();
      // A row with two addresses shows both outcomes: Keenetic gives the row's message, while
      // OpenWrt and MikroTik give "".
      const std::string failure = failureOf(c.text, target);
      EXPECT_EQ(failure, supported ? "" : c.failure) << routerExportTargetText(target);
    }
  }
}

// Whole-string comparisons, so the order of commands, the quoting and the missing final line feed
// are all part of what is checked.
TEST(RouterConfigExporter, GoldenScriptsOfOneSinglePeerPayload) {
  const std::string text = payload();
  // The payload names neither MTU nor keepalive, so mtu=1420 and persistent-keepalive=25s are the
  // exporter's defaults.
  EXPECT_EQ(RouterConfigExporter::exportConfig(text, T::mikroTikRouterOs),
            "/interface/wireguard/add name=wg0 mtu=1420 private-key=\"" + kPriv +
                "\"\n"
                "/interface/wireguard/peers/add interface=wg0 public-key=\"" +
                kPub +
                "\" endpoint-address=vpn.example.com endpoint-port=51820 "
                "allowed-address=\"0.0.0.0/0\" persistent-keepalive=25s\n"
                "/ip/address/add address=10.8.0.2/32 interface=wg0\n"
                "/ip/dns/set servers=1.1.1.1 allow-remote-requests=yes");
  // Here the default keepalive of 25 is written but no MTU line, unlike the RouterOS script. The
  // commit must precede the reload, because uci changes are only staged until they are committed.
  EXPECT_EQ(RouterConfigExporter::exportConfig(text, T::openWrtUci),
            "uci set network.wg0=interface\n"
            "uci set network.wg0.proto='wireguard'\n"
            "uci set network.wg0.private_key='" +
                kPriv +
                "'\n"
                "uci add_list network.wg0.addresses='10.8.0.2/32'\n"
                "uci add_list network.wg0.dns='1.1.1.1'\n"
                "uci set network.wg0_peer=wireguard_wg0\n"
                "uci set network.wg0_peer.public_key='" +
                kPub +
                "'\n"
                "uci set network.wg0_peer.endpoint_host='vpn.example.com'\n"
                "uci set network.wg0_peer.endpoint_port='51820'\n"
                "uci set network.wg0_peer.route_allowed_ips='1'\n"
                "uci set network.wg0_peer.persistent_keepalive='25'\n"
                "uci add_list network.wg0_peer.allowed_ips='0.0.0.0/0'\n"
                "uci commit network\n"
                "/etc/init.d/network reload");
  // The first "exit" leaves the peer, so that "up" applies to the interface; the second leaves the
  // interface before the route and the save. The payload's DNS server does not appear in this
  // script.
  EXPECT_EQ(RouterConfigExporter::exportConfig(text, T::keeneticCli),
            "interface WireGuard0\n"
            "ip address 10.8.0.2/32\n"
            "wireguard private-key " +
                kPriv +
                "\n"
                "wireguard peer " +
                kPub +
                "\n"
                "endpoint vpn.example.com:51820\n"
                "keepalive-interval 25\n"
                "allow-ips 0.0.0.0/0\n"
                "exit\n"
                "up\n"
                "exit\n"
                "ip route default WireGuard0\n"
                "system configuration save");
  // Carriage returns before the line feeds change nothing.
  for (T target : kScripts) {
    EXPECT_EQ(RouterConfigExporter::exportConfig(crlf(text), target),
              RouterConfigExporter::exportConfig(text, target));
  }
}

TEST(RouterConfigExporter, DefaultsAndOptionalLines) {
  // Leaves out DNS, MTU, keepalive, AllowedIPs and the endpoint port, so that what the scripts
  // hold for them is a default or nothing.
  const std::string bare = "[Interface]\nPrivateKey = " + kPriv +
                           "\nAddress = 10.8.0.2/32, fd00::2/128\n[Peer]\nPublicKey = " + kPub +
                           "\nEndpoint = 2001:db8::1";
  const std::string mikroTik = RouterConfigExporter::exportConfig(bare, T::mikroTikRouterOs);
  const std::string openWrt = RouterConfigExporter::exportConfig(bare, T::openWrtUci);
  EXPECT_NE(mikroTik.find(" mtu=1420 "), std::string::npos);
  // With no AllowedIPs line the parser supplies both default routes, and RouterOS gets them as one
  // comma-separated value.
  EXPECT_NE(mikroTik.find("allowed-address=\"0.0.0.0/0,::/0\" persistent-keepalive=25s"),
            std::string::npos);
  // A bare IPv6 address has more than one ":", so none of them marks a port. The host stays whole
  // and allowed-address follows at once, with no endpoint-port between them.
  EXPECT_NE(mikroTik.find("endpoint-address=2001:db8::1 allowed-address"), std::string::npos);
  // An IPv6 interface address needs the /ipv6 menu, as RouterOS keeps the two address families
  // apart.
  EXPECT_NE(mikroTik.find("\n/ipv6/address/add address=fd00::2/128 interface=wg0"),
            std::string::npos);
  EXPECT_EQ(mikroTik.find("/ip/dns"), std::string::npos);
  // OpenWrt gets no MTU line when the text has none, whereas the RouterOS script above falls back
  // to 1420.
  EXPECT_EQ(openWrt.find(".mtu="), std::string::npos);
  EXPECT_EQ(openWrt.find("endpoint_port"), std::string::npos);
  // UCI takes a list one entry per add_list, so the two default routes give two commands.
  EXPECT_NE(
      openWrt.find("allowed_ips='0.0.0.0/0'\nuci add_list network.wg0_peer.allowed_ips='::/0'"),
      std::string::npos);

  // Sets the optional values to other numbers than the defaults, 1280 against 1420 and 15 against
  // 25, so a default written by mistake would show.
  const std::string full = payload("MTU = 1280", "PersistentKeepalive = 15\nPresharedKey = " + kPsk,
                                   "Address = 10.8.0.2/32", "Endpoint = [2001:db8::1]:51820");
  const std::string keenetic = RouterConfigExporter::exportConfig(full, T::keeneticCli);
  EXPECT_NE(keenetic.find("\nip mtu 1280\n"), std::string::npos);
  // Keenetic takes host and port as one word, so the IPv6 host keeps its brackets; without them
  // the port could not be told from the address.
  EXPECT_NE(keenetic.find("\nendpoint [2001:db8::1]:51820\npreshared-key " + kPsk +
                          "\nkeepalive-interval 15\n"),
            std::string::npos);
  // RouterOS has separate fields for host and port, so the same endpoint is written without
  // brackets.
  EXPECT_NE(RouterConfigExporter::exportConfig(full, T::mikroTikRouterOs)
                .find(" preshared-key=\"" + kPsk +
                      "\" endpoint-address=2001:db8::1 endpoint-port=51820 "),
            std::string::npos);
}

TEST(ParsedWireGuardConfig, EndpointHostAndPort) {
  struct Case {
    const char* endpoint;
    const char* host;
    std::optional<int64_t> port;
  };
  // 99999999 is returned as it is: endpointPort() reads an integer and checks no port range. In
  // ":51820" the colon comes first and leaves no host before it, so the whole text is the host and
  // there is no port. Text after "]" that does not begin with ":" gives no port, as in
  // "[2001:db8::1]x".
  const Case cases[] = {
      {"vpn.example.com:51820", "vpn.example.com", 51820},
      {"  192.0.2.1:443 ", "192.0.2.1", 443},
      {"[2001:db8::1]:51820", "2001:db8::1", 51820},
      {"[2001:db8::1]", "2001:db8::1", std::nullopt},
      {"[2001:db8::1]x", "2001:db8::1", std::nullopt},
      {"2001:db8::1", "2001:db8::1", std::nullopt},
      {"vpn.example.com", "vpn.example.com", std::nullopt},
      {"vpn.example.com:wg", "vpn.example.com", std::nullopt},
      {"vpn.example.com:99999999", "vpn.example.com", 99999999},
      {":51820", ":51820", std::nullopt},
      // The brackets enclose something only from a closing one at the third character on.
      {"[a]:51820", "a", 51820},
      {"[]:51820", "[]", std::nullopt},
      {"a:51820", "a", 51820},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // The endpoint is set directly and not through parse(), so the row with spaces around it shows
    // that the two methods trim the text themselves.
    ParsedWireGuardConfig config;
    config.endpoint = c.endpoint;
    EXPECT_EQ(config.endpointHost(), c.host);
    EXPECT_EQ(config.endpointPort(), c.port);
  }
}

TEST(ParsedWireGuardConfig, ParsesFieldsListsAndRepeats) {
  // One text for several parsing rules: lines before a section or in an unknown section are
  // ignored, section names are trimmed, key names ignore case, empty list items are dropped, and
  // integers may carry a sign.
  const std::string text =
      "ignored = before any section\n"
      "[ Interface ]\n"
      "PrivateKey = first\n"
      "privatekey = " +
      kPriv +
      "\n"
      "Address = 10.8.0.2/32, , fd00::2/128\n"
      "DNS = 1.1.1.1,dns.example\n"
      "Jc = -4\nJmin = +40\nH1 = 9223372036854775807\n"
      "[Other]\nPublicKey = not this one\n"
      "[Peer]\nPublicKey = " +
      kPub +
      "\nEndpoint = a.example:1\nAllowedIPs = 10.0.0.0/8\n"
      "[Peer]\nAllowedIPs = 192.168.0.0/16\nPersistentKeepalive = 0\n";
  // parse() accepts two [Peer] sections and merges them, while exporting the same text to a script
  // would fail. The limit to one peer therefore belongs to the exporter.
  const auto config = ParsedWireGuardConfig::parse(text);
  // Of a repeated single-value key the last one wins, here over "first".
  EXPECT_EQ(config.privateKey, kPriv);
  EXPECT_EQ(config.addresses, (std::vector<std::string>{"10.8.0.2/32", "fd00::2/128"}));
  EXPECT_EQ(config.dnsServers, (std::vector<std::string>{"1.1.1.1", "dns.example"}));
  EXPECT_EQ(config.jc, -4);
  EXPECT_EQ(config.jmin, 40);
  EXPECT_EQ(config.h1, INT64_MAX);
  EXPECT_EQ(config.publicKey, kPub);
  // A repeated list key adds to the list, even across the two peer sections.
  EXPECT_EQ(config.allowedIps, (std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"}));
  // Zero is a set value and distinct from an absent one, for which the scripts write 25.
  EXPECT_EQ(config.persistentKeepalive, 0);
  EXPECT_FALSE(config.mtu.has_value());

  const auto again = ParsedWireGuardConfig::parse(crlf(text));
  EXPECT_EQ(again, config);
  // Equal configs must have equal hashes. The inequality further down is no general promise of a
  // hash; it shows for this pair that allowedIps enters it.
  EXPECT_EQ(again.hash(), config.hash());
  auto other = config;
  other.allowedIps.pop_back();
  EXPECT_NE(other, config);
  EXPECT_NE(other.hash(), config.hash());
  other = config;
  // An optional holding 0 differs from an empty one, so this alone must make the configs unequal.
  other.h4 = 0;
  EXPECT_NE(other, config);
}

// Each kind of value a script writes, holding a text at its middle.
struct ValueKind {
  const char* name;
  // With "" the result must be a valid payload that goes to all targets; the hostile test uses
  // that as its control and the shell test as input. A plain function pointer is enough because
  // the lambdas capture nothing.
  std::string (*build)(const std::string& inside);
};

const ValueKind kValueKinds[] = {
    {"private key",
     [](const std::string& in) {
       // The position found in one payload() is valid in the other, because both calls build the
       // same text.
       return payload().replace(payload().find(kPriv), kPriv.size(),
                                kPriv.substr(0, 20) + in + kPriv.substr(20));
     }},
    {"public key",
     [](const std::string& in) {
       return payload().replace(payload().find(kPub), kPub.size(),
                                kPub.substr(0, 20) + in + kPub.substr(20));
     }},
    {"preshared key",
     [](const std::string& in) {
       return payload("", "PresharedKey = " + kPsk.substr(0, 20) + in + kPsk.substr(20));
     }},
    {"address",
     [](const std::string& in) { return payload("", "", "Address = 10.8.0.2/3" + in + "2"); }},
    {"allowed IP",
     [](const std::string& in) { return payload("", "AllowedIPs = 10.0" + in + ".0.0/8"); }},
    {"DNS server", [](const std::string& in) { return payload("DNS = dns" + in + ".example"); }},
    {"endpoint",
     [](const std::string& in) {
       return payload("", "", "Address = 10.8.0.2/32",
                      "Endpoint = vpn" + in + ".example.com:51820");
     }},
};

TEST(RouterConfigExporter, HostileValuesGiveTheFileAlone) {
  // The texts go into the middle of a value, where trimming cannot remove the space, tab or CR.
  // The NUL needs a string built by count, since a literal would end at it. The over-long text has
  // only plain characters, so it is the length or form of the value that must refuse it: a DNS
  // name holding it passes 253 characters.
  const std::vector<std::pair<const char*, std::string>> hostile = {
      {"quote", "'"},
      {"double quote", "\""},
      {"command", "$(id)"},
      {"backtick", "`id`"},
      {"semicolon", ";"},
      {"backslash", "\\"},
      {"RouterOS command", "[:beep]"},
      {"space", " "},
      {"tab", "\t"},
      {"CR", "\r"},
      {"NUL", std::string(1, '\0')},
      {"line separator", "\xe2\x80\xa8"},
      {"over-long", std::string(260, 'A')},
  };
  for (const auto& kind : kValueKinds) {
    for (const auto& [what, inside] : hostile) {
      SCOPED_TRACE(std::string(kind.name) + " holding " + what);
      const std::string text = kind.build(inside);
      EXPECT_EQ(RouterConfigExporter::supportedTargets(text), kConfOnly);
      // The refusal concerns scripts only; the file still comes back byte for byte, NUL included.
      EXPECT_EQ(RouterConfigExporter::exportConfig(text, T::standardConf), text);
      for (T target : kScripts) {
        EXPECT_EQ(failureOf(text, target), kScriptUnsupportedMessage)
            << routerExportTargetText(target);
      }
    }
  }
  // The same payloads with nothing inserted are fine, so each refusal above is the value's.
  for (const auto& kind : kValueKinds) {
    // Without this control the loop above would also pass if a kind's payload were refused for
    // some other reason.
    SCOPED_TRACE(kind.name);
    EXPECT_EQ(RouterConfigExporter::supportedTargets(kind.build("")), kAll);
  }
  // A host name beyond 253 characters (253 is fine), an address zone and a bracketed IPv4
  // address.
  const std::pair<std::string, std::vector<T>> endpoints[] = {
      {"Endpoint = " + std::string(254, 'a') + ":1", kConfOnly},
      {"Endpoint = " + std::string(253, 'a') + ":1", kAll},
      {"Endpoint = [192.0.2.1]:1", kConfOnly},
      {"Endpoint = [fe80::1%eth0;id]:1", kConfOnly},
      {"Endpoint = vpn.example.com:", kConfOnly},
  };
  for (const auto& [endpoint, targets] : endpoints) {
    SCOPED_TRACE(endpoint);
    EXPECT_EQ(
        RouterConfigExporter::supportedTargets(payload("", "", "Address = 10.8.0.2/32", endpoint)),
        targets);
  }
  // A zone is refused in an interface address as well as in the endpoint.
  EXPECT_EQ(RouterConfigExporter::supportedTargets(payload("", "", "Address = fe80::1%x;id")),
            kConfOnly);
}

// The OpenWrt script run by a real shell with `uci` printing its arguments: the arguments are
// exactly the intended ones, whatever quoting the values went through.
std::vector<std::vector<std::string>> uciCallsOf(const std::string& script) {
  // mkstemp() writes the chosen name over the six X, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/vantorell-uci-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // Only the unique name is needed; the stream below opens the file again by path.
  close(fd);
  {
    // The block closes the stream before the shell starts, so the script is fully written when it
    // is read.
    std::ofstream out(path);
    // A shell function takes precedence over a command of the same name, so no real uci is run.
    // printf repeats its format for each argument, ending each with a NUL. An argument cannot
    // contain a NUL, so spaces or line feeds in a value cannot blur where it ends.
    out << "uci() { printf '%s\\0' \"$@\" '--end--'; }\n";
    std::string body = script;
    // The reload is an absolute path that the function does not replace, so it has to be cut off
    // or the test would try to run it on this machine. The check before the cut makes sure that
    // exactly this line is removed.
    const std::string reload = "\n/etc/init.d/network reload";
    EXPECT_TRUE(body.ends_with(reload));
    body.resize(body.size() - reload.size());
    out << body << "\n";
  }
  std::string output;
  FILE* sh = popen((std::string("/bin/sh ") + path).c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, sh)) > 0) output.append(buffer, n);
  // The output is read to its end first, so the shell cannot block on a full pipe while pclose()
  // waits for it.
  EXPECT_EQ(pclose(sh), 0);
  std::filesystem::remove(path);
  // Starts with one open call, and each marker closes the current call and opens the next.
  // "commit", "network", "--end--" thus give {"commit", "network"} and a new empty call.
  std::vector<std::vector<std::string>> calls(1);
  size_t start = 0;
  for (size_t nul; (nul = output.find('\0', start)) != std::string::npos; start = nul + 1) {
    const std::string arg = output.substr(start, nul - start);
    if (arg == "--end--") {
      calls.emplace_back();
    } else {
      calls.back().push_back(arg);
    }
  }
  // The output must end with a NUL, so no unfinished argument is left over.
  EXPECT_EQ(start, output.size());
  // Drops the empty call opened by the last marker.
  calls.pop_back();
  return calls;
}

// Lists the calls in the script's order, as the comparison is by position. The values carry no
// quotes, because the shell has removed them by the time uci gets its arguments.
std::vector<std::vector<std::string>> intendedUciCalls(const ParsedWireGuardConfig& c) {
  std::vector<std::vector<std::string>> calls = {
      {"set", "network.wg0=interface"},
      {"set", "network.wg0.proto=wireguard"},
      {"set", "network.wg0.private_key=" + c.privateKey}};
  for (const auto& a : c.addresses) calls.push_back({"add_list", "network.wg0.addresses=" + a});
  for (const auto& d : c.dnsServers) calls.push_back({"add_list", "network.wg0.dns=" + d});
  if (c.mtu) calls.push_back({"set", "network.wg0.mtu=" + std::to_string(*c.mtu)});
  calls.push_back({"set", "network.wg0_peer=wireguard_wg0"});
  calls.push_back({"set", "network.wg0_peer.public_key=" + c.publicKey});
  if (c.presharedKey) calls.push_back({"set", "network.wg0_peer.preshared_key=" + *c.presharedKey});
  calls.push_back({"set", "network.wg0_peer.endpoint_host=" + c.endpointHost()});
  // An endpoint such as "vpn.example.com:wg" has a host but no port, and then the line is left
  // out.
  if (c.endpointPort()) {
    calls.push_back({"set", "network.wg0_peer.endpoint_port=" + std::to_string(*c.endpointPort())});
  }
  calls.push_back({"set", "network.wg0_peer.route_allowed_ips=1"});
  // The keepalive is written even when the text has none, with 25 as the default; an explicit 0
  // stays 0.
  calls.push_back({"set", "network.wg0_peer.persistent_keepalive=" +
                              std::to_string(c.persistentKeepalive.value_or(25))});
  for (const auto& ip : c.allowedIps)
    calls.push_back({"add_list", "network.wg0_peer.allowed_ips=" + ip});
  // The last call expected, since uciCallsOf() cuts off the reload that follows it.
  calls.push_back({"commit", "network"});
  return calls;
}

TEST(RouterConfigExporter, OpenWrtScriptsRunAsTheIntendedUciCalls) {
  std::vector<std::string> accepted;
  for (const auto& c : edgeCases()) {
    // Rows that OpenWrt refuses have no script to run: exportConfig() would throw for them.
    if (std::find(c.targets.begin(), c.targets.end(), T::openWrtUci) != c.targets.end()) {
      accepted.push_back(c.text);
    }
  }
  for (const auto& kind : kValueKinds) accepted.push_back(kind.build(""));
  // An empty list would let the loop below pass without running anything.
  ASSERT_FALSE(accepted.empty());
  for (const auto& text : accepted) {
    SCOPED_TRACE(text);
    const auto script = RouterConfigExporter::exportConfig(text, T::openWrtUci);
    EXPECT_EQ(uciCallsOf(script), intendedUciCalls(ParsedWireGuardConfig::parse(text)));
  }
}

TEST(RouterConfigExporter, InterfaceNamesKeepPlainCharacters) {
  // Characters outside the plain set are dropped and not replaced: "$(id)" gives "id" and "wg 0\n"
  // gives "wg0". The Cyrillic name has no ASCII letter or digit, so nothing is left and the
  // default "wg0" is used.
  const std::pair<const char*, const char*> cases[] = {
      {"wg0", "wg0"},           {"  wg1  ", "wg1"}, {"", "wg0"},
      {"   ", "wg0"},           {"$(id)", "id"},    {"';|&`", "wg0"},
      {"my_vpn-2", "my_vpn-2"}, {"wg 0\n", "wg0"},  {"тун", "wg0"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(RouterConfigExporter::_sanitizeInterfaceName(given), expected) << given;
  }
}

TEST(RouterExportTarget, NamesLabelsAndTextForms) {
  std::vector<std::string> labels, texts;
  // Walks kRouterExportTargets, so the expected lists also fix the order of that array, which
  // supportedTargets() follows.
  for (T target : kRouterExportTargets) {
    labels.emplace_back(routerExportTargetLabel(target));
    texts.push_back(routerExportTargetText(target));
  }
  EXPECT_EQ(labels, (std::vector<std::string>{".conf", "Keenetic CLI", "OpenWrt UCI", "MikroTik"}));
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "RouterExportTarget.standardConf", "RouterExportTarget.keeneticCli",
                       "RouterExportTarget.openWrtUci", "RouterExportTarget.mikroTikRouterOs"}));
}

}  // namespace
}  // namespace clientcore::native_configs
