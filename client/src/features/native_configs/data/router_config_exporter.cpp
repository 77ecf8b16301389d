/*
 * Reads a WireGuard configuration text and rewrites it as a command script for Keenetic, OpenWrt
 * or MikroTik routers. One walk over the lines feeds CompatibilityCheck, which admits a plain set
 * of keys and counts peers, and ConfigReader, which fills the parsed fields by section. The
 * formatters put values into commands as they stand, so _requireScriptValues has to run between
 * reading and formatting. Failures are FormatException: exportConfig lets them out, while
 * supportedTargets turns them into a shorter list of targets.
 */
#include "client/src/features/native_configs/data/router_config_exporter.h"

#include <functional>
#include <utility>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/hash.h"
#include "base/net/ip.h"
#include "base/text/text.h"

namespace clientcore::native_configs {

using base::async::FormatException;
using base::text::asciiLower;
using base::text::trimSpace;

std::string_view routerExportTargetName(RouterExportTarget target) {
  // With no default case, a compiler can warn when a new target is not handled; the return below
  // serves values outside the enumeration.
  switch (target) {
    case RouterExportTarget::standardConf:
      return "standardConf";
    case RouterExportTarget::keeneticCli:
      return "keeneticCli";
    case RouterExportTarget::openWrtUci:
      return "openWrtUci";
    case RouterExportTarget::mikroTikRouterOs:
      return "mikroTikRouterOs";
  }
  return "standardConf";
}

std::string_view routerExportTargetLabel(RouterExportTarget target) {
  switch (target) {
    case RouterExportTarget::standardConf:
      return ".conf";
    case RouterExportTarget::keeneticCli:
      return "Keenetic CLI";
    case RouterExportTarget::openWrtUci:
      return "OpenWrt UCI";
    case RouterExportTarget::mikroTikRouterOs:
      return "MikroTik";
  }
  return ".conf";
}

std::string routerExportTargetText(RouterExportTarget target) {
  return "RouterExportTarget." + std::string(routerExportTargetName(target));
}

namespace {

// The meaningful lines of a configuration text, trimmed: split at LF (a CR before it goes
// with it), empty lines and "#" or ";" comments left out.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  size_t start = 0;
  // The bound includes text.size() so that a last line without LF ends normally. Text ending in LF
  // yields one more empty line, which the filter drops.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimSpace(line);
    // Only a marker at the start of the line makes a comment; one after a value stays part of that
    // value. The visitor gets a view into text, not a copy.
    if (!line.empty() && line.front() != '#' && line.front() != ';') visit(line);
    start = end + 1;
  }
}

bool isSectionLine(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// The lower-cased key of a line with a "=" after its first character; none for another line.
std::optional<std::string> keyOf(std::string_view line) {
  if (line.size() < 2 || line.find('=', 1) == std::string_view::npos) return std::nullopt;
  // The cut is at the first "=", so the padding of a base64 value does no harm: "PublicKey = abc="
  // gives "publickey".
  return asciiLower(trimSpace(line.substr(0, line.find('='))));
}

void appendList(std::vector<std::string>& into, std::string_view value) {
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view part = trimSpace(value.substr(start, end - start));
    if (!part.empty()) into.emplace_back(part);
    start = end + 1;
  }
}

// Looks at length and characters only, not at the labels between the dots.
bool isHostName(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool isPortText(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// An address literal without a zone: the zone after "%" is free text.
std::optional<base::net::IpAddress> plainAddress(std::string_view text) {
  auto parsed = base::net::IpAddress::parse(text);
  if (!parsed.ok() || !parsed->zone().empty()) return std::nullopt;
  return *parsed;
}

bool isAddressOrPrefix(std::string_view text) {
  if (text.find('/') != std::string_view::npos) return base::net::IpPrefix::parse(text).ok();
  return plainAddress(text).has_value();
}

// Padded base64 of 32 bytes takes 11 groups of 4 characters, hence 44. The length alone would also
// admit 33 bytes, so the decoded size is checked too.
bool isKey(std::string_view text) {
  if (text.size() != 44) return false;
  auto decoded = base::crypto::base64Decode(text);
  return decoded.ok() && decoded->size() == 32;
}

// Accepts three forms: a bracketed IPv6 address with or without a port, a bare IPv6 address, and a
// host name or IPv4 address with or without a port. "[2001:db8::1]:51820" leaves ":51820" in rest
// for the final test.
bool isEndpoint(std::string_view text) {
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    auto address = plainAddress(text.substr(1, close - 1));
    if (!address || !address->is6()) return false;
    rest = text.substr(close + 1);
  } else if (auto address = plainAddress(text); address && address->is6()) {
    // Settled before the split at a colon, which would otherwise take "2001" as the host of
    // "2001:db8::1".
    return true;
  } else {
    const size_t colon = text.find(':');
    // Without a colon the count is npos, and substr then takes the whole text as the host.
    std::string_view host = text.substr(0, colon);
    if (!isHostName(host)) return false;  // an IPv4 address is a host name by its characters
    if (colon == std::string_view::npos) return true;
    rest = text.substr(colon);
  }
  // After the host there may be nothing, or a colon with at least one character after it; "host:"
  // is refused.
  return rest.empty() || (rest.front() == ':' && isPortText(rest.substr(1)));
}

// The noreturn mark lets a function with a result, such as CompatibilityCheck::line, end in this
// call.
[[noreturn]] void unsupported() { throw FormatException(kScriptUnsupportedMessage); }

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// Each line ended by LF, then the trailing white space of the whole text removed.
std::string script(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r')) {
    out.pop_back();
  }
  return out;
}

// A missing interval becomes 25, and each script writes it; an explicit 0 is kept.
std::string keepaliveText(const ParsedWireGuardConfig& config) {
  return std::to_string(config.persistentKeepalive.value_or(25));
}

bool hasPresharedKey(const ParsedWireGuardConfig& config) {
  return config.presharedKey && !config.presharedKey->empty();
}

}  // namespace

namespace {

// The parser's reading of one line after another. An integer that does not parse is kept as the
// failure and reported when the text ends, so a walk that also checks the keys reports those
// first, as a check run before the parse would.
class ConfigReader {
 public:
  void line(std::string_view line) {
    // Tested before the key, since a header could itself contain "=". An unknown section becomes
    // other, so its keys are ignored and not credited to the section before it.
    if (isSectionLine(line)) {
      const std::string name = asciiLower(trimSpace(line.substr(1, line.size() - 2)));
      section_ = name == "interface" ? Section::interface
                 : name == "peer"    ? Section::peer
                                     : Section::other;
      return;
    }
    auto key = keyOf(line);
    if (key) keyLine(*key, line);
  }

  // Needs a line that keyOf accepted, with the key it returned. Without an "=" the position would
  // be npos, and adding 1 would wrap to 0 and take the whole line as the value.
  void keyLine(const std::string& key, std::string_view line) {
    const std::string_view value = trimSpace(line.substr(line.find('=') + 1));
    // A key with nothing after "=" counts as not given and leaves an earlier value in place.
    if (value.empty()) return;
    if (section_ == Section::interface) {
      struct IntegerKey {
        const char* key;
        const char* written;
        std::optional<int64_t> ParsedWireGuardConfig::*field;
      };
      // Each row ties the lower-case key to the spelling used in the error message and to the
      // field it fills.
      static const IntegerKey kIntegers[] = {
          {"mtu", "MTU", &ParsedWireGuardConfig::mtu},
          {"jc", "Jc", &ParsedWireGuardConfig::jc},
          {"jmin", "Jmin", &ParsedWireGuardConfig::jmin},
          {"jmax", "Jmax", &ParsedWireGuardConfig::jmax},
          {"s1", "S1", &ParsedWireGuardConfig::s1},
          {"s2", "S2", &ParsedWireGuardConfig::s2},
          {"h1", "H1", &ParsedWireGuardConfig::h1},
          {"h2", "H2", &ParsedWireGuardConfig::h2},
          {"h3", "H3", &ParsedWireGuardConfig::h3},
          {"h4", "H4", &ParsedWireGuardConfig::h4},
      };
      if (key == "privatekey") {
        out_.privateKey = std::string(value);
      } else if (key == "address") {
        appendList(out_.addresses, value);
      } else if (key == "dns") {
        appendList(out_.dnsServers, value);
      } else {
        for (const auto& integer : kIntegers) {
          if (key == integer.key) out_.*(integer.field) = integer_(value, integer.written);
        }
      }
    } else if (section_ == Section::peer) {
      // Single values are replaced by a later line with the same key, while AllowedIPs entries add
      // up.
      if (key == "publickey") {
        out_.publicKey = std::string(value);
      } else if (key == "presharedkey") {
        out_.presharedKey = std::string(value);
      } else if (key == "endpoint") {
        out_.endpoint = std::string(value);
      } else if (key == "allowedips") {
        appendList(out_.allowedIps, value);
      } else if (key == "persistentkeepalive") {
        out_.persistentKeepalive = integer_(value, "PersistentKeepalive");
      }
    }
  }

  // A bad integer is reported ahead of missing keys, and the missing keys in a fixed order. The
  // result is moved out, so a reader can finish only once.
  ParsedWireGuardConfig finish() {
    if (failure_) throw FormatException(*failure_);
    if (out_.privateKey.empty()) throw FormatException("Missing [Interface] PrivateKey");
    if (out_.addresses.empty()) throw FormatException("Missing [Interface] Address");
    if (out_.publicKey.empty()) throw FormatException("Missing [Peer] PublicKey");
    if (out_.endpoint.empty()) throw FormatException("Missing [Peer] Endpoint");
    // No AllowedIPs means all IPv4 and IPv6 destinations, so the formatters always have a list to
    // write.
    if (out_.allowedIps.empty()) out_.allowedIps = {"0.0.0.0/0", "::/0"};
    return std::move(out_);
  }

 private:
  enum class Section { none, interface, peer, other };

  std::optional<int64_t> integer_(std::string_view value, std::string_view keyAsWritten) {
    auto parsed = base::text::parseDecimal(value);
    // The first bad integer is the one reported; later ones do not overwrite it.
    if (!parsed && !failure_) failure_ = "Invalid integer value for " + std::string(keyAsWritten);
    return parsed;
  }

  // Keys ahead of the first header fall under none and are ignored.
  Section section_ = Section::none;
  ParsedWireGuardConfig out_;
  std::optional<std::string> failure_;
};

// The keys of a plain single-peer configuration; counts the "[peer]" lines.
class CompatibilityCheck {
 public:
  // The line's key when it has one; fails for a key outside the plain set.
  std::optional<std::string> line(std::string_view line) {
    // "[peer]" has six characters, so lines of another length skip the lower-casing.
    if (line.size() == 6 && asciiLower(line) == "[peer]") ++peers_;
    auto key = keyOf(line);
    // Headers and lines without "=" pass here; the caller hands them to the reader.
    if (!key) return std::nullopt;
    static const std::string_view kPlainKeys[] = {
        "privatekey", "address",    "dns",
        "mtu",        "publickey",  "presharedkey",
        "endpoint",   "allowedips", "persistentkeepalive"};
    for (auto plain : kPlainKeys) {
      if (*key == plain) return key;
    }
    // Keys such as Jc or H1, which ConfigReader understands, end up here, because the scripts have
    // no command for them.
    unsupported();
  }
  void finish() const {
    if (peers_ != 1) throw FormatException("Router scripts require one WireGuard peer.");
  }

 private:
  int peers_ = 0;
};

// The compatibility check and the parse in one walk over the text, with the failures of the
// check first.
ParsedWireGuardConfig readScriptable(std::string_view text) {
  CompatibilityCheck check;
  ConfigReader reader;
  forEachLine(text, [&](std::string_view line) {
    // Throws on a key outside the plain set before the reader sees the line. The key it returns is
    // reused, so it is not derived twice.
    auto key = check.line(line);
    if (key) {
      reader.keyLine(*key, line);
    } else {
      reader.line(line);
    }
  });
  // Goes before the reader's finish, so a text with two peers and a bad MTU is reported for its
  // peers.
  check.finish();
  return reader.finish();
}

}  // namespace

// Without the compatibility check, this also takes the integer keys that scripts refuse, and does
// not count peers.
ParsedWireGuardConfig ParsedWireGuardConfig::parse(std::string_view text) {
  ConfigReader reader;
  forEachLine(text, [&](std::string_view line) { reader.line(line); });
  return reader.finish();
}

// Gives the host without brackets or port: "[2001:db8::1]:51820" becomes "2001:db8::1", and
// "vpn.example:51820" becomes "vpn.example". A bare "2001:db8::1" is returned whole, because
// another colon stands before its last one.
std::string ParsedWireGuardConfig::endpointHost() const {
  const std::string_view e = trimSpace(endpoint);
  if (!e.empty() && e.front() == '[') {
    const size_t close = e.find(']');
    // The bound of 2 asks for at least one character between the brackets; "[]" falls through to
    // the colon rule.
    if (close != std::string_view::npos && close >= 2) return std::string(e.substr(1, close - 1));
  }
  const size_t last = e.rfind(':');
  if (last != std::string_view::npos && last >= 1 &&
      e.substr(0, last).find(':') == std::string_view::npos) {
    return std::string(e.substr(0, last));
  }
  return std::string(e);
}

// Splits as endpointHost does, so the two must change together. "vpn.example:51820" gives 51820,
// while a bare "2001:db8::1" gives none and not 1.
std::optional<int64_t> ParsedWireGuardConfig::endpointPort() const {
  const std::string_view e = trimSpace(endpoint);
  if (!e.empty() && e.front() == '[') {
    const size_t close = e.find(']');
    // The length is tested before the character after the bracket is read, since "[2001:db8::1]"
    // ends there.
    if (close == std::string_view::npos || close < 2 || close + 1 >= e.size() ||
        e[close + 1] != ':') {
      return std::nullopt;
    }
    return base::text::parseDecimal(e.substr(close + 2));
  }
  const size_t last = e.rfind(':');
  if (last == std::string_view::npos || last < 1 ||
      e.substr(0, last).find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  return base::text::parseDecimal(e.substr(last + 1));
}

size_t ParsedWireGuardConfig::hash() const {
  size_t seed = 0;
  base::hashField(seed, privateKey);
  base::hashField(seed, addresses);
  base::hashField(seed, dnsServers);
  // The optional integers are mixed in through their addresses, in a fixed order. A new field
  // affects the hash only once it is added to this function.
  for (const auto* field : {&mtu, &jc, &jmin, &jmax, &s1, &s2, &h1, &h2, &h3, &h4}) {
    base::hashField(seed, *field);
  }
  base::hashField(seed, publicKey);
  base::hashField(seed, presharedKey);
  base::hashField(seed, endpoint);
  base::hashField(seed, allowedIps);
  base::hashField(seed, persistentKeepalive);
  return seed;
}

// The returned keys are dropped; the result is whether it throws.
void RouterConfigExporter::_requireScriptCompatible(std::string_view text) {
  CompatibilityCheck check;
  forEachLine(text, [&](std::string_view line) { (void)check.line(line); });
  check.finish();
}

// Checks the form of the values that go into a script, so that quotes, spaces or line breaks in
// the text cannot change the commands around them.
void RouterConfigExporter::_requireScriptValues(const ParsedWireGuardConfig& config) {
  if (!isKey(config.privateKey) || !isKey(config.publicKey)) unsupported();
  if (config.presharedKey && !isKey(*config.presharedKey)) unsupported();
  for (const auto& address : config.addresses) {
    if (!isAddressOrPrefix(address)) unsupported();
  }
  for (const auto& address : config.allowedIps) {
    if (!isAddressOrPrefix(address)) unsupported();
  }
  for (const auto& server : config.dnsServers) {
    // An IPv6 server needs the address test, as a colon is not a host name character.
    if (!plainAddress(server) && !isHostName(server)) unsupported();
  }
  if (!isEndpoint(config.endpoint)) unsupported();
}

// Drops other characters and puts nothing in their place: "wg 0!" becomes "wg0". If nothing is
// left, "wg0" is used, so the result is never empty.
std::string RouterConfigExporter::_sanitizeInterfaceName(std::string_view name) {
  std::string out;
  for (char c : trimSpace(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += c;
    }
  }
  return out.empty() ? "wg0" : out;
}

std::vector<RouterExportTarget> RouterConfigExporter::supportedTargets(std::string_view payload) {
  try {
    // Runs the same reading and value checks as exportConfig, so the targets offered are those it
    // will accept for this payload.
    const auto config = readScriptable(payload);
    _requireScriptValues(config);
    // Keenetic is left out here because exportConfig refuses it for more than one address.
    if (config.addresses.size() > 1) {
      return {RouterExportTarget::standardConf, RouterExportTarget::openWrtUci,
              RouterExportTarget::mikroTikRouterOs};
    }
    return {kRouterExportTargets.begin(), kRouterExportTargets.end()};
  } catch (const FormatException&) {
    return {RouterExportTarget::standardConf};
  }
}

std::string RouterConfigExporter::exportConfig(std::string_view payload,
                                               RouterExportTarget target) {
  // Returned before any reading, so even a payload that does not parse can be exported byte for
  // byte.
  if (target == RouterExportTarget::standardConf) return std::string(payload);
  const auto config = readScriptable(payload);
  _requireScriptValues(config);
  if (target == RouterExportTarget::keeneticCli && config.addresses.size() > 1) {
    throw FormatException("Keenetic scripts do not support multiple interface addresses.");
  }
  const std::string name = _sanitizeInterfaceName("wg0");
  switch (target) {
    case RouterExportTarget::keeneticCli:
      return _formatKeeneticCli(config, name);
    case RouterExportTarget::openWrtUci:
      return _formatOpenWrtUci(config, name);
    case RouterExportTarget::mikroTikRouterOs:
      return _formatMikroTikRouterOs(config, name);
    // Already handled at the top; the case keeps the switch complete.
    case RouterExportTarget::standardConf:
      break;
  }
  return std::string(payload);
}

std::string RouterConfigExporter::_formatMikroTikRouterOs(const ParsedWireGuardConfig& config,
                                                          const std::string& n) {
  auto quoted = [](const std::string& value) { return "\"" + value + "\""; };
  std::vector<std::string> lines;
  // The MTU is always written here, as 1420 when the configuration has none; the other two formats
  // leave it out.
  lines.push_back("/interface/wireguard/add name=" + n +
                  " mtu=" + std::to_string(config.mtu.value_or(1420)) +
                  " private-key=" + quoted(config.privateKey));
  std::string peer =
      "/interface/wireguard/peers/add interface=" + n + " public-key=" + quoted(config.publicKey);
  if (hasPresharedKey(config)) peer += " preshared-key=" + quoted(*config.presharedKey);
  peer += " endpoint-address=" + config.endpointHost();
  // Host and port are separate parameters, and the port is omitted when the endpoint has no
  // readable one.
  if (auto port = config.endpointPort()) peer += " endpoint-port=" + std::to_string(*port);
  peer += " allowed-address=" + quoted(joined(config.allowedIps, ","));
  peer += " persistent-keepalive=" + keepaliveText(config) + "s";
  lines.push_back(std::move(peer));
  for (const auto& address : config.addresses) {
    // RouterOS keeps IPv4 and IPv6 addresses under separate menus; a colon marks the IPv6 ones.
    lines.push_back(std::string(address.find(':') != std::string::npos ? "/ipv6/address/add"
                                                                       : "/ip/address/add") +
                    " address=" + address + " interface=" + n);
  }
  if (!config.dnsServers.empty()) {
    lines.push_back("/ip/dns/set servers=" + joined(config.dnsServers, ",") +
                    " allow-remote-requests=yes");
  }
  return script(lines);
}

std::string RouterConfigExporter::_formatOpenWrtUci(const ParsedWireGuardConfig& config,
                                                    const std::string& n) {
  // The peer gets a section of its own: for "wg0" it is named "wg0_peer" and has the type
  // "wireguard_wg0", by which OpenWrt links it to the interface.
  const std::string p = n + "_peer";
  auto quoted = [](const std::string& value) { return "'" + value + "'"; };
  std::vector<std::string> lines;
  lines.push_back("uci set network." + n + "=interface");
  lines.push_back("uci set network." + n + ".proto=" + quoted("wireguard"));
  lines.push_back("uci set network." + n + ".private_key=" + quoted(config.privateKey));
  for (const auto& address : config.addresses) {
    lines.push_back("uci add_list network." + n + ".addresses=" + quoted(address));
  }
  for (const auto& server : config.dnsServers) {
    lines.push_back("uci add_list network." + n + ".dns=" + quoted(server));
  }
  if (config.mtu)
    lines.push_back("uci set network." + n + ".mtu=" + quoted(std::to_string(*config.mtu)));
  lines.push_back("uci set network." + p + "=wireguard_" + n);
  lines.push_back("uci set network." + p + ".public_key=" + quoted(config.publicKey));
  if (hasPresharedKey(config)) {
    lines.push_back("uci set network." + p + ".preshared_key=" + quoted(*config.presharedKey));
  }
  lines.push_back("uci set network." + p + ".endpoint_host=" + quoted(config.endpointHost()));
  if (auto port = config.endpointPort()) {
    lines.push_back("uci set network." + p + ".endpoint_port=" + quoted(std::to_string(*port)));
  }
  // Has OpenWrt create routes for the allowed addresses; without it the peer would accept them but
  // no route would lead there.
  lines.push_back("uci set network." + p + ".route_allowed_ips='1'");
  lines.push_back("uci set network." + p +
                  ".persistent_keepalive=" + quoted(keepaliveText(config)));
  for (const auto& ip : config.allowedIps) {
    lines.push_back("uci add_list network." + p + ".allowed_ips=" + quoted(ip));
  }
  // The settings above are only staged until the commit writes them, so it has to come before the
  // reload.
  lines.push_back("uci commit network");
  lines.push_back("/etc/init.d/network reload");
  return script(lines);
}

std::string RouterConfigExporter::_formatKeeneticCli(const ParsedWireGuardConfig& config,
                                                     const std::string& n) {
  // The router names its WireGuard interfaces WireGuard0, WireGuard1, …
  std::string k = n;
  // Only "wg" followed by digits alone is renamed: "wg0" becomes "WireGuard0", while "wg-home"
  // stays as it is.
  if (n.size() > 2 && n.starts_with("wg") &&
      n.find_first_not_of("0123456789", 2) == std::string::npos) {
    k = "WireGuard" + n.substr(2);
  }
  // Prefers the first IPv4 address and falls back to the first entry. The list must not be empty,
  // which ConfigReader::finish ensures for a parsed configuration.
  std::string address = config.addresses.front();
  for (const auto& candidate : config.addresses) {
    if (candidate.find(':') == std::string::npos) {
      address = candidate;
      break;
    }
  }
  std::vector<std::string> lines;
  lines.push_back("interface " + k);
  lines.push_back("ip address " + address);
  if (config.mtu) lines.push_back("ip mtu " + std::to_string(*config.mtu));
  lines.push_back("wireguard private-key " + config.privateKey);
  // Opens the peer's own block; the lines up to the first "exit" apply to this peer.
  lines.push_back("wireguard peer " + config.publicKey);
  lines.push_back("endpoint " + config.endpoint);
  if (hasPresharedKey(config)) lines.push_back("preshared-key " + *config.presharedKey);
  lines.push_back("keepalive-interval " + keepaliveText(config));
  for (const auto& ip : config.allowedIps) lines.push_back("allow-ips " + ip);
  // Leaves the peer so that "up" acts on the interface. The second "exit" leaves the interface,
  // because the route and the save are top-level commands.
  lines.push_back("exit");
  lines.push_back("up");
  lines.push_back("exit");
  lines.push_back("ip route default " + k);
  // Stores the running settings so that they survive a restart of the router.
  lines.push_back("system configuration save");
  return script(lines);
}

}  // namespace clientcore::native_configs
