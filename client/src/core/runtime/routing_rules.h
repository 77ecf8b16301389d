#pragma once

// Validators shared by the routing block, the geo-asset descriptor and the local site rules (the
// label check also by the DNS and server blocks' host names).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/src/core/runtime/reading_rules.h"

namespace clientcore::runtime {

// An IPv4 or IPv6 address with an optional "/" and a decimal prefix (0..32, or 0..128 when the
// address holds ":").
bool isValidAllowedIpRoute(std::string_view text);
// The same with a prefix required.
bool isValidIpCidrRoute(std::string_view text);
// Dot-separated labels of 1..63 of a-z, 0-9 and "-" not starting or ending in "-"; no "*", "_"
// or "..".
bool isValidRoutingLabels(std::string_view text, bool allowSingleLabel);
bool isValidRoutingExactHost(std::string_view text);
bool isValidRoutingDomainSuffixPattern(std::string_view text);
bool isSafeRoutingToken(std::string_view text);
// Matches "^[A-Za-z0-9._:-]+$".
bool matchesGeoAssetToken(std::string_view text);
std::string canonicalizeRoutingExactHost(std::string_view text);
std::string canonicalizeRoutingDomainSuffix(std::string_view text);

struct BoundedListOptions {
  size_t maxCount = 0;
  size_t maxLength = 0;
  std::function<bool(std::string_view)> validator;
  std::function<std::string(std::string_view)> canonicalizer = nullptr;
  bool caseInsensitiveDeduplicate = false;
};

std::vector<std::string> readBoundedRoutingStringList(const JsonValue* value, std::string_view path,
                                                      const BoundedListOptions& options);

std::optional<std::string> extractOptionalRoutingString(const JsonValue* value,
                                                        std::string_view path,
                                                        size_t maxLength = 128);
std::optional<bool> extractOptionalRoutingBool(const JsonValue* value, std::string_view path);
std::optional<int64_t> extractOptionalRoutingNonNegativeInt(const JsonValue* value,
                                                            std::string_view path);

}  // namespace clientcore::runtime
