/*
 * Turns the server and xray blocks of a decoded bundle into normalised values, and writes, hashes
 * and prints those values. The readers pass member pointers, null when a member is absent, to
 * small local helpers that check, trim and often lower the text. The first broken rule raises
 * through formatError, so no partly filled value reaches the caller and the order of the checks
 * decides which message is seen. The xray reader takes the transport first, because the rules for
 * flow and fragment depend on it. Writers leave out settings whose absence the readers take as the
 * same value, so written text reads back equal.
 */
#include "client/src/core/runtime/server_config.h"

#include <algorithm>

#include "client/src/core/runtime/awg_config.h"
#include "client/src/core/runtime/routing_rules.h"

namespace clientcore::runtime {

namespace {

std::string p(std::string_view path, std::string_view tail) {
  return std::string(path) + std::string(tail);
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length is measured after trimming, but control characters are looked for in the untrimmed
// text. With a maximum of 2, " ab " is read as "ab", while "ab" followed by a newline is refused
// although trimming could have hidden the newline.
std::string readNonEmptyTrimmedString(const JsonValue* value, std::string_view path,
                                      size_t maximum) {
  if (value == nullptr || !value->isString()) formatError(p(path, " is required"));
  const std::string_view trimmed = trimUnicode(value->text);
  const size_t length = textLength(trimmed);
  if (length == 0 || length > maximum) {
    formatError(p(path, " must be 1-") + std::to_string(maximum) + " characters");
  }
  if (containsUnsafeControlCharacters(value->text))
    formatError(p(path, " must be a single-line string"));
  return std::string(trimmed);
}

bool hasUnsafeHostCharacter(std::string_view text) {
  return containsWhiteSpace(text) || containsUnsafeControlCharacters(text) ||
         text.find_first_of("/\\@?#") != std::string_view::npos;
}

// The colon test turns down a name with a port attached, such as "example.com:443"; the port has
// its own member.
bool isValidDnsHostname(std::string_view text) {
  if (text.size() > 253 || text.find(':') != std::string_view::npos) return false;
  return isValidRoutingLabels(text, true);
}

// IP literals are recognised before the DNS rules run, since an IPv6 literal would fail on its
// colons there. Brackets are refused, so an IPv6 host is given bare. The result is lowered but not
// otherwise rewritten: two spellings of one address stay different texts and compare unequal.
std::string readHost(const std::string& text) {
  if (hasUnsafeHostCharacter(text) || text.starts_with('[') || text.ends_with(']')) {
    formatError("server.host must be a hostname or IP literal");
  }
  std::string lowered = lowerAscii(text);
  if (isIpLiteralText(text)) return lowered;
  if (!isValidDnsHostname(lowered)) formatError("server.host must be a valid DNS hostname");
  return lowered;
}

std::string readRequiredSingleLine(const JsonValue* value, std::string_view path) {
  return readSingleLineText(value, path, " is required", " must be a single-line string");
}

// Walks the groups 8-4-4-4-12 with a hyphen before each group but the first, 36 characters in all.
// The position is tested against the size before each access, so short text returns false, and the
// last comparison refuses anything left over. Digits of either case pass, and version and variant
// bits are not looked at.
bool isUuid(std::string_view text) {
  constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
  size_t pos = 0;
  for (size_t g = 0; g < 5; ++g) {
    if (g > 0) {
      if (pos >= text.size() || text[pos] != '-') return false;
      ++pos;
    }
    for (size_t k = 0; k < kGroups[g]; ++k, ++pos) {
      if (pos >= text.size() || !isHex(text[pos])) return false;
    }
  }
  return pos == text.size();
}

// Lowers the trimmed text before testing it, so " GRPC " becomes "grpc" and callers can compare
// with lower-case literals. Blank text counts as missing. Control characters are checked on the
// original text, which keeps trimming from hiding a line break at the end.
std::string safeToken(const JsonValue* value, std::string_view path) {
  if (value == nullptr || !value->isString() || trimUnicode(value->text).empty()) {
    formatError(p(path, " is required"));
  }
  std::string token = lowerAscii(trimUnicode(value->text));
  const bool safe = std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == ':' ||
           c == '-';
  });
  if (containsUnsafeControlCharacters(value->text) || !safe)
    formatError(p(path, " must be a safe token"));
  return token;
}

// Requires a leading slash, allows no double slash, and has no "?" or "#" in its alphabet, so the
// value cannot carry a query or fragment. A lone "/" passes. Unlike a token, the path keeps its
// case, because URL paths are case-sensitive.
std::string safePath(const JsonValue* value) {
  if (value == nullptr || !value->isString() || trimUnicode(value->text).empty()) {
    formatError("xray.transport.path is required");
  }
  const std::string_view path = trimUnicode(value->text);
  const bool charsOk = std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("._~!$&'()*+,;=:@%/-").find(c) != std::string_view::npos;
  });
  if (containsUnsafeControlCharacters(value->text) || !path.starts_with('/') ||
      path.find("//") != std::string_view::npos || !charsOk || textLength(path) > 256) {
    formatError("xray.transport.path must be a safe absolute path");
  }
  return std::string(path);
}

// Stricter than the trimming readers: "5-10" is returned unchanged, but " 5-10" is refused as
// invalid. The sizes differ exactly when trimming removed something, so the value returned is the
// one the bundle held.
std::string readRequiredField(const JsonValue* value, std::string_view path) {
  if (value == nullptr || !value->isString() || trimUnicode(value->text).empty()) {
    formatError(p(path, " is required"));
  }
  if (containsUnsafeControlCharacters(value->text) ||
      trimUnicode(value->text).size() != value->text.size()) {
    formatError(p(path, " is invalid"));
  }
  return value->text;
}

// Accepts one spelling per number: "0" and "15" pass, while "", "007", "+5" and " 5" give no
// value. The sum is not checked for overflow, so the caller has to limit the length first, as
// readBoundedRange does.
std::optional<int64_t> canonicalNumber(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Reads "20" as the range 20 to 20 and "10-20" as its two ends. Splitting at the first hyphen
// leaves the rest to canonicalNumber: "-5" has an empty low end and "1-2-3" a high end of "2-3",
// so both are refused.
void readBoundedRange(const std::string& text, std::string_view path, int64_t maximum,
                      size_t maximumLength, int64_t minimum) {
  // Has to come before the parsing: it keeps the digits few enough for 64-bit arithmetic in
  // canonicalNumber.
  if (text.size() > maximumLength) formatError(p(path, " exceeds maximum length"));
  const size_t dash = text.find('-');
  std::optional<int64_t> low;
  std::optional<int64_t> high;
  if (dash == std::string::npos) {
    low = high = canonicalNumber(text);
  } else {
    low = canonicalNumber(std::string_view(text).substr(0, dash));
    high = canonicalNumber(std::string_view(text).substr(dash + 1));
  }
  if (!low || !high) formatError(p(path, " must be a canonical integer or range"));
  // Three comparisons are enough: with low at least the minimum, high at most the maximum and the
  // ends in order, both ends lie inside. Equal ends are allowed.
  if (*low < minimum || *high < *low || *high > maximum) formatError(p(path, " is out of bounds"));
}

}  // namespace

// Normalises while reading, so equality and hashing work on trimmed text and lowered addresses.
// The host is read before the bootstrap addresses because the last rule needs both.
ServerConfig ServerConfig::fromJson(const JsonValue& object) {
  ServerConfig c;
  c.serverId = readNonEmptyTrimmedString(object.member("server_id"), "server.server_id", 128);
  c.displayName =
      readNonEmptyTrimmedString(object.member("display_name"), "server.display_name", 120);
  c.host = readHost(readNonEmptyTrimmedString(object.member("host"), "server.host", 253));
  auto port = jsonInt(object.member("port"));
  // The optional is tested first, so a port that is missing or not an integer gets the same
  // message as 0 or 65536.
  if (!port || *port < 1 || *port > 65535)
    formatError("server.port must be an integer between 1 and 65535");
  c.port = *port;
  const JsonValue* ips = object.member("bootstrap_ips");
  if (!isAbsentOrNull(ips)) {
    if (!ips->isArray()) formatError("server.bootstrap_ips must be a list");
    for (const auto& entry : ips->elements) {
      // Counts the distinct addresses kept so far, not the entries read. Ten addresses listed
      // twice pass, but once sixteen are held a further entry is refused, even if it repeats one
      // of them.
      if (c.bootstrapIps.size() == 16) formatError("server.bootstrap_ips exceeds 16 entries");
      const std::string text = readNonEmptyTrimmedString(&entry, "server.bootstrap_ips entry", 64);
      if (hasUnsafeHostCharacter(text) || !isIpLiteralText(text)) {
        formatError("server.bootstrap_ips entries must be IPv4 or IPv6 literals");
      }
      // Lowering comes before the search, so an IPv6 literal in capitals and its lower-case twin
      // are kept once, at the place of the first. The comparison is by text, so a shortened and a
      // full spelling of one address both stay.
      std::string lowered = lowerAscii(text);
      if (std::find(c.bootstrapIps.begin(), c.bootstrapIps.end(), lowered) ==
          c.bootstrapIps.end()) {
        c.bootstrapIps.push_back(std::move(lowered));
      }
    }
  }
  // A host name needs at least one address in the bundle itself; an IP literal host already is
  // one, so the list may then be empty.
  if (!isIpLiteralText(c.host) && c.bootstrapIps.empty()) {
    formatError("server.bootstrap_ips is required when server.host is a DNS hostname");
  }
  return c;
}

// An empty address list is left out, which the reader takes as empty again. Golden texts are
// compared byte for byte, so renaming or reordering these members shows up in the tests.
JsonValue ServerConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "server_id", jsonString(serverId));
  putMember(o, "display_name", jsonString(displayName));
  putMember(o, "host", jsonString(host));
  putMember(o, "port", jsonInteger(port));
  if (!bootstrapIps.empty()) putMember(o, "bootstrap_ips", jsonStrings(bootstrapIps));
  return o;
}

// Equal values must give equal hashes, so a field added here has to take part in equality too.
size_t ServerConfig::hash() const {
  size_t h = 0;
  hashField(h, serverId);
  hashField(h, displayName);
  hashField(h, host);
  hashField(h, port);
  hashField(h, bootstrapIps);
  return h;
}

// Leaves out the display name and bootstrap addresses, so two unequal configs can print the same
// text; use it for messages and not for comparison.
std::string ServerConfig::toString() const {
  return "ServerConfig(" + serverId + ", " + host + ":" + std::to_string(port) + ")";
}

// Accepts three forms: absent or null, a plain string, or an object with a network. "raw" is
// folded into "tcp", so other code has one name to test. The string form cannot select grpc or
// xhttp, because those need further members that only an object can hold.
XrayTransportConfig XrayTransportConfig::fromJson(const JsonValue* value) {
  if (isAbsentOrNull(value)) return tcp();
  if (value->isString()) {
    const std::string token = safeToken(value, "xray.transport");
    if (token == "tcp" || token == "raw") return tcp();
    formatError("xray.transport is unsupported");
  }
  if (!value->isObject()) formatError("xray.transport must be a string or object");
  const std::string network = safeToken(value->member("network"), "xray.transport.network");
  if (network == "tcp" || network == "raw") return tcp();
  XrayTransportConfig t;
  t.network = network;
  if (network == "xhttp") {
    const JsonValue* mode = value->member("mode");
    // The default mode is stored like a given one, so a bundle without a mode is written back with
    // "packet-up" and still reads back equal.
    t.mode =
        isAbsentOrNull(mode) ? std::string("packet-up") : safeToken(mode, "xray.transport.mode");
    if (*t.mode != "packet-up" && *t.mode != "stream-up" && *t.mode != "stream-one") {
      formatError("xray.transport.mode is unsupported");
    }
    t.path = safePath(value->member("path"));
    return t;
  }
  if (network == "grpc") {
    t.serviceName = safeToken(value->member("service_name"), "xray.transport.service_name");
    // Checks just the upper limit, since safeToken has already refused an empty name.
    if (textLength(*t.serviceName) > 128)
      formatError("xray.transport.service_name must be 1-128 safe characters");
    t.multiMode = isJsonTrue(value->member("multi_mode"));
    return t;
  }
  // No return follows because formatError raises and does not come back.
  formatError("xray.transport.network is unsupported");
}

// The empty fallbacks cover a transport filled in by hand without its fields. The output is then
// still well-formed JSON, but the reader refuses it, for example because a blank path counts as
// missing.
JsonValue XrayTransportConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "network", jsonString(network));
  if (network == "xhttp") {
    putMember(o, "mode", jsonString(mode.value_or("")));
    putMember(o, "path", jsonString(path.value_or("")));
  } else if (network == "grpc") {
    putMember(o, "service_name", jsonString(serviceName.value_or("")));
    if (multiMode) putMember(o, "multi_mode", jsonBoolean(true));
  }
  return o;
}

size_t XrayTransportConfig::hash() const {
  size_t h = 0;
  hashField(h, network);
  hashField(h, mode);
  hashField(h, path);
  hashField(h, serviceName);
  hashField(h, multiMode);
  return h;
}

// Absence gives an empty optional, which means no fragmentation settings. Unlike the other readers
// here, this one refuses unknown members, so a misspelt or newly added name raises an error and is
// not silently ignored.
std::optional<XrayFragmentConfig> XrayFragmentConfig::fromOptionalJson(const JsonValue* value) {
  if (isAbsentOrNull(value)) return std::nullopt;
  if (!value->isObject()) formatError("xray.fragment must be an object");
  for (const auto& m : value->members) {
    if (m.name != "packets" && m.name != "length" && m.name != "interval") {
      formatError("xray.fragment contains unsupported fields");
    }
  }
  XrayFragmentConfig f;
  f.packets = readRequiredField(value->member("packets"), "xray.fragment.packets");
  f.length = readRequiredField(value->member("length"), "xray.fragment.length");
  f.interval = readRequiredField(value->member("interval"), "xray.fragment.interval");
  if (f.packets != "tlshello" && f.packets != "1-3") {
    formatError("xray.fragment.packets must be \"tlshello\" or \"1-3\"");
  }
  // The length limits match the longest valid spellings: "1460-1460" has 9 characters and
  // "100-100" has 7. A fragment length of 0 is refused, while an interval of 0 is allowed.
  readBoundedRange(f.length, "xray.fragment.length", 1460, 9, 1);
  readBoundedRange(f.interval, "xray.fragment.interval", 100, 7, 0);
  return f;
}

JsonValue XrayFragmentConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "packets", jsonString(packets));
  putMember(o, "length", jsonString(length));
  putMember(o, "interval", jsonString(interval));
  return o;
}

size_t XrayFragmentConfig::hash() const {
  size_t h = 0;
  hashField(h, packets);
  hashField(h, length);
  hashField(h, interval);
  return h;
}

// Reads the transport, then flow, fragment and the remaining members. Rearranging these blocks
// would change which message a bundle with several errors produces, and flow and fragment need the
// transport to be known.
XrayConfig XrayConfig::fromJson(const JsonValue& object) {
  XrayConfig c;
  c.transport = XrayTransportConfig::fromJson(object.member("transport"));
  if (c.transport.network != "tcp") {
    const JsonValue* flow = object.member("flow");
    // For the other networks the member must still be present as an empty string; leaving it out
    // is refused just like a non-empty flow.
    if (flow == nullptr || !flow->isString() || !flow->text.empty()) {
      formatError("xray.flow must be empty for " + c.transport.network);
    }
    c.flow = "";
  } else {
    c.flow = readRequiredSingleLine(object.member("flow"), "xray.flow");
    if (c.flow != "xtls-rprx-vision") formatError("xray.flow must be \"xtls-rprx-vision\"");
  }
  c.fragment = XrayFragmentConfig::fromOptionalJson(object.member("fragment"));
  // After the checks above, tcp already implies this flow, so the network decides the outcome.
  // Testing both keeps the rule complete if another tcp flow is ever accepted.
  if (c.fragment && (c.transport.network != "tcp" || c.flow != "xtls-rprx-vision")) {
    formatError("xray.fragment requires tcp transport with xtls-rprx-vision flow");
  }
  // The value is checked but not stored: one setting is possible, and toJson writes it from the
  // constant.
  if (readRequiredSingleLine(object.member("security"), "xray.security") != kSecurity) {
    formatError("xray.security must be \"reality\"");
  }
  c.uuid = readRequiredSingleLine(object.member("uuid"), "xray.uuid");
  if (!isUuid(c.uuid)) formatError("xray.uuid must be a UUID");
  c.serverName =
      lowerAscii(readRequiredSingleLine(object.member("server_name"), "xray.server_name"));
  // Narrower than the server host rule: the name needs a dot inside it, so "localhost" fails and
  // "example.com" passes. An IPv4 literal also has dots, hence the separate test for literals.
  if (c.serverName.size() > 253 || c.serverName.find(':') != std::string::npos ||
      c.serverName.starts_with('.') || c.serverName.ends_with('.') ||
      c.serverName.find('.') == std::string::npos || isIpLiteralText(c.serverName) ||
      !isValidRoutingLabels(c.serverName, true)) {
    formatError("xray.server_name must be a valid DNS hostname");
  }
  c.publicKey = readRequiredSingleLine(object.member("public_key"), "xray.public_key");
  // An X25519 key has 32 bytes, or 256 bits; at 6 bits a character that takes 43 characters
  // without padding. Case is kept because base64url depends on it. The text is not decoded here.
  if (c.publicKey.size() != 43 || !std::all_of(c.publicKey.begin(), c.publicKey.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
               ch == '_' || ch == '-';
      })) {
    formatError("xray.public_key must be a 43-character base64url X25519 public key");
  }
  // Must be present but may be empty, so absence and the empty string are told apart: the first is
  // an error, the second a valid value.
  const JsonValue* shortId = object.member("short_id");
  if (shortId == nullptr || !shortId->isString()) formatError("xray.short_id is required");
  if (containsUnsafeControlCharacters(shortId->text))
    formatError("xray.short_id must be a single-line string");
  c.shortId = lowerAscii(trimUnicode(shortId->text));
  // Two hex digits make a byte, so the id holds one to eight bytes: "a1" passes and "abc" fails.
  if (!c.shortId.empty() &&
      (c.shortId.size() < 2 || c.shortId.size() > 16 || c.shortId.size() % 2 != 0 ||
       !std::all_of(c.shortId.begin(), c.shortId.end(), isHex))) {
    formatError("xray.short_id must be an even-length 2-16 character hex string");
  }
  c.fingerprint =
      lowerAscii(readRequiredSingleLine(object.member("fingerprint"), "xray.fingerprint"));
  constexpr std::string_view kFingerprints[] = {
      "chrome", "firefox", "safari", "ios", "android", "edge", "360", "qq", "random", "randomized"};
  if (std::find(std::begin(kFingerprints), std::end(kFingerprints), c.fingerprint) ==
      std::end(kFingerprints)) {
    formatError("xray.fingerprint is not an allowed TLS fingerprint");
  }
  const JsonValue* alpn = object.member("alpn");
  if (!isAbsentOrNull(alpn)) {
    if (!alpn->isArray()) formatError("xray.alpn must be a list of strings");
    // Counts the entries as listed, duplicates included, unlike the bootstrap address limit, which
    // counts distinct values.
    if (alpn->elements.size() > 8) formatError("xray.alpn must not exceed 8 entries");
    for (const auto& entry : alpn->elements) {
      if (!entry.isString()) formatError("xray.alpn entries must be strings");
      if (containsUnsafeControlCharacters(entry.text) || trimUnicode(entry.text).empty()) {
        formatError("xray.alpn entries must be non-empty single-line strings");
      }
      std::string value = lowerAscii(trimUnicode(entry.text));
      if (value != "h2" && value != "http/1.1")
        formatError("xray.alpn contains an unsupported value");
      // Duplicates are found after lowering, so "H2" and "h2" give one entry. The first occurrence
      // keeps its place, which matters because ALPN lists protocols in order of preference.
      if (std::find(c.alpn.begin(), c.alpn.end(), value) == c.alpn.end())
        c.alpn.push_back(std::move(value));
    }
  }
  const JsonValue* spiderX = object.member("spider_x");
  if (!isAbsentOrNull(spiderX)) {
    if (!spiderX->isString()) formatError("xray.spider_x must be a string");
    const std::string_view trimmed = trimUnicode(spiderX->text);
    const size_t length = textLength(trimmed);
    // Blank text is refused and not taken as absent; to leave the setting out, a bundle omits the
    // member or sets it to null.
    if (length == 0 || length > 256) formatError("xray.spider_x must be 1-256 characters");
    if (containsUnsafeControlCharacters(spiderX->text) || !trimmed.starts_with('/')) {
      formatError("xray.spider_x must be a single-line absolute path");
    }
    c.spiderX = std::string(trimmed);
  }
  return c;
}

// A tcp transport is left out because absence reads as tcp, so a bundle that said "raw" is written
// without it and still reads back equal. Flow and short_id are written even when empty, since the
// reader insists on their presence.
JsonValue XrayConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "uuid", jsonString(uuid));
  putMember(o, "flow", jsonString(flow));
  putMember(o, "security", jsonString(kSecurity));
  putMember(o, "server_name", jsonString(serverName));
  putMember(o, "public_key", jsonString(publicKey));
  putMember(o, "short_id", jsonString(shortId));
  putMember(o, "fingerprint", jsonString(fingerprint));
  if (!alpn.empty()) putMember(o, "alpn", jsonStrings(alpn));
  if (spiderX) putMember(o, "spider_x", jsonString(*spiderX));
  if (transport.network != "tcp") putMember(o, "transport", transport.toJson());
  if (fragment) putMember(o, "fragment", fragment->toJson());
  return o;
}

size_t XrayConfig::hash() const {
  size_t h = 0;
  hashField(h, uuid);
  hashField(h, flow);
  // The same for every config, so it does not help to tell two of them apart.
  hashField(h, std::string(kSecurity));
  hashField(h, serverName);
  hashField(h, publicKey);
  hashField(h, shortId);
  hashField(h, fingerprint);
  hashField(h, alpn);
  hashField(h, spiderX);
  hashField(h, transport);
  hashField(h, fragment);
  return h;
}

}  // namespace clientcore::runtime
