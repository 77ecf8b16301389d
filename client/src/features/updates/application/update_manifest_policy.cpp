/*
 * Turns a manifest and the build's own version into a verdict, and the age of an offer into an
 * escalation stage. Version texts are parsed into SemVer values, whose compareTo drives the block
 * list, the minimum and the latest-version checks. The checks in evaluateUpdateEnforcement run in
 * a fixed order and the first that applies decides, so moving one changes both verdict and
 * message. The helpers split text into views of the caller's string, so that string must outlive
 * them. No state is kept between calls.
 */
#include "client/src/features/updates/application/update_manifest_policy.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"

namespace clientcore::updates {

namespace {

// Plain ASCII comparison, independent of the locale and well defined for negative char values,
// unlike std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isIdentifierChar(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for an empty string, so callers that care test for emptiness first.
bool allDigits(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }

// Keeps empty parts, which is how stray dots are caught later: "1..3" gives "1", "", "3", and an
// empty text gives one empty part.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    // After a trailing dot this equals the text's size, where substr still succeeds and yields the
    // final empty part.
    start = dot + 1;
  }
}

// "0" or a digit 1-9 followed by digits, within signed 64 bits.
std::optional<int64_t> numericIdentifier(std::string_view s) {
  if (s.empty() || !allDigits(s)) return std::nullopt;
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  int64_t value = 0;
  for (char c : s) {
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580,
    // digit 7 passes and gives INT64_MAX; digit 8 lowers the limit to 922337203685477579 and is
    // refused.
    if (value > (INT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Leading zeros are refused only in prerelease numbers: "1.2.3-01" fails while "1.2.3+01" is fine.
// The ban also lets compareTo order numbers by their length.
bool validIdentifiers(std::string_view text, bool prerelease) {
  for (std::string_view id : splitDots(text)) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), isIdentifierChar)) return false;
    if (prerelease && allDigits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

std::string normalizedToken(std::string_view s) {
  return base::text::asciiLower(base::text::trimSpace(s));
}

UpdateEnforcementDecision required(std::string_view message) {
  return UpdateEnforcementDecision{UpdatePolicyDecisionKind::required, std::string(message),
                                   std::nullopt};
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Runs of blanks count as one separator and never produce an empty word, unlike splitDots with its
// dots.
std::vector<std::string_view> splitBlanks(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace

std::string toString(UpdatePolicyDecisionKind kind) {
  switch (kind) {
    case UpdatePolicyDecisionKind::allowed:
      return "UpdatePolicyDecisionKind.allowed";
    case UpdatePolicyDecisionKind::available:
      return "UpdatePolicyDecisionKind.available";
    case UpdatePolicyDecisionKind::required:
      return "UpdatePolicyDecisionKind.required";
  }
  // Reached only by a value outside the enumerators, which then prints as the strictest kind.
  return "UpdatePolicyDecisionKind.required";
}

std::string toString(UpdateEscalationStage stage) {
  switch (stage) {
    case UpdateEscalationStage::none:
      return "UpdateEscalationStage.none";
    case UpdateEscalationStage::passive:
      return "UpdateEscalationStage.passive";
    case UpdateEscalationStage::banner:
      return "UpdateEscalationStage.banner";
    case UpdateEscalationStage::modal:
      return "UpdateEscalationStage.modal";
    case UpdateEscalationStage::required:
      return "UpdateEscalationStage.required";
  }
  return "UpdateEscalationStage.none";
}

std::optional<SemVer> SemVer::tryParse(std::string_view text) {
  std::string_view rest = base::text::trimSpace(text);
  // Build metadata must come off first because it may hold hyphens: in "1.0.0+a-b" the dash does
  // not start a prerelease. It is still validated, so "1.2.3+" and a second plus sign are refused.
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!validIdentifiers(rest.substr(plus + 1), false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  std::optional<std::string> prerelease;
  // Splits at the first dash only, since a prerelease may contain more: "1.0.0-x-y.0" keeps
  // "x-y.0".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    std::string_view pre = rest.substr(dash + 1);
    if (!validIdentifiers(pre, true)) return std::nullopt;
    // Copied, because the view points into the caller's text and the result may outlive it.
    prerelease = std::string(pre);
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = splitDots(rest);
  if (core.size() != 3) return std::nullopt;
  std::array<int64_t, 3> numbers{};
  for (size_t i = 0; i < 3; ++i) {
    auto n = numericIdentifier(core[i]);
    if (!n) return std::nullopt;
    numbers[i] = *n;
  }
  return SemVer{numbers[0], numbers[1], numbers[2], std::move(prerelease)};
}

// Compares numbers first, then prereleases. Build metadata plays no part, as it was never stored.
int SemVer::compareTo(const SemVer& other) const {
  if (major != other.major) return major < other.major ? -1 : 1;
  if (minor != other.minor) return minor < other.minor ? -1 : 1;
  if (patch != other.patch) return patch < other.patch ? -1 : 1;
  if (!prerelease && !other.prerelease) return 0;
  // A release ranks above its own prereleases: 1.0.0-rc.1 comes before 1.0.0.
  if (!prerelease) return 1;
  if (!other.prerelease) return -1;
  const auto mine = splitDots(*prerelease);
  const auto theirs = splitDots(*other.prerelease);
  for (size_t i = 0; i < std::max(mine.size(), theirs.size()); ++i) {
    // With all shared identifiers equal, the shorter list is lower: "alpha" comes before
    // "alpha.1".
    if (i >= mine.size()) return -1;
    if (i >= theirs.size()) return 1;
    const std::string_view a = mine[i];
    const std::string_view b = theirs[i];
    const bool aNumeric = allDigits(a);
    const bool bNumeric = allDigits(b);
    int order = 0;
    if (aNumeric && bNumeric) {
      // Compared as text because prerelease numbers have no 64-bit limit. Without leading zeros
      // the longer one is larger, so "2" is below "11"; equal lengths compare digit by digit.
      order = a.size() != b.size() ? (a.size() < b.size() ? -1 : 1) : a.compare(b);
    } else if (aNumeric) {
      // A numeric identifier ranks below one with letters or hyphens: "alpha.1" comes before
      // "alpha.beta".
      order = -1;
    } else if (bNumeric) {
      order = 1;
    } else {
      order = a.compare(b);
    }
    if (order != 0) return order < 0 ? -1 : 1;
  }
  return 0;
}

// All comparators must hold, so ">=0.3.0 <0.3.12" is a range. They are read from left to right and
// the first that fails ends the search, leaving later words unread even if they are malformed.
std::optional<bool> _matchesBlockedVersion(std::string_view expression, const SemVer& version) {
  const std::string_view trimmed = base::text::trimSpace(expression);
  if (trimmed.empty()) return std::nullopt;
  for (std::string_view comparator : splitBlanks(trimmed)) {
    std::string_view op;
    // Two-character operators come first; otherwise "<=0.3.11" would match "<" and leave
    // "=0.3.11", which is not a version.
    for (std::string_view candidate : {"<=", ">=", "<", ">", "="}) {
      if (comparator.starts_with(candidate)) {
        op = candidate;
        break;
      }
    }
    const std::string_view versionText = comparator.substr(op.size());
    // An operator needs its version attached: "< 0.4.0" splits into two words, and the lone "<"
    // makes the expression unreadable.
    if (versionText.empty()) return std::nullopt;
    const auto bound = SemVer::tryParse(versionText);
    if (!bound) return std::nullopt;
    const int order = version.compareTo(*bound);
    bool holds = false;
    if (op == "<") {
      holds = order < 0;
    } else if (op == "<=") {
      holds = order <= 0;
    } else if (op == ">") {
      holds = order > 0;
    } else if (op == ">=") {
      holds = order >= 0;
    } else {
      // Covers both "=" and a bare version.
      holds = order == 0;
    }
    if (!holds) return false;
  }
  return true;
}

UpdateEnforcementDecision evaluateUpdateEnforcement(
    std::string_view channel, std::string_view platform,
    const network::ClientUpdateManifestResponse& manifest) {
  if (normalizedToken(manifest.platform) != normalizedToken(platform)) {
    return required(kCannotVerifyUpdateMessage);
  }
  if (normalizedToken(manifest.channel) != normalizedToken(channel)) {
    return required(kCannotVerifyUpdateMessage);
  }
  const auto client = SemVer::tryParse(network::kClientVersion);
  const auto minimum = SemVer::tryParse(manifest.minSupportedVersion);
  const auto latest = SemVer::tryParse(manifest.latestVersion);
  // The build's own version is held to the same grammar, so one that cannot be parsed also ends in
  // a required update.
  if (!client || !minimum || !latest) return required(kCannotVerifyUpdateMessage);
  if (manifest.rolloutPercent < 0 || manifest.rolloutPercent > 100) {
    return required(kCannotVerifyUpdateMessage);
  }
  // Stands before the version comparisons, so it applies even to a build already on the latest
  // version.
  if (manifest.forceUpdate) return required(kMandatoryUpdateMessage);
  for (const std::string& entry : manifest.blockedVersions) {
    const auto matches = _matchesBlockedVersion(entry, *client);
    // An unreadable entry decides at once, even if a later entry would match; the order of the
    // list therefore picks the message.
    if (!matches) return required(kCannotVerifyUpdateMessage);
    if (*matches) return required(kUnsupportedVersionMessage);
  }
  // Strictly below: a build equal to the minimum passes.
  if (client->compareTo(*minimum) < 0) {
    return required("Текущая версия устарела. Минимально поддерживаемая версия: " +
                    manifest.minSupportedVersion + ".");
  }
  // Zero withholds the offer, while any value from 1 to 100 gives it alike; no share of clients is
  // drawn here. A latest version older than the build offers nothing. Coming last, a zero rollout
  // cannot soften a required verdict.
  if (manifest.rolloutPercent == 0 || client->compareTo(*latest) >= 0) {
    return UpdateEnforcementDecision{};
  }
  return UpdateEnforcementDecision{UpdatePolicyDecisionKind::available,
                                   "Доступно обновление Vantorell " + manifest.latestVersion + ".",
                                   manifest.latestVersion};
}

bool isClientUpdateEnforcedPlatform(std::string_view platform) {
  const std::string name = normalizedToken(platform);
  return name == "android" || name == "macos" || name == "windows" || name == "linux";
}

UpdateEscalationStage resolveUpdateEscalationStage(
    std::optional<base::time::UtcMicros> firstDetectedAt, base::time::UtcMicros now) {
  // Also covers a clock set back behind the detection time, so the difference below is never
  // negative.
  if (!firstDetectedAt || now < *firstDetectedAt) return UpdateEscalationStage::passive;
  constexpr int64_t kMicrosPerDay = 86'400'000'000;
  // Integer division counts only full days: 6 days 23 hours gives 6 and stays passive, 7 days
  // gives 7 and reaches the banner.
  const int64_t days = (now - *firstDetectedAt).count() / kMicrosPerDay;
  if (days > 20) return UpdateEscalationStage::required;
  if (days > 13) return UpdateEscalationStage::modal;
  if (days > 6) return UpdateEscalationStage::banner;
  return UpdateEscalationStage::passive;
}

// Does not parse the version: a text such as "v0" or "0." is returned as it stands, because a part
// that is empty or holds another character ends the all-zero test.
std::optional<std::string> _publishedVersion(std::string_view version) {
  const std::string_view trimmed = base::text::trimSpace(version);
  if (trimmed.empty()) return std::nullopt;
  bool onlyZeros = true;
  for (std::string_view part : splitDots(trimmed)) {
    if (part.empty() || part.find_first_not_of('0') != std::string_view::npos) {
      onlyZeros = false;
      break;
    }
  }
  if (onlyZeros) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace clientcore::updates

// Hashes the same four fields that operator== compares, so equal versions get equal hashes. A new
// field in SemVer that should count must be added here too.
size_t std::hash<clientcore::updates::SemVer>::operator()(
    const clientcore::updates::SemVer& v) const noexcept {
  size_t seed = std::hash<int64_t>()(v.major);
  auto combine = [&seed](size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  };
  combine(std::hash<int64_t>()(v.minor));
  combine(std::hash<int64_t>()(v.patch));
  // A missing prerelease mixes in a fixed value, so each hash takes the same number of steps.
  combine(v.prerelease ? std::hash<std::string>()(*v.prerelease) : 0x51ed27ULL);
  return seed;
}
