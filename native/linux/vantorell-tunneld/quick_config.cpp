/*
 * Reads a WireGuard-style configuration with AWG settings, checks it strictly and writes it back
 * in one fixed form. parseQuickConfig splits the text into lines and passes each key and value to
 * parseField, which converts it with the parseQuick functions and stores it in the interface
 * fields or the last peer. Rules that span several fields wait for validate, after the last line.
 * render then writes from the parsed values, so comments, spacing and the input's key order do not
 * survive. The first error ends the parse.
 */
#include "quick_config.h"

#include <charconv>
#include <set>

#include "base/crypto/crypto.h"
#include "base/text/text.h"

namespace tunneld {

namespace {

// Strips spaces and tabs alone. Other control characters stay at the ends of a value, where
// hasControlCharacter can still reject them.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string rangeText(const quickHeader& h) {
  return std::to_string(h.Min) + "-" + std::to_string(h.Max);
}

std::string joinPrefixes(const std::vector<base::net::IpPrefix>& list) {
  std::string out;
  for (const auto& p : list) out += (out.empty() ? "" : ", ") + p.toString();
  return out;
}

// Accepts letters, digits and hyphens in labels of 1 to 63 characters with no hyphen at either
// end. One trailing dot is allowed, and it counts towards the 253.
bool validHostName(std::string_view host) {
  if (host.size() > 253) return false;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return false;
  size_t start = 0;
  // The bound includes size() so that an empty last label is seen: "a.." loses one dot, then start
  // reaches 2, the size of "a.", and the empty label is refused.
  while (start <= host.size()) {
    const size_t dot = host.find('.', start);
    const std::string_view label =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (char c : label) {
      const bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

// Works on bytes, so a tab counts as a control character too. A lone C2 at the end of the text
// passes, as no second byte follows it.
bool hasControlCharacter(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) return true;
    // C1 controls, U+0080 to U+009F, are two bytes C2 80 .. C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]);
      if (d >= 0x80 && d <= 0x9F) return true;
    }
  }
  return false;
}

// Accepts decimal digits alone and checks that the value fits in the given number of bits. Leading
// zeros are allowed, so "007" gives 7 and is later written as 7.
base::Result<uint64_t> parseQuickUint(std::string_view text, int bits) {
  if (text.empty() || text.find_first_of("+-") != std::string_view::npos) {
    return base::Error("invalid quick config integer");
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    return base::Error("quick config integer " + base::text::quote(text) + " out of range");
  }
  // from_chars stops at the first character it can't use, so "12x" would pass as 12 without the
  // check of end.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return base::Error("quick config integer " + base::text::quote(text) + " is not a number");
  }
  // Shifting a 64-bit value by 64 is undefined, hence the test of bits first. With 16 bits, 65535
  // >> 16 is 0 and passes, while 65536 >> 16 is 1 and fails.
  if (bits < 64 && value >> bits != 0) {
    return base::Error("quick config integer " + base::text::quote(text) + " out of range");
  }
  return value;
}

// A single number stands for both ends, so "5" gives 5 to 5. "5-3" fails because the ends are
// reversed, and "1-2-3" because its upper part, "2-3", still holds a dash.
base::Result<quickHeader> parseQuickRange(std::string_view text, int bits, uint64_t minimum) {
  const base::Error invalid("invalid AWG range");
  const size_t dash = text.find('-');
  const std::string_view low = text.substr(0, dash);
  const std::string_view high = dash == std::string_view::npos ? text : text.substr(dash + 1);
  auto lo = parseQuickUint(low, bits);
  auto hi = parseQuickUint(high, bits);
  if (!lo.ok() || !hi.ok() || *lo < minimum || *hi < *lo) return invalid;
  return quickHeader{*lo, *hi};
}

base::Result<std::string> parseQuickKey(std::string_view text) {
  auto bytes = base::crypto::base64Decode(text);
  if (!bytes.ok() || bytes->size() != 32) return base::Error("invalid quick config key");
  // 32 bytes take 43 characters and one "=". Those characters hold 258 bits for 256 bits of key,
  // so several spellings could decode to the same bytes.
  std::string canonical = base::crypto::base64Encode(*bytes);
  // The unused low bits of the last character must be zero: only the canonical text passes.
  if (canonical != text) return base::Error("invalid quick config key");
  return canonical;
}

// Splits at commas and keeps order and duplicates. One item that doesn't parse fails the whole
// list, and a trailing comma adds an empty item for the prefix parser to judge.
base::Result<std::vector<base::net::IpPrefix>> parseQuickCIDRs(std::string_view text) {
  std::vector<base::net::IpPrefix> out;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item = base::text::trimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    auto prefix = base::net::IpPrefix::parse(item);
    if (!prefix.ok()) return base::Error("invalid quick config CIDR");
    out.push_back(*prefix);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Takes "host:port" or "[address]:port" and returns it with the port rewritten as a plain number,
// so "host:0080" becomes "host:80".
base::Result<std::string> parseQuickEndpoint(std::string_view text) {
  const base::Error invalid("invalid quick config endpoint");
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    // The bracket must be followed directly by a colon. The size test comes first because "[::1]"
    // ends at the bracket and has no next character to read.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return invalid;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
    if (host.find_first_of("[]") != std::string_view::npos) return invalid;
  } else {
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return invalid;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    // An unbracketed host with a colon is an IPv6 address written without its brackets.
    if (host.find(':') != std::string_view::npos) return invalid;
  }
  if (port.find(':') != std::string_view::npos) return invalid;
  if (host.empty() || host.find_first_of(" /\\#;$`\"'[]") != std::string_view::npos ||
      hasControlCharacter(host)) {
    return invalid;
  }
  if (!base::net::IpAddress::parse(host).ok() && !validHostName(host)) {
    return base::Error("invalid quick config endpoint host");
  }
  auto p = parseQuickUint(port, 16);
  if (!p.ok() || *p == 0) return base::Error("invalid quick config endpoint port");
  const std::string h(host);
  // The host was cut out without its brackets, so a host containing a colon gets them back here.
  return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + std::to_string(*p);
}

// Converts one value and stores it. Any section other than "Interface" is taken as a peer, and the
// value goes to the peer added last, so the caller must append a peer before passing its keys.
base::Status quickConfig::parseField(std::string_view section, std::string_view key,
                                     std::string_view rawValue) {
  if (hasControlCharacter(rawValue))
    return base::Error("quick config value contains control characters");
  const std::string_view value = base::text::trimSpace(rawValue);
  if (value.empty()) return base::Error("quick config value is empty");

  // These helpers assign after a successful parse, so a rejected value leaves the field as it was.
  auto setRange = [&](std::optional<quickHeader>& into, int bits, uint64_t min) -> base::Status {
    auto r = parseQuickRange(value, bits, min);
    if (!r.ok()) return r.error();
    into = *r;
    return base::Status::success();
  };
  auto setUint16 = [&](std::optional<uint16_t>& into) -> base::Status {
    auto r = parseQuickUint(value, 16);
    if (!r.ok()) return r.error();
    into = static_cast<uint16_t>(*r);
    return base::Status::success();
  };
  auto setKey = [&](std::string& into) -> base::Status {
    auto r = parseQuickKey(value);
    if (!r.ok()) return r.error();
    into = *r;
    return base::Status::success();
  };
  auto setBool = [&](std::optional<bool>& into) -> base::Status {
    if (value != "on" && value != "off") return base::Error("invalid AWG boolean");
    into = value == "on";
    return base::Status::success();
  };

  if (section == "Interface") {
    if (key == "PrivateKey") return setKey(PrivateKey);
    if (key == "HeaderProtectionKey") {
      auto r = parseQuickKey(value);
      if (!r.ok()) return r.error();
      if (*r == std::string(43, 'A') + "=") {
        return base::Error("HeaderProtectionKey must not be all zeros");
      }
      HeaderProtectionKey = *r;
      return base::Status::success();
    }
    if (key == "Address") {
      auto r = parseQuickCIDRs(value);
      if (!r.ok()) return r.error();
      Addresses = *r;
      return base::Status::success();
    }
    if (key == "MTU") {
      auto r = parseQuickUint(value, 16);
      if (!r.ok()) return r.error();
      // The 16-bit parse sets the upper limit, which makes the accepted range 576 to 65535.
      if (*r < 576) return base::Error("invalid quick config MTU");
      MTU = static_cast<uint16_t>(*r);
      return base::Status::success();
    }
    if (key == "ListenPort") return setUint16(ListenPort);
    if (key == "Jc") return setUint16(Jc);
    if (key == "Jmin") return setUint16(Jmin);
    if (key == "Jmax") return setUint16(Jmax);
    // Keys S1 to S4 and H1 to H4 map to indexes 0 to 3. Each S is one 16-bit number, while each H
    // is a 32-bit range that may start at 0.
    for (size_t i = 0; i < 4; ++i) {
      if (key == "S" + std::to_string(i + 1)) return setUint16(S[i]);
      if (key == "H" + std::to_string(i + 1)) return setRange(H[i], 32, 0);
    }
    if (key == "ContentPaddingAddition") return setRange(ContentPaddingAddition, 16, 0);
    if (key == "RekeyAfterTime") return setRange(RekeyAfterTime, 16, 1);
    if (key == "RekeyTimeout") return setRange(RekeyTimeout, 16, 1);
    if (key == "RejectAfterTime") return setRange(RejectAfterTime, 16, 1);
    if (key == "KeepaliveTimeout") return setRange(KeepaliveTimeout, 16, 1);
    if (key == "MaxHandshakeAttempts") return setRange(MaxHandshakeAttempts, 16, 1);
    if (key == "RandomTrailers") return setBool(RandomTrailers);
    if (key == "DisableCookies") return setBool(DisableCookies);
    for (size_t i = 0; i < 5; ++i) {
      if (key == "I" + std::to_string(i + 1)) {
        // The text is kept as given, apart from the trimmed ends, and render writes it out
        // unchanged.
        if (value.size() > 4096 || value.find_first_of("#=") != std::string_view::npos) {
          return base::Error("invalid AWG instruction");
        }
        I[i] = std::string(value);
        return base::Status::success();
      }
    }
    return base::Error("unsupported quick config interface key");
  }

  if (Peers.empty()) return base::Error("quick config interface is required first");
  // The reference holds as long as Peers doesn't grow, and nothing in this call adds to it.
  quickPeer& peer = Peers.back();
  if (key == "PublicKey") return setKey(peer.PublicKey);
  if (key == "PresharedKey") return setKey(peer.PresharedKey);
  if (key == "AllowedIPs") {
    auto r = parseQuickCIDRs(value);
    if (!r.ok()) return r.error();
    peer.AllowedIPs = *r;
    return base::Status::success();
  }
  if (key == "Endpoint") {
    auto r = parseQuickEndpoint(value);
    if (!r.ok()) return r.error();
    peer.Endpoint = *r;
    return base::Status::success();
  }
  if (key == "PersistentKeepalive") return setRange(peer.PersistentKeepalive, 16, 1);
  return base::Error("unsupported quick config peer key");
}

base::Status quickConfig::validate() const {
  if (PrivateKey.empty() || Addresses.empty() || Peers.empty()) {
    return base::Error("quick config requires interface and peers");
  }
  if (HeaderProtectionKey.empty() || !RandomTrailers || !DisableCookies || !Jc || *Jc > 10) {
    return base::Error("incomplete AWG 3.1 config");
  }
  // A Jc of 0 lets both sizes be left out, but a size that is given still has to pass the checks
  // below.
  if (*Jc > 0 && (!Jmin || !Jmax)) return base::Error("AWG junk sizes required");
  for (const auto& j : {Jmin, Jmax}) {
    if (j && (*j < 1 || *j > 1280)) return base::Error("invalid AWG junk size");
  }
  if (Jmin && Jmax && *Jmax < *Jmin) return base::Error("invalid AWG junk range");
  for (size_t i = 0; i < 4; ++i) {
    // The fourth padding has the lower ceiling: 40 is accepted for S1 to S3 and refused for S4.
    const uint16_t max = i == 3 ? 32 : 64;
    if (!S[i] || *S[i] < 12 || *S[i] > max) return base::Error("invalid AWG padding");
  }
  for (size_t i = 0; i < 4; ++i) {
    if (!H[i]) return base::Error("AWG headers required");
    for (size_t j = 0; j < i; ++j) {
      // Both ends belong to a range, so 5-10 and 10-20 overlap at 10. Running j below i compares
      // each pair once and reaches only headers already known to be set.
      if (H[i]->Min <= H[j]->Max && H[j]->Min <= H[i]->Max) {
        return base::Error("overlapping AWG headers");
      }
    }
  }
  if (!ContentPaddingAddition || !RekeyAfterTime || !RekeyTimeout || !RejectAfterTime ||
      !KeepaliveTimeout || !MaxHandshakeAttempts) {
    return base::Error("AWG ranges required");
  }
  // The longest rekey time must stay below the shortest reject time, whichever values are picked:
  // 100-120 with 120-180 fails, and with 121-180 passes.
  if (RekeyAfterTime->Max >= RejectAfterTime->Min) return base::Error("invalid AWG rekey ordering");
  for (const auto& p : Peers) {
    if (p.PublicKey.empty() || p.AllowedIPs.empty() || p.Endpoint.empty() ||
        !p.PersistentKeepalive) {
      return base::Error("quick config peer is incomplete");
    }
  }
  return base::Status::success();
}

// Writes the keys in a fixed order with one space on each side of "=". It doesn't check anything
// itself: on a configuration that hasn't passed validate, a missing switch comes out as "off" and
// a missing key as an empty value.
std::string quickConfig::render() const {
  std::string out;
  auto line = [&out](std::string_view key, const std::string& value) {
    out += key;
    out += " = ";
    out += value;
    out += '\n';
  };
  out += "[Interface]\n";
  line("PrivateKey", PrivateKey);
  line("HeaderProtectionKey", HeaderProtectionKey);
  line("Address", joinPrefixes(Addresses));
  if (MTU) line("MTU", std::to_string(*MTU));
  if (ListenPort) line("ListenPort", std::to_string(*ListenPort));
  line("RandomTrailers", RandomTrailers.value_or(false) ? "on" : "off");
  line("DisableCookies", DisableCookies.value_or(false) ? "on" : "off");
  // The pairs hold pointers to the members, so one loop serves the six required ranges, which are
  // written with both ends even when these are equal.
  for (const auto& [key, range] :
       {std::pair{"ContentPaddingAddition", &ContentPaddingAddition},
        std::pair{"RekeyAfterTime", &RekeyAfterTime}, std::pair{"RekeyTimeout", &RekeyTimeout},
        std::pair{"RejectAfterTime", &RejectAfterTime},
        std::pair{"KeepaliveTimeout", &KeepaliveTimeout},
        std::pair{"MaxHandshakeAttempts", &MaxHandshakeAttempts}}) {
    line(key, rangeText(range->value_or(quickHeader{})));
  }
  if (Jc) line("Jc", std::to_string(*Jc));
  if (Jmin) line("Jmin", std::to_string(*Jmin));
  if (Jmax) line("Jmax", std::to_string(*Jmax));
  for (size_t i = 0; i < 4; ++i) {
    if (S[i]) line("S" + std::to_string(i + 1), std::to_string(*S[i]));
  }
  for (size_t i = 0; i < 4; ++i) {
    // A header whose ends are equal is written as one number, so 7-7 becomes 7; parseQuickRange
    // reads both forms alike.
    if (!H[i]) continue;
    line("H" + std::to_string(i + 1),
         H[i]->Min == H[i]->Max ? std::to_string(H[i]->Min) : rangeText(*H[i]));
  }
  for (size_t i = 0; i < 5; ++i) {
    if (!I[i].empty()) line("I" + std::to_string(i + 1), I[i]);
  }
  for (const auto& p : Peers) {
    out += "\n[Peer]\n";
    line("PublicKey", p.PublicKey);
    if (!p.PresharedKey.empty()) line("PresharedKey", p.PresharedKey);
    line("AllowedIPs", joinPrefixes(p.AllowedIPs));
    line("Endpoint", p.Endpoint);
    line("PersistentKeepalive", rangeText(p.PersistentKeepalive.value_or(quickHeader{})));
  }
  return out;
}

// Goes through the text once, line by line, with the current section and the keys seen in it as
// its state. Keys may come in any order within a section, but the interface must precede the
// peers.
base::Result<quickConfig> parseQuickConfig(std::string_view text) {
  quickConfig config;
  std::string section;
  // The transparent comparison lets contains look up a string_view without building a string.
  std::set<std::string, std::less<>> seen;
  bool sawInterface = false;
  const base::Error badDirective("invalid quick config directive");
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // After the last line start goes past size() and ends the loop, so text without a final
    // newline still has its last line read.
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trimBlanks(line);
    // A comment must have a line to itself; a "#" after a value remains part of that value.
    if (line.empty() || line.front() == '#') continue;

    if (line == "[Interface]") {
      if (sawInterface) return base::Error("duplicate or misplaced quick config interface");
      sawInterface = true;
      section = "Interface";
      seen.clear();
      continue;
    }
    if (line == "[Peer]") {
      if (!sawInterface) return base::Error("quick config interface is required first");
      config.Peers.emplace_back();
      section = "Peer";
      // Keys are unique within one section. Clearing the set lets the next peer have its own
      // PublicKey, while a second one in the same peer is refused.
      seen.clear();
      continue;
    }
    // Splitting at the first "=" leaves the padding at the end of a base64 key inside the value.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || section.empty()) return badDirective;
    const std::string_view key = trimBlanks(line.substr(0, eq));
    const std::string_view value = trimBlanks(line.substr(eq + 1));
    if (seen.contains(key) || value.empty() || hasControlCharacter(value)) return badDirective;
    seen.emplace(key);
    if (auto s = config.parseField(section, key, value); !s) return s.error();
  }
  // Completeness can be judged only here, because later lines may still supply a missing key or
  // another peer.
  if (auto s = config.validate(); !s) return s.error();
  return config;
}

// Rendering is reached only after validate has passed, so the fallbacks in render for missing
// values don't come into play.
base::Result<std::string> validateAndRenderQuickConfig(std::string_view text) {
  auto config = parseQuickConfig(text);
  if (!config.ok()) return config.error();
  return config->render();
}

}  // namespace tunneld
