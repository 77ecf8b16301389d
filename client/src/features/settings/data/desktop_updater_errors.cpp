/*
 * Turns a failure into a redacted message, sorts that message into an error kind, and adds a retry
 * time when the kind is a transient network one. The kind is read from the sanitised text, not the
 * raw one, so the placeholders put in by the redaction take part in the classification. Both steps
 * share one set of compiled patterns, and the order of replacements and of rules decides the
 * result.
 */
#include "client/src/features/settings/data/desktop_updater_errors.h"

#include <array>
#include <chrono>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/text/js_regex.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::settings {

namespace {

using text::JsRegex;

// The patterns never see more than this many bytes, so sanitising stays bounded however long
// a failure's text is.
constexpr size_t kMaxInputBytes = 65536;
// Counted in UTF-16 units without the "..." added after a cut, so a cut message has 223.
constexpr size_t kMaxMessageLength = 220;
constexpr int64_t kTransientRetryDelayMs = 2000;

// The longest prefix of at most max bytes that ends on a UTF-8 character boundary.
std::string_view utf8Prefix(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // Looks at the first byte left out: while it is a continuation byte, the cut would split a
  // character, so it moves back to that character's lead byte, which is then left out too. With
  // 65535 letters and a two-byte character, a limit of 65536 gives 65535.
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// In posixPath, group 1 holds the start, blank or bracket before the slash, which keeps "3/4" from
// counting as a path. Folder names may contain spaces, but the last part ends at one.
struct Patterns {
  JsRegex exceptionPrefix{R"(^Exception:\s*)"};
  JsRegex url{R"((?:https?|file):\/\/[^\s)]+)"};
  JsRegex credential{R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)", {.caseInsensitive = true}};
  JsRegex windowsPath{
      R"((?:(?:[A-Za-z]:\\)|(?:\\\\))[^\r\n]*?(?=(?:\s(?:and|with|from|at|in|on)\b)|[)\],;:]|$))"};
  JsRegex posixPath{R"((^|[\s(])(/(?:[^\r\n/]+/)*[^\r\n/\s)]*)(?=\s|[)\],;:]|$))"};
  JsRegex whitespace{R"(\s+)"};
  JsRegex status{R"(\b(?:http|status(?: code)?)\s*[:=]?\s*(\d{3})\b)", {.caseInsensitive = true}};
};

// The patterns are compiled on the first call and shared by later ones; the language makes this
// initialisation happen once even across threads.
const Patterns& patterns() {
  static const Patterns kPatterns;
  return kPatterns;
}

struct KindRule {
  DesktopUpdaterErrorKind kind;
  std::vector<std::string_view> fragments;
};

// The search is exact, so the caller passes lower-cased text and the fragments must be written in
// lower case.
bool containsAny(std::string_view text, const std::vector<std::string_view>& fragments) {
  for (std::string_view fragment : fragments) {
    if (text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

// The status code of the first status match, if any.
std::optional<int> firstStatusCode(std::string_view text) {
  std::optional<int> code;
  // replaceAll serves only to visit the matches: each is returned unchanged and the resulting text
  // is dropped. "http 404 then http 503" gives 404.
  patterns().status.replaceAll(text, [&code](const text::RegexMatch& m) {
    if (!code) code = std::stoi(std::string(m.group(1)));
    return std::string(m.whole);
  });
  return code;
}

}  // namespace

std::string sanitizeDesktopUpdaterErrorMessage(std::string_view failureText) {
  const Patterns& p = patterns();
  // The text is shortened before the first pattern runs, which is what bounds the work of all the
  // patterns.
  std::string text = p.exceptionPrefix.replaceAll(utf8Prefix(failureText, kMaxInputBytes), "");
  text = p.url.replaceAll(text, "[URL]");
  // Group 1 puts the scheme word back in its own spelling, so only the token is replaced.
  text = p.credential.replaceAll(text, "$1 [REDACTED]");
  text = p.windowsPath.replaceAll(text, "[PATH]");
  // Group 1 restores the character before the path: "(/opt/app)" becomes "([PATH])".
  text = p.posixPath.replaceAll(text, "$1[PATH]");
  text = p.whitespace.replaceAll(text, " ");
  std::string_view trimmed = base::text::trimSpace(text);
  if (trimmed.empty()) return "Unknown updater error.";
  if (text::utf16Length(trimmed) > kMaxMessageLength) {
    return std::string(text::utf16Prefix(trimmed, kMaxMessageLength)) + "...";
  }
  return std::string(trimmed);
}

std::string sanitizeDesktopUpdaterErrorMessage(std::exception_ptr failure) {
  return sanitizeDesktopUpdaterErrorMessage(platform::errorText(failure));
}

// The first matching rule wins, so the order of the tables is part of the behaviour: "TLS
// certificate expired" is trust, although "tls" stands in the network list.
DesktopUpdaterErrorKind classifyDesktopUpdaterErrorKind(std::string_view text) {
  using Kind = DesktopUpdaterErrorKind;
  std::string lower = base::text::asciiLower(text);
  static const std::array<KindRule, 4> kBeforeStatus = {{
      {Kind::trust,
       {"publisher", "certificate", "notarization", "gatekeeper", "signed feed", "eddsa",
        "developer id"}},
      {Kind::integrity, {"signature", "checksum", "sha256", "hash mismatch", "tamper"}},
      {Kind::permission,
       {"permission denied", "access denied", "administrator", "admin approval", "elevation",
        "not permitted"}},
      {Kind::disk, {"disk full", "no space left", "insufficient space", "out of disk"}},
  }};
  static const std::array<KindRule, 2> kAfterStatus = {{
      {Kind::transientNetwork,
       {"timeout", "timed out", "network", "dns", "tls", "ssl", "connection reset",
        "connection refused", "connection aborted", "broken pipe", "unexpected eof",
        "temporarily unavailable", "temporary failure", "no route to host", "unreachable"}},
      {Kind::localEnvironment,
       {"[path]", "cache directory", "failed to move", "failed to copy", "failed to rename"}},
  }};
  for (const KindRule& rule : kBeforeStatus) {
    if (containsAny(lower, rule.fragments)) return rule.kind;
  }
  // Other codes do not settle the kind: "HTTP 404" goes on to the word lists and may still match
  // there.
  if (auto code = firstStatusCode(lower); code && (*code == 408 || *code == 429 || *code >= 500)) {
    return Kind::transientNetwork;
  }
  for (const KindRule& rule : kAfterStatus) {
    if (containsAny(lower, rule.fragments)) return rule.kind;
  }
  return Kind::unknown;
}

DesktopUpdaterRetryDecision classifyDesktopUpdaterRetry(std::exception_ptr failure,
                                                        const base::time::Clock& clock) {
  DesktopUpdaterRetryDecision decision;
  decision.message = sanitizeDesktopUpdaterErrorMessage(failure);
  // Uses the cleaned message, in which a removed path reads "[PATH]" and so can match the "[path]"
  // fragment. Words beyond the length limit no longer count.
  decision.kind = classifyDesktopUpdaterErrorKind(decision.message);
  if (decision.kind == DesktopUpdaterErrorKind::transientNetwork) {
    decision.retryDelayMs = kTransientRetryDelayMs;
    decision.nextRetryAt = std::chrono::time_point_cast<std::chrono::microseconds>(
        clock.now() + std::chrono::milliseconds(kTransientRetryDelayMs));
  }
  return decision;
}

}  // namespace clientcore::settings
