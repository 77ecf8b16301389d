/*
 * Turns a snapshot's flat server list into one summary per country, with a status, cities, lowest
 * load and latency, and merged capabilities. `locations()` groups servers by normalized country
 * code, passes each group to `buildLocation` and sorts the summaries by display name;
 * `locationForCountryCode` searches that same result. Two per-server tests feed the status: one
 * tells whether a server can be picked, the other whether it is near its limits. The capability
 * badges are worked out later, on demand, from the merged capabilities.
 */
#include <algorithm>
#include <map>

#include "base/text/text.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/data/vpn_catalog_snapshot.h"
#include "client/src/features/vpn/data/vpn_country_names.h"
#include "client/src/features/vpn/data/vpn_selection.h"

namespace clientcore::vpn {

namespace {

struct Badge {
  std::string_view text;
  std::array<std::string_view, 3> keys;
};

constexpr Badge kStreaming{"Streaming", {"streaming", "media", "netflix"}};
constexpr Badge kGaming{"Gaming", {"gaming", "low_latency", ""}};
constexpr Badge kIpv6{"IPv6", {"ipv6", "ip_v6", ""}};
constexpr Badge kAi{"AI", {"ai", "chatgpt", "llm"}};

bool _hasEnabledCapability(const VpnCapabilities& capabilities, const Badge& badge) {
  for (const auto& [key, enabled] : capabilities) {
    if (!enabled) continue;
    std::string word = normalizedWord(key);
    // A key that normalizes to nothing is skipped, so a blank key cannot light up a badge.
    if (!word.empty() && containsWord(badge.keys, word)) return true;
  }
  return false;
}

// An absent value leaves the minimum alone, and the first present one fills it, so the result
// stays empty when no server reports a figure instead of dropping to 0.
void keepSmallest(std::optional<int64_t>& smallest, const std::optional<int64_t>& value) {
  if (value && (!smallest || *value < *smallest)) smallest = value;
}

VpnCatalogLocation buildLocation(const std::string& countryCode,
                                 const std::vector<const VpnCatalogServer*>& group) {
  std::vector<const VpnCatalogServer*> selectable;
  for (const auto* server : group) {
    if (server->isLocationSelectable()) selectable.push_back(server);
  }
  // With nothing selectable the whole group becomes the source, so an unavailable country still
  // shows its cities and figures.
  const auto& sources = selectable.empty() ? group : selectable;
  // Three servers with two selectable are limited because 2 < 3, even if both are healthy. With
  // all of them selectable, one that signals a limit is enough.
  bool limited = !selectable.empty() &&
                 (selectable.size() < group.size() ||
                  std::any_of(selectable.begin(), selectable.end(), [](const auto* server) {
                    return _serverSignalsLimitedLocation(*server);
                  }));

  VpnCatalogLocation out;
  out.countryCode = countryCode;
  out.displayName = _countryDisplayName(countryCode);
  out.serverCount = static_cast<int64_t>(group.size());
  out.selectableServerCount = static_cast<int64_t>(selectable.size());
  out.status = _locationStatus(limited, !selectable.empty());
  for (const auto* server : sources) {
    // Trimming comes before the duplicate check, so " Frankfurt" and "Frankfurt" become one city.
    // The comparison itself is exact, including case.
    std::string city(base::text::trimSpace(server->city));
    if (!city.empty() &&
        std::find(out.cities.begin(), out.cities.end(), city) == out.cities.end()) {
      out.cities.push_back(std::move(city));
    }
    keepSmallest(out.minLoadPercent, server->loadPercent);
    keepSmallest(out.minLatencyMs, server->latencyHintMs);
    // Flags merge as a logical OR under the exact key: false on one server and true on another
    // ends as true. A key that is false on all sources stays listed as false, and keys keep the
    // order of first appearance.
    for (const auto& [key, value] : server->capabilities) {
      auto same = std::find_if(out.capabilities.begin(), out.capabilities.end(),
                               [&](const auto& entry) { return entry.first == key; });
      if (same == out.capabilities.end()) {
        out.capabilities.emplace_back(key, value);
      } else if (value) {
        same->second = true;
      }
    }
  }
  std::sort(out.cities.begin(), out.cities.end(),
            [](const std::string& a, const std::string& b) { return text::utf16Less(a, b); });
  out.cityCount = static_cast<int64_t>(out.cities.size());
  return out;
}

}  // namespace

bool VpnCatalogLocation::supportsStreaming() const {
  return _hasEnabledCapability(capabilities, kStreaming);
}
bool VpnCatalogLocation::supportsGaming() const {
  return _hasEnabledCapability(capabilities, kGaming);
}
bool VpnCatalogLocation::supportsIpv6() const { return _hasEnabledCapability(capabilities, kIpv6); }
bool VpnCatalogLocation::supportsAi() const { return _hasEnabledCapability(capabilities, kAi); }

std::vector<std::string_view> VpnCatalogLocation::activeCapabilityBadges() const {
  std::vector<std::string_view> out;
  // This list fixes the badge order, whatever order the capabilities have.
  for (const Badge* badge : {&kStreaming, &kGaming, &kIpv6, &kAi}) {
    if (_hasEnabledCapability(capabilities, *badge)) out.push_back(badge->text);
  }
  return out;
}

// A code without a label falls back to its upper-case form, so "xk" gives "XK".
std::string _countryDisplayName(std::string_view countryCode) {
  std::string code = base::text::asciiUpper(countryCode);
  for (const auto& label : kCountryLabels) {
    if (label.code == code) return std::string(label.russian);
  }
  return code;
}

VpnLocationStatus _locationStatus(bool limited, bool hasSelectableServers) {
  if (!hasSelectableServers) return VpnLocationStatus::unavailable;
  return limited ? VpnLocationStatus::degraded : VpnLocationStatus::available;
}

// Signals that are absent do not block. A load of 99 passes and 100 does not, and an empty
// protocol list rules the server out whatever else it reports.
bool VpnCatalogServer::isLocationSelectable() const {
  if (healthStatus && containsWord(kUnselectableHealthWords, normalizedWord(*healthStatus))) {
    return false;
  }
  if (_hasBlockingCapability(capabilities)) return false;
  if (availableSlots && *availableSlots <= 0) return false;
  if (capacityRemainingPercent && *capacityRemainingPercent <= 0) return false;
  if (loadPercent && *loadPercent >= 100) return false;
  return !protocols.empty();
}

// The limits are inclusive: 5 slots, 20 percent capacity or 85 percent load signal, while 6, 21
// and 84 do not. A server with 0 slots signals too, so this says nothing about being selectable;
// `buildLocation` asks it about selectable servers only.
bool _serverSignalsLimitedLocation(const VpnCatalogServer& server) {
  if (server.healthStatus &&
      containsWord(kLimitedLocationHealthWords, normalizedWord(*server.healthStatus))) {
    return true;
  }
  if (server.availableSlots && *server.availableSlots <= 5) return true;
  if (server.capacityRemainingPercent && *server.capacityRemainingPercent <= 20) return true;
  return server.loadPercent && *server.loadPercent >= 85;
}

std::vector<VpnCatalogLocation> VpnCatalogSnapshot::locations() const {
  // Groups in the order their countries first appear.
  std::vector<std::pair<std::string, std::vector<const VpnCatalogServer*>>> groups;
  std::map<std::string, size_t> indexOf;
  for (const auto& server : servers()) {
    std::optional<std::string> code = _normalizeCountryCode(server.countryCode);
    if (!code) continue;
    // `emplace` leaves an existing entry alone and returns it, so countries US, DE, US get the
    // indexes 0, 1 and 0 again.
    auto [it, added] = indexOf.emplace(*code, groups.size());
    if (added) groups.emplace_back(*code, std::vector<const VpnCatalogServer*>{});
    // The group keeps a pointer to the server, so the list behind `servers()` must outlive the
    // grouping.
    groups[it->second].second.push_back(&server);
  }
  std::vector<VpnCatalogLocation> out;
  out.reserve(groups.size());
  for (const auto& [code, group] : groups) out.push_back(buildLocation(code, group));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return text::utf16Less(a.displayName, b.displayName);
  });
  return out;
}

std::optional<VpnCatalogLocation> VpnCatalogSnapshot::locationForCountryCode(
    std::string_view countryCode) const {
  std::optional<std::string> code = _normalizeCountryCode(std::string(countryCode));
  if (!code) return std::nullopt;
  // The whole list is grouped and sorted anew for each lookup, which matters to callers that look
  // up many codes.
  for (auto& location : locations()) {
    if (base::text::asciiUpper(location.countryCode) == *code) return location;
  }
  return std::nullopt;
}

}  // namespace clientcore::vpn
