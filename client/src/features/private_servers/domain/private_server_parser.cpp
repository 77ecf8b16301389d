/*
 * Turns pasted text, either a WireGuard-style configuration or a vless link, into a
 * PrivateServerProfile, and refuses whatever it doesn't recognize. Size, encoding and control
 * characters are checked first, then the opening characters choose the branch. Both branches
 * collect settings into a map by their written names, refuse unknown or repeated ones, and build a
 * JSON config under the profile's own key names. The profile constructor receives that config, and
 * a setting it refuses is translated back into the user's wording. Failures leave as
 * PrivateServerImportException with an error kind.
 */
#include "client/src/features/private_servers/domain/private_server_parser.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/platform/uri.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::private_servers {

namespace {

using Error = PrivateServerImportError;

// Being noreturn, it can end a function that returns a value, as in readSwitch, and a check that
// calls it guards the lines after it.
[[noreturn]] void fail(Error error) { throw PrivateServerImportException(error); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Tab, line feed and carriage return are the only controls a configuration may hold.
bool hasForbiddenControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would compare
    // below 0x20, so non-ASCII names would be refused without this cast.
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
  });
}

// "^[0-9]{1,10}$", read as a decimal integer; no range here.
int64_t readInt(std::string_view text) {
  // Signs, blanks and empty text are refused. Ten digits give at most 9999999999, which fits
  // int64_t, so the dereference below has a value to read.
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), isDigit))
    fail(Error::invalidFormat);
  return *base::text::parseDecimal(text);
}

// Gives at least one part, and keeps empty ones: "a,,b" gives "a", "" and "b", and empty text
// gives one empty part. The parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    parts.push_back(
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// "n" gives n, n; "a-b" gives a, b; the order is the profile's question.
JsonValue readRange(std::string_view text) {
  // A single number is one part, both front and back, so "25" becomes 25, 25 and "10 - 20" becomes
  // 10, 20. "1-2-3" has three parts and is refused; "-5" fails in readInt on its empty first part.
  const auto parts = split(text, '-');
  if (parts.size() > 2) fail(Error::invalidFormat);
  const int64_t low = readInt(runtime::trimUnicode(parts.front()));
  const int64_t high = readInt(runtime::trimUnicode(parts.back()));
  return runtime::jsonIntegers({low, high});
}

// Comma list; empty elements stay so that the profile's element checks refuse them.
JsonValue readList(std::string_view text) {
  std::vector<std::string> items;
  for (auto part : split(text, ',')) items.emplace_back(runtime::trimUnicode(part));
  return runtime::jsonStrings(items);
}

// The comparison is exact, so "On" or "true" is an invalid format.
JsonValue readSwitch(std::string_view text) {
  if (text == "on") return runtime::jsonBoolean(true);
  if (text == "off") return runtime::jsonBoolean(false);
  fail(Error::invalidFormat);
}

struct Endpoint {
  std::string host;
  int64_t port = 0;
};

// "^(?:\[([^\]]+)\]|([^:]+)):([0-9]{1,5})$"
Endpoint readEndpoint(std::string_view text) {
  // The last colon separates the port, because an IPv6 host has colons of its own:
  // "[2001:db8::1]:51820" splits into "[2001:db8::1]" and "51820".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) fail(Error::invalidFormat);
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), isDigit))
    fail(Error::invalidFormat);
  const bool bracketed = host.size() >= 3 && host.front() == '[' && host.back() == ']' &&
                         host.substr(1, host.size() - 2).find(']') == std::string_view::npos;
  // The brackets are dropped from the stored host. Without them a host may hold no colon:
  // "::1:51820" leaves "::1", where it is unclear whether the last group is a port, and is
  // refused.
  if (bracketed) {
    host = host.substr(1, host.size() - 2);
  } else if (host.empty() || host.find(':') != std::string_view::npos) {
    fail(Error::invalidFormat);
  }
  return {std::string(host), readInt(port)};
}

enum class Kind { text, integer, range, list, toggle };

// Ties a setting's spelling in the configuration to its key in the profile's JSON; kind picks the
// reader in convert.
struct KeySpec {
  std::string_view textKey;
  std::string_view mapKey;
  Kind kind;
};

// One table serves three uses: a textKey found in [Interface] makes the profile amneziaWg, the row
// converts the value, and configTextKey translates mapKey back for errors. A row added here
// therefore takes effect in all three.
constexpr KeySpec kAmneziaKeys[] = {
    {"HeaderProtectionKey", "header_protection_key", Kind::text},
    {"S1", "s1", Kind::integer},
    {"S2", "s2", Kind::integer},
    {"S3", "s3", Kind::integer},
    {"S4", "s4", Kind::integer},
    {"H1", "h1", Kind::range},
    {"H2", "h2", Kind::range},
    {"H3", "h3", Kind::range},
    {"H4", "h4", Kind::range},
    {"RandomTrailers", "random_trailers", Kind::toggle},
    {"DisableCookies", "disable_cookies", Kind::toggle},
    {"Jc", "jc", Kind::integer},
    {"Jmin", "jmin", Kind::integer},
    {"Jmax", "jmax", Kind::integer},
    {"I1", "i1", Kind::text},
    {"I2", "i2", Kind::text},
    {"I3", "i3", Kind::text},
    {"I4", "i4", Kind::text},
    {"I5", "i5", Kind::text},
    {"ContentPaddingAddition", "content_padding_addition", Kind::range},
    {"RekeyAfterTime", "rekey_after_time", Kind::range},
    {"RekeyTimeout", "rekey_timeout", Kind::range},
    {"RejectAfterTime", "reject_after_time", Kind::range},
    {"KeepaliveTimeout", "keepalive_timeout", Kind::range},
    {"MaxHandshakeAttempts", "max_handshake_attempts", Kind::range},
};

// Names a refused setting as the configuration text writes it.
std::string_view configTextKey(std::string_view mapKey) {
  constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"private_key", "PrivateKey"},
      {"public_key", "PublicKey"},
      {"preshared_key", "PresharedKey"},
      {"addresses", "Address"},
      {"allowed_ips", "AllowedIPs"},
      {"dns", "DNS"},
      {"mtu", "MTU"},
      {"persistent_keepalive", "PersistentKeepalive"}};
  for (const auto& [map, text] : kKeys) {
    if (map == mapKey) return text;
  }
  for (const KeySpec& spec : kAmneziaKeys) {
    if (spec.mapKey == mapKey) return spec.textKey;
  }
  // A key in neither table gives an empty name, so the error still reaches the user, without a
  // setting.
  return {};
}

// Names a refused setting as the link writes it; the user id stands before the "@".
std::string_view linkQueryKey(std::string_view mapKey) {
  // The same profile key has another name here than in a configuration: "public_key" is "pbk" in a
  // link and "PublicKey" there. That is why naming takes the translating function as an argument.
  constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
      {"uuid", "uuid"},    {"server_name", "sni"}, {"public_key", "pbk"},
      {"short_id", "sid"}, {"fingerprint", "fp"},  {"flow", "flow"}};
  for (const auto& [map, text] : kKeys) {
    if (map == mapKey) return text;
  }
  return {};
}

// Builds the profile; a refused setting is renamed into the words of the text the user has.
template <typename Build>
PrivateServerProfile naming(std::string_view (*textName)(std::string_view), Build build) {
  try {
    return build();
  } catch (const PrivateServerImportException& e) {
    // An error without a setting has nothing to translate and goes on unchanged. Otherwise the
    // error kind is kept and just the name is replaced.
    if (e.setting().empty()) throw;
    throw PrivateServerImportException(e.error(), std::string(textName(e.setting())));
  }
}

bool isAmneziaKey(std::string_view key) {
  return std::any_of(std::begin(kAmneziaKeys), std::end(kAmneziaKeys),
                     [&](const KeySpec& s) { return s.textKey == key; });
}

JsonValue convert(std::string_view value, Kind kind) {
  switch (kind) {
    case Kind::integer:
      return runtime::jsonInteger(readInt(value));
    case Kind::range:
      return readRange(value);
    case Kind::list:
      return readList(value);
    case Kind::toggle:
      return readSwitch(value);
    // Text needs no reading and is passed on as written, by the return after the switch.
    case Kind::text:
      break;
  }
  return runtime::jsonString(value);
}

// One section's keys in the order they were written; keys compare case-sensitively.
using Section = std::map<std::string, std::string, std::less<>>;

// The map's transparent comparison finds a string_view without building a string. The pointer
// refers into the section and is valid as long as that entry exists.
const std::string* lookup(const Section& section, std::string_view key) {
  auto it = section.find(key);
  return it == section.end() ? nullptr : &it->second;
}

// An empty value counts as missing, the same as an absent key.
const std::string& required(const Section& section, std::string_view key) {
  const std::string* value = lookup(section, key);
  if (value == nullptr || value->empty()) fail(Error::missingField);
  return *value;
}

// The first run of blanks or tabs followed by "#" or ";" starts a comment; a "#" right after
// a value (as in "1.2.3.4:51820#x") is part of the value.
std::string_view cutComment(std::string_view line) {
  // Starts at 1 because a marker in the first column has no blank before it; wireGuard skips such
  // lines itself.
  for (size_t i = 1; i < line.size(); ++i) {
    if ((line[i] == '#' || line[i] == ';') && isBlank(line[i - 1])) {
      // Steps back over the whole run of blanks. In "MTU = 1420  # home" the marker is at 12 and
      // start moves from 11 to 10, which leaves "MTU = 1420".
      size_t start = i - 1;
      while (start > 0 && isBlank(line[start - 1])) --start;
      return line.substr(0, start);
    }
  }
  return line;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      out.push_back(text.substr(start, i - start));
      // Takes CR LF as one line end; a lone CR or LF also ends a line, so "a\r\nb" gives two lines
      // with no empty one between.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  // The last line needs no line end. Text that does end in one gives a final empty line, which
  // wireGuard skips.
  out.push_back(text.substr(start));
  return out;
}

// "^[A-Za-z][A-Za-z0-9]{0,63}$"
bool isConfigKey(std::string_view key) {
  return !key.empty() && key.size() <= 64 && isAsciiLetter(key.front()) &&
         std::all_of(key.begin(), key.end(), [](char c) { return isAsciiLetter(c) || isDigit(c); });
}

// The keys accepted in [Interface] for both protocols; the ones in kAmneziaKeys are accepted there
// as well, but not in [Peer].
constexpr std::string_view kInterfaceKeys[] = {"PrivateKey", "Address", "DNS", "MTU"};
constexpr std::string_view kPeerKeys[] = {"PublicKey", "PresharedKey", "AllowedIPs", "Endpoint",
                                          "PersistentKeepalive"};

template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view key) {
  return std::find(std::begin(list), std::end(list), key) != std::end(list);
}

// The whole set of link parameters that are accepted; vless refuses a link that carries another
// one, so that no setting is silently ignored.
constexpr std::string_view kQueryKeys[] = {"security", "type", "encryption", "pbk",       "sid",
                                           "sni",      "fp",   "flow",       "headerType"};

// Makes a failed percent-decoding an invalid format, so callers can use the result directly.
std::string decodedOrInvalid(std::optional<std::string> decoded) {
  if (!decoded) fail(Error::invalidFormat);
  return std::move(*decoded);
}

}  // namespace

// Random version 4 UUIDs and the system clock; the other constructor takes both from the caller,
// which makes ids and times predictable.
PrivateServerParser::PrivateServerParser()
    : newId_(secure_storage::makeUuidV4), clock_(std::make_shared<base::time::SystemClock>()) {}

PrivateServerParser::PrivateServerParser(IdSource newId,
                                         std::shared_ptr<const base::time::Clock> clock)
    : newId_(std::move(newId)), clock_(std::move(clock)) {}

Instant PrivateServerParser::now() const {
  // Rounds down to whole microseconds, so 1.2345678 s becomes 1.234567 s.
  return std::chrono::floor<std::chrono::microseconds>(clock_->now());
}

PrivateServerProfile PrivateServerParser::parse(std::string_view text,
                                                std::optional<std::string_view> name) const {
  // A text never has more UTF-16 code units than UTF-8 bytes, so the byte limit is also the
  // character limit; nothing else runs on an oversize text.
  if (text.size() > kMaxTextSize) fail(Error::tooLarge);
  // Comes before trimming and the branches, which treat the text as characters.
  if (!base::text::validUtf8(text)) fail(Error::invalidFormat);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = runtime::trimUnicode(text);
  if (text.empty() || hasForbiddenControl(text)) fail(Error::invalidFormat);
  // Helpers used by the branches may report malformed text as FormatException; callers of parse
  // get it as an invalid format.
  try {
    if (text.starts_with("vless://")) return vless(text, name);
    // A configuration may open with a comment, hence "#" and ";" beside "[". The link prefix is
    // matched case-sensitively, and text that fits neither form is an unsupported protocol.
    if (text.starts_with('[') || text.starts_with('#') || text.starts_with(';'))
      return wireGuard(text, name);
  } catch (const base::async::FormatException&) {
    fail(Error::invalidFormat);
  }
  fail(Error::unsupportedProtocol);
}

// First collects both sections over the whole text, then checks and converts them, so [Peer] may
// stand before [Interface]. Structural errors such as a second peer are thus reported ahead of
// unknown keys.
PrivateServerProfile PrivateServerParser::wireGuard(std::string_view text,
                                                    std::optional<std::string_view> name) const {
  // The optionals tell a section that never appeared from one that is present but empty, and
  // reveal a repeated header.
  std::optional<Section> interface;
  std::optional<Section> peer;
  Section* current = nullptr;
  for (std::string_view line : lines(text)) {
    line = runtime::trimUnicode(cutComment(line));
    if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
    if (line.starts_with('[')) {
      if (line == "[Interface]") {
        if (interface) fail(Error::invalidFormat);
        // Settings that follow go to this section. The pointer stays valid because a section is
        // emplaced at most once.
        current = &interface.emplace();
      } else if (line == "[Peer]") {
        if (peer) fail(Error::multiplePeers);
        current = &peer.emplace();
      } else {
        fail(Error::unsupportedDirective);
      }
      continue;
    }
    // Splits at the first "=", so the padding of a base64 key, as in "PublicKey = abc=", stays in
    // the value. A null current means a setting stands before the first section header.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || eq == 0 || current == nullptr) fail(Error::invalidFormat);
    const std::string_view key = runtime::trimUnicode(line.substr(0, eq));
    const std::string_view value = runtime::trimUnicode(line.substr(eq + 1));
    // A repeated key is refused, as choosing the first or the last value would be a guess.
    if (!isConfigKey(key) || value.empty() || current->contains(key)) fail(Error::invalidFormat);
    current->emplace(std::string(key), std::string(value));
  }
  if (!interface || !peer) fail(Error::missingField);
  // Runs once the text is complete; a key in the wrong section, such as Endpoint under
  // [Interface], is refused just like an unknown one.
  for (const auto& [key, value] : *interface) {
    if (!contains(kInterfaceKeys, key) && !isAmneziaKey(key)) fail(Error::unsupportedDirective);
  }
  for (const auto& [key, value] : *peer) {
    if (!contains(kPeerKeys, key)) fail(Error::unsupportedDirective);
  }
  const Endpoint endpoint = readEndpoint(required(*peer, "Endpoint"));
  // One of these keys is enough. The flag decides the protocol, how the keepalive is read and
  // whether the table is converted below.
  const bool amnezia = std::any_of(interface->begin(), interface->end(),
                                   [](const auto& entry) { return isAmneziaKey(entry.first); });

  JsonValue config = runtime::jsonObject();
  runtime::putMember(config, "private_key",
                     runtime::jsonString(required(*interface, "PrivateKey")));
  runtime::putMember(config, "public_key", runtime::jsonString(required(*peer, "PublicKey")));
  // A missing preshared key leaves the member out, whereas a missing DNS below is written as an
  // empty list.
  if (const std::string* psk = lookup(*peer, "PresharedKey"))
    runtime::putMember(config, "preshared_key", runtime::jsonString(*psk));
  runtime::putMember(config, "addresses", readList(required(*interface, "Address")));
  runtime::putMember(config, "allowed_ips", readList(required(*peer, "AllowedIPs")));
  const std::string* dns = lookup(*interface, "DNS");
  runtime::putMember(config, "dns", dns ? readList(*dns) : runtime::jsonStrings({}));
  if (const std::string* mtu = lookup(*interface, "MTU"))
    runtime::putMember(config, "mtu", runtime::jsonInteger(readInt(*mtu)));
  // The two protocols store this differently: "25" becomes the integer 25 for WireGuard and the
  // pair 25, 25 for AmneziaWG. "20-30" passes for the latter alone, as readInt refuses the dash.
  if (const std::string* keepalive = lookup(*peer, "PersistentKeepalive")) {
    runtime::putMember(config, "persistent_keepalive",
                       amnezia ? readRange(*keepalive) : runtime::jsonInteger(readInt(*keepalive)));
  }
  if (amnezia) {
    for (const KeySpec& spec : kAmneziaKeys) {
      if (const std::string* value = lookup(*interface, spec.textKey))
        runtime::putMember(config, std::string(spec.mapKey), convert(*value, spec.kind));
    }
  }
  // The constructor runs inside naming so that its complaint about "allowed_ips", say, reaches the
  // user as "AllowedIPs". Without a given name the endpoint's host serves as one.
  return naming(configTextKey, [&] {
    return PrivateServerProfile(
        now(), endpoint.host, endpoint.port, newId_(),
        name ? *name : std::string_view(endpoint.host), config,
        amnezia ? PrivateServerProtocol::amneziaWg : PrivateServerProtocol::wireGuard);
  });
}

PrivateServerProfile PrivateServerParser::vless(std::string_view text,
                                                std::optional<std::string_view> name) const {
  const auto uri = platform::Uri::parse(text);
  if (!uri || uri->scheme != "vless" || !uri->hasAuthority) fail(Error::invalidFormat);
  if (!uri->path.empty() && uri->path != "/") fail(Error::invalidFormat);
  // The link must state its port; no default is filled in.
  if (!uri->port || *uri->port < 1 || *uri->port > 65535) fail(Error::invalidFormat);

  std::map<std::string, std::string, std::less<>> query;
  if (uri->query) {
    for (std::string_view part : split(*uri->query, '&')) {
      // Doubled or trailing "&" leaves empty parts, which carry no setting.
      if (part.empty()) continue;
      const size_t eq = part.find('=');
      // Without "=" the position is npos, so substr takes the whole part as the key and the value
      // becomes empty.
      std::string key = decodedOrInvalid(platform::decodeQueryComponent(part.substr(0, eq)));
      std::string value =
          eq == std::string_view::npos
              ? std::string()
              : decodedOrInvalid(platform::decodeQueryComponent(part.substr(eq + 1)));
      // Compared after decoding, so "%73ni" counts as "sni" and can't slip in as a second copy of
      // it.
      if (!contains(kQueryKeys, key) || query.contains(key)) fail(Error::unsupportedDirective);
      query.emplace(std::move(key), std::move(value));
    }
  }
  auto param = [&](std::string_view key) -> const std::string* {
    auto it = query.find(key);
    return it == query.end() ? nullptr : &it->second;
  };
  // Leaving the parameter out means the one supported value, but "type=" with nothing after it is
  // present, differs from "tcp" and is refused.
  auto absentOr = [&](std::string_view key, std::string_view allowed) {
    const std::string* v = param(key);
    return v == nullptr || *v == allowed;
  };
  // Unlike the other three, security has to be written out: without "reality" the link is refused.
  const std::string* security = param("security");
  if (security == nullptr || *security != "reality" || !absentOr("type", "tcp") ||
      !absentOr("encryption", "none") || !absentOr("headerType", "none")) {
    fail(Error::unsupportedTransport);
  }

  const std::string host = uri->host;
  // The caller's name wins, then a non-empty fragment, then the host. The fragment is decoded just
  // when it is used, so a malformed one does no harm if a name was given.
  std::string displayName;
  if (name) {
    displayName = std::string(*name);
  } else if (uri->fragment && !uri->fragment->empty()) {
    displayName = decodedOrInvalid(platform::decodePathSegment(*uri->fragment));
  } else {
    displayName = host;
  }
  auto requiredParam = [&](std::string_view key) -> const std::string& {
    const std::string* v = param(key);
    if (v == nullptr || v->empty()) fail(Error::missingField);
    return *v;
  };
  // The fallback is for an absent parameter only: no "fp" gives "chrome", while "fp=" keeps the
  // empty string. requiredParam, in contrast, treats empty as missing.
  auto paramOr = [&](std::string_view key, std::string_view fallback) {
    const std::string* v = param(key);
    return runtime::jsonString(v ? std::string_view(*v) : fallback);
  };
  JsonValue config = runtime::jsonObject();
  runtime::putMember(
      config, "uuid",
      runtime::jsonString(decodedOrInvalid(platform::decodePathSegment(uri->userInfo))));
  runtime::putMember(config, "server_name", runtime::jsonString(requiredParam("sni")));
  runtime::putMember(config, "public_key", runtime::jsonString(requiredParam("pbk")));
  runtime::putMember(config, "short_id", paramOr("sid", ""));
  runtime::putMember(config, "fingerprint", paramOr("fp", "chrome"));
  runtime::putMember(config, "flow", paramOr("flow", ""));
  // Id and time are taken here, after the link has been read, so a link refused earlier uses up no
  // id.
  return naming(linkQueryKey, [&] {
    return PrivateServerProfile(now(), host, *uri->port, newId_(), displayName, config,
                                PrivateServerProtocol::vlessReality);
  });
}

}  // namespace clientcore::private_servers
