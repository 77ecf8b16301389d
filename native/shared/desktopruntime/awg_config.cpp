/*
 * Turns the JSON text of an AWG block into an AWGConfig and answers with the message of the first
 * rule that fails. unmarshalJSON reads the text once into a JSON tree, fills a local record from
 * it, then goes over the same tree for what the record can't show: nulls, exact spelling and
 * missing members. validate then checks the record by calling the narrower validate functions in a
 * fixed order. It can also be called alone on a record filled by other means, so it doesn't rely
 * on the JSON stage. The target is written once both stages have passed.
 */
#include "native/shared/desktopruntime/awg_config.h"

#include <array>
#include <limits>
#include <string>
#include <vector>

#include "base/net/ip.h"
#include "base/text/text.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Result;
using base::Status;
using base::text::quote;

// Members whose value is a [min, max] pair. Step 4 of unmarshalJSON wants arrays without null
// elements here; the count of two and the bounds are checked later, from validate.
constexpr std::array<std::string_view, 11> kRangeMembers = {"h1",
                                                            "h2",
                                                            "h3",
                                                            "h4",
                                                            "content_padding_addition",
                                                            "rekey_after_time",
                                                            "rekey_timeout",
                                                            "reject_after_time",
                                                            "keepalive_timeout",
                                                            "max_handshake_attempts",
                                                            "persistent_keepalive"};

// The order matters: step 5 reports the first absent name. A new member has to go here or into
// kOptionalMembers, and also into decodeAWGFields. With only the field entry, step 6 refuses it as
// unknown; with only the list entry, the typed decoding refuses it.
constexpr std::array<std::string_view, 23> kRequiredMembers = {"private_key",
                                                               "public_key",
                                                               "addresses",
                                                               "dns",
                                                               "header_protection_key",
                                                               "s1",
                                                               "s2",
                                                               "s3",
                                                               "s4",
                                                               "h1",
                                                               "h2",
                                                               "h3",
                                                               "h4",
                                                               "random_trailers",
                                                               "disable_cookies",
                                                               "jc",
                                                               "content_padding_addition",
                                                               "rekey_after_time",
                                                               "rekey_timeout",
                                                               "reject_after_time",
                                                               "keepalive_timeout",
                                                               "max_handshake_attempts",
                                                               "persistent_keepalive"};

constexpr std::array<std::string_view, 8> kOptionalMembers = {
    "preshared_key", "i1", "i2", "i3", "i4", "i5", "jmin", "jmax"};

constexpr int64_t kJunkSizeMax = 1280;
// Largest unsigned 32-bit value. Header values are held as int64_t, so 4294967296 can still be
// read and refused instead of wrapping to 0.
constexpr int64_t kHeaderValueMax = 4294967295;
constexpr int64_t kUint16Max = 65535;

// Compares exactly, so PUBLIC_KEY is unknown here even though the typed decoding takes it for
// public_key.
bool isKnownMember(std::string_view name) {
  for (auto known : kRequiredMembers) {
    if (name == known) return true;
  }
  for (auto known : kOptionalMembers) {
    if (name == known) return true;
  }
  return false;
}

// Settles value types and, under UnknownMembers::kRefuse, names that match no field. Names
// differing only in case get through, and so do nulls, which is why unmarshalJSON looks at the raw
// members again afterwards.
Status decodeAWGFields(const JsonValue& v, const DecodeContext& ctx, AWGConfig& out) {
  return decodeObject(v, ctx,
                      {field("private_key", out.PrivateKey),
                       field("public_key", out.PublicKey),
                       field("preshared_key", out.PresharedKey),
                       field("addresses", out.Addresses),
                       field("dns", out.DNS),
                       field("header_protection_key", out.HeaderProtectionKey),
                       field("h1", out.H1),
                       field("h2", out.H2),
                       field("h3", out.H3),
                       field("h4", out.H4),
                       field("s1", out.S1),
                       field("s2", out.S2),
                       field("s3", out.S3),
                       field("s4", out.S4),
                       field("i1", out.I1),
                       field("i2", out.I2),
                       field("i3", out.I3),
                       field("i4", out.I4),
                       field("i5", out.I5),
                       field("jc", out.Jc),
                       field("jmin", out.Jmin),
                       field("jmax", out.Jmax),
                       field("random_trailers", out.RandomTrailers),
                       field("disable_cookies", out.DisableCookies),
                       field("content_padding_addition", out.ContentPaddingAddition),
                       field("rekey_after_time", out.RekeyAfterTime),
                       field("rekey_timeout", out.RekeyTimeout),
                       field("reject_after_time", out.RejectAfterTime),
                       field("keepalive_timeout", out.KeepaliveTimeout),
                       field("max_handshake_attempts", out.MaxHandshakeAttempts),
                       field("persistent_keepalive", out.PersistentKeepalive)});
}

// 'A' gives 0, 'a' 26 and '0' 52. Anything outside the alphabet gives -1, '=' included, so the
// caller has to look for padding first.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with "=" padding. Unlike the strict decoder of base/crypto, the unused low
// bits of the last character may be set: keys written by other tools sometimes have them.
Result<std::vector<uint8_t>> decodeStdBase64(std::string_view s) {
  auto illegal = [](size_t at) {
    return Error("illegal base64 data at input byte " + std::to_string(at));
  };
  std::vector<uint8_t> out;
  size_t i = 0;
  // Each pass takes one group of four characters. Empty text skips the loop and gives an empty
  // vector without an error, so a caller that needs a key must check the length.
  while (i < s.size()) {
    int vals[4];
    size_t n = 0;
    for (; n < 4; ++n) {
      if (i + n >= s.size()) {
        return illegal(s.size());
      }
      const char c = s[i + n];
      if (c == '=') break;
      vals[n] = base64Value(c);
      if (vals[n] < 0) return illegal(i + n);
    }
    if (n < 4) {
      // Padding: "xx==" or "xxx=", and nothing after it.
      if (n < 2) return illegal(i + n);
      const size_t padEnd = i + 4;
      if (padEnd > s.size()) return illegal(s.size());
      for (size_t k = i + n; k < padEnd; ++k) {
        if (s[k] != '=') return illegal(k);
      }
      if (padEnd != s.size()) return illegal(padEnd);
      // Two characters carry 12 bits and give one byte, three carry 18 and give two. The 4 or 2
      // bits left over are dropped without a check.
      out.push_back(static_cast<uint8_t>(vals[0] << 2 | vals[1] >> 4));
      if (n == 3) out.push_back(static_cast<uint8_t>((vals[1] & 0xF) << 4 | vals[2] >> 2));
      return out;
    }
    // Four 6-bit values make three bytes. "TWFu" is 19, 22, 5, 46: 19<<2 | 22>>4 is 77, 6<<4 |
    // 5>>2 is 97, and 1<<6 | 46 is 110.
    out.push_back(static_cast<uint8_t>(vals[0] << 2 | vals[1] >> 4));
    out.push_back(static_cast<uint8_t>((vals[1] & 0xF) << 4 | vals[2] >> 2));
    out.push_back(static_cast<uint8_t>((vals[2] & 0x3) << 6 | vals[3]));
    i += 4;
  }
  return out;
}

std::string checkedRangeMessage(std::string_view name, int64_t lowest) {
  return "awg." + std::string(name) + " must be an ordered uint16 range with minimum " +
         std::to_string(lowest);
}

// The size is tested first because the other conditions index the vector. range[0] needs no upper
// test, as the order and the limit on range[1] bound it. {5, 4} fails on order, {1, 65536} on the
// limit.
Status checkUint16Range(const std::vector<int64_t>& range, std::string_view name, int64_t lowest) {
  if (range.size() != 2 || range[0] < lowest || range[1] > kUint16Max || range[1] < range[0]) {
    return Error(checkedRangeMessage(name, lowest));
  }
  return {};
}

}  // namespace

Status unmarshalJSON(AWGConfig& target, std::string_view text, AWGMode mode) {
  // 1. The first value, read strictly into the typed record.
  base::json::TokenReader reader(text);
  // A repeated name keeps its last value. The typed and the raw checks both use this one tree, so
  // they can't disagree about which value counts.
  auto first = base::json::readValue(reader, base::json::DuplicateMembers::kKeepLast);
  if (!first.ok()) return Error("invalid AWG 3.1 fields");
  AWGConfig decoded;
  const DecodeContext ctx{text, UnknownMembers::kRefuse, mode};
  if (!decodeAWGFields(*first, ctx, decoded).ok()) return Error("invalid AWG 3.1 fields");

  // 2. The whole text as one object of raw members.
  if (!reader.finish().ok() || !(first->isObject() || first->isNull())) {
    // Anything but whitespace after the first value ends here, even a second complete object. A
    // bare null goes on as a block without members and fails in step 5 for want of private_key.
    return Error("invalid AWG 3.1 object");
  }
  const JsonValue& object = *first;

  // 3.
  for (const auto& member : object.members) {
    // The typed decoding accepts a null member, so it has to be refused here.
    if (member.value.isNull()) return Error("AWG 3.1 fields must not be null");
  }
  // 4.
  for (auto name : kRangeMembers) {
    const JsonValue* range = object.member(name);
    if (range == nullptr) continue;
    if (!range->isArray()) return Error("invalid AWG 3.1 range");
    for (const auto& element : range->elements) {
      // Null elements also get through the typed decoding; [5, null] is caught here.
      if (element.isNull()) return Error("AWG 3.1 ranges must contain integers");
    }
  }
  // 5. Exact lower-case names only.
  for (auto name : kRequiredMembers) {
    if (object.member(name) == nullptr) return Error("awg." + std::string(name) + " is required");
  }
  // 6.
  for (const auto& member : object.members) {
    // Reached by a second spelling beside the right one, such as PUBLIC_KEY next to public_key.
    // Names that match no field were refused in step 1.
    if (!isKnownMember(member.name)) return Error("unknown AWG 3.1 field");
  }
  // 7.
  const std::pair<std::string_view, const std::optional<int64_t>*> junkSizes[] = {
      {"jmin", &decoded.Jmin}, {"jmax", &decoded.Jmax}};
  // A size that is present must be in range even when jc is 0. This is stricter than
  // validateAWGJunkConfig, which reads an absent size as 0 and accepts jc, jmin and jmax all being
  // 0.
  for (const auto& [name, value] : junkSizes) {
    if (*value && (**value < 1 || **value > kJunkSizeMax)) {
      return Error("awg." + std::string(name) + " must be between 1 and 1280");
    }
  }
  // 8.
  if (decoded.Jc > 0) {
    for (const auto& [name, value] : junkSizes) {
      if (!*value) return Error("awg." + std::string(name) + " is required when jc > 0");
    }
  }
  // 9.
  if (Status s = validate(decoded, mode); !s.ok()) return s;
  // 10.
  target = std::move(decoded);
  return {};
}

Status UnmarshalJSON(AWGConfig& target, std::string_view text) {
  return unmarshalJSON(target, text, AWGMode::kNormal);
}

// Returns the first failure, so a record with no DNS and a bad key reports the DNS. The mode
// decides only whether the DNS list may be empty; entries that are present are checked in both
// modes.
Status validate(const AWGConfig& awg, AWGMode mode) {
  // 1.
  if (awg.Addresses.empty()) return Error("awg addresses are required");
  // 2.
  if (mode == AWGMode::kNormal && awg.DNS.empty()) return Error("awg dns servers are required");
  // 3.
  if (Status s = validateBase64Key(awg.PrivateKey, "awg.private_key"); !s.ok()) return s;
  if (Status s = validateBase64Key(awg.PublicKey, "awg.public_key"); !s.ok()) return s;
  // Empty means no preshared key. Without this test it would decode to 0 bytes and fail the length
  // rule.
  if (!awg.PresharedKey.empty()) {
    if (Status s = validateBase64Key(awg.PresharedKey, "awg.preshared_key"); !s.ok()) return s;
  }
  // 4.
  for (const auto& address : awg.Addresses) {
    auto prefix = base::net::IpPrefix::parse(address);
    if (!prefix.ok()) {
      return Error::wrap("invalid cidr " + quote(address) + ": " + prefix.error().message(),
                         prefix.error());
    }
  }
  // 5.
  for (const auto& dns : awg.DNS) {
    if (!base::net::isIpLiteral(dns)) return Error("invalid dns ip " + quote(dns));
  }
  // 6.
  if (Status s = validateV31(awg); !s.ok()) return s;
  // 7.
  if (Status s = validateAWGJunkConfig(awg); !s.ok()) return s;
  // 8.
  const struct {
    const char* name;
    int64_t value;
    int64_t max;
  } paddings[] = {{"s1", awg.S1, 64}, {"s2", awg.S2, 64}, {"s3", awg.S3, 64}, {"s4", awg.S4, 32}};
  for (const auto& p : paddings) {
    if (p.value < 12 || p.value > p.max) {
      return Error("awg " + std::string(p.name) + " must be between 12 and " +
                   std::to_string(p.max));
    }
  }
  // 9.
  if (Status s = validateAWGInstructions(awg); !s.ok()) return s;
  // 10.
  return validateAWGHeaderRanges(awg);
}

// A 32-byte key takes 44 characters: ten full groups give 30 bytes and a last "xxx=" gives 2 more.
Status validateBase64Key(std::string_view value, std::string_view name) {
  const std::string field(name);
  if (value.find_first_of(" \t\r\n") != std::string_view::npos) {
    return Error(field + " must be base64 without whitespace");
  }
  auto bytes = decodeStdBase64(value);
  if (!bytes.ok()) {
    return Error::wrap(field + " must be valid base64: " + bytes.error().message(), bytes.error());
  }
  // This is also what refuses an empty key.
  if (bytes->size() != 32) return Error(field + " must decode to 32 bytes");
  return {};
}

Status validateV31(const AWGConfig& awg) {
  // 1.
  if (Status s = validateBase64Key(awg.HeaderProtectionKey, "awg.header_protection_key"); !s.ok()) {
    return s;
  }
  // The check above has accepted the same text, so this second decoding succeeds and gives 32
  // bytes; hence no look at ok().
  const auto key = decodeStdBase64(awg.HeaderProtectionKey);
  bool allZero = true;
  for (uint8_t b : *key) allZero = allZero && b == 0;
  if (allZero) return Error("awg.header_protection_key must not be all zeros");
  // 2.
  if (!awg.RandomTrailers || !awg.DisableCookies) {
    return Error("awg random_trailers and disable_cookies are required");
  }
  // 3.
  const std::pair<std::string_view, const std::vector<int64_t>*> ranges[] = {
      {"content_padding_addition", &awg.ContentPaddingAddition},
      {"rekey_after_time", &awg.RekeyAfterTime},
      {"rekey_timeout", &awg.RekeyTimeout},
      {"reject_after_time", &awg.RejectAfterTime},
      {"keepalive_timeout", &awg.KeepaliveTimeout},
      {"max_handshake_attempts", &awg.MaxHandshakeAttempts},
      {"persistent_keepalive", &awg.PersistentKeepalive}};
  for (const auto& [name, range] : ranges) {
    const int64_t lowest = name == "content_padding_addition" ? 0 : 1;
    if (Status s = checkUint16Range(*range, name, lowest); !s.ok()) return s;
  }
  // 4.
  if (awg.RekeyAfterTime[1] >= awg.RejectAfterTime[0]) {
    return Error("awg rekey_after_time.max must be less than reject_after_time.min");
  }
  return {};
}

Status validateAWGJunkConfig(const AWGConfig& awg) {
  const int64_t jmin = awg.Jmin.value_or(0);
  const int64_t jmax = awg.Jmax.value_or(0);
  if (awg.Jc < 0 || awg.Jc > 10) return Error("awg jc must be between 0 and 10");
  if (jmin < 0 || jmax < 0) return Error("awg jmin and jmax must be non-negative");
  // With jc 0 and no sizes there is nothing more to check. If one size is set the rules below
  // apply, so jc 0 with only jmax 70 fails on jmin.
  if (awg.Jc == 0 && jmin == 0 && jmax == 0) return {};
  if (jmin < 1 || jmin > kJunkSizeMax) return Error("awg jmin must be between 1 and 1280");
  if (jmax < 1 || jmax > kJunkSizeMax) return Error("awg jmax must be between 1 and 1280");
  if (jmax < jmin) return Error("awg jmax must be greater than or equal to jmin");
  return {};
}

Status validateAWGInstructions(const AWGConfig& awg) {
  const std::pair<std::string_view, const std::optional<std::string>*> instructions[] = {
      {"i1", &awg.I1}, {"i2", &awg.I2}, {"i3", &awg.I3}, {"i4", &awg.I4}, {"i5", &awg.I5}};
  for (const auto& [name, text] : instructions) {
    if (!*text) continue;
    if (Status s = validateAWGInstruction(name, **text); !s.ok()) return s;
  }
  return {};
}

// Checks the shape of a range, then compares it with those before it, so each pair is compared
// once. An overlap of h1 and h2 is therefore reported before a malformed h3.
Status validateAWGHeaderRanges(const AWGConfig& awg) {
  const std::pair<std::string_view, const std::vector<int64_t>*> headers[] = {
      {"h1", &awg.H1}, {"h2", &awg.H2}, {"h3", &awg.H3}, {"h4", &awg.H4}};
  for (size_t i = 0; i < 4; ++i) {
    const auto& [name, range] = headers[i];
    const std::string prefix = "awg " + std::string(name) + " header range ";
    if (range->size() != 2) return Error(prefix + "must contain exactly two integers");
    const int64_t lo = (*range)[0], hi = (*range)[1];
    if (lo < 0 || hi < 0) return Error(prefix + "values must be non-negative");
    if (lo > hi) return Error(prefix + "start must be less than or equal to end");
    if (hi > kHeaderValueMax) return Error(prefix + "values must be <= 4294967295");
    for (size_t k = 0; k < i; ++k) {
      const auto& [earlierName, earlier] = headers[k];
      // Both ends belong to a range, so two overlap when each starts no later than the other ends.
      // {1, 10} and {10, 20} share 10 and are refused; {11, 20} after {1, 10} passes, as 11 <= 10
      // is false. The earlier range has already passed the size check.
      if (lo <= (*earlier)[1] && (*earlier)[0] <= hi) {
        return Error("awg header ranges " + std::string(earlierName) + " and " + std::string(name) +
                     " must not overlap");
      }
    }
  }
  return {};
}

}  // namespace desktopruntime
