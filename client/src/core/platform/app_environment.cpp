/*
 * Turns the compiled-in build settings into an environment object and judges whether that
 * configuration may start. Loading copies the constants into one settings struct and normalises
 * just the channel, the automatic sign-in switch and a blank label; flavor and URLs stay as
 * written, and the checks that use them trim them. The developer sign-in predicates depend on the
 * dev flavor, so in other flavors they answer false whatever is set. The readiness check gathers
 * problems as text instead of stopping at the first, and the bootstrap check joins them into one
 * thrown error.
 */
#include "client/src/core/platform/app_environment.h"

#include <array>
#include <cctype>
#include <stdexcept>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/config/build_settings.h"

namespace clientcore::platform {

namespace {

using base::text::asciiLower;
using base::text::trimSpace;

bool blank(std::string_view s) { return trimSpace(s).empty(); }

// An integer as a lenient integer reader takes it: optional sign, decimal or "0x" hexadecimal,
// any number of digits (zero padding included). Callers only ask whether it lies from 0 to 255,
// so a magnitude past kSaturated stays there instead of overflowing.
std::optional<int64_t> parseIntLenient(std::string_view s) {
  // The clamp is tested before each multiplication: a value just under 2^40 times 16 plus 15 stays
  // under 2^44, far inside int64_t.
  constexpr int64_t kSaturated = int64_t{1} << 40;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  // Needs at least one character after the prefix. A bare "0x" stays in base 10, where the 'x' is
  // no digit and the result is nullopt.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : base == 16 && std::isxdigit(static_cast<unsigned char>(c))
                ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                : -1;
    if (d < 0) return std::nullopt;
    v = v >= kSaturated ? kSaturated : v * base + d;
  }
  return negative ? -v : v;
}

// True for an empty string, so the caller has to check the length itself.
bool allHex(std::string_view s) {
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Unlike allHex, this rejects an empty string; a missing run id or a fraction with no digits after
// the dot therefore fails.
bool allDigits(std::string_view s) {
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return !s.empty();
}

// RFC 3339 in UTC with "Z": 2026-12-17T19:24:11Z, optionally with a fraction of a second.
bool isRfc3339Utc(std::string_view s) {
  // 19 characters of date and time plus the "Z" make 20. This bound also keeps the indexing and
  // the subtraction below in range.
  if (s.size() < 20 || s.back() != 'Z') return false;
  const std::string_view shape = "dddd-dd-ddTdd:dd:dd";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) {
      return false;
    }
  }
  // What lies between the seconds and the "Z": for "2026-12-17T19:24:11.5Z", 22 characters long,
  // it is the two characters ".5".
  std::string_view tail = s.substr(19, s.size() - 20);
  return tail.empty() || (tail[0] == '.' && allDigits(tail.substr(1)));
}

}  // namespace

BuildSettings BuildSettings::compiled() {
  namespace b = build_settings;
  // The initialisers are positional and must follow the field order of BuildSettings. The fields
  // are all strings, so two swapped entries would still compile.
  return BuildSettings{b::kApiBaseUrl,       b::kWebBaseUrl,           b::kFlavor,
                       b::kChannel,          b::kDevLoginCode,         b::kDevLoginLabel,
                       b::kAutoDevLogin,     b::kTestLoginExternalRef, b::kTestLoginDevice,
                       b::kTestLoginFixture, b::kTestLoginSecret,      b::kBuildCommitSha,
                       b::kWorkflowRunId,    b::kBuildTimestamp,       b::kTestCaFile};
}

base::async::Future<AppEnvironment> AppEnvironment::load() {
  co_return fromSettings(BuildSettings::compiled());
}

AppEnvironment AppEnvironment::fromSettings(const BuildSettings& settings) {
  AppEnvironment env;
  env.s_ = settings;
  env.s_.channel = normalizeVantorellChannel(settings.channel);
  // Only the word "true" switches it on, in any case and with blanks around; "1" or "yes" leaves
  // it off.
  env.autoDevLogin_ = asciiLower(trimSpace(settings.autoDevLogin)) == "true";
  if (blank(settings.devLoginLabel)) env.s_.devLoginLabel = std::string(kDefaultDevLoginLabel);
  return env;
}

std::string normalizeVantorellChannel(std::string_view channel) {
  std::string c = asciiLower(trimSpace(channel));
  for (std::string_view known : {"direct", "rustore", "play", "app_store"}) {
    if (c == known) return c;
  }
  return "direct";
}

std::string AppEnvironment::normalizedFlavor() const { return asciiLower(trimSpace(s_.flavor)); }

std::string AppEnvironment::effectiveWebBaseUrl() const {
  // Returned as written, neither trimmed nor parsed; productionReadinessIssues() does the parsing.
  if (!blank(s_.webBaseUrl)) return s_.webBaseUrl;
  if (auto api = tryParseAbsoluteUri(s_.apiBaseUrl)) return api->scheme + "://" + api->host;
  throw std::logic_error("no web base URL and no API base URL to derive it from");
}

bool AppEnvironment::hasDevLoginShortcut() const { return isDev() && !blank(s_.devLoginCode); }

bool AppEnvironment::hasTestFixtureLogin() const {
  return isDev() && !blank(s_.testLoginExternalRef) && !blank(s_.testLoginDevice) &&
         !blank(s_.testLoginFixture) && !blank(s_.testLoginSecret);
}

bool AppEnvironment::hasPartialTestFixtureLogin() const {
  // The secret alone does not count: the three identifying values show the intent.
  return isDev() && !hasTestFixtureLogin() &&
         (!blank(s_.testLoginExternalRef) || !blank(s_.testLoginDevice) ||
          !blank(s_.testLoginFixture));
}

std::string AppEnvironment::effectiveDevLoginLabel() const {
  std::string_view label = trimSpace(s_.devLoginLabel);
  return label.empty() ? std::string(kDefaultDevLoginLabel) : std::string(label);
}

bool AppEnvironment::provenanceComplete() const {
  // None of the three values is trimmed, so a stray blank makes the provenance incomplete.
  return s_.buildCommitSha.size() == 40 && allHex(s_.buildCommitSha) &&
         allDigits(s_.workflowRunId) && isRfc3339Utc(s_.buildTimestamp);
}

std::vector<std::string> AppEnvironment::productionReadinessIssues() const {
  std::vector<std::string> issues;
  std::string flavor = normalizedFlavor();
  if (flavor != "dev" && flavor != "staging" && flavor != "prod") {
    issues.push_back("unsupported flavor \"" + s_.flavor + "\"");
  }
  auto api = tryParseAbsoluteUri(s_.apiBaseUrl);
  if (!api) issues.push_back("API_BASE_URL is not a valid absolute URL");
  std::optional<Uri> web;
  // With neither base URL usable effectiveWebBaseUrl() throws. Here that counts as a missing web
  // URL, so it joins the list beside the API issue.
  try {
    web = tryParseAbsoluteUri(effectiveWebBaseUrl());
  } catch (const std::exception&) {
    web.reset();
  }
  if (!web) issues.push_back("WEB_BASE_URL/effectiveWebBaseUrl is not a valid absolute URL");
  // Other flavors, unsupported ones included, stop here and are not held to the production rules.
  if (flavor != "prod") return issues;

  // An unparsable URL lands here too, so in prod it is reported twice. The null test must come
  // first, because the host branch dereferences the result.
  if (!api || api->scheme != "https") {
    issues.push_back("prod API_BASE_URL must use https");
  } else if (isUnsafeProductionHost(api->host)) {
    issues.push_back("prod API_BASE_URL host is placeholder/local/private");
  }
  if (!web || web->scheme != "https") {
    issues.push_back("prod WEB_BASE_URL must use https");
  } else if (isUnsafeProductionHost(web->host)) {
    issues.push_back("prod WEB_BASE_URL host is placeholder/local/private");
  }
  if (!provenanceComplete()) issues.push_back("prod build provenance is incomplete");
  // Tests the raw values, because the developer sign-in predicates are false in prod and would
  // hide leftovers. Here the secret alone is enough.
  if (!blank(s_.devLoginCode) || autoDevLogin_ || !blank(s_.testLoginExternalRef) ||
      !blank(s_.testLoginDevice) || !blank(s_.testLoginFixture) || !blank(s_.testLoginSecret)) {
    issues.push_back("prod build contains development login/test fixture settings");
  }
  if (!blank(s_.testCaFile)) issues.push_back("prod build trusts a test CA file");
  return issues;
}

void AppEnvironment::validateForBootstrap() const {
  auto issues = productionReadinessIssues();
  if (issues.empty()) return;
  std::string message = "AppEnvironment validation failed: ";
  for (size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) message += "; ";
    message += issues[i];
  }
  throw base::async::StateError(message);
}

std::optional<Uri> tryParseAbsoluteUri(std::string_view text) {
  auto uri = Uri::parse(trimSpace(text));
  if (!uri || uri->scheme.empty() || uri->host.empty()) return std::nullopt;
  return uri;
}

bool isUnsafeProductionHost(std::string_view rawHost) {
  std::string host = asciiLower(trimSpace(rawHost));
  if (host.empty()) return true;
  if (host == "localhost" || host == "0.0.0.0" || host == "::1") return true;
  // The substring test also catches names such as "myexample.com".
  if (host.ends_with(".local") || host.ends_with(".example") ||
      host.find("example") != std::string::npos) {
    return true;
  }
  std::array<int64_t, 4> parts{};
  size_t start = 0;
  for (size_t i = 0; i < 4; ++i) {
    size_t dot = host.find('.', start);
    // The first three parts need a dot after them and the fourth must have none: "1.2.3" fails at
    // the third part, "10.0.0.1.5" at the fourth.
    if ((i < 3) != (dot != std::string::npos)) return false;  // not exactly four parts
    auto n = parseIntLenient(std::string_view(host).substr(start, dot - start));
    // Not a dotted IPv4 address, so the host counts as an ordinary name and is accepted.
    if (!n || *n < 0 || *n > 255) return false;
    parts[i] = *n;
    start = dot + 1;
  }
  int64_t a = parts[0], b = parts[1];
  return a == 0 || a == 10 || a == 127 || (a == 169 && b == 254) ||
         (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) ||
         (a == 100 && b >= 64 && b <= 127) || (a == 192 && b == 0) ||
         (a == 198 && (b == 18 || b == 19)) || (a == 203 && b == 0);
}

}  // namespace clientcore::platform
