/*
 * Converts IPv4 and IPv6 addresses, CIDR prefixes and address-with-port pairs between text and
 * bytes. Text first reaches IpAddress::parse, which picks the family and hands the work to parseV4
 * or parseV6; the prefix and port parsers cut off their own suffix and then rely on it. Output
 * takes the opposite path through v4Text and v6Text. Parsers report bad input through an empty
 * optional or an Error that quotes the whole input. The property checks first reduce an
 * IPv4-mapped address to IPv4, so one set of rules serves both spellings.
 */
#include "base/net/ip.h"

#include <optional>

namespace base::net {
namespace {

// Returns -1 for anything but a hexadecimal digit, so a caller can use the sign as its test.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal without sign or leading zero, at most max.
std::optional<int> parseSmallDecimal(std::string_view s, int max) {
  // The five-digit limit keeps v at 99999 or less, so the sum below cannot overflow an int. A lone
  // "0" passes.
  if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

std::optional<std::array<uint8_t, 4>> parseV4(std::string_view s) {
  std::array<uint8_t, 4> out{};
  for (size_t part = 0; part < 4; ++part) {
    // The last part takes all that remains, so a fifth part or trailing text reaches the digit
    // check and fails there: "1.2.3.4.5" ends with the part "4.5".
    size_t end = part < 3 ? s.find('.') : s.size();
    if (end == std::string_view::npos) return std::nullopt;
    auto v = parseSmallDecimal(s.substr(0, end), 255);
    if (!v || end > 3) return std::nullopt;
    out[part] = static_cast<uint8_t>(*v);
    s.remove_prefix(part < 3 ? end + 1 : end);
  }
  return out;
}

// Fills out from the left as if "::" had no width, remembers where it stood, and at the end moves
// the bytes after it to the right edge.
std::optional<std::array<uint8_t, 16>> parseV6(std::string_view s) {
  std::array<uint8_t, 16> out{};
  int ellipsis = -1;  // byte index where "::" stands
  size_t i = 0;       // bytes filled
  // A leading "::" is taken off here because each pass of the loop must begin with a digit; a
  // single leading colon therefore fails there.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return out;
  }
  while (i < 16) {
    size_t n = 0;
    int acc = 0;
    while (n < s.size() && n < 5 && hexValue(s[n]) >= 0) acc = acc * 16 + hexValue(s[n++]);
    // The scan reads up to five digits so that an overlong group such as "12345" is refused
    // instead of being split.
    if (n == 0 || n > 4) {
      return std::nullopt;
    }
    if (n < s.size() && s[n] == '.') {
      // A dotted IPv4 tail takes the last four bytes.
      if (i > 12) return std::nullopt;
      // The digits scanned so far were not removed from s, so parseV4 sees the tail from its first
      // decimal part.
      auto v4 = parseV4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) out[i + k] = (*v4)[k];
      i += 4;
      s = {};
      break;
    }
    out[i] = static_cast<uint8_t>(acc >> 8);
    out[i + 1] = static_cast<uint8_t>(acc & 0xFF);
    i += 2;
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s[0] != ':') return std::nullopt;
    s.remove_prefix(1);
    // A single colon must be followed by another group, which refuses "1:".
    if (s.empty()) return std::nullopt;
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = static_cast<int>(i);
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // Text can remain when sixteen bytes are full, as with a ninth group.
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    const size_t gap = 16 - i;
    // Copies from the end backwards, since source and target may overlap. For "1::2", i is 4,
    // ellipsis 2 and gap 12: bytes 3 and 2 move to 15 and 14, then bytes 2 to 13 are zeroed.
    for (int k = static_cast<int>(i) - 1; k >= ellipsis; --k) out[k + gap] = out[k];
    for (size_t k = static_cast<size_t>(ellipsis); k < static_cast<size_t>(ellipsis) + gap; ++k) {
      out[k] = 0;
    }
  } else if (ellipsis >= 0) {
    // "::" must stand for at least one group.
    return std::nullopt;
  }
  return out;
}

std::string v4Text(const uint8_t* b) {
  std::string out;
  out.reserve(15);
  for (int k = 0; k < 4; ++k) {
    if (k > 0) out += '.';
    out += std::to_string(b[k]);
  }
  return out;
}

std::string v6Text(const std::array<uint8_t, 16>& b) {
  uint16_t groups[8];
  for (int g = 0; g < 8; ++g) groups[g] = static_cast<uint16_t>(b[2 * g] << 8 | b[2 * g + 1]);
  // The longest run of two or more zero groups is compressed; the first one wins a tie.
  int bestStart = -1, bestLen = 0;
  for (int g = 0; g < 8;) {
    if (groups[g] != 0) {
      ++g;
      continue;
    }
    int start = g;
    while (g < 8 && groups[g] == 0) ++g;
    // The strict comparison keeps the first of two equal runs. In 2001:0:0:1:0:0:0:1 the run at
    // group 1 has length 2 and is replaced by the one at group 4 with length 3.
    if (g - start > bestLen) bestStart = start, bestLen = g - start;
  }
  if (bestLen < 2) bestStart = -1;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (int g = 0; g < 8; ++g) {
    if (g == bestStart) {
      out += "::";
      // The loop's own ++g steps over the last group of the run.
      g += bestLen - 1;
      continue;
    }
    // After "::" the separator is already there.
    if (!out.empty() && out.back() != ':') out += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int d = (groups[g] >> shift) & 0xF;
      // Leading zeros are skipped except at shift 0, so a zero group still prints "0".
      if (leading && d == 0 && shift > 0) continue;
      leading = false;
      out += kHex[d];
    }
  }
  return out;
}

}  // namespace

IpAddress IpAddress::v4(const std::array<uint8_t, 4>& bytes) {
  IpAddress a;
  a.family_ = Family::kV4;
  // The other twelve bytes stay zero. The defaulted operator== compares all sixteen, so equal IPv4
  // addresses depend on this.
  for (int k = 0; k < 4; ++k) a.bytes_[k] = bytes[k];
  return a;
}

IpAddress IpAddress::v6(const std::array<uint8_t, 16>& bytes, std::string zone) {
  IpAddress a;
  a.family_ = Family::kV6;
  a.bytes_ = bytes;
  a.zone_ = std::move(zone);
  return a;
}

Result<IpAddress> IpAddress::parse(std::string_view text) {
  const Error bad("invalid IP address: " + std::string(text));
  if (text.find(':') == std::string_view::npos) {
    auto v4bytes = parseV4(text);
    if (!v4bytes) return bad;
    return v4(*v4bytes);
  }
  std::string zone;
  std::string_view body = text;
  // The zone starts after the first "%" and is kept as written; apart from being non-empty it is
  // not checked.
  if (auto pct = text.find('%'); pct != std::string_view::npos) {
    zone = std::string(text.substr(pct + 1));
    body = text.substr(0, pct);
    if (zone.empty()) return bad;
  }
  auto v6bytes = parseV6(body);
  if (!v6bytes) return bad;
  return v6(*v6bytes, std::move(zone));
}

// The mapped form is ten zero bytes, then two 0xFF bytes, then the four IPv4 bytes.
bool IpAddress::is4In6() const {
  if (!is6()) return false;
  for (int k = 0; k < 10; ++k) {
    if (bytes_[k] != 0) return false;
  }
  return bytes_[10] == 0xFF && bytes_[11] == 0xFF;
}

IpAddress IpAddress::unmap() const {
  if (!is4In6()) return *this;
  return v4({bytes_[12], bytes_[13], bytes_[14], bytes_[15]});
}

IpAddress IpAddress::withoutZone() const {
  IpAddress a = *this;
  a.zone_.clear();
  return a;
}

bool IpAddress::isUnspecified() const {
  const IpAddress a = unmap();
  // A default-constructed address also holds zero bytes, so without this test it would count as
  // unspecified.
  if (a.family_ == Family::kNone) return false;
  const int n = a.is4() ? 4 : 16;
  for (int k = 0; k < n; ++k) {
    if (a.bytes_[k] != 0) return false;
  }
  return true;
}

bool IpAddress::isLoopback() const {
  const IpAddress a = unmap();
  if (a.is4()) return a.bytes_[0] == 127;
  if (!a.is6()) return false;
  for (int k = 0; k < 15; ++k) {
    if (a.bytes_[k] != 0) return false;
  }
  return a.bytes_[15] == 1;
}

bool IpAddress::isMulticast() const {
  const IpAddress a = unmap();
  // The mask keeps the top four bits, so first bytes 224 to 239 match.
  if (a.is4()) return (a.bytes_[0] & 0xF0) == 0xE0;
  return a.is6() && a.bytes_[0] == 0xFF;
}

std::string IpAddress::toString() const {
  switch (family_) {
    case Family::kNone:
      return "invalid IP";
    case Family::kV4:
      return v4Text(bytes_.data());
    case Family::kV6:
      break;
  }
  // v6Text would write the mapped tail as hexadecimal groups, so the prefix is fixed text here and
  // the last four bytes are printed dotted.
  std::string out = is4In6() ? "::ffff:" + v4Text(bytes_.data() + 12) : v6Text(bytes_);
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

bool isIpLiteral(std::string_view text) {
  auto a = IpAddress::parse(text);
  return a.ok() && a->zone().empty();
}

Result<IpPrefix> IpPrefix::parse(std::string_view text) {
  const Error bad("invalid CIDR address: " + std::string(text));
  // Splitting at the last slash leaves any earlier one in the address part, where parsing fails.
  const size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return bad;
  auto address = IpAddress::parse(text.substr(0, slash));
  if (!address.ok() || !address->zone().empty()) return bad;
  // The address has to be parsed first, because its family sets the limit of 32 or 128.
  auto bits = parseSmallDecimal(text.substr(slash + 1), address->bitLen());
  if (!bits) return bad;
  return IpPrefix{*address, *bits};
}

std::string ipv6GroupsText(const std::array<uint8_t, 16>& bytes) { return v6Text(bytes); }

std::optional<int> parsePrefixLength(std::string_view text, int maxBits) {
  if (text.empty()) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checking after each digit stops long input before it can overflow: with maxBits 128, a row
    // of nines fails at 999. Leading zeros add nothing and pass, unlike in parseSmallDecimal.
    if (value > maxBits) return std::nullopt;
  }
  return value;
}

std::string IpPrefix::toString() const { return address.toString() + "/" + std::to_string(bits); }

Result<IpAddressPort> IpAddressPort::parse(std::string_view text) {
  const Error bad("invalid address and port: " + std::string(text));
  // The port follows the last colon. For "[2001:db8::1]" that colon lies inside the brackets, so
  // the host becomes "[2001:db8:" and is refused.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad;
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  auto address = IpAddress::parse(host);
  if (!address.ok()) return bad;
  // IPv6 needs its brackets so that the port cannot be read as a group; IPv4 must not have them.
  if (address->is6() != bracketed) return bad;
  const std::string_view portText = text.substr(colon + 1);
  // Five digits at most keep the sum within an int; the range check can then wait until after the
  // loop. Leading zeros are accepted.
  if (portText.empty() || portText.size() > 5) return bad;
  int port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return bad;
    port = port * 10 + (c - '0');
  }
  if (port > 65535) return bad;
  return IpAddressPort{*address, static_cast<uint16_t>(port)};
}

std::string IpAddressPort::toString() const {
  std::string out;
  // A mapped address is still IPv6 here and gets brackets, which parse demands in return.
  if (address.is6()) {
    out += '[';
    out += address.toString();
    out += ']';
  } else {
    out += address.toString();
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

}  // namespace base::net
