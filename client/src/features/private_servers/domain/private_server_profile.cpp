/*
 * Holds the rules for a private server profile and the profile object built on them. The JSON
 * configuration is first frozen into an ordered list of typed values, then the common fields are
 * checked, then the list goes to the VLESS rules or to those shared by WireGuard and AmneziaWG.
 * Reading stored JSON and renaming both go through the same constructor, so a profile that exists
 * has passed these rules, and the accessors and JSON writers rely on that without checking again.
 * A refusal is an exception that carries an error kind and, for some values, the config key, but
 * not the value.
 */
#include "client/src/features/private_servers/domain/private_server_profile.h"

#include <algorithm>
#include <array>

#include "base/crypto/crypto.h"
#include "base/net/ip.h"
#include "native/shared/profilerules/profilerules.h"

namespace clientcore::private_servers {

namespace {

using Error = PrivateServerImportError;
using runtime::trimUnicode;

// Leaves the setting empty. As it does not return, the code after a failed check can use the
// checked value directly.
[[noreturn]] void fail(Error error) { throw PrivateServerImportException(error); }
// A value the rules refuse, named by its configuration key.
[[noreturn]] void refuse(std::string_view key) {
  // Passes on the key alone, so the refused value, which may be a private key, stays out of the
  // exception.
  throw PrivateServerImportException(Error::invalidField, std::string(key));
}

// Bounds on a configuration before its keys are known to be valid. The largest valid key set has
// 33 entries (8 WireGuard and 25 AmneziaWG), so 48 does not get in its way.
constexpr size_t kMaxConfigKeys = 48;
// Equal to the 128 routes that allowed_ips may hold; a lower number here would cut that rule
// short.
constexpr size_t kMaxConfigList = 128;
// Measured on the written JSON, so quotes, key names and escapes count too.
constexpr size_t kMaxConfigBytes = 65536;

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"
bool matchesProfileId(std::string_view text) {
  // 32 digits and 4 dashes. The version digit is not checked, and both cases of hex digits pass,
  // so the same test serves the profile id and the VLESS uuid.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the dashes at 8, 13, 18 and 23.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

// C0 and C1 controls, DEL, and the bidirectional embeddings, overrides and isolates.
bool hasControlCharacter(std::string_view text) {
  // Works on UTF-8 bytes, so characters beyond ASCII are recognised by their byte sequences. Each
  // look ahead is guarded by the length, so a sequence cut off at the end is not read past.
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // U+0080 to U+009F are written C2 80 to C2 9F. The no-break space, C2 A0, lies just outside
    // and passes.
    if (b == 0xC2 && i + 1 < text.size()) {
      const auto n = static_cast<unsigned char>(text[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return true;
    }
    // U+202A to U+202E, written E2 80 AA to E2 80 AE. These can make a text appear in another
    // order than it is stored.
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
      const auto n = static_cast<unsigned char>(text[i + 2]);
      if (n >= 0xAA && n <= 0xAE) return true;
    }
    // The isolates U+2066 to U+2069, written E2 81 A6 to E2 81 A9.
    if (b == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x81) {
      const auto n = static_cast<unsigned char>(text[i + 2]);
      if (n >= 0xA6 && n <= 0xA9) return true;
    }
  }
  return false;
}

size_t codePointCount(std::string_view text) {
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). Six Cyrillic letters take
  // 12 bytes and count as 6.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::optional<base::net::IpAddress> parseIp(std::string_view text) {
  // Refuses an address with a zone, such as fe80::1%eth0, whatever the address parser would make
  // of it.
  if (text.find('%') != std::string_view::npos) return std::nullopt;
  auto a = base::net::IpAddress::parse(text);
  if (!a.ok()) return std::nullopt;
  return *a;
}

// Gives the first entry with this key, or null. The pointer leads into the given list and is good
// only while that list lives unchanged.
const ConfigValue* find(const PrivateServerConfig& config, std::string_view key) {
  for (const auto& [k, v] : config) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Passes null through and gives null for another type, so a single check by the caller covers both
// a missing key and one of the wrong type.
const std::string* text(const ConfigValue* v) { return v ? std::get_if<std::string>(v) : nullptr; }

// Checks a 32-byte key in base64. The standard form needs 43 characters and one "="; the URL-safe
// form may leave out the "=". Length and alphabet are checked before decoding, so the result does
// not depend on how lenient the decoder is. A key of zero bytes passes only with allowZero.
bool key(const ConfigValue* v, bool allowZero = false, bool urlSafe = false) {
  const std::string* t = text(v);
  if (t == nullptr || t->size() > 44) return false;
  auto body = [&](char c, bool url) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           (url ? (c == '_' || c == '-') : (c == '+' || c == '/'));
  };
  // The result type needs a first value; both branches below replace it or return.
  base::Result<base::crypto::Bytes> decoded = base::Error("unset");
  if (urlSafe) {
    const bool padded = t->size() == 44;
    // The length test comes first because the scan of 43 characters would otherwise run past a
    // shorter text.
    if (t->size() < 43 || (padded && (*t)[43] != '=') ||
        !std::all_of(t->begin(), t->begin() + 43, [&](char c) { return body(c, true); })) {
      return false;
    }
    decoded = base::crypto::base64UrlDecode(*t, padded);
  } else {
    if (t->size() != 44 || (*t)[43] != '=' ||
        !std::all_of(t->begin(), t->begin() + 43, [&](char c) { return body(c, false); })) {
      return false;
    }
    decoded = base::crypto::base64Decode(*t);
  }
  // The form alone does not settle the size, so the decoded bytes are counted as well.
  if (!decoded.ok() || decoded->size() != 32) return false;
  return allowZero ||
         std::any_of(decoded->begin(), decoded->end(), [](uint8_t b) { return b != 0; });
}

// Both bounds are included. A missing value or another type gives false, so an optional key has to
// be tested for presence first.
bool integer(const ConfigValue* v, int64_t minimum, int64_t maximum) {
  const int64_t* n = v ? std::get_if<int64_t>(v) : nullptr;
  return n != nullptr && *n >= minimum && *n <= maximum;
}

const std::vector<ConfigListItem>* list(const ConfigValue* v) {
  return v ? std::get_if<std::vector<ConfigListItem>>(v) : nullptr;
}

// A range is a list of exactly two integers, low then high, both within the bounds. Equal ends are
// allowed, so [100,100] stands for the single number 100, but a plain 100 is not a pair.
bool pair(const ConfigValue* v, int64_t minimum, int64_t maximum) {
  const auto* l = list(v);
  if (l == nullptr || l->size() != 2) return false;
  const int64_t* low = std::get_if<int64_t>(&(*l)[0]);
  const int64_t* high = std::get_if<int64_t>(&(*l)[1]);
  return low && high && *low >= minimum && *low <= maximum && *high >= minimum &&
         *high <= maximum && *low <= *high;
}

// An empty list passes, so callers that need at least one item test for that themselves. An
// integer in the list fails without reaching the rule.
template <typename Rule>
bool strings(const std::vector<ConfigListItem>& items, Rule rule) {
  return std::all_of(items.begin(), items.end(), [&](const ConfigListItem& item) {
    const std::string* s = std::get_if<std::string>(&item);
    return s != nullptr && rule(*s);
  });
}

// std::get throws on an integer item, so the list must have passed strings() before.
std::vector<std::string> textsOf(const std::vector<ConfigListItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(std::get<std::string>(item));
  return out;
}

// This and high() read the ends of a range without checks. They may be used only on values that
// pair() has accepted.
int64_t low(const ConfigValue* v) { return std::get<int64_t>((*list(v))[0]); }
int64_t high(const ConfigValue* v) { return std::get<int64_t>((*list(v))[1]); }

// Also valid for AmneziaWG, which adds the next list to these.
constexpr std::array<std::string_view, 8> kWireGuardKeys = {
    "private_key", "public_key", "preshared_key", "addresses",
    "allowed_ips", "dns",        "mtu",           "persistent_keepalive"};
// The checks run in this order, so it decides which key is named when several are wrong. The keys
// that begin with "i" are picked out by that letter further down; a new key with the same first
// letter would be taken for one of them.
constexpr std::array<std::string_view, 25> kAmneziaKeys = {"header_protection_key",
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
                                                           "jmin",
                                                           "jmax",
                                                           "i1",
                                                           "i2",
                                                           "i3",
                                                           "i4",
                                                           "i5",
                                                           "content_padding_addition",
                                                           "rekey_after_time",
                                                           "rekey_timeout",
                                                           "reject_after_time",
                                                           "keepalive_timeout",
                                                           "max_handshake_attempts"};

// The configuration has to hold exactly six keys. An unknown key is refused by name first, then
// the count and the presence of each key are checked, and then the values.
void validateVless(const PrivateServerConfig& config) {
  constexpr std::array<std::string_view, 6> kKeys = {"uuid",     "server_name", "public_key",
                                                     "short_id", "fingerprint", "flow"};
  for (const auto& [k, v] : config) {
    if (std::find(kKeys.begin(), kKeys.end(), k) == kKeys.end()) refuse(k);
  }
  // With unknown keys already out, six entries and all six names found leave no room for a
  // repeated key. A list with uuid twice and no flow also has six entries, but fails in the loop
  // below.
  if (config.size() != kKeys.size()) fail(Error::invalidField);
  for (auto k : kKeys) {
    if (find(config, k) == nullptr) fail(Error::invalidField);
  }
  const std::string* uuid = text(find(config, "uuid"));
  if (uuid == nullptr || !matchesProfileId(*uuid)) refuse("uuid");
  // The daemon's REALITY rules on top: a server name of two or more labels that is no address
  // and has no final dot, and the key in its unpadded form, so what is saved can connect.
  const std::string* serverName = text(find(config, "server_name"));
  if (serverName == nullptr || !isPrivateServerHost(*serverName) ||
      !profilerules::isSafeRealityServerName(*serverName)) {
    refuse("server_name");
  }
  const ConfigValue* publicKey = find(config, "public_key");
  // key() has to come first: it accepts a padded key too, but it makes sure that there is a text
  // for the second check to read.
  if (!key(publicKey, false, true) || !profilerules::isRealityPublicKeyText(*text(publicKey)))
    refuse("public_key");
  const std::string* shortId = text(find(config, "short_id"));
  // Up to 8 bytes written as pairs of hex digits. "a1b2" is two bytes, "abc" is refused for its
  // odd length, and the empty text is valid.
  if (shortId == nullptr || shortId->size() > 16 || shortId->size() % 2 != 0 ||
      !std::all_of(shortId->begin(), shortId->end(), isHex)) {
    refuse("short_id");
  }
  const std::string* fingerprint = text(find(config, "fingerprint"));
  constexpr std::string_view kFingerprints[] = {
      "chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized"};
  // An exact match, so another case is refused as well.
  if (fingerprint == nullptr || std::find(std::begin(kFingerprints), std::end(kFingerprints),
                                          *fingerprint) == std::end(kFingerprints)) {
    refuse("fingerprint");
  }
  const std::string* flow = text(find(config, "flow"));
  // An empty text means no flow, but the key itself must still be there.
  if (flow == nullptr || (!flow->empty() && *flow != "xtls-rprx-vision")) refuse("flow");
}

// Checks single values first and then the rules that join several of them, because the later steps
// read lists, ranges and numbers without testing their types again. AmneziaWG takes the WireGuard
// checks and then its own.
void validateTunnel(PrivateServerProtocol protocol, const PrivateServerConfig& config) {
  const bool amnezia = protocol == PrivateServerProtocol::amneziaWg;
  for (const auto& [k, v] : config) {
    const bool known =
        std::find(kWireGuardKeys.begin(), kWireGuardKeys.end(), k) != kWireGuardKeys.end() ||
        (amnezia && std::find(kAmneziaKeys.begin(), kAmneziaKeys.end(), k) != kAmneziaKeys.end());
    // For plain WireGuard an AmneziaWG key counts as unknown and is refused here.
    if (!known) refuse(k);
  }
  if (!key(find(config, "private_key"))) refuse("private_key");
  if (!key(find(config, "public_key"))) refuse("public_key");
  // Optional, and the one tunnel key that may consist of zero bytes.
  if (const ConfigValue* psk = find(config, "preshared_key"); psk && !key(psk, true))
    refuse("preshared_key");
  const auto* addresses = list(find(config, "addresses"));
  // From 1 to 16 entries. The order of the tests matters, since the later ones read the list that
  // the first one proves to be there.
  if (addresses == nullptr || addresses->empty() || addresses->size() > 16 ||
      !strings(*addresses, [](const std::string& s) { return isPrivateServerCidr(s); })) {
    refuse("addresses");
  }
  const auto* allowed = list(find(config, "allowed_ips"));
  if (allowed == nullptr || allowed->empty() || allowed->size() > 128 ||
      !strings(*allowed, [](const std::string& s) { return isPrivateServerCidr(s); })) {
    refuse("allowed_ips");
  }
  std::vector<std::string> dnsServers;
  // Optional, and an empty list is accepted; in both cases there is no server for the route check
  // below.
  if (const ConfigValue* dns = find(config, "dns")) {
    const auto* l = list(dns);
    if (l == nullptr || l->size() > 16 ||
        !strings(*l, [](const std::string& s) { return isPrivateDns(s); })) {
      refuse("dns");
    }
    dnsServers = textsOf(*l);
  }
  if (const ConfigValue* mtu = find(config, "mtu"); mtu && !integer(mtu, 576, 9000)) refuse("mtu");
  // Only here are the routes known to be strings, which textsOf needs.
  const std::vector<std::string> routes = textsOf(*allowed);
  for (const auto& server : dnsServers) {
    if (std::none_of(routes.begin(), routes.end(),
                     [&](const std::string& r) { return routeContains(r, server); })) {
      fail(Error::unprotectedDns);
    }
  }
  const ConfigValue* keepalive = find(config, "persistent_keepalive");
  // A first and wider check for both protocols. An AmneziaWG configuration gets past it with a
  // plain number or a range from 0, and the narrower check below then asks for a range from 1.
  if (keepalive && !integer(keepalive, 0, 65535) && (!amnezia || !pair(keepalive, 0, 65535))) {
    refuse("persistent_keepalive");
  }
  if (!amnezia) return;
  // The AmneziaWG 3.1 parameter set: every key but jmin, jmax and i1 to i5, and the keepalive.
  auto optional = [](std::string_view k) {
    return k == "jmin" || k == "jmax" || k.starts_with('i');
  };
  for (auto k : kAmneziaKeys) {
    // An incomplete set is reported as an unsupported version and not as a missing field. This
    // runs before the values are checked, so a missing key takes precedence over a bad AmneziaWG
    // value.
    if (!optional(k) && find(config, k) == nullptr) fail(Error::unsupportedAmneziaVersion);
  }
  if (keepalive == nullptr) fail(Error::unsupportedAmneziaVersion);
  if (!pair(keepalive, 1, 65535)) refuse("persistent_keepalive");
  for (auto k : kAmneziaKeys) {
    const ConfigValue* v = find(config, k);
    // Only the optional keys can be absent here, as the loop above has refused a set that lacks
    // another one.
    if (v == nullptr) continue;
    bool ok = true;
    if (k == "header_protection_key") {
      ok = key(v);
    } else if (k == "h1" || k == "h2" || k == "h3" || k == "h4") {
      // The upper bound is the largest unsigned 32-bit number, held in 64 bits so that 4294967296
      // can be compared and refused.
      ok = pair(v, 0, 4294967295LL);
    } else if (k == "s1" || k == "s2" || k == "s3") {
      ok = integer(v, 12, 64);
    } else if (k == "s4") {
      ok = integer(v, 12, 32);
    } else if (k == "jc") {
      ok = integer(v, 0, 10);
    } else if (k == "jmin" || k == "jmax") {
      ok = integer(v, 1, 1280);
    } else if (k == "random_trailers" || k == "disable_cookies") {
      ok = std::holds_alternative<bool>(*v);
    } else if (k.starts_with("i")) {
      // Then the daemon's own reading of the instruction: one run of tags it knows, within its
      // byte limits.
      const std::string* s = text(v);
      // The presence, length and character checks run before the text is handed to the daemon's
      // reader.
      ok = s != nullptr && runtime::textLength(*s) <= 4096 && !hasControlCharacter(*s) &&
           profilerules::validateAWGInstruction(k, *s).ok();
    } else if (k == "content_padding_addition") {
      ok = pair(v, 0, 65535);
    } else {
      // What is left are the four timing ranges and max_handshake_attempts, which must begin at 1
      // or more.
      ok = pair(v, 1, 65535);
    }
    if (!ok) refuse(k);
  }
  const ConfigValue* jmin = find(config, "jmin");
  const ConfigValue* jmax = find(config, "jmax");
  // The loop above has accepted both as integers, so std::get cannot throw here.
  if (jmin && jmax && std::get<int64_t>(*jmax) < std::get<int64_t>(*jmin)) refuse("jmax");
  // With jc above 0 both sizes are needed, and the missing one is named, jmin first if both are
  // absent. With jc = 0 neither is required.
  if (std::get<int64_t>(*find(config, "jc")) > 0 && (!jmin || !jmax))
    refuse(jmin ? "jmax" : "jmin");
  constexpr std::string_view kHeaderKeys[] = {"h1", "h2", "h3", "h4"};
  const ConfigValue* headers[] = {find(config, "h1"), find(config, "h2"), find(config, "h3"),
                                  find(config, "h4")};
  // Compares the six pairs of ranges, so that one header value belongs to at most one of them.
  // 1-10 and 11-20 are apart because 10 < 11; 1-10 and 10-20 share the value 10 and are refused,
  // with the later key named.
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = i + 1; j < 4; ++j) {
      if (!(high(headers[i]) < low(headers[j]) || high(headers[j]) < low(headers[i])))
        refuse(kHeaderKeys[j]);
    }
  }
  // Compares the latest rekey with the earliest reject, so the order holds whichever values are
  // taken from the ranges. 1-119 with 120-180 passes; 1-120 with 120-180 is refused.
  if (high(find(config, "rekey_after_time")) >= low(find(config, "reject_after_time")))
    refuse("rekey_after_time");
}

}  // namespace

// These names are written into stored profiles and into the envelope. A changed name would make
// profiles already stored unreadable, because fromJson looks the protocol up by it.
std::string_view wireName(PrivateServerProtocol protocol) {
  switch (protocol) {
    case PrivateServerProtocol::wireGuard:
      return "wireguard";
    case PrivateServerProtocol::amneziaWg:
      return "amneziawg";
    case PrivateServerProtocol::vlessReality:
      break;
  }
  return "xray.reality";
}

// Searches through wireName, so the names are kept in one place. The match is exact, and an
// unknown name gives no value.
std::optional<PrivateServerProtocol> privateServerProtocolFromWire(std::string_view text) {
  for (auto p : {PrivateServerProtocol::wireGuard, PrivateServerProtocol::amneziaWg,
                 PrivateServerProtocol::vlessReality}) {
    if (wireName(p) == text) return p;
  }
  return std::nullopt;
}

std::string_view memberName(PrivateServerImportError error) {
  // Indexed by the number of the enum member, so the order here must be that of the enum, and a
  // new error needs its name at the same position.
  constexpr std::array<std::string_view, 10> kNames = {"invalidField",
                                                       "invalidFormat",
                                                       "missingField",
                                                       "multiplePeers",
                                                       "tooLarge",
                                                       "unprotectedDns",
                                                       "unsupportedAmneziaVersion",
                                                       "unsupportedDirective",
                                                       "unsupportedProtocol",
                                                       "unsupportedTransport"};
  return kNames[static_cast<size_t>(error)];
}

std::string toString(PrivateServerImportError error) {
  return "PrivateServerImportError." + std::string(memberName(error));
}

std::string toString(PrivateServerProtocol protocol) {
  // The member names of the enum, in its order; they differ from the wire names.
  constexpr std::array<std::string_view, 3> kMembers = {"wireGuard", "amneziaWg", "vlessReality"};
  return "PrivateServerProtocol." + std::string(kMembers[static_cast<size_t>(protocol)]);
}

// The text of the exception holds the error name alone. The setting is kept beside it, and callers
// who want to show it have to ask for it.
PrivateServerImportException::PrivateServerImportException(PrivateServerImportError error,
                                                           std::string setting)
    : std::runtime_error("PrivateServerImportException(" + std::string(memberName(error)) + ")"),
      error_(error),
      setting_(std::move(setting)) {}

// Copies a JSON object into a list of typed values and keeps the order of its members, so that it
// is written back in the same order. Null, a nested object or a number that is not a 64-bit
// integer is refused.
PrivateServerConfig freezeConfig(const JsonValue& object) {
  // Counted before anything is copied, so an oversized object costs little.
  if (object.members.size() > kMaxConfigKeys) fail(Error::tooLarge);
  PrivateServerConfig out;
  for (const auto& m : object.members) {
    const JsonValue& v = m.value;
    if (v.isString()) {
      out.emplace_back(m.name, v.text);
    } else if (v.isBool()) {
      out.emplace_back(m.name, v.boolean);
    } else if (v.isNumber() && v.asInt64()) {
      out.emplace_back(m.name, *v.asInt64());
    } else if (v.isArray() && v.elements.size() <= kMaxConfigList) {
      // List items may be strings or integers. A list of more than 128 items does not get here but
      // falls to the last branch, as invalidField and not tooLarge.
      std::vector<ConfigListItem> items;
      for (const auto& e : v.elements) {
        if (e.isString()) {
          items.emplace_back(e.text);
        } else if (e.isNumber() && e.asInt64()) {
          items.emplace_back(*e.asInt64());
        } else {
          fail(Error::invalidField);
        }
      }
      out.emplace_back(m.name, std::move(items));
    } else {
      fail(Error::invalidField);
    }
  }
  // The list is turned back into JSON for measuring, so the limit applies to the form in which it
  // is saved and sent.
  if (base::json::writeLiteral(configToJson(out)).size() > kMaxConfigBytes) fail(Error::tooLarge);
  return out;
}

// The reverse of freezeConfig. A list that is frozen, written and frozen again gives the same
// entries, which renamed() relies on.
JsonValue configToJson(const PrivateServerConfig& config) {
  JsonValue o = runtime::jsonObject();
  for (const auto& [k, v] : config) {
    JsonValue value;
    if (const auto* s = std::get_if<std::string>(&v)) {
      value = runtime::jsonString(*s);
    } else if (const auto* n = std::get_if<int64_t>(&v)) {
      value = runtime::jsonInteger(*n);
    } else if (const auto* b = std::get_if<bool>(&v)) {
      value = runtime::jsonBoolean(*b);
    } else {
      // Set by hand, so that a list without items is still written as [] and not as some other
      // kind of value.
      value.kind = base::json::ValueKind::kArray;
      for (const auto& item : std::get<std::vector<ConfigListItem>>(v)) {
        const auto* s = std::get_if<std::string>(&item);
        value.elements.push_back(s ? runtime::jsonString(*s)
                                   : runtime::jsonInteger(std::get<int64_t>(item)));
      }
    }
    runtime::putMember(o, k, std::move(value));
  }
  return o;
}

bool isPrivateServerIp(std::string_view text) {
  auto a = parseIp(text);
  // The family must match the spelling: a text with a colon has to come out as IPv6 and one
  // without as IPv4.
  return a && (text.find(':') != std::string_view::npos ? a->is6() : a->is4());
}

bool isPrivateServerCidr(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos || text.find('/', slash + 1) != std::string_view::npos)
    return false;
  const std::string_view address = text.substr(0, slash);
  const std::string_view prefix = text.substr(slash + 1);
  if (!isPrivateServerIp(address) || prefix.empty() || prefix.size() > 3) return false;
  // The daemon's reader of the same text, which refuses a length written with a leading zero.
  return base::net::IpPrefix::parse(text).ok();
}

bool isPrivateServerHost(std::string_view text) {
  const size_t length = runtime::textLength(text);
  if (length < 1 || length > 253 || hasControlCharacter(text)) return false;
  // Addresses are settled first, because the next two tests refuse colons and texts of digits and
  // dots, which real addresses consist of.
  if (isPrivateServerIp(text)) return true;
  // A colon that is not part of a valid IPv6 address, for example a host with its port still
  // attached.
  if (text.find(':') != std::string_view::npos) return false;
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
    return false;
  std::string_view rest = text;
  // One final dot is allowed. A second one leaves an empty label, which the loop refuses.
  if (rest.ends_with('.')) rest.remove_suffix(1);
  size_t start = 0;
  while (true) {
    const size_t dot = rest.find('.', start);
    const std::string_view label =
        rest.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    auto alnum = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // The test for an empty label must come first, since front() and back() need a character. It
    // also refuses two dots in a row, as in a..b.
    if (label.empty() || label.size() > 63 || !alnum(label.front()) || !alnum(label.back()) ||
        !std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The limit counts code points and not bytes, so 80 Cyrillic letters are accepted although they
// take 160 bytes.
bool isValidPrivateServerName(std::string_view text) {
  if (trimUnicode(text).empty()) return false;
  if (codePointCount(text) > 80) return false;
  return !hasControlCharacter(text);
}

bool isPrivateDns(std::string_view text) {
  if (!isPrivateServerIp(text)) return false;
  // Read without a check, because isPrivateServerIp has just parsed the same text.
  const auto a = *parseIp(text);
  const auto& b = a.bytes();
  const int n = a.is4() ? 4 : 16;
  if (std::all_of(b.begin(), b.begin() + n, [](uint8_t x) { return x == 0; })) return false;
  return a.is4() ? b[0] < 224 : b[0] != 255;
}

// Tells whether an address lies in a route by comparing the leading bits. Text that cannot be read
// gives false, so a DNS server then counts as not covered.
bool routeContains(std::string_view prefix, std::string_view address) {
  const size_t slash = prefix.find('/');
  if (slash == std::string_view::npos) return false;
  auto network = parseIp(prefix.substr(0, slash));
  auto host = parseIp(address);
  // The limit of 128 serves both families; the routes that validateTunnel passes in have already
  // been through isPrivateServerCidr.
  auto bits = base::net::parsePrefixLength(prefix.substr(slash + 1), 128);
  // Addresses of different families do not match, not even with a length of 0.
  if (!network || !host || !bits || network->is4() != host->is4()) return false;
  const int n = *bits;
  const auto& a = network->bytes();
  const auto& b = host->bytes();
  for (int k = 0; k < n / 8; ++k) {
    if (a[k] != b[k]) return false;
  }
  // No bits are left over. This also keeps a /128 from reading a byte past the sixteenth.
  if (n % 8 == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - n % 8));
  return (a[n / 8] & mask) == (b[n / 8] & mask);
}

void validatePrivateServerConfig(PrivateServerProtocol protocol,
                                 const PrivateServerConfig& config) {
  if (protocol == PrivateServerProtocol::vlessReality) {
    validateVless(config);
  } else {
    validateTunnel(protocol, config);
  }
}

// The name is trimmed and the configuration frozen before the body checks them, so the values
// checked are those that are kept. A failed check throws, and no object comes into being.
PrivateServerProfile::PrivateServerProfile(Instant createdAt, std::string_view endpointHost,
                                           int64_t endpointPort, std::string_view id,
                                           std::string_view name, const JsonValue& config,
                                           PrivateServerProtocol protocol)
    : id_(id),
      name_(trimUnicode(name)),
      protocol_(protocol),
      endpointHost_(endpointHost),
      endpointPort_(endpointPort),
      config_(freezeConfig(config)),
      createdAt_(createdAt) {
  // These four report invalidField without a setting, so the caller cannot tell from the exception
  // which one was wrong.
  if (!matchesProfileId(id_) || !isValidPrivateServerName(name_) ||
      !isPrivateServerHost(endpointHost_) || endpointPort_ < 1 || endpointPort_ > 65535) {
    fail(Error::invalidField);
  }
  validatePrivateServerConfig(protocol_, config_);
}

// Reads the form that toJson writes. A wrong shape (a missing, extra or wrongly typed member) is
// mostly invalidFormat, while a value that breaks a rule is invalidField.
PrivateServerProfile PrivateServerProfile::fromJson(const JsonValue& object) {
  constexpr std::string_view kKeys[] = {
      "id", "name", "protocol", "endpoint_host", "endpoint_port", "config", "created_at"};
  // The exact count, together with the presence of all seven names, also rules out extra and
  // repeated members.
  if (!object.isObject() || object.members.size() != std::size(kKeys)) fail(Error::invalidFormat);
  for (auto k : kKeys) {
    if (object.member(k) == nullptr) fail(Error::invalidFormat);
  }
  const JsonValue* id = object.member("id");
  const JsonValue* name = object.member("name");
  const JsonValue* host = object.member("endpoint_host");
  const JsonValue* created = object.member("created_at");
  const JsonValue* port = object.member("endpoint_port");
  const JsonValue* config = object.member("config");
  if (!id->isString() || !name->isString() || !host->isString() || !created->isString() ||
      !port->asInt64() || !config->isObject()) {
    fail(Error::invalidFormat);
  }
  const JsonValue* protocolValue = object.member("protocol");
  // A protocol that is not a string is treated like an unknown name and gives invalidField, unlike
  // the type errors above.
  const auto protocol =
      protocolValue->isString() ? privateServerProtocolFromWire(protocolValue->text) : std::nullopt;
  if (!protocol) fail(Error::invalidField);
  const std::string_view createdText = trimUnicode(created->text);
  // A time without an offset is refused, because it would not name one instant.
  auto createdAt = runtime::hasExplicitUtcOffset(createdText) ? runtime::parseIso8601(createdText)
                                                              : std::nullopt;
  if (!createdAt) fail(Error::invalidField);
  // The constructor applies the full rules again, so a profile changed in storage is checked just
  // like a new import.
  return PrivateServerProfile(*createdAt, host->text, *port->asInt64(), id->text, name->text,
                              *config, *protocol);
}

// Writes exactly the seven members that fromJson demands. A member added in one place but not in
// the other would make stored profiles unreadable.
JsonValue PrivateServerProfile::toJson() const {
  JsonValue o = runtime::jsonObject();
  runtime::putMember(o, "id", runtime::jsonString(id_));
  runtime::putMember(o, "name", runtime::jsonString(name_));
  runtime::putMember(o, "protocol", runtime::jsonString(wireName(protocol_)));
  runtime::putMember(o, "endpoint_host", runtime::jsonString(endpointHost_));
  runtime::putMember(o, "endpoint_port", runtime::jsonInteger(endpointPort_));
  runtime::putMember(o, "config", configToJson(config_));
  runtime::putMember(o, "created_at", runtime::jsonString(runtime::formatIso8601Utc(createdAt_)));
  return o;
}

std::string PrivateServerProfile::endpointLabel() const {
  const std::string port = std::to_string(endpointPort_);
  // An IPv6 host gets brackets, or its last group would run into the port: [2001:db8::1]:51820.
  if (endpointHost_.find(':') != std::string::npos) return "[" + endpointHost_ + "]:" + port;
  return endpointHost_ + ":" + port;
}

namespace {

// An absent key gives an empty list. The items are known to be strings once the profile has been
// validated.
std::vector<std::string> textList(const PrivateServerConfig& config, std::string_view key) {
  const auto* items = list(find(config, key));
  return items ? textsOf(*items) : std::vector<std::string>{};
}

}  // namespace

std::vector<std::string> PrivateServerProfile::dns() const {
  // A VLESS configuration cannot hold a dns key, as its rules refuse unknown ones, so two fixed
  // public resolvers are given.
  if (protocol_ == PrivateServerProtocol::vlessReality) return {"1.1.1.1", "9.9.9.9"};
  return textList(config_, "dns");
}

// Empty for VLESS, whose configuration has no routes.
std::vector<std::string> PrivateServerProfile::allowedIps() const {
  return textList(config_, "allowed_ips");
}

// Builds a new profile with the same id and creation time and leaves this one as it is. The new
// name passes the usual checks, so a blank or overlong one throws.
PrivateServerProfile PrivateServerProfile::renamed(std::string_view newName) const {
  return PrivateServerProfile(createdAt_, endpointHost_, endpointPort_, id_, newName,
                              configToJson(config_), protocol_);
}

// Gives the id and the protocol, and leaves out the name, the endpoint and the configuration with
// its keys.
std::string PrivateServerProfile::toString() const {
  return "PrivateServerProfile(" + id_ + ", " + std::string(wireName(protocol_)) + ")";
}

// Writes the profile for one session. Unlike the stored form it names the id profile_id, nests
// host and port under endpoint and has no creation time. The text includes the configuration with
// its private key, so it must not be logged.
std::string PrivateServerProfile::toHostEnvelopeJson(std::string_view sessionId) const {
  // From 1 to 128 ASCII letters, digits, "_", "." or "-". The test runs before anything is built,
  // so a bad session id yields no partial text.
  const bool ok = !sessionId.empty() && sessionId.size() <= 128 &&
                  std::all_of(sessionId.begin(), sessionId.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
                  });
  if (!ok) fail(Error::invalidField);
  JsonValue o = runtime::jsonObject();
  runtime::putMember(o, "schema", runtime::jsonString("vantorell.private-profile.v1"));
  runtime::putMember(o, "profile_id", runtime::jsonString(id_));
  runtime::putMember(o, "name", runtime::jsonString(name_));
  runtime::putMember(o, "session_id", runtime::jsonString(sessionId));
  runtime::putMember(o, "protocol", runtime::jsonString(wireName(protocol_)));
  JsonValue endpoint = runtime::jsonObject();
  runtime::putMember(endpoint, "host", runtime::jsonString(endpointHost_));
  runtime::putMember(endpoint, "port", runtime::jsonInteger(endpointPort_));
  runtime::putMember(o, "endpoint", std::move(endpoint));
  runtime::putMember(o, "config", configToJson(config_));
  return base::json::writeLiteral(o);
}

}  // namespace clientcore::private_servers
