/*
 * Reduces a piece of text to a single activation code or to nothing. parseCode tries the readings
 * in a fixed order: the whole text as a code, the whole text as a setup link, and last a message
 * in which exactly one code stands. The message path runs its refusal checks on the text as given
 * and on each percent-decoded layer, and a hit ends the parse. Links, alone or inside a message,
 * go through _parseTrustedSetupUri and so meet the same rules. The patterns are compiled once and
 * shared; the parser's only state is the web host, fixed at construction.
 */
#include "client/src/features/onboarding/application/activation_setup_input_parser.h"

#include <algorithm>
#include <array>

#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::onboarding {

using platform::Uri;
using text::JsRegex;

namespace {

constexpr JsRegex::Flags kNoCase{.caseInsensitive = true};

struct Patterns {
  JsRegex code{"^VT-[A-Z0-9]{4}(?:-[A-Z0-9]{4}){3}$", kNoCase};
  // Has no anchors and no \b, so a code is found straight after an escape: in "is%20VT-AB12-..."
  // the 0 and the V are both word characters, and \b would fail between them.
  JsRegex embeddedCode{"VT-[A-Z0-9]{4}(?:-[A-Z0-9]{4}){3}", kNoCase};
  // Needs only a leading word and a colon, so "Code:" at the start of a message counts as a scheme
  // too.
  JsRegex absoluteUriScheme{"^[a-z][a-z0-9+.-]*:", kNoCase};
  // Leaves out 09, 0A and 0D, so tab, line feed and carriage return pass.
  JsRegex unsafeControlCharacter{"[\\x00-\\x08\\x0B\\x0C\\x0E-\\x1F\\x7F]"};
  // The optional separator lets one entry cover refresh_token, refresh-token and refreshtoken.
  JsRegex sessionRestoreMarker{
      "\\b(?:vantorell[_-]?session[_-]?restore|session[_-]?restore|restore[_-]?session|"
      "restore[_-]?token|access[_-]?token|refresh[_-]?token)\\b",
      kNoCase};
  JsRegex rawConfigJsonMarker{
      "[{,]\\s*\"?(?:outbound|outbounds|inbound|inbounds|proxies|proxy-groups|rules|dns|routing|"
      "log|experimental)\"?\\s*:",
      kNoCase};
  // The leading (?:^|\s) lets a key open a later line as well, because the line feed before it
  // counts as \s.
  JsRegex rawConfigYamlMarker{
      "(?:^|\\s)(?:proxies|proxy-groups|rules|dns|mixed-port|socks-port|redir-port|tun|"
      "outbounds?|inbounds?|routing|experimental)\\s*:",
      kNoCase};
  JsRegex rawConfigProtocolType{
      "[{,]\\s*\"?(?:type|protocol)\"?\\s*:\\s*\"?(?:vless|vmess|trojan|shadowsocks|wireguard|"
      "hysteria|hysteria2|tuic|socks|http|xray|sing-box|mihomo|clash)\\b",
      kNoCase};
  JsRegex protocolDeeplinkWithoutSlashes{
      "\\b(?:https?|vantorell|happ|hiddify|v2ray|v2rayng|v2box|foxray|potatso|surge|stash|"
      "shadowrocket|streisand|outline|surfboard|quantumult|quantumult-x|loon|nekobox|nekoray|"
      "sagernet|vless|vmess|trojan|ss|ssr|tuic|hy2|hysteria|hysteria2|wireguard|wg|amneziawg|"
      "sing-box|singbox|mihomo|clash|clash-meta|javascript|data):(?!//)(?:\\S+|\\s+)",
      kNoCase};
  // Runs up to the next whitespace, so punctuation stuck to a link belongs to it: a full stop
  // after the code makes the value fail the anchored code pattern, and the message is refused.
  JsRegex absoluteUrl{"\\b[a-z][a-z0-9+.-]*://\\S+", kNoCase};
  // The question mark is required, so a bare host name in a sentence does not match.
  JsRegex schemelessSetupUrl{"\\b([a-z0-9.-]+\\.[a-z]{2,})(/[^\\s?]*)?\\?[^\\s]*", kNoCase};
  JsRegex defangedSchemelessSetupUrl{"\\b([a-z0-9.-]+\\[\\.\\][a-z]{2,})(/[^\\s?]*)?\\?[^\\s]*",
                                     kNoCase};
};

// The function-local static is built on the first call, and the language makes that thread-safe,
// so the expressions are not compiled again for each parse.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Collects through replaceAll by handing each match back unchanged; the rebuilt text is dropped.
// Matches are copied, so the result does not depend on the text staying alive.
std::vector<std::string> allMatches(const JsRegex& re, std::string_view text) {
  std::vector<std::string> out;
  re.replaceAll(text, [&](const text::RegexMatch& m) {
    out.emplace_back(m.whole);
    return std::string(m.whole);
  });
  return out;
}

size_t countMatches(const JsRegex& re, std::string_view text) {
  return allMatches(re, text).size();
}

// Must be lower case, since parameter names are lower-cased before they are compared.
constexpr std::array<std::string_view, 3> kCodeKeys = {"code", "activation_code", "setup_code"};

// Callers treat a name that cannot be decoded differently: _rawQueryParamValues skips it, while
// _queryKeysAreSetupOnly refuses the whole query.
std::optional<std::string> decodedLowerName(std::string_view name) {
  auto decoded = platform::decodeQueryComponent(name);
  if (!decoded) return std::nullopt;
  return base::text::asciiLower(*decoded);
}

}  // namespace

const JsRegex& activationCodePattern() { return patterns().code; }

// Lower-cased once here because _isTrustedSetupUri compares it with a lower-cased host.
ActivationSetupInputParser::ActivationSetupInputParser(std::string webHost)
    : webHost_(base::text::asciiLower(webHost)) {}

const ActivationSetupInputParser& ActivationSetupInputParser::instance() {
  static const ActivationSetupInputParser parser(build_settings::kServiceDomain);
  return parser;
}

std::optional<std::string> ActivationSetupInputParser::parseCode(std::string_view input) const {
  const Patterns& p = patterns();
  std::string_view trimmed = base::text::trimSpace(input);
  // The cap counts UTF-16 units of the trimmed text, so 1200 two-byte letters count as 1200 and
  // not 2400, and blanks around the input cost nothing.
  if (trimmed.empty() || text::utf16Length(trimmed) > kMaxInputUtf16Units) return std::nullopt;
  if (_containsUnsafeControlCharacter(trimmed)) return std::nullopt;
  if (p.code.search(trimmed)) return std::string(trimmed);
  // A leading scheme commits the whole text to being a link: when the link is refused, there is no
  // fallback to searching it for a code.
  if (p.absoluteUriScheme.search(trimmed)) return _parseTrustedSetupUri(trimmed);
  // The text as given needs its own check, since the loop below looks only at decoded layers and
  // stops at once when nothing decodes.
  if (_containsUntrustedEmbeddedUrl(trimmed) || p.sessionRestoreMarker.search(trimmed) ||
      _containsRawClientConfig(trimmed)) {
    return std::nullopt;
  }

  // Encoded layers are only inspected for what they hide; the code is searched in the input.
  std::string current(trimmed);
  // Each pass peels one percent layer, for example %2520 to %20 and then to a blank. The checks
  // repeat after each pass because a colon written as %253A shows up only on the second.
  for (int pass = 1; pass <= kMaxDecodingLayers; ++pass) {
    auto decoded = _decodeWholeInput(current);
    // A broken escape, as in "100%zz", or text that no longer changes ends the peeling without
    // refusing the input.
    if (!decoded || *decoded == current) break;
    if (_containsUntrustedEmbeddedUrl(*decoded) || p.sessionRestoreMarker.search(*decoded) ||
        _containsRawClientConfig(*decoded) || _containsUnsafeControlCharacter(*decoded)) {
      return std::nullopt;
    }
    if (p.absoluteUriScheme.search(*decoded)) return _parseTrustedSetupUri(*decoded);
    // After the eighth pass one more decode tests whether something is still hidden: a ninth layer
    // would change the text again and is refused.
    if (pass == kMaxDecodingLayers) {
      auto deeper = _decodeWholeInput(*decoded);
      if (deeper && *deeper != *decoded) return std::nullopt;
    }
    current = std::move(*decoded);
  }

  // Occurrences are counted, not distinct codes, so the same code written twice gives nothing. A
  // code whose hyphens are written as %2D is not found either.
  auto codes = allMatches(p.embeddedCode, trimmed);
  if (codes.size() != 1) return std::nullopt;
  return std::string(base::text::trimSpace(codes.front()));
}

// Decides by address alone; what the query holds is left to _parseTrustedSetupUri. Hosts are
// compared whole, so one that merely begins with webHost_ fails. An empty fragment, a lone # at
// the end, passes.
bool ActivationSetupInputParser::_isTrustedSetupUri(const Uri& uri) const {
  if (!uri.userInfo.empty()) return false;
  if (uri.fragment && !uri.fragment->empty()) return false;
  std::string scheme = base::text::asciiLower(uri.scheme);
  std::string host = base::text::asciiLower(uri.host);
  std::string path = base::text::asciiLower(uri.path);
  if (scheme == "vantorell") {
    if (uri.port) return false;
    // The path may repeat the host but not name the other one: activate with /activate passes,
    // activate with /setup does not.
    if (host == "activate") return path.empty() || path == "/" || path == "/activate";
    if (host == "setup") return path.empty() || path == "/" || path == "/setup";
    return false;
  }
  if (scheme == "https") {
    if (uri.port && *uri.port != 443) return false;
    if (!uri.hasAuthority || host != webHost_) return false;
    return path == "/activate" || path == "/activate/" || path == "/setup" || path == "/setup/";
  }
  return false;
}

// Reads the parameters from the link's own text, still encoded, and decodes the chosen value once,
// after duplicates and foreign keys have been ruled out.
std::optional<std::string> ActivationSetupInputParser::_parseTrustedSetupUri(
    std::string_view link) const {
  auto uri = Uri::parse(link);
  if (!uri || !_isTrustedSetupUri(*uri)) return std::nullopt;
  std::string rawQuery = _rawQuery(link);
  std::optional<std::string> taken;
  for (std::string_view key : kCodeKeys) {
    auto values = _rawQueryParamValues(rawQuery, key);
    // A repeated key is refused here and two different code keys by the check on taken, so at most
    // one parameter can supply the code. An empty value counts too: "code&setup_code=..." is
    // refused.
    if (values.size() >= 2) return std::nullopt;
    if (values.size() == 1) {
      if (taken) return std::nullopt;
      taken = values.front();
    }
  }
  if (!taken || !_queryKeysAreSetupOnly(rawQuery)) return std::nullopt;
  auto value = _decodeQueryValue(*taken);
  if (!value) return std::nullopt;
  auto inPath = _activationCodeCountInPath(*uri);
  if (!inPath || *inPath != 0) return std::nullopt;
  // Decoding can leave blanks at the ends, as + and %20 both become blanks; trimming lets
  // "code=+VT-AB12-CD34-EF56-GH78" pass the anchored pattern.
  std::string_view code = base::text::trimSpace(*value);
  if (!patterns().code.search(code)) return std::nullopt;
  auto inQuery = _activationCodeCountInQueryValues(rawQuery);
  if (!inQuery || *inQuery != 1) return std::nullopt;
  return std::string(code);
}

// A link at an accepted address still counts as untrusted when it yields no code, for instance
// because of an extra query key.
bool ActivationSetupInputParser::embeddedLinkIsUntrusted(const std::string& link) const {
  auto uri = Uri::parse(link);
  return !uri || !_isTrustedSetupUri(*uri) || !_parseTrustedSetupUri(link);
}

bool ActivationSetupInputParser::_containsUntrustedEmbeddedUrl(std::string_view text) const {
  const Patterns& p = patterns();
  if (p.protocolDeeplinkWithoutSlashes.search(text)) return true;
  for (const auto& m : allMatches(p.absoluteUrl, text)) {
    if (embeddedLinkIsUntrusted(m)) return true;
  }
  // The missing scheme is filled in as https, so that host, path and query face the same test as a
  // written-out link.
  for (const auto& m : allMatches(p.schemelessSetupUrl, text)) {
    if (embeddedLinkIsUntrusted("https://" + m)) return true;
  }
  for (const auto& m : allMatches(p.defangedSchemelessSetupUrl, text)) {
    std::string refanged;
    // Turns [.] back into a dot, in path and query too. compare cuts its length at the end of the
    // string, so i may stand on the last character.
    for (size_t i = 0; i < m.size();) {
      if (m.compare(i, 3, "[.]") == 0) {
        refanged += '.';
        i += 3;
      } else {
        refanged += m[i++];
      }
    }
    if (embeddedLinkIsUntrusted("https://" + refanged)) return true;
  }
  return false;
}

bool ActivationSetupInputParser::_containsRawClientConfig(std::string_view text) {
  const Patterns& p = patterns();
  return p.rawConfigJsonMarker.search(text) || p.rawConfigYamlMarker.search(text) ||
         p.rawConfigProtocolType.search(text);
}

bool ActivationSetupInputParser::_containsUnsafeControlCharacter(std::string_view text) {
  return patterns().unsafeControlCharacter.search(text);
}

std::optional<std::string> ActivationSetupInputParser::_decodeWholeInput(std::string_view text) {
  return platform::decodePathSegment(text);
}

std::optional<std::string> ActivationSetupInputParser::_decodeQueryValue(std::string_view text) {
  return platform::decodeQueryComponent(text);
}

std::string ActivationSetupInputParser::_rawQuery(std::string_view link) {
  size_t q = link.find('?');
  if (q == std::string_view::npos) return "";
  std::string_view rest = link.substr(q + 1);
  return std::string(rest.substr(0, rest.find('#')));
}

// The pairs are views into rawQuery, which must outlive them. Only the first = splits, so a=b=c
// gives a and b=c. Empty parts are kept: a trailing & adds a pair of empty views, whose empty name
// then fails _queryKeysAreSetupOnly.
std::vector<std::pair<std::string_view, std::string_view>>
ActivationSetupInputParser::_rawQueryParams(std::string_view rawQuery) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  size_t start = 0;
  while (true) {
    size_t amp = rawQuery.find('&', start);
    std::string_view part =
        rawQuery.substr(start, amp == std::string_view::npos ? amp : amp - start);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(part, std::string_view());
    } else {
      out.emplace_back(part.substr(0, eq), part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

// Values are returned still encoded so that the caller decodes them once; decoding here as well
// would turn %2541 into A instead of %41.
std::vector<std::string> ActivationSetupInputParser::_rawQueryParamValues(std::string_view rawQuery,
                                                                          std::string_view key) {
  std::vector<std::string> out;
  for (const auto& param : _rawQueryParams(rawQuery)) {
    auto name = decodedLowerName(param.first);
    if (name && *name == key) out.emplace_back(param.second);
  }
  return out;
}

bool ActivationSetupInputParser::_queryKeysAreSetupOnly(std::string_view rawQuery) {
  if (rawQuery.empty()) return false;
  for (const auto& param : _rawQueryParams(rawQuery)) {
    auto name = decodedLowerName(param.first);
    if (!name || std::find(kCodeKeys.begin(), kCodeKeys.end(), *name) == kCodeKeys.end()) {
      return false;
    }
  }
  return true;
}

std::optional<size_t> ActivationSetupInputParser::_activationCodeCountInQueryValues(
    std::string_view rawQuery) {
  size_t count = 0;
  for (const auto& param : _rawQueryParams(rawQuery)) {
    auto value = _decodeQueryValue(param.second);
    if (!value) return std::nullopt;
    count += countMatches(patterns().embeddedCode, *value);
  }
  return count;
}

// An undecodable segment gives no count at all, which the caller refuses just as it does a count
// above zero.
std::optional<size_t> ActivationSetupInputParser::_activationCodeCountInPath(const Uri& uri) {
  // A code holds no "/", so counting per segment equals counting in the joined segments.
  size_t count = 0;
  std::string_view path = uri.path;
  size_t start = 0;
  // The <= lets the loop visit an empty path once, and also the empty segment after a trailing
  // slash, where substr at size() is still valid.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view segment =
        path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    auto decoded = platform::decodePathSegment(segment);
    if (!decoded) return std::nullopt;
    count += countMatches(patterns().embeddedCode, *decoded);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return count;
}

}  // namespace clientcore::onboarding
