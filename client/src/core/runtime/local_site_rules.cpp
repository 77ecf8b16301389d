/*
 * Turns per-site routing rules, given as JSON or as plain text, into one normalized set and writes
 * them back in either form. Both readers end in the LocalSiteRules constructor, which applies the
 * limits and drops repeated selectors; before that, each LocalSiteRule normalizes its own lists
 * through normalizeSiteDomain and normalizeSiteCidr, which share siteHost. The JSON reader demands
 * selectors close to their final form, while the text reader also takes URLs and mixed case.
 * Rejected input leaves through siteRulesError as an exception with a code, so a caller gets a
 * complete set or none.
 */
#include "client/src/core/runtime/local_site_rules.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <set>

#include "base/net/ip.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/runtime/punycode.h"
#include "client/src/core/runtime/routing_rules.h"

namespace clientcore::runtime {

namespace {

using Code = LocalSiteRulesErrorCode;

std::string unicodeLower(std::string_view text) {
  // GLib's case mapping needs valid UTF-8. With an explicit length the check also refuses NUL
  // bytes, so building the string from the C pointer below cannot cut it short.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    siteRulesError(Code::invalidSelector);
  gchar* lowered = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
  std::string out(lowered);
  g_free(lowered);
  return out;
}

// The fast GLib conversion does no checking, so the input must already be valid UTF-8.
// normalizeSiteDomain meets this because its host has passed unicodeLower and is split only at
// ASCII dots, which never fall inside a multibyte sequence.
std::u32string codePoints(std::string_view utf8) {
  std::u32string out;
  glong count = 0;
  gunichar* ucs4 = g_utf8_to_ucs4_fast(utf8.data(), static_cast<glong>(utf8.size()), &count);
  out.assign(ucs4, ucs4 + count);
  g_free(ucs4);
  return out;
}

// Unicode letters, marks and numbers, and "-".
bool isLabelCodePoint(char32_t c) {
  if (c == '-') return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A "%" needs two hex digits after it: in "a%2" i is 1 and i + 2 equals the size, so it is
    // refused. "%41" gives 4 * 16 + 1 = 65, the letter "A". The decoded bytes may be invalid
    // UTF-8, which the caller has to check.
    if (i + 2 >= s.size() || hexValue(s[i + 1]) < 0 || hexValue(s[i + 2]) < 0)
      siteRulesError(Code::invalidSelector);
    out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos;
       pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

bool digitsAndDots(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The text-form pattern "^[0-9.]+(?:/.*)?$".
bool looksNumeric(std::string_view text) {
  // Without a slash the whole text is tested. "1.2.3/x" also counts as numeric: this only sorts
  // the selector, and the range normalizer judges whether it is valid.
  const size_t slash = text.find('/');
  return digitsAndDots(text.substr(0, slash));
}

// Checks for unknown names only; missing keys pass and are left to the caller.
bool hasOnlyKeys(const JsonValue& object, std::initializer_list<std::string_view> keys) {
  return std::all_of(object.members.begin(), object.members.end(),
                     [&](const base::json::Member& m) {
                       return std::find(keys.begin(), keys.end(), m.name) != keys.end();
                     });
}

// Compares after normalizing, so "A.example" and "a.example" collapse into one entry, which keeps
// the position of the first.
template <typename Fn>
std::vector<std::string> normalizedUnique(const std::vector<std::string>& raw, Fn normalize) {
  std::vector<std::string> out;
  for (const auto& r : raw) {
    std::string v = normalize(r);
    if (std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
  }
  return out;
}

}  // namespace

std::string_view wireName(LocalSiteRulesMode mode) {
  return mode == LocalSiteRulesMode::exceptions ? "exceptions" : "only_selected";
}

std::string_view wireName(LocalSiteRuleAction action) {
  return action == LocalSiteRuleAction::vpn ? "vpn" : "direct";
}

std::string_view memberName(LocalSiteRulesErrorCode code) {
  // Indexed by the enumerator's numeric value, so this order must match the declaration of
  // LocalSiteRulesErrorCode.
  constexpr std::array<std::string_view, 7> kNames = {
      "invalidContract", "invalidMode",      "invalidRule", "invalidSelector",
      "tooManyRules",    "tooManySelectors", "unknownField"};
  return kNames[static_cast<size_t>(code)];
}

std::string toString(LocalSiteRulesMode mode) {
  // Spelled out because the wire name "only_selected" differs from the enumerator's name; for the
  // actions both spellings agree, so their toString can reuse wireName.
  return mode == LocalSiteRulesMode::exceptions ? "LocalSiteRulesMode.exceptions"
                                                : "LocalSiteRulesMode.onlySelected";
}

std::string toString(LocalSiteRuleAction action) {
  return "LocalSiteRuleAction." + std::string(wireName(action));
}

std::string toString(LocalSiteRulesErrorCode code) {
  return "LocalSiteRulesErrorCode." + std::string(memberName(code));
}

LocalSiteRulesException::LocalSiteRulesException(LocalSiteRulesErrorCode code)
    : std::runtime_error("local_site_rules_" + std::string(memberName(code))), code_(code) {}

// Never returns. Callers depend on that, for example where fromJson leaves mode or action
// unassigned in the failing branch.
void siteRulesError(LocalSiteRulesErrorCode code) { throw LocalSiteRulesException(code); }

std::string siteHost(std::string_view raw) {
  const std::string text = unicodeLower(trimUnicode(raw));
  if (text.empty() || text.find('*') != std::string::npos || containsWhiteSpace(text) ||
      containsUnsafeControlCharacters(text)) {
    siteRulesError(Code::invalidSelector);
  }
  // Must come before the URL step, where the "/8" of a range would be read as a path and lost.
  if (isValidAllowedIpRoute(text)) return text;
  const std::string url = text.find("://") == std::string::npos ? "https://" + text : text;
  auto uri = clientcore::platform::Uri::parse(url);
  if (!uri || uri->host.empty() || !uri->userInfo.empty()) {
    siteRulesError(Code::invalidSelector);
  }
  if (uri->port && (*uri->port < 1 || *uri->port > 65535)) siteRulesError(Code::invalidSelector);
  // Lower-cased a second time because decoding can bring in capitals, as "%41" does, or broken
  // UTF-8, which unicodeLower rejects.
  std::string host = unicodeLower(percentDecode(uri->host));
  if (host.starts_with('[')) host.erase(0, 1);
  if (host.ends_with(']')) host.pop_back();
  return host;
}

// Produces the ASCII form of a domain, so that the same name in different spellings compares equal
// as a plain string. IP routes are refused.
std::string normalizeSiteDomain(std::string_view raw) {
  std::string host = siteHost(raw);
  // Other dot characters become "." first; otherwise the split below would not see them and the
  // label test would reject them.
  for (std::string_view dot : {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"})
    host = replaceAll(host, dot, ".");
  if (textLength(host) >= 254 || isValidAllowedIpRoute(host)) siteRulesError(Code::invalidSelector);
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t dot = host.find('.', start);
    const std::string label =
        host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    const std::u32string points = codePoints(label);
    // An empty label is an error, so "a..b" and a host with a leading or trailing dot are refused.
    if (points.empty() || !std::all_of(points.begin(), points.end(), isLabelCodePoint)) {
      siteRulesError(Code::invalidSelector);
    }
    if (!out.empty() || start > 0) out += '.';
    // Only labels with non-ASCII characters are encoded: "bücher" becomes "xn--bcher-kva", while
    // an ASCII label is copied as it is.
    if (std::any_of(points.begin(), points.end(), [](char32_t c) { return c > 127; })) {
      auto encoded = punycodeEncode(points);
      if (!encoded) siteRulesError(Code::invalidSelector);
      out += "xn--" + *encoded;
    } else {
      out += label;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Checked again because the encoding can lengthen a name: the 6 characters of "bücher" become
  // 13.
  if (textLength(out) >= 254 || !isValidRoutingLabels(out, true))
    siteRulesError(Code::invalidSelector);
  return out;
}

bool isValidSiteCidr(std::string_view text) {
  // The shared route test already takes only decimal digits after "/".
  return isValidAllowedIpRoute(text);
}

// Brings an address, a range or a URL with an address as host to the form network/prefix, so equal
// networks have equal text and duplicates can be found by comparing strings.
std::string normalizeSiteCidr(std::string_view raw) {
  std::string text = lowerAscii(trimUnicode(raw));
  if (text.find("://") == std::string::npos && text.find('/') != std::string::npos) {
    const std::string_view before = std::string_view(text).substr(0, text.find('/'));
    if ((before.find(':') != std::string_view::npos || digitsAndDots(before)) &&
        !isValidAllowedIpRoute(text)) {
      siteRulesError(Code::invalidSelector);
    }
  }
  if (!isValidAllowedIpRoute(text)) text = siteHost(text);
  if (!isValidSiteCidr(text)) siteRulesError(Code::invalidSelector);
  const size_t slash = text.find('/');
  const std::string address = text.substr(0, slash);
  const bool v6 = address.find(':') != std::string::npos;
  // A lone address gets the full length, 32 or 128. The dereference relies on isValidSiteCidr
  // having accepted the text above.
  const int prefix = slash == std::string::npos
                         ? (v6 ? 128 : 32)
                         : *base::net::parsePrefixLength(text.substr(slash + 1), v6 ? 128 : 32);
  auto parsed = base::net::IpAddress::parse(address);
  if (!parsed.ok()) siteRulesError(Code::invalidSelector);
  std::array<uint8_t, 16> bytes = parsed->bytes();
  const int byteCount = v6 ? 16 : 4;
  for (int bit = prefix; bit < byteCount * 8; ++bit)
    bytes[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  std::string written;
  if (v6) {
    written = base::net::ipv6GroupsText(bytes);
  } else {
    written = base::net::IpAddress::v4({bytes[0], bytes[1], bytes[2], bytes[3]}).toString();
  }
  return written + "/" + std::to_string(prefix);
}

LocalSiteRule::LocalSiteRule(LocalSiteRuleAction action, const std::vector<std::string>& domain,
                             const std::vector<std::string>& domainSuffix,
                             const std::vector<std::string>& ipCidr)
    : action_(action),
      domain_(normalizedUnique(domain, normalizeSiteDomain)),
      domainSuffix_(normalizedUnique(domainSuffix, normalizeSiteDomain)),
      ipCidr_(normalizedUnique(ipCidr, normalizeSiteCidr)) {
  // A rule needs at least one selector in any of its three lists.
  if (selectorCount() == 0) siteRulesError(Code::invalidRule);
}

JsonValue LocalSiteRule::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "action", jsonString(wireName(action_)));
  // Empty lists are left out; fromJson reads an absent list as empty, so nothing is lost.
  if (!domain_.empty()) putMember(o, "domain", jsonStrings(domain_));
  if (!domainSuffix_.empty()) putMember(o, "domain_suffix", jsonStrings(domainSuffix_));
  if (!ipCidr_.empty()) putMember(o, "ip_cidr", jsonStrings(ipCidr_));
  return o;
}

size_t LocalSiteRule::hash() const {
  size_t h = 0;
  hashField(h, action_);
  hashField(h, domain_);
  hashField(h, domainSuffix_);
  hashField(h, ipCidr_);
  return h;
}

LocalSiteRules::LocalSiteRules(LocalSiteRulesMode mode, const std::vector<LocalSiteRule>& rules)
    : mode_(mode) {
  if (rules.size() > kMaxRules) siteRulesError(Code::tooManyRules);
  size_t selectors = 0;
  // Counted before duplicates are removed, so repeated selectors use up the limit too.
  for (const auto& r : rules) selectors += r.selectorCount();
  if (selectors > kMaxSelectors) siteRulesError(Code::tooManySelectors);
  // Shared by all the rules, so a selector stays only in the first rule that has it. The key holds
  // action and list name, as in "vpn:domain:a.example", so the same name under "direct" or as a
  // suffix is kept.
  std::set<std::string> seen;
  for (const auto& rule : rules) {
    if (mode == LocalSiteRulesMode::onlySelected && rule.action() != LocalSiteRuleAction::vpn) {
      siteRulesError(Code::invalidRule);
    }
    const std::string action(wireName(rule.action()));
    auto keep = [&](const std::vector<std::string>& list, std::string_view key) {
      std::vector<std::string> kept;
      for (const auto& v : list) {
        if (seen.insert(action + ":" + std::string(key) + ":" + v).second) kept.push_back(v);
      }
      return kept;
    };
    // Default construction avoids the public constructor, which throws on a rule without
    // selectors; here such a rule is possible and is dropped below. The copied values are already
    // normalized.
    LocalSiteRule kept;
    kept.action_ = rule.action();
    kept.domain_ = keep(rule.domain(), "domain");
    kept.domainSuffix_ = keep(rule.domainSuffix(), "domain_suffix");
    kept.ipCidr_ = keep(rule.ipCidr(), "ip_cidr");
    if (kept.selectorCount() > 0) rules_.push_back(std::move(kept));
  }
}

LocalSiteRules LocalSiteRules::fromJson(const JsonValue& value) {
  if (!value.isObject()) siteRulesError(Code::invalidRule);
  // The order of the checks decides the reported code: an unknown key wins over a wrong contract,
  // and that over a bad mode.
  if (!hasOnlyKeys(value, {"contract", "mode", "rules"})) siteRulesError(Code::unknownField);
  const JsonValue* contract = value.member("contract");
  if (contract == nullptr || !contract->isString() || contract->text != kContract)
    siteRulesError(Code::invalidContract);
  const JsonValue* modeValue = value.member("mode");
  LocalSiteRulesMode mode;
  if (modeValue != nullptr && modeValue->isString() && modeValue->text == "exceptions") {
    mode = LocalSiteRulesMode::exceptions;
  } else if (modeValue != nullptr && modeValue->isString() && modeValue->text == "only_selected") {
    mode = LocalSiteRulesMode::onlySelected;
  } else {
    siteRulesError(Code::invalidMode);
  }
  const JsonValue* rules = value.member("rules");
  if (rules == nullptr || !rules->isArray()) siteRulesError(Code::invalidRule);
  if (rules->elements.size() > kMaxRules) siteRulesError(Code::tooManyRules);
  size_t selectors = 0;
  std::vector<LocalSiteRule> built;
  for (const auto& entry : rules->elements) {
    if (!entry.isObject()) siteRulesError(Code::invalidRule);
    if (!hasOnlyKeys(entry, {"action", "domain", "domain_suffix", "ip_cidr"}))
      siteRulesError(Code::unknownField);
    const JsonValue* actionValue = entry.member("action");
    LocalSiteRuleAction action;
    if (actionValue != nullptr && actionValue->isString() && actionValue->text == "vpn") {
      action = LocalSiteRuleAction::vpn;
    } else if (actionValue != nullptr && actionValue->isString() && actionValue->text == "direct") {
      action = LocalSiteRuleAction::direct;
    } else {
      siteRulesError(Code::invalidRule);
    }
    std::vector<std::string> lists[3];
    constexpr std::string_view kKeys[] = {"domain", "domain_suffix", "ip_cidr"};
    for (size_t k = 0; k < 3; ++k) {
      const JsonValue* list = entry.member(kKeys[k]);
      if (list == nullptr) continue;
      if (!list->isArray()) siteRulesError(Code::invalidSelector);
      // The total runs across all rules and is checked before the items of this list are read, so
      // an oversized list stops early.
      selectors += list->elements.size();
      if (selectors > kMaxSelectors) siteRulesError(Code::tooManySelectors);
      for (const auto& item : list->elements) {
        if (!item.isString()) siteRulesError(Code::invalidSelector);
        const std::string& t = item.text;
        // Unlike the text form, domains must already be lower case and ranges free of outer white
        // space. Host bits in a range are still accepted and are cleared by the LocalSiteRule
        // constructor.
        const bool ok =
            k < 2 ? textLength(t) <= 253 && unicodeLower(t) == t && isValidRoutingLabels(t, true)
                  : trimUnicode(t).size() == t.size() && isValidSiteCidr(t);
        if (!ok) siteRulesError(Code::invalidSelector);
        lists[k].push_back(t);
      }
    }
    built.emplace_back(action, lists[0], lists[1], lists[2]);
  }
  return LocalSiteRules(mode, built);
}

JsonValue LocalSiteRules::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "contract", jsonString(kContract));
  putMember(o, "mode", jsonString(wireName(mode_)));
  JsonValue list;
  list.kind = base::json::ValueKind::kArray;
  for (const auto& r : rules_) list.elements.push_back(r.toJson());
  putMember(o, "rules", std::move(list));
  return o;
}

// Each unbroken run of lines with the same action becomes one rule; blank lines and "#" lines do
// not end a run. For "a.example", "!b.example", "c.example" the result is three rules: vpn,
// direct, vpn.
LocalSiteRules LocalSiteRules::fromText(std::string_view text, LocalSiteRulesMode mode) {
  std::vector<LocalSiteRule> rules;
  bool haveAction = false;
  LocalSiteRuleAction current = LocalSiteRuleAction::vpn;
  std::vector<std::string> domains, suffixes, ranges;
  size_t selectors = 0;
  // Building the rule normalizes the collected selectors, so some errors surface only when a run
  // closes. Before the first selector there is nothing to close.
  auto closeRun = [&] {
    if (!haveAction) return;
    rules.emplace_back(current, domains, suffixes, ranges);
    domains.clear();
    suffixes.clear();
    ranges.clear();
  };
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    const std::string_view rawLine =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      // Steps over "\r\n" as one line end and over a lone "\r" or "\n" as well.
      pos = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    const std::string_view line = trimUnicode(rawLine);
    if (line.empty() || line.starts_with('#')) continue;
    if (++selectors > kMaxSelectors) siteRulesError(Code::tooManySelectors);
    const bool direct = line.starts_with('!');
    const LocalSiteRuleAction action =
        direct ? LocalSiteRuleAction::direct : LocalSiteRuleAction::vpn;
    const std::string selector(direct ? trimUnicode(line.substr(1)) : line);
    if (!haveAction || action != current) {
      closeRun();
      current = action;
      haveAction = true;
      // closeRun has just stored the previous run, so a full list here means the new run would be
      // one rule too many.
      if (rules.size() == kMaxRules) siteRulesError(Code::tooManyRules);
    }
    if (selector.starts_with("domain:")) {
      domains.push_back(selector.substr(7));
      continue;
    }
    // The host only decides the list; the selector is stored as written, because the constructor
    // normalizes it again and must still see the prefix of a range.
    const std::string host = siteHost(selector);
    if (isValidAllowedIpRoute(host) || host.find(':') != std::string::npos ||
        looksNumeric(selector)) {
      ranges.push_back(selector);
    } else {
      suffixes.push_back(selector);
    }
  }
  closeRun();
  return LocalSiteRules(mode, rules);
}

// Writes one selector per line without a final newline. The mode is not written, so the reader
// must supply it, and neighbouring rules with the same action come back from fromText as one rule.
std::string LocalSiteRules::toText() const {
  std::string out;
  auto line = [&](std::string_view prefix, std::string_view text) {
    if (!out.empty()) out += '\n';
    out += prefix;
    out += text;
  };
  for (const auto& rule : rules_) {
    const std::string_view prefix = rule.action() == LocalSiteRuleAction::direct ? "!" : "";
    for (const auto& d : rule.domain()) line(prefix, "domain:" + d);
    for (const auto& s : rule.domainSuffix()) line(prefix, s);
    for (const auto& r : rule.ipCidr()) line(prefix, r);
  }
  return out;
}

size_t LocalSiteRules::hash() const {
  size_t h = 0;
  hashField(h, mode_);
  hashField(h, rules_);
  return h;
}

}  // namespace clientcore::runtime
