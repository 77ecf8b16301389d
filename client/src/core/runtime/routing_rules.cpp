/*
 * Checks and normalises the small values that routing settings are made of: addresses, host names,
 * domain suffixes, tokens, lists and scalars. The bool validators only answer yes or no, while the
 * readers that take a JsonValue call formatError on bad input and return an empty result for an
 * absent or null value. isValidRoutingLabels is the shared core of the host checks and accepts
 * lower case only, so its callers fold case first. The list reader takes its validator and
 * canonicalizer from the caller.
 */
#include "client/src/core/runtime/routing_rules.h"

#include <algorithm>
#include <unordered_set>

#include "base/net/ip.h"
#include "client/src/core/runtime/awg_config.h"

namespace clientcore::runtime {

bool isValidAllowedIpRoute(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash != std::string_view::npos && text.find('/', slash + 1) != std::string_view::npos)
    return false;
  const std::string_view address = text.substr(0, slash);
  if (address.empty()) return false;
  // A colon alone decides the family, and with it both the prefix limit and the parser used for
  // the address.
  const bool v6 = address.find(':') != std::string_view::npos;
  if (slash != std::string_view::npos &&
      !base::net::parsePrefixLength(text.substr(slash + 1), v6 ? 128 : 32)) {
    return false;
  }
  return v6 ? isIpv6Literal(address) : isIpv4Literal(address);
}

bool isValidIpCidrRoute(std::string_view text) {
  return text.find('/') != std::string_view::npos && isValidAllowedIpRoute(text);
}

// Sets no limit on the total length; the two callers in this file cap it at 253.
bool isValidRoutingLabels(std::string_view text, bool allowSingleLabel) {
  if (text.empty() || text.find_first_of("*_") != std::string_view::npos ||
      text.find("..") != std::string_view::npos) {
    return false;
  }
  size_t labels = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view label =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty-label test also refuses a leading or trailing dot: "a.b." yields a third label of
    // length 0.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
      return false;
    if (!std::all_of(label.begin(), label.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        })) {
      return false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // With allowSingleLabel false, "localhost" fails and "a.b" passes.
  return allowSingleLabel || labels >= 2;
}

bool isValidRoutingExactHost(std::string_view raw) {
  if (textLength(raw) > 253) return false;
  const std::string text = lowerAscii(trimUnicode(raw));
  // An address has to be ruled out explicitly, since a dotted IPv4 address would otherwise pass as
  // four labels.
  if (text.empty() || text.find('*') != std::string::npos || text.front() == '.' ||
      text.back() == '.' || text.find("..") != std::string::npos || isValidAllowedIpRoute(text) ||
      text.find(':') != std::string::npos) {
    return false;
  }
  return isValidRoutingLabels(text, false);
}

// Accepts a bare suffix, one leading "." or one leading "*.", and tests what remains. Unlike an
// exact host, a single label is enough, so ".com" is valid.
bool isValidRoutingDomainSuffixPattern(std::string_view raw) {
  if (textLength(raw) > 253) return false;
  std::string_view text;
  const std::string lowered = lowerAscii(trimUnicode(raw));
  // A view into lowered, which must stay alive and unchanged while the prefixes are cut off.
  text = lowered;
  if (text.empty() || text == "*" || text == "*." || text == ".*" || text == ".") return false;
  if (text.starts_with("*.")) text.remove_prefix(2);
  if (text.find('*') != std::string_view::npos) return false;
  if (text.starts_with('.')) text.remove_prefix(1);
  if (text.empty() || text.ends_with('.') || text.find("..") != std::string_view::npos)
    return false;
  return isValidRoutingLabels(text, true);
}

bool matchesGeoAssetToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == ':' || c == '-';
  });
}

bool isSafeRoutingToken(std::string_view text) { return matchesGeoAssetToken(trimUnicode(text)); }

std::string canonicalizeRoutingExactHost(std::string_view text) {
  return lowerAscii(trimUnicode(text));
}

// Drops a leading dot but keeps "*.", so ".a.com" and "a.com" become the same text while "*.a.com"
// stays distinct.
std::string canonicalizeRoutingDomainSuffix(std::string_view text) {
  std::string out = lowerAscii(trimUnicode(text));
  if (!out.starts_with("*.") && out.starts_with('.')) out.erase(0, 1);
  return out;
}

// Keeps the first of several equal entries and the order of the input. The count limit applies
// before duplicates are dropped, and one bad entry rejects the whole list. The options need a
// validator and non-zero limits: the default maxCount of 0 refuses any list that is not empty.
std::vector<std::string> readBoundedRoutingStringList(const JsonValue* value, std::string_view path,
                                                      const BoundedListOptions& options) {
  const std::string prefix(path);
  if (isAbsentOrNull(value)) return {};
  if (!value->isArray()) formatError(prefix + " must be a list when present");
  if (value->elements.size() > options.maxCount) formatError(prefix + " exceeds maximum length");
  std::vector<std::string> out;
  out.reserve(value->elements.size());
  // A hash set: a linear search made a list of 2048 entries cost millions of comparisons.
  std::unordered_set<std::string> keys;
  keys.reserve(value->elements.size());
  for (const auto& entry : value->elements) {
    if (!entry.isString()) formatError(prefix + " must contain strings");
    const std::string_view trimmed = trimUnicode(entry.text);
    if (containsUnsafeControlCharacters(entry.text) || trimmed.empty() ||
        textLength(trimmed) > options.maxLength) {
      formatError(prefix + " contains an invalid value");
    }
    // The validator sees the trimmed text before it is canonicalised, so it must accept the
    // spellings the canonicalizer is meant to fold.
    if (!options.validator(trimmed)) formatError(prefix + " contains an unsafe value");
    std::string taken =
        options.canonicalizer ? options.canonicalizer(trimmed) : std::string(trimmed);
    if (taken.empty()) taken = std::string(trimmed);
    // Only the key is lowered; the entry is stored with its own case. With the option set, "Ab"
    // followed by "aB" gives just "Ab".
    std::string key = options.caseInsensitiveDeduplicate ? lowerAscii(taken) : taken;
    if (!keys.insert(std::move(key)).second) continue;
    out.push_back(std::move(taken));
  }
  return out;
}

// Blank text is an error here, not a missing value. The caller passes the full member name as
// path, which is used only in messages.
std::optional<std::string> extractOptionalRoutingString(const JsonValue* value,
                                                        std::string_view path, size_t maxLength) {
  if (isAbsentOrNull(value)) return std::nullopt;
  const std::string prefix(path);
  if (!value->isString()) formatError(prefix + " must be a string when present");
  if (containsUnsafeControlCharacters(value->text))
    formatError(prefix + " must be a single-line string");
  const std::string_view trimmed = trimUnicode(value->text);
  if (trimmed.empty() || textLength(trimmed) > maxLength) {
    formatError(prefix + " must be 1-" + std::to_string(maxLength) + " characters");
  }
  return std::string(trimmed);
}

std::optional<bool> extractOptionalRoutingBool(const JsonValue* value, std::string_view path) {
  if (isAbsentOrNull(value)) return std::nullopt;
  if (!value->isBool()) formatError(std::string(path) + " must be a boolean when present");
  return value->boolean;
}

std::optional<int64_t> extractOptionalRoutingNonNegativeInt(const JsonValue* value,
                                                            std::string_view path) {
  if (isAbsentOrNull(value)) return std::nullopt;
  auto n = value->asInt64();
  if (!n || *n < 0) formatError(std::string(path) + " must be a non-negative integer");
  return n;
}

}  // namespace clientcore::runtime
