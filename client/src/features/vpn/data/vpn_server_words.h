#pragma once

// The words that decide how a catalog server is judged: health words, capability keys that block
// a server, and the far-region country codes. Connect candidate selection and the location views
// read the same lists, so they live here once.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace clientcore::vpn {

// A server's capability flags: keys trimmed and lower case, in the catalog's order.
using VpnCapabilities = std::vector<std::pair<std::string, bool>>;

// Health words; compared after trimming and lower-casing unless noted.
inline constexpr std::array<std::string_view, 5> kHealthyHealthWords = {"eligible", "healthy", "ok",
                                                                        "online", "ready"};
inline constexpr std::array<std::string_view, 3> kDegradedHealthWords = {"degraded", "limited",
                                                                         "warning"};
inline constexpr std::array<std::string_view, 14> kUnselectableHealthWords = {
    "blocked", "critical",    "disabled", "draining",    "down",      "error",       "failed",
    "failure", "maintenance", "offline",  "quarantined", "saturated", "unavailable", "unhealthy"};
// Lower-cased but not trimmed.
inline constexpr std::array<std::string_view, 2> kMaintenanceLikeHealthWords = {"maintenance",
                                                                                "draining"};
// Words that show a location as degraded in the location views.
inline constexpr std::array<std::string_view, 5> kLimitedLocationHealthWords = {
    "degraded", "limited", "warning", "warmup", "high_load"};

// Capability keys that block a server when false, and those that block it when true.
inline constexpr std::array<std::string_view, 8> kFalseBlockingCapabilityKeys = {
    "accepting_new_clients", "accepts_new_clients", "capacity_available", "connectable", "enabled",
    "new_clients_allowed",   "runtime_eligible",    "selectable"};
inline constexpr std::array<std::string_view, 8> kTrueBlockingCapabilityKeys = {
    "blocked",     "disabled",    "draining",  "hidden",
    "maintenance", "quarantined", "saturated", "suspended"};

// Upper-cased country codes ranked as far away (proximity rank 1).
inline constexpr std::array<std::string_view, 10> kFarRegionCountryCodes = {
    "US", "CA", "MX", "BR", "AR", "CL", "AU", "NZ", "JP", "SG"};

// The text trimmed and with ASCII letters lowered, as every word list compares.
std::string normalizedWord(std::string_view text);

template <size_t N>
bool containsWord(const std::array<std::string_view, N>& words, std::string_view normalized) {
  return std::find(words.begin(), words.end(), normalized) != words.end();
}

// Whether one capability entry blocks the server: a false-blocking key set to false or a
// true-blocking key set to true (keys compared trimmed and lower case).
bool _hasBlockingCapability(const VpnCapabilities& capabilities);

}  // namespace clientcore::vpn
