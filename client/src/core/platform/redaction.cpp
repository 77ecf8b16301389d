/*
 * Replaces sensitive values in text and JSON with bracketed placeholders, and checks whether a
 * JSON value still holds something the rules would change. Text goes through an ordered chain:
 * continuity values, a first group of patterns, web URLs, a second group, IPv6 addresses, then
 * named fields, repeated until nothing changes. The JSON walk builds a copy with empty slots for
 * strings and then fills them through that chain, on several threads when there is much text. The
 * checker walks recursively under a depth limit and a container budget. A pattern that cannot
 * finish costs the whole text, or counts as a finding.
 */
#include "client/src/core/platform/redaction.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"
#include "client/src/core/platform/uri.h"
#include "client/src/core/text/js_regex.h"

namespace clientcore::diagnostics {

namespace {

using text::JsRegex;
using text::RegexMatch;

constexpr JsRegex::Flags kCaseless{.caseInsensitive = true};
constexpr JsRegex::Flags kCaselessMultiline{.caseInsensitive = true, .multiline = true};

// ASCII case folding by table: the guards and name tests below run over every text of a large
// report, and libc's tolower per character was a quarter of the redaction's time.
constexpr std::array<unsigned char, 256> kFolded = [] {
  // Only A to Z are moved, so bytes of 128 and above map to themselves and UTF-8 sequences pass
  // through unchanged whatever the locale.
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return t;
}();

constexpr bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Keeps ASCII letters and digits, lowered, and drops the rest, so one list entry covers many
// spellings: "X-Forwarded-For" and "x_forwarded_for" both give "xforwardedfor". A name without
// such characters gives an empty string, which is in none of the lists here.
std::string normalizeFieldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    auto u = static_cast<unsigned char>(c);
    if (isAsciiAlnum(u)) out += static_cast<char>(kFolded[u]);
  }
  return out;
}

// Entries are normalised while the set is built, so they may be written with underscores, and
// device_private_key and device_privatekey end as one entry. The lookup is on the whole normalised
// name: "token" is found, while "token_count" becomes "tokencount" and is not.
const std::unordered_set<std::string>& normalizedRedactedFieldNames() {
  static const std::unordered_set<std::string> names = [] {
    const char* kNames[] = {"access_token",
                            "signed_payload",
                            "refresh_token",
                            "session_id",
                            "client_device_id",
                            "device_id",
                            "continuity",
                            "continuityrawid",
                            "rawstableid",
                            "androidid",
                            "machineguid",
                            "machineid",
                            "platformuuid",
                            "usersid",
                            "private_key",
                            "preshared_key",
                            "header_protection_key",
                            "device_private_key",
                            "device_privatekey",
                            "public_key",
                            "client_public_key",
                            "device_public_key",
                            "code_verifier",
                            "authorization_code",
                            "short_id",
                            "short_uuid",
                            "remnawave_short_uuid",
                            "secret_key",
                            "server_name",
                            "server_host",
                            "bootstrap_ip",
                            "bootstrap_ips",
                            "server_bootstrap_ips",
                            "bootstrap_endpoint_ip",
                            "activation_code",
                            "subscription_url",
                            "subscription_link",
                            "subscription_links",
                            "raw_subscription_link",
                            "raw_subscription_links",
                            "xray_subscription_url",
                            "xray_subscription_link",
                            "vpn_profile_uri",
                            "vpn_profile_uris",
                            "connect_url",
                            "profile_url",
                            "happ_profiles",
                            "uuid",
                            "password",
                            "bearer",
                            "authorization",
                            "hwid",
                            "raw_hwid",
                            "remote_hwid",
                            "client_ip",
                            "remote_ip",
                            "user_agent",
                            "x_internal_service_auth",
                            "remnawave_signature",
                            "x_remnawave_signature",
                            "set_cookie",
                            "proxy_authorization",
                            "x_forwarded_for",
                            "forwarded",
                            "real_ip",
                            "cf_connecting_ip",
                            "ip_address",
                            "endpoint",
                            "remote_endpoint",
                            "peer_endpoint",
                            "server_endpoint",
                            "server_endpoint_ipv4_exclusions",
                            "server_endpoint_ipv6_exclusions",
                            "dns_server",
                            "dns_servers",
                            "dns_bypass_source",
                            "dns_bypass_external_ip",
                            "sni",
                            "reality_public_key",
                            "fingerprint",
                            "flow",
                            "cookie",
                            "email",
                            "email_address",
                            "phone",
                            "phone_number",
                            "telegram_id",
                            "telegram_username",
                            "chat_id",
                            "user_id",
                            "external_ref",
                            "remnawave_user_uuid",
                            "remnawave_user_id",
                            "account_id",
                            "customer_id",
                            "stripe_customer_id",
                            "card_number",
                            "card_pan",
                            "cvc",
                            "cvv",
                            "payment_method",
                            "payment_credential",
                            "shared_payment_token",
                            "receipt",
                            "transaction_id",
                            "order_id",
                            "aggregated_id",
                            "event_unique_id",
                            "event_token",
                            "token",
                            "project_token",
                            "kpi_auth_token",
                            "auth_token",
                            "id_token",
                            "payment_token",
                            "checkout_token",
                            "api_key",
                            "api_token",
                            "client_secret",
                            "access_key",
                            "signature",
                            "sig",
                            "csrf",
                            "csrf_token"};
    std::unordered_set<std::string> out;
    for (const char* n : kNames) out.insert(normalizeFieldName(n));
    return out;
  }();
  return names;
}

// These are compared with normalised names but are not normalised here, so they must be written in
// lower case without separators. Each must also stand in the larger list above, because a name has
// to pass both tests before its value is replaced.
const std::set<std::string>& continuityFieldNames() {
  static const std::set<std::string> names = {"continuity",   "continuityrawid", "rawstableid",
                                              "androidid",    "machineguid",     "machineid",
                                              "platformuuid", "usersid"};
  return names;
}

// Tests the opening only, so labelled forms such as "[REDACTED_IP]" count as well as "[REDACTED]".
// Without that, the field pass would overwrite the more specific label.
bool startsWithRedacted(std::string_view v) { return v.starts_with("[REDACTED"); }

bool containsCaseless(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const auto* n = reinterpret_cast<const unsigned char*>(needle.data());
  const unsigned char first = kFolded[n[0]];
  // The size check above must come first: with a needle longer than the text this unsigned
  // subtraction would wrap and the loop would read past the end.
  const size_t last = text.size() - needle.size();
  for (size_t i = 0; i <= last; ++i) {
    if (kFolded[t[i]] != first) continue;
    size_t k = 1;
    while (k < needle.size() && kFolded[t[i + k]] == kFolded[n[k]]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// What a text must hold for a rule to match at all: a rule whose needles are all absent is
// skipped, which changes no result and spares most texts most patterns.
bool holdsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (containsCaseless(text, n)) return true;
  }
  return false;
}

// One pass over the text (find_first_of would search the set with memchr for every character).
bool holdsAnyOf(std::string_view text, std::string_view chars) {
  if (chars.size() == 1) return std::memchr(text.data(), chars[0], text.size()) != nullptr;
  std::array<bool, 256> wanted{};
  for (char c : chars) wanted[static_cast<unsigned char>(c)] = true;
  for (char c : text) {
    if (wanted[static_cast<unsigned char>(c)]) return true;
  }
  return false;
}

// Values of sensitive fields, written as lists or as scalars, become "[REDACTED]"; keys,
// separators and quotes stay. onlyFields limits the names further (normalised forms).
std::string redactUnstructuredFieldValues(std::string_view input,
                                          const std::set<std::string>* onlyFields) {
  // Both patterns below need a ":" or "=" after the name, so a text with neither cannot change.
  if (!holdsAnyOf(input, ":=")) return std::string(input);
  // A name must be in the general list and, when a narrower set is given, in that set too; the
  // narrower set cannot add names.
  auto qualifies = [onlyFields](std::string_view name) {
    if (!isDiagnosticsRedactedFieldName(name)) return false;
    return onlyFields == nullptr || onlyFields->count(normalizeFieldName(name)) != 0;
  };
  // Every name either pattern takes is a whole run of name characters (quotes, or the
  // look-behind and the possessive run, bound it), and only a name that qualifies is replaced:
  // a text with no such run is left as it is. Tried for the few continuity names, which almost
  // no text holds; nearly every text holds some sensitive name or other.
  if (onlyFields != nullptr) {
    auto nameCharacter = [](char c) {
      return isAsciiAlnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    };
    bool any = false;
    // Visits each maximal run of name characters once and stops at the first that qualifies, so
    // the cost stays linear in the text apart from the name lookups.
    for (size_t i = 0; i < input.size() && !any;) {
      if (!nameCharacter(input[i])) {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < input.size() && nameCharacter(input[end])) ++end;
      any = qualifies(input.substr(i, end - i));
      i = end;
    }
    if (!any) return std::string(input);
  }
  // An unquoted name is only tried from the start of a run of name characters, and never given
  // back: a match that starts inside a run would also match from the run's start, so the
  // replacements are the same, but a long run no longer costs time quadratic in its length.
  static const JsRegex arrayField(
      R"re((?:"([A-Za-z0-9_.-]+)"|(?<![A-Za-z0-9_.-])([A-Za-z0-9_.-]++))\s*[:=]\s*\[(?:"[^"]*"|[^\]])*\])re");
  // A value in quotes after a quoted name is taken up to the closing quote, so spaces and commas
  // go with it. Otherwise the value ends at whitespace, a comma, a quote or a closing brace or
  // bracket: in "password=abc, next" it is "abc".
  static const JsRegex scalarField(
      R"re((?:"([A-Za-z0-9_.-]+)"\s*:\s*"([^"]*)")|(?:(?:"([A-Za-z0-9_.-]+)"\s*:\s*"?|(?<![A-Za-z0-9_.-])([A-Za-z0-9_.-]++)\s*[:=]\s*"?)([^\s,"'}\]\[]+)))re");
  // Lists go first because a scalar value cannot contain "[", so the second pattern would pass
  // over them. The list "dns_servers: [a, b]" becomes "dns_servers: "[REDACTED]"", which the
  // scalar pass then leaves alone. A "]" inside a quoted element does not end the list.
  std::string pass1 = arrayField.replaceAll(input, [&](const RegexMatch& m) {
    std::string_view name = m.groups[0] ? m.group(1) : m.group(2);
    // Names cannot contain "[", so the first one found is the bracket that opens the list.
    size_t bracket = m.whole.find('[');
    if (!qualifies(name) || startsWithRedacted(m.whole.substr(bracket))) {
      return std::string(m.whole);
    }
    return std::string(m.whole.substr(0, bracket)) + "\"[REDACTED]\"";
  });
  return scalarField.replaceAll(pass1, [&](const RegexMatch& m) {
    std::string_view name, value;
    // The groups array counts from 0 while group() counts from 1, so groups[0] tells whether
    // group(1) took part. Groups 1 and 2 belong to the fully quoted form; otherwise the name is in
    // 3 or 4 and the value in 5.
    if (m.groups[0]) {
      name = m.group(1);
      value = m.group(2);
    } else {
      name = m.groups[2] ? m.group(3) : m.group(4);
      value = m.group(5);
    }
    std::string whole(m.whole);
    // An empty value has nothing to hide and stays as written, so "token":"" is unchanged.
    if (!qualifies(name) || value.empty() || startsWithRedacted(value)) return whole;
    // The search runs from the end because the name may contain the same characters: in
    // "token=token" a search from the front would replace the name and leave the value.
    size_t at = whole.rfind(value);
    return whole.replace(at, value.size(), "[REDACTED]");
  });
}

// Splits before decoding, so an encoded slash stays inside its segment. An empty path or "/" gives
// no segments, "/a/b" gives two, and "/a/" gives "a" and an empty one. A segment that does not
// decode gives nullopt, on which the caller redacts the URL.
std::optional<std::vector<std::string>> pathSegments(std::string_view path) {
  std::vector<std::string> out;
  if (path.empty() || path == "/") return out;
  if (path.starts_with('/')) path.remove_prefix(1);
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    // When no slash is left, the length is a huge number that substr cuts to the rest of the path.
    std::string_view raw = path.substr(start, slash - start);
    // Percent-decoding without the "+" rule of queries.
    std::string plusSafe;
    // The query decoder would read "+" as a space, so it is escaped first and comes back as a
    // literal plus.
    for (char c : raw) plusSafe += c == '+' ? std::string("%2B") : std::string(1, c);
    auto decoded = platform::decodeQueryComponent(plusSafe);
    if (!decoded) return std::nullopt;
    out.push_back(*decoded);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Two shapes count. Either a "sub" or "subscription" segment is directly followed by a token, as
// in "/api/sub/abc123", or the path is one token and some label of the host is "sub", "subscribe"
// or "subscription", as in "sub.example.com/abc123". Labels are compared whole, so
// "subway.example.com" does not count.
bool isSubscriptionAccessUrl(const platform::Uri& uri, const std::vector<std::string>& segments) {
  static const JsRegex token(R"(^[A-Za-z0-9._~-]+$)");
  // Writing the bound as i + 1 keeps it right for an empty list, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < segments.size(); ++i) {
    std::string s = base::text::asciiLower(segments[i]);
    if ((s == "sub" || s == "subscription") && token.search(segments[i + 1])) return true;
  }
  if (segments.size() == 1 && token.search(segments[0])) {
    size_t start = 0;
    for (;;) {
      size_t dot = uri.host.find('.', start);
      std::string label = uri.host.substr(start, dot - start);
      if (label == "sub" || label == "subscribe" || label == "subscription") return true;
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
  }
  return false;
}

// Looks at parameter names, not values: "?Api-Key=1" normalises to "apikey" and counts, and so
// does a bare "?token" without "=". The literals are not normalised here, so new ones must be
// written in lower case without separators.
bool hasCredentialLikeQuery(const platform::Uri& uri) {
  static const std::set<std::string> names = {"accesstoken",
                                              "refreshtoken",
                                              "authtoken",
                                              "apitoken",
                                              "apikey",
                                              "clientsecret",
                                              "session",
                                              "sessionid",
                                              "secret",
                                              "password",
                                              "pass",
                                              "hwid",
                                              "uuid",
                                              "externalref",
                                              "remnawaveuseruuid",
                                              "remnawaveuserid",
                                              "deviceid",
                                              "clientdeviceid",
                                              "clientid",
                                              "subscriptionurl",
                                              "shortuuid",
                                              "code",
                                              "token",
                                              "key",
                                              "cardnumber",
                                              "cardpan",
                                              "cvc",
                                              "cvv",
                                              "paymentcredential",
                                              "sharedpaymenttoken"};
  if (!uri.query || uri.query->empty()) return false;
  std::string_view q = *uri.query;
  size_t start = 0;
  for (;;) {
    size_t amp = q.find('&', start);
    std::string_view item = q.substr(start, amp - start);
    // The whole item is decoded just to see that it can be, so a value that does not decode also
    // makes the URL count as credential-bearing.
    auto decodedItem = platform::decodeQueryComponent(item);
    if (!decodedItem) return true;
    auto key = platform::decodeQueryComponent(item.substr(0, item.find('=')));
    if (!key) return true;
    if (!item.empty() && names.count(normalizeFieldName(*key)) != 0) return true;
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return false;
}

// Finds a "%" not followed by two hex digits. One too close to the end counts too: in "a%2" the
// sign is at index 1, and 1 + 2 reaches the length 3.
bool badPercent(std::string_view url) {
  for (size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' &&
        (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
         !std::isxdigit(static_cast<unsigned char>(url[i + 2])))) {
      return true;
    }
  }
  return false;
}

std::string redactCredentialBearingHttpUrls(std::string_view input) {
  if (!containsCaseless(input, "http://") && !containsCaseless(input, "https://")) {
    return std::string(input);
  }
  static const JsRegex url(R"(\bhttps?://[^\s"'<>()]+)", kCaseless);
  return url.replaceAll(input, [](const RegexMatch& m) {
    std::string_view u = m.whole;
    size_t end = u.size();
    while (end > 0 && std::string_view(".,;:!?]}").find(u[end - 1]) != std::string_view::npos) {
      --end;
    }
    std::string tail(u.substr(end));
    u = u.substr(0, end);
    const std::string redacted = "[REDACTED_URL]" + tail;
    // Checked on the raw text, before the parser sees it.
    if (badPercent(u)) return redacted;
    auto uri = platform::Uri::parse(u);
    if (!uri || uri->scheme.empty() || uri->host.empty()) return redacted;
    auto segments = pathSegments(uri->path);
    if (!segments) return redacted;
    if (!uri->userInfo.empty()) return redacted;
    // Comes before the query test so that a subscription link gets its own label even when it also
    // carries a telling parameter.
    if (isSubscriptionAccessUrl(*uri, *segments)) return "[REDACTED_SUBSCRIPTION_URL]" + tail;
    if (hasCredentialLikeQuery(*uri)) return redacted;
    if (segments->size() != 1) return std::string(m.whole);
    static const std::set<std::string> publicPages = {"help", "docs", "status", "privacy", "terms"};
    // A single-segment path survives only on the exact service host and only for these pages; the
    // same word on another host is redacted.
    if (uri->host == build_settings::kServiceDomain && publicPages.count((*segments)[0]) != 0) {
      return std::string(m.whole);
    }
    return redacted;
  });
}

// Sorts out what the loose pattern in redactLogLine brings. A clock time such as "12:34:56" has
// two colons and no "::", so it is refused. For "fe80::1%eth0" the zone is cut off first, and the
// parts "fe80", "" and "1" pass.
bool looksLikeIpv6Address(std::string_view candidate) {
  candidate = candidate.substr(0, candidate.find('%'));
  size_t colons = std::count(candidate.begin(), candidate.end(), ':');
  bool doubleColon = candidate.find("::") != std::string_view::npos;
  if (colons < 3 && !doubleColon) return false;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t c = candidate.find(':', start);
    parts.push_back(candidate.substr(start, c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  if (parts.size() > 8) return false;
  int empty = 0;
  for (auto p : parts) {
    if (p.empty()) {
      ++empty;
      continue;
    }
    // A group holds at most four hex digits; a longer run belongs to some other kind of
    // identifier.
    if (p.size() > 4) return false;
    for (char ch : p) {
      if (!std::isxdigit(static_cast<unsigned char>(ch))) return false;
    }
  }
  // An empty part is accepted only where "::" occurs, so ":1:2:3" is refused although it has three
  // colons.
  return empty == 0 || doubleColon;
}

}  // namespace

bool isDiagnosticsRedactedFieldName(std::string_view name) {
  return normalizedRedactedFieldNames().count(normalizeFieldName(name)) != 0;
}

// The whole-object pattern must run before the field pass. A scalar value may start with "{" but
// stops at a quote, so on continuity={"id":"x"} the field pass alone would replace the brace and
// leave the id. The pattern covers objects on one line without nested braces.
std::string redactDeviceContinuity(std::string_view input) {
  static const JsRegex object(R"(["']?continuity["']?\s*[:=]\s*\{[^{}\r\n]*\})", kCaseless);
  std::string s = holdsAny(input, {"continuity"})
                      ? object.replaceAll(input, R"("continuity":"[REDACTED]")")
                      : std::string(input);
  return redactUnstructuredFieldValues(s, &continuityFieldNames());
}

std::string redactLogLine(std::string_view input) {
  // A signed payload's value also takes "." so that one written as a JWT goes whole, and a key
  // block of any type ending in PRIVATE KEY (EC, OPENSSH, ENCRYPTED...) is removed, not only
  // plain and RSA ones.
  // Steps 2 to 11 and 13 to 20 are plain replacements; the order is what makes them work
  // together (bearer before authorization, links before host:port, ids before digit runs).
  // Compiled once and kept for the life of the process (never destroyed at exit).
  using Guard = bool (*)(std::string_view);
  // The guard is a cheap test that must hold for each text the pattern could match: one that is
  // too strict would silently switch the rule off. In a replacement, "$1" puts back the captured
  // prefix, such as the field name and its separator.
  struct Rule {
    const JsRegex* re;
    std::string replacement;
    Guard mayMatch;
  };
  // Rules for secrets with a recognisable shape or header, run before URLs are judged.
  static const std::vector<Rule>* rulesBefore = [] {
    // Bearer tokens go first, and the authorization rule then skips values that start with Bearer.
    // So "Authorization: Bearer abc" ends as "Authorization: Bearer [REDACTED]", while
    // "Authorization: Basic abc" ends as "Authorization: [REDACTED]".
    auto* v = new std::vector<Rule>{
        {new JsRegex(R"(((?:"|\b)signed[_-]?payload["']?\s*[:=]\s*["']?)[A-Za-z0-9_+/=.-]+)",
                     kCaseless),
         "$1[REDACTED]", [](std::string_view t) { return holdsAny(t, {"payload"}); }},
        {new JsRegex(R"(Bearer\s+[A-Za-z0-9\-_.+/=]+)", kCaseless), "Bearer [REDACTED]",
         [](std::string_view t) { return holdsAny(t, {"bearer"}); }},
        {new JsRegex(
             R"((\b(?:authorization|proxy-authorization)\s*[:=]\s*)(?!\s*Bearer\b)[^\r\n,;}]+)",
             kCaselessMultiline),
         "$1[REDACTED]", [](std::string_view t) { return holdsAny(t, {"authorization"}); }},
        {new JsRegex(
             R"((\b(?:external[_-]?ref|remnawave[_-]?user[_-]?(?:uuid|id))\s*[:=]\s*)[^\s,"'}\]\[]+)",
             kCaseless),
         "$1[REDACTED]",
         [](std::string_view t) {
           return holdsAny(t, {"external", "remnawave"});
         }},
        {new JsRegex(R"(^(\s*(?:cookie|set-cookie)\s*:\s*)[^\r\n]+)", kCaselessMultiline),
         "$1[REDACTED]", [](std::string_view t) { return holdsAny(t, {"cookie"}); }},
        {new JsRegex(R"(eyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)"), "[REDACTED_JWT]",
         [](std::string_view t) { return t.find("eyJ") != std::string_view::npos; }},
        {new JsRegex(
             R"(-----BEGIN\s+(?:[A-Z0-9]+\s+)*PRIVATE\s+KEY-----(?s:.*?)-----END\s+(?:[A-Z0-9]+\s+)*PRIVATE\s+KEY-----)"),
         "[REDACTED_KEY]",
         [](std::string_view t) { return t.find("-----BEGIN") != std::string_view::npos; }},
        {new JsRegex(
             R"(((?:"|\b)(?:private[_-]?key|preshared[_-]?key|header[_-]?protection[_-]?key)["']?\s*[:=]\s*["']?)[A-Za-z0-9+/=]{20,})",
             kCaseless),
         "$1[REDACTED]", [](std::string_view t) { return holdsAny(t, {"key"}); }},
        {new JsRegex(
             R"(\b(?:vless|vmess|trojan|ss|ssr|socks|hysteria2?|hy2|tuic|wireguard|wg|amneziawg)://[^\s"'<>()]+)",
             kCaseless),
         "[REDACTED_VPN_URI]",
         [](std::string_view t) { return t.find("://") != std::string_view::npos; }},
        {new JsRegex(R"((/Users/|/home/|[A-Za-z]:\\Users\\)[^/\\\s"]+)"), "$1[REDACTED_USER]",
         [](std::string_view t) {
           // The guard ignores case although the pattern does not. That only lets a few more texts
           // through to the pattern, which still decides.
           return holdsAny(t, {"/Users/", "/home/", ":\\Users\\"});
         }},
    };
    return v;
  }();
  static const std::vector<Rule>* rulesAfter = [] {
    auto* v = new std::vector<Rule>{
        {new JsRegex(
             R"((^|[^A-Za-z0-9./@_-])((?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}:\d{1,5})(?![A-Za-z0-9]))",
             kCaseless),
         "$1[REDACTED_HOST]",
         [](std::string_view t) { return holdsAnyOf(t, ":") && holdsAnyOf(t, "."); }},
        {new JsRegex(R"(VT-[A-Z0-9]{4}(?:-[A-Z0-9]{4}){1,3})"), "VT-[REDACTED]",
         [](std::string_view t) { return t.find("VT-") != std::string_view::npos; }},
        {new JsRegex(
             R"(\b[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\b)",
             kCaseless),
         "[REDACTED_UUID]", [](std::string_view t) { return holdsAnyOf(t, "-"); }},
        {new JsRegex(R"(\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)", kCaseless), "[REDACTED_EMAIL]",
         [](std::string_view t) { return holdsAnyOf(t, "@"); }},
        {new JsRegex(R"((?<!\d)\d{4}[ -]?\d{4}[ -]?\d{4}[ -]?\d{4}(?!\d))"), "[REDACTED_CARD]",
         [](std::string_view t) {
           // No single character marks a card number, so the guard counts digits: the pattern
           // needs four groups of four, and fewer than 16 in the whole text cannot match.
           return std::count_if(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) >=
                  16;
         }},
        {new JsRegex(
             R"((?<![0-9A-Fa-f:-])(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}(?![0-9A-Fa-f:-]))"),
         "[REDACTED_MAC]", [](std::string_view t) { return holdsAnyOf(t, ":-"); }},
        {new JsRegex(R"((?<![A-Za-z0-9])\+(?=(?:[^\d]*\d){8,15}(?!\d))[0-9][0-9\s().-]*[0-9])"),
         "[REDACTED_PHONE]", [](std::string_view t) { return holdsAnyOf(t, "+"); }},
        {new JsRegex(
             R"((^|[^A-Za-z0-9.])((?:25[0-5]|2[0-4]\d|1?\d?\d)(?:\.(?:25[0-5]|2[0-4]\d|1?\d?\d)){3})(?![A-Za-z0-9.]))"),
         "$1[REDACTED_IP]", [](std::string_view t) { return holdsAnyOf(t, "."); }},
    };
    return v;
  }();
  // Deliberately loose: three or more hex digits or colons, with an optional zone. Plain words
  // such as "bad" match too, and the callback below sorts them out.
  static const JsRegex ipv6(
      R"((^|[^A-Za-z0-9:])([0-9A-Fa-f:]{3,}(?:%[A-Za-z0-9_.-]+)?)(?![A-Za-z0-9:]))");

  std::string s = redactDeviceContinuity(input);
  // Guards look at the text as the earlier rules left it, not at the input, so a rule whose target
  // has already been replaced is skipped.
  for (const Rule& rule : *rulesBefore) {
    if (rule.mayMatch(s)) s = rule.re->replaceAll(s, rule.replacement);
  }
  s = redactCredentialBearingHttpUrls(s);
  for (const Rule& rule : *rulesAfter) {
    if (rule.mayMatch(s)) s = rule.re->replaceAll(s, rule.replacement);
  }
  // IPv6 comes after the MAC rule because "aa:bb:cc:dd:ee:ff" has five colons and short hex groups
  // and would pass the address test, getting the wrong label.
  if (!holdsAnyOf(s, ":")) return s;
  return ipv6.replaceAll(s, [](const RegexMatch& m) {
    if (!looksLikeIpv6Address(m.group(2))) return std::string(m.whole);
    // Group 1 is the character before the address, taken by the match and so written back.
    return std::string(m.group(1)) + "[REDACTED_IP]";
  });
}

std::string redactUnstructuredDiagnostics(std::string_view text) {
  return redactUnstructuredFieldValues(redactLogLine(text), nullptr);
}

// One replacement can expose a match for an earlier rule, so the result is fed back until it
// repeats. What is returned is either a text that another run would not change or the bare
// placeholder.
std::string redactUnstructuredDiagnosticsStable(std::string_view text) {
  std::string current = redactUnstructuredDiagnostics(text);
  // A text the first pass left alone is its own fixed point: a second pass would see the same.
  if (current == text) return current;
  // With the run above this makes at most four. If the fourth still differs from the third, the
  // whole text is given up.
  for (int pass = 1; pass < 4; ++pass) {
    std::string next = redactUnstructuredDiagnostics(current);
    if (next == current) return current;
    current = std::move(next);
  }
  return "[REDACTED]";
}

namespace {

using base::json::Json;

// These keys name report settings, yet the filename pattern would flag some of them:
// "raw_hwid_included" contains "_hwid_" followed by more text. The comparison is exact, including
// case.
bool isExemptDiagnosticsKey(std::string_view key) {
  static const std::set<std::string, std::less<>> exempt = {
      "archive_metadata_contains_raw_values", "raw_hwid_included",
      "raw_subscription_links_included", "raw_vpn_profile_uris_included", "support_packet_mode"};
  return exempt.count(key) != 0;
}

// A text the rules would change. A text the patterns cannot finish on is not proven clean.
bool containsUnredactedSensitiveDiagnosticsText(std::string_view text) {
  if (text.empty()) return false;
  try {
    // A single run is enough here: a text that it leaves alone is by definition a fixed point.
    return redactUnstructuredDiagnostics(text) != text;
  } catch (const text::RegexMatchError&) {
    return true;
  }
}

// The counterpart of the check above: where the checker reports a text whose patterns fail, this
// drops its content. Other exceptions pass through to the caller.
std::string redactedText(std::string_view text) {
  try {
    return redactUnstructuredDiagnosticsStable(text);
  } catch (const text::RegexMatchError&) {
    return "[REDACTED]";
  }
}

// Returns true for a finding and also when the answer cannot be established, because the value is
// nested too deep or has too many containers. The depth test comes before the null test, so even a
// null beyond the limit counts.
bool checkNode(const Json& node, size_t depth, SensitiveDiagnosticsWalkState& state) {
  if (depth > kDiagnosticsCheckMaxDepth) return true;
  if (node.is_null()) return false;
  if (node.is_object()) {
    // visit() refuses for two reasons. A container already seen adds nothing and gives false,
    // whereas an exhausted budget gives true.
    if (!state.visit(node)) return state.budgetExceeded;
    for (auto it = node.begin(); it != node.end(); ++it) {
      const std::string& key = it.key();
      const Json& value = it.value();
      if (isDiagnosticsRedactedFieldName(key)) {
        // Under a sensitive name only null or exactly "[REDACTED]" is accepted. A number, an empty
        // string or a labelled placeholder such as "[REDACTED_IP]" is a finding.
        if (value.is_null() ||
            (value.is_string() && value.get_ref<const std::string&>() == "[REDACTED]")) {
          continue;
        }
        return true;
      }
      if (_containsUnredactedSensitiveDiagnosticsKey(key)) return true;
      if (checkNode(value, depth + 1, state)) return true;
    }
    return false;
  }
  if (node.is_array()) {
    if (!state.visit(node)) return state.budgetExceeded;
    for (const Json& element : node) {
      if (checkNode(element, depth + 1, state)) return true;
    }
    return false;
  }
  if (node.is_string()) {
    return containsUnredactedSensitiveDiagnosticsText(node.get_ref<const std::string&>());
  }
  return false;
}

}  // namespace

// Containers are told apart by address, so the value must stay in place and unchanged during the
// walk. The count rises only for new ones, and a value with exactly the maximum number still
// passes.
bool SensitiveDiagnosticsWalkState::visit(const Json& container) {
  if (!seen.insert(&container).second) return false;
  ++count;
  if (count > kDiagnosticsCheckMaxContainers) {
    budgetExceeded = true;
    return false;
  }
  return true;
}

// Catches keys that carry a secret themselves, such as a file name "token-abc.log". The bare word
// "token" does not match this pattern, as it needs a separator and more text after it; callers
// test for plain field names separately.
bool _containsUnredactedSensitiveDiagnosticsKey(std::string_view key) {
  if (key.empty() || isExemptDiagnosticsKey(key)) return false;
  static const JsRegex sensitiveFilenameToken(
      R"re((?:^|[._\-\s])(?:access[_-]?token|refresh[_-]?token|auth[_-]?token|api[_-]?(?:key|token)|session[_-]?id|client[_-]?secret|device[_-]?id|subscription[_-]?url|hwid|password|uuid|token)[._=\-][^/\\\s]+)re",
      kCaseless);
  try {
    // This pattern runs on the key as it stands, before the general text rules, which have no
    // notion of file names.
    if (sensitiveFilenameToken.search(key)) return true;
  } catch (const text::RegexMatchError&) {
    return true;
  }
  return containsUnredactedSensitiveDiagnosticsText(key);
}

namespace {

// The texts of a walk, redacted once the walk has laid out the whole result: a large export's
// texts are shared out among a few threads (the rules are pure functions of the text and their
// patterns are made once, thread-safely), a small one's are done on the caller's thread. Each
// slot gets exactly what redactedText gives its text, whoever computes it.
class PendingTexts {
 public:
  // Stores pointers, not copies: both the output slot and the source string must stay where they
  // are until finish() returns.
  void add(Json* slot, const std::string& text) {
    items_.push_back({slot, &text});
    bytes_ += text.size();
  }

  void finish() {
    constexpr size_t kParallelBytes = 256 * 1024;
    constexpr size_t kBlock = 64;
    // Below 256 KiB of text, starting threads is not worth it. Otherwise the count follows the
    // hardware, limited to 1 to 8; the lower limit matters because hardware_concurrency() may
    // return 0.
    const size_t threads =
        bytes_ < kParallelBytes ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Threads claim blocks by advancing this counter, so no two write the same slot. With 150
    // items the claims start at 0, 64 and 128, the last covering 22 items, and later claims start
    // past the end and stop the thread.
    std::atomic<size_t> next{0};
    // One place per thread, so errors can be stored without a lock.
    std::vector<std::exception_ptr> errors(threads);
    auto work = [&](size_t index) {
      try {
        for (;;) {
          const size_t from = next.fetch_add(kBlock);
          if (from >= items_.size()) return;
          const size_t to = std::min(items_.size(), from + kBlock);
          for (size_t i = from; i < to; ++i) *items_[i].slot = redactedText(*items_[i].text);
        }
      } catch (...) {
        // An exception leaving a thread function would end the process, so it is kept for the
        // caller. Moving the counter to the end stops the other threads once they finish their
        // current block.
        errors[index] = std::current_exception();
        next = items_.size();
      }
    };
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    // The calling thread works as number 0, which is why only threads - 1 helpers are started, and
    // a small batch runs through the same code without any.
    work(0);
    // Joining must come before the list is cleared and the errors are read, since the helpers use
    // both.
    for (auto& helper : helpers) helper.join();
    // Emptied even when an error follows, so the object can be filled again after a finish() in
    // the middle of a walk.
    items_.clear();
    bytes_ = 0;
    for (auto& error : errors) {
      if (error) std::rethrow_exception(error);
    }
  }

 private:
  struct Item {
    Json* slot;
    const std::string* text;
  };
  std::vector<Item> items_;
  size_t bytes_ = 0;
};

// The walk of redactHostDiagnostics. With a verdict, it also finds what the checker would say of
// the result: every text it writes is a fixed point of the rules (or "[REDACTED]"), every key it
// keeps passed the key test, every sensitive key gets exactly "[REDACTED]", so only the depth and
// the container budget remain to be counted. A member written twice (two keys collapsing into
// one "[REDACTED]") hides what was counted for the first, so then the checker itself decides.
Json redactHostWalk(const Json& object, bool* clean, bool* finite) {
  Json out = Json::object();
  if (finite) *finite = true;
  // Anything but an object yields an empty object, which holds nothing to report.
  if (!object.is_object()) {
    if (clean) *clean = true;
    return out;
  }
  PendingTexts pending;
  // Each source member adds at most one member here, so this capacity is enough and the slots
  // already handed out do not move.
  out.get_ref<Json::object_t&>().reserve(object.size());
  // An explicit stack: a parsed export may nest 10000 levels, too deep for recursion on the
  // loop's stack. Each container is finished before its parent takes its next member, so the
  // pointers into the output stay valid.
  struct Frame {
    // A frame pairs a source container with the output being filled from it. The iterator holds
    // the place to resume at once a nested container is done, and depth is that of the container
    // itself, 0 for the root.
    const Json* source;
    Json* target;
    Json::const_iterator next;
    size_t depth;
  };
  bool found = false;
  bool exact = true;
  size_t containers = 1;
  std::vector<Frame> stack;
  stack.push_back({&object, &out, object.begin(), 0});
  while (!stack.empty()) {
    // This reference dies when a frame is pushed, as the stack may reallocate. The pushes below
    // are therefore the last step of a turn, and the iterator is advanced before them.
    Frame& frame = stack.back();
    if (frame.next == frame.source->end()) {
      stack.pop_back();
      continue;
    }
    auto it = frame.next++;
    const Json& value = it.value();
    const size_t depth = frame.depth + 1;
    Json* slot = nullptr;
    if (frame.source->is_object()) {
      const std::string& key = it.key();
      // The value is replaced whole, even a container, so nothing beneath it is visited or
      // counted. The checker likewise passes over such a member, without testing its depth.
      if (isDiagnosticsRedactedFieldName(key)) {
        (*frame.target)[key] = "[REDACTED]";
        continue;
      }
      // Several such keys collapse into one member: the later value wins, in the first's place.
      const bool renamed = _containsUnredactedSensitiveDiagnosticsKey(key);
      const std::string& name = renamed ? std::string("[REDACTED]") : key;
      // For example, "token-a.log" and "token-b.log" are both renamed to "[REDACTED]". Waiting
      // texts must be written now, because overwriting the member destroys the slots they point
      // to.
      if (renamed && frame.target->contains(name)) {
        exact = false;
        // The member's old value goes, and with it any text of it still waiting.
        pending.finish();
      }
      // The null holds the place until the value is known; for a string, that is when the waiting
      // texts are finished.
      slot = &((*frame.target)[name] = nullptr);
    } else {
      frame.target->push_back(nullptr);
      slot = &frame.target->back();
    }
    // Tested for scalars as well as containers, since the checker also refuses any node beyond
    // this depth.
    if (depth > kDiagnosticsCheckMaxDepth) found = true;
    // Reserved whole, so that filling a container never grows it by copying the members
    // already written (an object's member has a const key and is copied, not moved).
    if (value.is_object()) {
      // The root is already in the starting count of 1, so the total compares directly with the
      // checker's budget.
      ++containers;
      *slot = Json::object();
      slot->get_ref<Json::object_t&>().reserve(value.size());
      stack.push_back({&value, slot, value.begin(), depth});
    } else if (value.is_array()) {
      ++containers;
      *slot = Json::array();
      slot->get_ref<Json::array_t&>().reserve(value.size());
      stack.push_back({&value, slot, value.begin(), depth});
    } else if (value.is_string()) {
      pending.add(slot, value.get_ref<const std::string&>());
    } else if (value.is_number_float() && !std::isfinite(value.get<double>())) {
      // Written as null, so the text would not read back as this value.
      if (finite) *finite = false;
      *slot = value;
    } else {
      *slot = value;
    }
  }
  // Until this returns, string slots are still null. It has to come before the verdict, because
  // the checker would accept those nulls without seeing the texts.
  pending.finish();
  if (clean) {
    // The key a collapsed member gets must itself pass the checker's key test.
    static const bool tokenKeyPasses = !_containsUnredactedSensitiveDiagnosticsKey("[REDACTED]") &&
                                       !isDiagnosticsRedactedFieldName("[REDACTED]") &&
                                       !containsUnredactedSensitiveDiagnosticsText("[REDACTED]");
    // The counts are trusted only if no member was overwritten and the placeholder itself passes
    // as a key. Otherwise the finished output is walked again by the checker, which costs a second
    // run of the rules.
    if (!exact || !tokenKeyPasses) {
      *clean = !diagnosticsHasUnredactedSensitiveFields(out);
    } else {
      *clean = !found && containers <= kDiagnosticsCheckMaxContainers;
    }
  }
  return out;
}

}  // namespace

Json redactHostDiagnostics(const Json& object) { return redactHostWalk(object, nullptr, nullptr); }

// Gives the redacted object together with two verdicts gathered in the same walk: whether the
// checker would accept it, and whether its numbers are finite. A non-finite number clears that
// second flag but stays in the object.
CheckedHostDiagnostics redactHostDiagnosticsChecked(const Json& object) {
  CheckedHostDiagnostics result;
  result.object = redactHostWalk(object, &result.clean, &result.finite);
  return result;
}

// Starts from a fresh state, so neither the visited set nor the budget carries over between calls.
// True means a finding or a value too deep or too large to judge, so a caller must not read it as
// proof of a leak.
bool diagnosticsHasUnredactedSensitiveFields(const Json& value) {
  SensitiveDiagnosticsWalkState state;
  return checkNode(value, 0, state);
}

}  // namespace clientcore::diagnostics
