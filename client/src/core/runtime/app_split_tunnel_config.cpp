/*
 * Reads, writes and normalises per-application split-tunnel rules. fromJson is strict: the first
 * broken rule ends the read through formatError, and what passes is stored trimmed. The two
 * normalizedFor methods are lenient instead: they drop unusable selectors, keep the rest and list
 * the reasons as codes in validationErrors. effectiveForPlatform replaces any stored rules with a
 * notice that they are unavailable. These methods leave the object as it is and return a new
 * config.
 */
#include "client/src/core/runtime/app_split_tunnel_config.h"

#include <algorithm>

#include "client/src/core/runtime/app_split_tunnel_own_ids.h"

namespace clientcore::runtime {

namespace {

constexpr std::string_view kPath = "routing.app_rules.";
// Limits each list separately when reading JSON, but names and paths together when normalising for
// desktop.
constexpr size_t kMaxSelectors = 128;

// The tail brings its own leading blank: p("packages", " must be a list of strings") gives
// "routing.app_rules.packages must be a list of strings".
std::string p(std::string_view key, std::string_view tail) {
  return std::string(kPath) + std::string(key) + std::string(tail);
}

bool hasControlUnit(std::string_view text) { return containsUnsafeControlCharacters(text); }

// Absent and null both read as an empty list. Entries keep their order, and of entries equal after
// trimming the first one stays.
std::vector<std::string> parseOptionalStringList(const JsonValue& object, std::string_view key,
                                                 size_t maxCount, size_t maxLength) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return {};
  // formatError must not return, because the lines after each check use the value as if the check
  // had passed.
  if (!v->isArray()) formatError(p(key, " must be a list of strings"));
  // Counts the raw entries before repeats are dropped, so 129 copies of one name are refused.
  if (v->elements.size() > maxCount)
    formatError(p(key, " must not exceed ") + std::to_string(maxCount) + " entries");
  std::vector<std::string> out;
  for (const auto& entry : v->elements) {
    if (!entry.isString() || trimUnicode(entry.text).empty())
      formatError(p(key, " entries must be non-empty strings"));
    const std::string_view trimmed = trimUnicode(entry.text);
    // Length is measured on the trimmed text but control characters are sought in the original, so
    // "com.example.app\n" is refused although trimming would remove the newline.
    if (textLength(trimmed) > maxLength || hasControlUnit(entry.text)) {
      formatError(p(key, " entries must be 1-") + std::to_string(maxLength) + " safe characters");
    }
    // This comparison is exact: "com.a.b" and "com.A.b" both stay here, and case is folded only
    // during normalisation.
    if (std::find(out.begin(), out.end(), trimmed) == out.end()) out.emplace_back(trimmed);
  }
  return out;
}

// A blank string is an error here, unlike an absent or null member, which reads as nullopt.
std::optional<std::string> parseOptionalNonEmptyString(const JsonValue& object,
                                                       std::string_view key) {
  const JsonValue* v = object.member(key);
  if (isAbsentOrNull(v)) return std::nullopt;
  if (!v->isString() || trimUnicode(v->text).empty())
    formatError(p(key, " must be a non-empty string when present"));
  const std::string_view trimmed = trimUnicode(v->text);
  if (textLength(trimmed) > 128 || hasControlUnit(v->text))
    formatError(p(key, " must be 1-128 safe characters"));
  return std::string(trimmed);
}

bool isRuleSourceToken(std::string_view text) {
  // Only ASCII passes the test below, so for an accepted token the byte count equals the character
  // count.
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == ':' || c == '-';
  });
}

// The caller must pass the text already lower-cased; only the list entries are folded here, and
// they keep their spelling in the list.
bool containsFolded(const std::vector<std::string>& list, const std::string& lowered) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& s) { return lowerAscii(s) == lowered; });
}

// The order of the calls fixes the order of the codes, whichever entry raised its flag first, and
// each flag adds its code at most once.
void addCode(std::vector<std::string>& codes, bool raised, std::string_view code) {
  if (raised) codes.emplace_back(code);
}

// Both separators count whatever the target: "C:\Apps\x.exe" gives "x.exe". A path that ends in a
// separator gives an empty name.
std::string_view lastComponent(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace

// The match is exact, so "Exclude_Only" is refused; the caller has to trim first.
AppSplitTunnelMode appSplitTunnelModeFromWire(std::string_view text) {
  if (text == "none") return AppSplitTunnelMode::none;
  if (text == "exclude_only") return AppSplitTunnelMode::excludeOnly;
  if (text == "include_only") return AppSplitTunnelMode::includeOnly;
  formatError("Unknown app split tunnel mode");
}

// The inverse of appSplitTunnelModeFromWire. An enumerator added without its own case would be
// written as "include_only", so extend both functions together.
std::string_view wireName(AppSplitTunnelMode mode) {
  switch (mode) {
    case AppSplitTunnelMode::none:
      return "none";
    case AppSplitTunnelMode::excludeOnly:
      return "exclude_only";
    case AppSplitTunnelMode::includeOnly:
      break;
  }
  return "include_only";
}

std::string toString(AppSplitTunnelMode mode) {
  switch (mode) {
    case AppSplitTunnelMode::none:
      return "AppSplitTunnelMode.none";
    case AppSplitTunnelMode::excludeOnly:
      return "AppSplitTunnelMode.excludeOnly";
    case AppSplitTunnelMode::includeOnly:
      break;
  }
  return "AppSplitTunnelMode.includeOnly";
}

// Differs from empty() only in the rule source, which is enough to make isConfigured true and lets
// normalisation keep the user's choice.
AppSplitTunnelConfig AppSplitTunnelConfig::userNoRules() {
  AppSplitTunnelConfig c;
  c.ruleSource = "user";
  return c;
}

// The first failed check decides the reported error, so moving a check changes the message for
// input that breaks several rules. An empty object reads as the default config.
AppSplitTunnelConfig AppSplitTunnelConfig::fromJson(const JsonValue& object) {
  AppSplitTunnelConfig c;
  if (const JsonValue* mode = object.member("mode"); !isAbsentOrNull(mode)) {
    if (!mode->isString() || trimUnicode(mode->text).empty())
      formatError("routing.app_rules.mode must be a string");
    // Tested before trimming, which would otherwise turn "none\n" into a valid mode.
    if (containsUnsafeControlCharacters(mode->text)) {
      formatError("routing.app_rules.mode must be a safe single-line string");
    }
    c.mode = appSplitTunnelModeFromWire(trimUnicode(mode->text));
  }
  c.packages = parseOptionalStringList(object, "packages", kMaxSelectors, 223);
  c.processNames = parseOptionalStringList(object, "process_names", kMaxSelectors, 255);
  c.processPaths = parseOptionalStringList(object, "process_paths", kMaxSelectors, 1024);
  c.platformSupportLevel = parseOptionalNonEmptyString(object, "platform_support_level");
  c.ruleSource = parseOptionalNonEmptyString(object, "rule_source");
  c.validationErrors = parseOptionalStringList(object, "validation_errors", 32, 128);
  // Narrows the general 1-128 character check already passed to 64 characters of a small ASCII
  // set.
  if (c.ruleSource && !isRuleSourceToken(*c.ruleSource)) {
    formatError("routing.app_rules.rule_source contains unsupported characters");
  }
  // All three lists count, although the messages below name only packages: one process path
  // satisfies an active mode and also breaks mode none.
  const bool anySelectors =
      !c.packages.empty() || !c.processNames.empty() || !c.processPaths.empty();
  if (c.mode == AppSplitTunnelMode::none && anySelectors) {
    formatError("routing.app_rules.packages must be empty when mode is none");
  }
  if (c.mode != AppSplitTunnelMode::none && !anySelectors) {
    formatError("routing.app_rules.packages must be non-empty when mode is active");
  }
  // An unset level compares unequal, so without this level the package ids go unchecked. An empty
  // package list passes, as all_of is true for an empty range.
  if (c.platformSupportLevel == "android_vpn_service" &&
      !std::all_of(c.packages.begin(), c.packages.end(),
                   [](const std::string& s) { return isValidAndroidPackageId(s); })) {
    formatError("routing.app_rules.packages must contain valid Android package ids");
  }
  return c;
}

// Writes the mode in every case but leaves out empty lists and unset strings, so the default
// config becomes {"mode":"none"}.
JsonValue AppSplitTunnelConfig::toJson() const {
  JsonValue o = jsonObject();
  putMember(o, "mode", jsonString(wireName(mode)));
  if (!packages.empty()) putMember(o, "packages", jsonStrings(packages));
  if (!processNames.empty()) putMember(o, "process_names", jsonStrings(processNames));
  if (!processPaths.empty()) putMember(o, "process_paths", jsonStrings(processPaths));
  if (platformSupportLevel)
    putMember(o, "platform_support_level", jsonString(*platformSupportLevel));
  if (ruleSource) putMember(o, "rule_source", jsonString(*ruleSource));
  if (!validationErrors.empty()) putMember(o, "validation_errors", jsonStrings(validationErrors));
  return o;
}

// True for whatever differs from empty(), including a config that carries only a rule source, a
// support level or validation errors.
bool AppSplitTunnelConfig::isConfigured() const {
  return mode != AppSplitTunnelMode::none || !packages.empty() || !processNames.empty() ||
         !processPaths.empty() || !validationErrors.empty() || platformSupportLevel || ruleSource;
}

// Looser than isActive: a mode without selectors counts, and so do selectors stored under mode
// none. effectiveForPlatform uses it to tell whether there is something to report as unavailable.
bool AppSplitTunnelConfig::hasAppSelectors() const {
  return mode != AppSplitTunnelMode::none || !packages.empty() || !processNames.empty() ||
         !processPaths.empty();
}

bool AppSplitTunnelConfig::isActive() const {
  return mode != AppSplitTunnelMode::none &&
         (!packages.empty() || !processNames.empty() || !processPaths.empty());
}

// An empty optional in changes means "keep", so unsetting a string needs its clear flag, which
// wins over a value given with it. To clear the errors, pass an empty list. The mode and the
// selectors are copied unchanged.
AppSplitTunnelConfig AppSplitTunnelConfig::copyWith(const CopyWith& changes) const {
  AppSplitTunnelConfig c = *this;
  c.platformSupportLevel = changes.clearPlatformSupportLevel ? std::nullopt
                           : changes.platformSupportLevel    ? changes.platformSupportLevel
                                                             : platformSupportLevel;
  c.ruleSource = changes.clearRuleSource ? std::nullopt
                 : changes.ruleSource    ? changes.ruleSource
                                         : ruleSource;
  if (changes.validationErrors) c.validationErrors = *changes.validationErrors;
  return c;
}

bool AppSplitTunnelConfig::isValidAndroidPackageId(std::string_view text) {
  // Has to come before the trim, which would hide a trailing newline.
  if (containsUnsafeControlCharacters(text)) return false;
  const std::string_view trimmed = trimUnicode(text);
  const size_t length = textLength(trimmed);
  // The shortest id is three characters, as in "a.b".
  if (length < 3 || length > 223 || trimmed.find('.') == std::string_view::npos) return false;
  size_t start = 0;
  while (true) {
    // Takes one segment between dots per round. "com..x" and "com." both produce an empty segment
    // and fail, and "com.1x" fails because a segment must begin with a letter.
    const size_t dot = trimmed.find('.', start);
    const std::string_view segment =
        trimmed.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (segment.empty()) return false;
    const char first = segment[0];
    if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) return false;
    if (!std::all_of(segment.begin(), segment.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '_';
        })) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

AppSplitTunnelConfig AppSplitTunnelConfig::normalizedForAndroid() const {
  // Selectors left over under mode none are dropped; of the other fields only the "user" source
  // survives.
  if (mode == AppSplitTunnelMode::none) return ruleSource == "user" ? userNoRules() : empty();
  bool invalid = false, own = false, limit = false;
  std::vector<std::string> kept;
  for (const auto& entry : packages) {
    const std::string_view trimmed = trimUnicode(entry);
    if (trimmed.empty()) continue;
    const std::string lowered = lowerAscii(trimmed);
    // Tested before validity and repeats, so one of the client's own ids raises only the "own"
    // code, in whatever case it was written.
    const bool isOwn =
        std::any_of(kOwnAndroidApplicationIds.begin(), kOwnAndroidApplicationIds.end(),
                    [&](std::string_view id) { return lowerAscii(trimUnicode(id)) == lowered; });
    if (isOwn) {
      own = true;
    } else if (!isValidAndroidPackageId(trimmed)) {
      invalid = true;
    } else if (containsFolded(kept, lowered)) {
      // Repeats are tested before the limit, so with 128 ids kept a further repeat raises no limit
      // code. The first spelling stays.
      continue;
    } else if (kept.size() == kMaxSelectors) {
      limit = true;
    } else {
      kept.emplace_back(trimmed);
    }
  }
  std::vector<std::string> codes;
  addCode(codes, invalid, "app_split_tunnel_invalid_android_package_id");
  addCode(codes, own, "app_split_tunnel_own_package_ignored");
  addCode(codes, limit, "app_split_tunnel_package_limit_exceeded");
  // Starts from an empty config, so process names, process paths and earlier validation errors are
  // not carried over.
  AppSplitTunnelConfig c;
  if (!kept.empty()) {
    c.mode = mode;
    c.packages = std::move(kept);
    c.platformSupportLevel = platformSupportLevel;
    c.ruleSource = ruleSource;
  } else {
    // The mode stays none here, because fromJson refuses an active mode without selectors.
    codes.emplace_back("app_split_tunnel_empty_selection");
    c.platformSupportLevel = "android_vpn_service";
    c.ruleSource = "client_validation";
  }
  c.validationErrors = std::move(codes);
  return c;
}

// The target only chooses the support level; the selectors are filtered in the same way for both
// desktops.
AppSplitTunnelConfig AppSplitTunnelConfig::normalizedForDesktop(DesktopTarget target) const {
  if (mode == AppSplitTunnelMode::none) return ruleSource == "user" ? userNoRules() : empty();
  const std::string level =
      target == DesktopTarget::windows ? "windows_process_rules" : "macos_process_rules";
  // Entries must be lower case, because isOwn folds only the name it is given.
  constexpr std::string_view kOwnExecutables[] = {"vantorell.exe", "vantorell_client.exe",
                                                  "vantorell", "vantorell_client", "vantorell.app"};
  auto isOwn = [&](std::string_view name) {
    const std::string lowered = lowerAscii(name);
    return std::find(std::begin(kOwnExecutables), std::end(kOwnExecutables), lowered) !=
           std::end(kOwnExecutables);
  };
  bool invalid = false, own = false, limit = false;
  std::vector<std::string> names;
  std::vector<std::string> paths;
  // Files a bare name, or raises the flag that tells why it was left out; blanks and repeats are
  // dropped without a flag. A separator makes a name invalid, while addPath demands one. Both
  // share one limit: 100 names leave room for 28 paths.
  auto addName = [&](std::string_view raw) {
    const std::string_view t = trimUnicode(raw);
    if (t.empty()) return;
    const size_t length = textLength(t);
    if (isOwn(t)) {
      own = true;
    } else if (containsUnsafeControlCharacters(raw) || length > 255 ||
               t.find_first_of("/\\") != std::string_view::npos) {
      invalid = true;
    } else if (containsFolded(names, lowerAscii(t))) {
      return;
    } else if (names.size() + paths.size() == kMaxSelectors) {
      limit = true;
    } else {
      names.emplace_back(t);
    }
  };
  auto addPath = [&](std::string_view raw) {
    const std::string_view t = trimUnicode(raw);
    if (t.empty()) return;
    const size_t length = textLength(t);
    // Only the last component is compared, so the client's own executable is recognised in
    // whatever folder it lies.
    if (isOwn(lastComponent(t))) {
      own = true;
    } else if (containsUnsafeControlCharacters(raw) || length > 1024 ||
               t.find_first_of("/\\") == std::string_view::npos) {
      invalid = true;
    } else if (containsFolded(paths, lowerAscii(t))) {
      return;
    } else if (names.size() + paths.size() == kMaxSelectors) {
      limit = true;
    } else {
      paths.emplace_back(t);
    }
  };
  // This order decides which selectors get room under the shared limit and which spelling of a
  // repeat survives.
  for (const auto& n : processNames) addName(n);
  for (const auto& pth : processPaths) addPath(pth);
  for (const auto& entry : packages) {
    const std::string_view t = trimUnicode(entry);
    if (t.empty()) continue;
    const std::string lowered = lowerAscii(t);
    // A package entry may really be a desktop selector: with a separator it is filed as a path,
    // with ".exe" or ".app" at its end as a name. Others, such as "com.android.chrome", are
    // dropped without a code.
    if (t.find_first_of("/\\") != std::string_view::npos) {
      addPath(entry);
    } else if (lowered.ends_with(".exe") || lowered.ends_with(".app")) {
      addName(entry);
    }
  }
  std::vector<std::string> codes;
  addCode(codes, invalid, "app_split_tunnel_invalid_desktop_selector");
  addCode(codes, own, "app_split_tunnel_own_process_ignored");
  addCode(codes, limit, "app_split_tunnel_process_limit_exceeded");
  AppSplitTunnelConfig c;
  // Set in both outcomes, whereas the Android variant keeps the stored level when rules remain.
  c.platformSupportLevel = level;
  if (!names.empty() || !paths.empty()) {
    c.mode = mode;
    c.processNames = std::move(names);
    c.processPaths = std::move(paths);
    c.ruleSource = ruleSource ? *ruleSource : "user";
  } else {
    codes.emplace_back("app_split_tunnel_empty_selection");
    c.ruleSource = "client_validation";
  }
  c.validationErrors = std::move(codes);
  return c;
}

AppSplitTunnelConfig AppSplitTunnelConfig::effectiveForPlatform() const {
  // A config with only a rule source, level or errors also ends here and comes back empty, without
  // the unavailable code.
  if (!hasAppSelectors()) return empty();
  AppSplitTunnelConfig c;
  c.platformSupportLevel = "unsupported_linux";
  c.ruleSource = "client_validation";
  c.validationErrors = {"app_split_tunnel_unavailable_on_linux"};
  return c;
}

// Feeds the same seven fields that the defaulted operator== compares. A value outside that
// comparison must not be added, or equal configs could hash differently.
size_t AppSplitTunnelConfig::hash() const {
  size_t h = 0;
  hashField(h, mode);
  hashField(h, packages);
  hashField(h, processNames);
  hashField(h, processPaths);
  hashField(h, platformSupportLevel);
  hashField(h, ruleSource);
  hashField(h, validationErrors);
  return h;
}

}  // namespace clientcore::runtime
