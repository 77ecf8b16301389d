/*
 * Converts the awg JSON block to an AwgConfig and back. Reading first refuses unknown member
 * names, then takes the fields in a fixed order through small helpers, and compares related fields
 * as soon as they have been read, so the first broken rule in that order decides the message. The
 * helpers use a value straight after testing it and so rely on formatError not returning. Writing
 * leaves out absent optionals, so its output can be read again, and the hash covers the same
 * fields as equality.
 */
#include "client/src/core/runtime/awg_config.h"

#include <algorithm>
#include <array>

#include "base/crypto/crypto.h"
#include "base/net/ip.h"

namespace clientcore::runtime {

namespace {

// A field read in fromJson must be listed here too, or input carrying it is refused as unknown.
// Keep the array size equal to the number of names: a larger size would add an empty name that
// then counts as known.
constexpr std::array<std::string_view, 31> kAwgKeys = {"private_key",
                                                       "public_key",
                                                       "preshared_key",
                                                       "addresses",
                                                       "dns",
                                                       "header_protection_key",
                                                       "h1",
                                                       "h2",
                                                       "h3",
                                                       "h4",
                                                       "s1",
                                                       "s2",
                                                       "s3",
                                                       "s4",
                                                       "random_trailers",
                                                       "disable_cookies",
                                                       "content_padding_addition",
                                                       "rekey_after_time",
                                                       "rekey_timeout",
                                                       "reject_after_time",
                                                       "keepalive_timeout",
                                                       "max_handshake_attempts",
                                                       "persistent_keepalive",
                                                       "i1",
                                                       "i2",
                                                       "i3",
                                                       "i4",
                                                       "i5",
                                                       "jc",
                                                       "jmin",
                                                       "jmax"};

// Counts the entries kept, not the elements read; dropped repeats do not use up the limit.
constexpr size_t kMaxListEntries = 16;
// Measured by textLength on the trimmed entry. The message in parseStringList spells out 128, so
// change both together.
constexpr size_t kMaxListEntryLength = 128;
constexpr size_t kMaxInstructionLength = 4096;

std::string p(std::string_view path, std::string_view tail) {
  return std::string(path) + std::string(tail);
}

// Hands back the text without surrounding blanks, which the exact length test for keys depends on.
std::string extractNonEmptySingleLineString(const JsonValue* value, std::string_view path) {
  return readSingleLineText(value, path, " must be a non-empty string",
                            " must be a safe single-line string");
}

// A 32-byte key takes 44 base64 characters: 30 bytes fill 40, and the last 2 bytes give 3 more and
// one '='. The length is tested first so that index 43 exists.
bool isWireGuardKeyForm(std::string_view text) {
  if (text.size() != 44 || text[43] != '=') return false;
  return std::all_of(text.begin(), text.begin() + 43, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  });
}

// Returns the checked text rather than the decoded bytes, so the config stores and writes the key
// in base64.
std::string extractWireGuardKey(const JsonValue* value, std::string_view path,
                                bool rejectAllZero = false) {
  std::string text = extractNonEmptySingleLineString(value, path);
  if (!isWireGuardKeyForm(text)) formatError(p(path, " must be a WireGuard base64 key"));
  // The form test is not enough: 43 characters carry 258 bits, two more than the key has, and a
  // last character with those spare bits set is refused here.
  auto bytes = base::crypto::base64Decode(text);
  if (!bytes.ok() || bytes->size() != 32) formatError(p(path, " must encode 32 bytes"));
  if (rejectAllZero &&
      std::all_of(bytes->begin(), bytes->end(), [](uint8_t b) { return b == 0; })) {
    formatError(p(path, " must not be all-zero"));
  }
  return text;
}

// Keeps the input order and drops repeats. An empty list is returned as such; fromJson refuses it
// with its own message.
std::vector<std::string> parseStringList(const JsonValue* value, std::string_view path) {
  if (value == nullptr || !value->isArray())
    formatError(p(path, " is required and must be a list"));
  std::vector<std::string> out;
  std::vector<std::string> seen;
  for (const auto& entry : value->elements) {
    // Tested before the entry is looked at, so once 16 are kept a further element fails even if it
    // repeats an earlier one. A list of 17 with a repeat in second place still passes.
    if (out.size() == kMaxListEntries) {
      formatError(p(path, " must not exceed ") + std::to_string(kMaxListEntries) + " entries");
    }
    if (!entry.isString()) formatError(p(path, " entries must be strings"));
    const std::string_view trimmed = trimUnicode(entry.text);
    // The control character test looks at the untrimmed text, so a trailing tab or newline is an
    // error and is not trimmed away.
    if (containsUnsafeControlCharacters(entry.text) || trimmed.empty() ||
        textLength(trimmed) > kMaxListEntryLength) {
      formatError(p(path, " entries must be 1-128 safe characters"));
    }
    // Repeats are found without regard to ASCII case, as for the hex digits of an IPv6 address,
    // but the first spelling is what gets stored.
    std::string key = lowerAscii(trimmed);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    out.emplace_back(trimmed);
  }
  return out;
}

// The result has exactly two elements with min <= first <= second <= max; callers index [0] and
// [1] on the strength of that.
std::vector<int64_t> parseIntPair(const JsonValue* value, std::string_view path, int64_t min = 0,
                                  int64_t max = 65535) {
  if (value == nullptr || !value->isArray() || value->elements.size() != 2) {
    formatError(p(path, " must be a two-item integer list"));
  }
  auto a = value->elements[0].asInt64();
  auto b = value->elements[1].asInt64();
  // With the ends in order, testing the lower against min and the upper against max covers both.
  // [5, 5] passes, [10, 5] does not.
  if (!a || !b || *a < min || *a > *b || *b > max) {
    formatError(p(path, " must contain [min, max] integers in range"));
  }
  return {*a, *b};
}

// Both bounds are inclusive, and a value that is not an integer gets the same message as one out
// of range.
int64_t extractInt(const JsonValue* value, std::string_view path, int64_t min, int64_t max) {
  auto n = jsonInt(value);
  if (!n || *n < min || *n > max) formatError(p(path, " must be an integer in range"));
  return *n;
}

bool extractBool(const JsonValue* value, std::string_view path) {
  auto b = jsonBool(value);
  if (!b) formatError(p(path, " must be a bool"));
  return *b;
}

// Absent or null gives nullopt, while blank text gives a present, empty string; toJson keeps the
// two apart.
std::optional<std::string> extractString(const JsonValue* value, std::string_view path) {
  if (isAbsentOrNull(value)) return std::nullopt;
  if (!value->isString()) formatError(p(path, " must be a string"));
  const std::string_view trimmed = trimUnicode(value->text);
  if (containsUnsafeControlCharacters(value->text) || textLength(trimmed) > kMaxInstructionLength) {
    formatError(p(path, " must be 0-") + std::to_string(kMaxInstructionLength) +
                " safe characters");
  }
  return std::string(trimmed);
}

// trimUnicode finds Unicode blanks at the ends, and the search finds ASCII blanks anywhere.
bool hasWhiteSpace(std::string_view text) {
  return trimUnicode(text).size() != text.size() ||
         text.find_first_of(" \t\r\n\v\f") != std::string_view::npos;
}

}  // namespace

// The colon test keeps IPv6 text out, so what parses here is IPv4.
bool isIpv4Literal(std::string_view text) {
  return text.find(':') == std::string_view::npos && base::net::IpAddress::parse(text).ok();
}

bool isIpv6Literal(std::string_view text) {
  // A zone suffix such as %eth0 is refused before parsing.
  if (text.find(':') == std::string_view::npos || text.find('%') != std::string_view::npos)
    return false;
  return base::net::IpAddress::parse(text).ok();
}

bool isIpLiteralText(std::string_view text) { return isIpv4Literal(text) || isIpv6Literal(text); }

// Needs exactly one slash with text on both sides. The address is not compared with the prefix, so
// set host bits are accepted.
bool isValidCidrText(std::string_view text) {
  if (hasWhiteSpace(text)) return false;
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos)
    return false;
  const std::string_view address = text.substr(0, slash);
  const std::string_view prefix = text.substr(slash + 1);
  if (address.empty() || prefix.empty()) return false;
  // The address family picks the largest prefix, 32 or 128.
  if (isIpv4Literal(address)) return base::net::parsePrefixLength(prefix, 32).has_value();
  if (isIpv6Literal(address)) return base::net::parsePrefixLength(prefix, 128).has_value();
  return false;
}

AwgConfig AwgConfig::fromJson(const JsonValue& object) {
  for (const auto& m : object.members) {
    // Runs before the fields are read, so an unknown name is reported ahead of other faults.
    if (std::find(kAwgKeys.begin(), kAwgKeys.end(), m.name) == kAwgKeys.end()) {
      formatError("awg contains an unknown field");
    }
  }
  AwgConfig c;
  c.privateKey = extractWireGuardKey(object.member("private_key"), "awg.private_key");
  c.publicKey = extractWireGuardKey(object.member("public_key"), "awg.public_key");
  // Null counts as absent here, and the all-zero test stays off for this key.
  if (const JsonValue* psk = object.member("preshared_key"); !isAbsentOrNull(psk)) {
    c.presharedKey = extractWireGuardKey(psk, "awg.preshared_key");
  }
  c.addresses = parseStringList(object.member("addresses"), "awg.addresses");
  for (const auto& a : c.addresses) {
    if (!isValidCidrText(a)) formatError("awg.addresses entries must be IPv4/IPv6 CIDR ranges");
  }
  if (c.addresses.empty()) formatError("awg.addresses must not be empty");
  c.dns = parseStringList(object.member("dns"), "awg.dns");
  for (const auto& d : c.dns) {
    if (!isIpLiteralText(d)) formatError("awg.dns entries must be IPv4/IPv6 literals");
  }
  if (c.dns.empty()) formatError("awg.dns must not be empty");
  c.jc = extractInt(object.member("jc"), "awg.jc", 0, 10);
  // With jc 0 the member may be missing, but once present it is read, so an explicit null fails.
  // With jc above 0 it is required.
  if (object.member("jmin") != nullptr || c.jc > 0) {
    c.jmin = extractInt(object.member("jmin"), "awg.jmin", 1, 1280);
  }
  if (object.member("jmax") != nullptr || c.jc > 0) {
    c.jmax = extractInt(object.member("jmax"), "awg.jmax", 1, 1280);
  }
  // With jc 0 just one of the two may be given, and then there is nothing to compare.
  if (c.jmin && c.jmax && *c.jmax < *c.jmin) formatError("awg.jmin must be <= awg.jmax");
  // The header ranges span an unsigned 32-bit value, up to 2^32 - 1, in place of the helper's
  // default 65535.
  c.h1 = parseIntPair(object.member("h1"), "awg.h1", 0, 4294967295LL);
  c.h2 = parseIntPair(object.member("h2"), "awg.h2", 0, 4294967295LL);
  c.h3 = parseIntPair(object.member("h3"), "awg.h3", 0, 4294967295LL);
  c.h4 = parseIntPair(object.member("h4"), "awg.h4", 0, 4294967295LL);
  const std::vector<int64_t>* headers[] = {&c.h1, &c.h2, &c.h3, &c.h4};
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) {
      const auto& earlier = *headers[i];
      const auto& later = *headers[j];
      // Two closed ranges overlap when each ends at or after the other's start. [0, 5] and [5, 10]
      // share 5 and fail; [100, 199] and [200, 299] pass. The ranges need not be in ascending
      // order.
      if (later[1] >= earlier[0] && earlier[1] >= later[0])
        formatError("awg header ranges must be disjoint");
    }
  }
  c.rekeyAfterTime = parseIntPair(object.member("rekey_after_time"), "awg.rekey_after_time", 1);
  c.rejectAfterTime = parseIntPair(object.member("reject_after_time"), "awg.reject_after_time", 1);
  // Compares the longest rekey time with the shortest reject time, so the rule holds for whatever
  // values lie in the two ranges. 120 against 180 passes, 180 against 180 fails.
  if (c.rekeyAfterTime[1] >= c.rejectAfterTime[0]) {
    formatError("awg.rekey_after_time.max must be < awg.reject_after_time.min");
  }
  // The one key for which the all-zero test is switched on.
  c.headerProtectionKey = extractWireGuardKey(object.member("header_protection_key"),
                                              "awg.header_protection_key", true);
  c.s1 = extractInt(object.member("s1"), "awg.s1", 12, 64);
  c.s2 = extractInt(object.member("s2"), "awg.s2", 12, 64);
  c.s3 = extractInt(object.member("s3"), "awg.s3", 12, 64);
  // The upper bound is 32 here, half that of the other three.
  c.s4 = extractInt(object.member("s4"), "awg.s4", 12, 32);
  c.randomTrailers = extractBool(object.member("random_trailers"), "awg.random_trailers");
  c.disableCookies = extractBool(object.member("disable_cookies"), "awg.disable_cookies");
  // The default lower bound of 0 applies here, while the pairs read next start at 1.
  c.contentPaddingAddition =
      parseIntPair(object.member("content_padding_addition"), "awg.content_padding_addition");
  c.rekeyTimeout = parseIntPair(object.member("rekey_timeout"), "awg.rekey_timeout", 1);
  c.keepaliveTimeout = parseIntPair(object.member("keepalive_timeout"), "awg.keepalive_timeout", 1);
  c.maxHandshakeAttempts =
      parseIntPair(object.member("max_handshake_attempts"), "awg.max_handshake_attempts", 1);
  c.persistentKeepalive =
      parseIntPair(object.member("persistent_keepalive"), "awg.persistent_keepalive", 1);
  c.i1 = extractString(object.member("i1"), "awg.i1");
  c.i2 = extractString(object.member("i2"), "awg.i2");
  c.i3 = extractString(object.member("i3"), "awg.i3");
  c.i4 = extractString(object.member("i4"), "awg.i4");
  c.i5 = extractString(object.member("i5"), "awg.i5");
  return c;
}

// Members are written in a fixed order, which the tests compare as text.
JsonValue AwgConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "private_key", jsonString(privateKey));
  putMember(o, "public_key", jsonString(publicKey));
  // An absent optional is left out rather than written as null, since fromJson refuses a null jmin
  // or jmax.
  if (presharedKey) putMember(o, "preshared_key", jsonString(*presharedKey));
  putMember(o, "addresses", jsonStrings(addresses));
  putMember(o, "dns", jsonStrings(dns));
  putMember(o, "header_protection_key", jsonString(headerProtectionKey));
  putMember(o, "h1", jsonIntegers(h1));
  putMember(o, "h2", jsonIntegers(h2));
  putMember(o, "h3", jsonIntegers(h3));
  putMember(o, "h4", jsonIntegers(h4));
  putMember(o, "s1", jsonInteger(s1));
  putMember(o, "s2", jsonInteger(s2));
  putMember(o, "s3", jsonInteger(s3));
  putMember(o, "s4", jsonInteger(s4));
  putMember(o, "random_trailers", jsonBoolean(randomTrailers));
  putMember(o, "disable_cookies", jsonBoolean(disableCookies));
  putMember(o, "content_padding_addition", jsonIntegers(contentPaddingAddition));
  putMember(o, "rekey_after_time", jsonIntegers(rekeyAfterTime));
  putMember(o, "rekey_timeout", jsonIntegers(rekeyTimeout));
  putMember(o, "reject_after_time", jsonIntegers(rejectAfterTime));
  putMember(o, "keepalive_timeout", jsonIntegers(keepaliveTimeout));
  putMember(o, "max_handshake_attempts", jsonIntegers(maxHandshakeAttempts));
  putMember(o, "persistent_keepalive", jsonIntegers(persistentKeepalive));
  // Tests for presence, not for content, so an empty string is written as "".
  if (i1) putMember(o, "i1", jsonString(*i1));
  if (i2) putMember(o, "i2", jsonString(*i2));
  if (i3) putMember(o, "i3", jsonString(*i3));
  if (i4) putMember(o, "i4", jsonString(*i4));
  if (i5) putMember(o, "i5", jsonString(*i5));
  putMember(o, "jc", jsonInteger(jc));
  if (jmin) putMember(o, "jmin", jsonInteger(*jmin));
  if (jmax) putMember(o, "jmax", jsonInteger(*jmax));
  return o;
}

// Equal configs must hash alike, so add here just what the defaulted operator== compares. The
// order of the calls need not match the declaration.
size_t AwgConfig::hash() const {
  size_t h = 0;
  hashField(h, privateKey);
  hashField(h, publicKey);
  hashField(h, presharedKey);
  hashField(h, headerProtectionKey);
  hashField(h, randomTrailers);
  hashField(h, disableCookies);
  hashField(h, contentPaddingAddition);
  hashField(h, rekeyAfterTime);
  hashField(h, rekeyTimeout);
  hashField(h, rejectAfterTime);
  hashField(h, keepaliveTimeout);
  hashField(h, maxHandshakeAttempts);
  hashField(h, persistentKeepalive);
  hashField(h, addresses);
  hashField(h, dns);
  hashField(h, h1);
  hashField(h, h2);
  hashField(h, h3);
  hashField(h, h4);
  hashField(h, s1);
  hashField(h, s2);
  hashField(h, s3);
  hashField(h, s4);
  hashField(h, i1);
  hashField(h, i2);
  hashField(h, i3);
  hashField(h, i4);
  hashField(h, i5);
  hashField(h, jc);
  hashField(h, jmin);
  hashField(h, jmax);
  return h;
}

}  // namespace clientcore::runtime
