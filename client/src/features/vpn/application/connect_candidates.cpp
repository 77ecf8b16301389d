/*
 * Builds the attempt list in stages. resolveVpnConnectCandidates chooses the transports,
 * resolveVpnConnectPolicy fixes protocol and routing for each, and resolveServerCandidates filters
 * and sorts the servers; xhttp twins are then added and, for the automatic preference, the
 * transports interleaved. Until targets are built, servers are handled as pointers into the
 * caller's catalog, which must stay unchanged meanwhile; targets hold their own copies of the ids.
 * An explicit preference lets the first selection failure out, whereas automatic holds it back
 * until no transport has produced a target.
 */
#include "client/src/features/vpn/application/connect_candidates.h"

#include <algorithm>
#include <exception>
#include <map>
#include <unordered_map>
#include <utility>

#include "base/text/text.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/text/utf16.h"
#include "client/src/features/vpn/data/vpn_server_words.h"

namespace clientcore::vpn {

using product_truth::CustomerConnectFailureException;
using product_truth::CustomerConnectFailureReason;
using runtime::RoutingMode;
using runtime::TunnelProtocol;

// The transport alone decides the protocol in these four: stable goes with xrayReality, fast with
// amneziawg.
const ResolvedVpnConnectPolicy ResolvedVpnConnectPolicy::stableSmart{
    VpnTransportMode::stable, RoutingMode::smartTunnel, TunnelProtocol::xrayReality};
const ResolvedVpnConnectPolicy ResolvedVpnConnectPolicy::stableFull{
    VpnTransportMode::stable, RoutingMode::fullTunnel, TunnelProtocol::xrayReality};
const ResolvedVpnConnectPolicy ResolvedVpnConnectPolicy::fastFull{
    VpnTransportMode::fast, RoutingMode::fullTunnel, TunnelProtocol::amneziawg};
const ResolvedVpnConnectPolicy ResolvedVpnConnectPolicy::fastSmart{
    VpnTransportMode::fast, RoutingMode::smartTunnel, TunnelProtocol::amneziawg};

namespace {

// Serves twice: as the name of a runtime capability, and as the prefix of the per-platform server
// capability that managedAwgSmartRoutingEnabled looks up.
constexpr std::string_view kAwgSmartCore = "awg_smart_core_v1";
constexpr std::string_view kXrayReality = "xray.reality";
constexpr std::string_view kXrayVlessReality = "xray.vless.reality";

// The service spells REALITY two ways; both name one protocol.
std::string_view canonicalProtocol(std::string_view protocol) {
  return protocol == kXrayVlessReality ? kXrayReality : protocol;
}

// Turns blank input into an absent value, so later code tests just one form of "not set".
std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

bool isOneOf(std::string_view platform, std::initializer_list<std::string_view> labels) {
  return std::find(labels.begin(), labels.end(), platform) != labels.end();
}

CustomerConnectFailureException failure(CustomerConnectFailureReason reason) {
  return CustomerConnectFailureException(reason);
}

// Both sides are canonicalised, so a server listing "xray.vless.reality" matches a request for
// "xray.reality".
bool serverSupportsProtocol(const VpnCatalogServer& server, std::string_view protocol) {
  const std::string_view wanted = canonicalProtocol(protocol);
  return std::any_of(
      server.protocols.begin(), server.protocols.end(),
      [&](const std::string& listed) { return canonicalProtocol(listed) == wanted; });
}

// A figure the catalog leaves out never disqualifies a server; only a reported one can. The bounds
// are inclusive: 0 slots, 0 percent remaining or 100 percent load reject it, while 1, 1 and 99
// pass.
bool serverIsSelectable(const VpnCatalogServer& server) {
  if (_hasBlockingCapability(server.capabilities)) return false;
  if (server.healthStatus &&
      containsWord(kUnselectableHealthWords, normalizedWord(*server.healthStatus))) {
    return false;
  }
  if (server.availableSlots && *server.availableSlots <= 0) return false;
  if (server.capacityRemainingPercent && *server.capacityRemainingPercent <= 0) return false;
  if (server.loadPercent && *server.loadPercent >= 100) return false;
  return true;
}

bool isMaintenanceLike(const VpnCatalogServer& server) {
  return server.healthStatus &&
         containsWord(kMaintenanceLikeHealthWords, base::text::asciiLower(*server.healthStatus));
}

// Lower is better. A missing or unrecognised status ranks 2, behind a server known to be degraded.
int healthRank(const std::optional<std::string>& status) {
  if (!status) return 2;
  const std::string word = normalizedWord(*status);
  if (containsWord(kHealthyHealthWords, word)) return 0;
  if (containsWord(kDegradedHealthWords, word)) return 1;
  return 2;
}

// The keys of the server order that do not depend on the other server, worked out once per sort
// rather than once per comparison.
struct OrderKey {
  // Borrowed from the catalog; the key does not own it.
  const VpnCatalogServer* server;
  int healthRank;
  bool recommended;
  int proximityRank;
};

// Negative puts a first. A reported value beats a missing one, and two missing values tie, so the
// next criterion decides: 80 against 50 gives -1, 50 against nothing also gives -1.
template <typename T>
int compareHigherFirst(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return *a == *b ? 0 : (*a > *b ? -1 : 1);
  if (a) return -1;
  return b ? 1 : 0;
}

template <typename T>
int compareLowerFirst(const std::optional<T>& a, const std::optional<T>& b) {
  if (a && b) return *a == *b ? 0 : (*a < *b ? -1 : 1);
  if (a) return -1;
  return b ? 1 : 0;
}

// Each criterion matters only when all those before it tie: with equal health and recommendation,
// 60 percent remaining capacity beats 40 however the latencies compare. The closing id comparison
// fixes the order of servers that agree on everything else, which std::sort would otherwise leave
// unspecified.
int compareAutoCandidates(const OrderKey& a, const OrderKey& b) {
  if (a.healthRank != b.healthRank) return a.healthRank < b.healthRank ? -1 : 1;
  if (a.recommended != b.recommended) return a.recommended ? -1 : 1;
  const VpnCatalogServer& x = *a.server;
  const VpnCatalogServer& y = *b.server;
  if (int c = compareHigherFirst(x.capacityRemainingPercent, y.capacityRemainingPercent)) return c;
  if (int c = compareLowerFirst(x.loadPercent, y.loadPercent)) return c;
  if (int c = compareLowerFirst(x.latencyHintMs, y.latencyHintMs)) return c;
  if (int c = compareHigherFirst(x.availableSlots, y.availableSlots)) return c;
  if (a.proximityRank != b.proximityRank) return a.proximityRank < b.proximityRank ? -1 : 1;
  if (int c = text::utf16Compare(x.displayName, y.displayName)) return c;
  return text::utf16Compare(x.id, y.id);
}

// The protocol must arrive in its canonical spelling, because only the server's recommendation is
// canonicalised before the two are compared.
std::vector<const VpnCatalogServer*> sortedByServerOrder(
    const std::vector<const VpnCatalogServer*>& servers, std::string_view protocol) {
  std::vector<OrderKey> keys;
  keys.reserve(servers.size());
  for (const VpnCatalogServer* server : servers) {
    const bool recommended = server->recommendedProtocol && !server->recommendedProtocol->empty() &&
                             canonicalProtocol(*server->recommendedProtocol) == protocol;
    // The proximity rank is 1 for a country in the far-region list and 0 otherwise, so far servers
    // lose only when the earlier criteria tie.
    keys.push_back(
        {server, healthRank(server->healthStatus), recommended,
         containsWord(kFarRegionCountryCodes, base::text::asciiUpper(server->countryCode)) ? 1
                                                                                           : 0});
  }
  std::sort(keys.begin(), keys.end(),
            [](const OrderKey& a, const OrderKey& b) { return compareAutoCandidates(a, b) < 0; });
  std::vector<const VpnCatalogServer*> out;
  out.reserve(keys.size());
  for (const OrderKey& key : keys) out.push_back(key.server);
  return out;
}

// The server id is set only when the list was limited to the chosen country. After a global
// fallback the country is still filled in but the id is absent.
struct ResolvedServerSelection {
  std::vector<const VpnCatalogServer*> servers;
  std::optional<std::string> locationCountryCode;
  std::optional<std::string> locationServerId;
};

// Narrows the source by protocol, then by selectability, then by country. The order decides which
// failure the user sees: a protocol nobody offers is reported before any health problem. A normal
// return holds at least one server.
ResolvedServerSelection resolveServerCandidates(const std::vector<const VpnCatalogServer*>& source,
                                                std::string_view protocol,
                                                const VpnSelection& selection,
                                                bool allowGlobalFallback) {
  std::vector<const VpnCatalogServer*> offering;
  for (const VpnCatalogServer* server : source) {
    if (serverSupportsProtocol(*server, protocol)) offering.push_back(server);
  }
  if (offering.empty()) throw failure(CustomerConnectFailureReason::protocolUnsupported);

  std::vector<const VpnCatalogServer*> selectable;
  for (const VpnCatalogServer* server : offering) {
    if (serverIsSelectable(*server)) selectable.push_back(server);
  }
  if (selectable.empty()) {
    // Maintenance is reported only if every server offering the protocol is in it. With two in
    // maintenance and one merely full, the reason is serverUnavailable. The offering list is known
    // to be non-empty here; all_of would be true for an empty one.
    const bool allInMaintenance = std::all_of(offering.begin(), offering.end(),
                                              [](const auto* s) { return isMaintenanceLike(*s); });
    throw failure(allInMaintenance ? CustomerConnectFailureReason::maintenance
                                   : CustomerConnectFailureReason::serverUnavailable);
  }

  // Trimmed and upper-cased to match the catalog comparison below: " de " becomes "DE", and a
  // blank string means no country was chosen.
  const std::optional<std::string> country =
      selection.countryCode
          ? nonEmpty(base::text::asciiUpper(base::text::trimSpace(*selection.countryCode)))
          : std::nullopt;
  const std::optional<std::string> storedServerId =
      selection.serverId ? nonEmpty(std::string(base::text::trimSpace(*selection.serverId)))
                         : std::nullopt;
  if (!country && storedServerId) {
    // A stored server only records where the last connect went; it never pins the next one.
    platform::consolePrint("[CONNECT-SELECT] stored server " + *storedServerId +
                           " treated as last concrete node; selecting global best for " +
                           std::string(protocol));
  }

  if (country) {
    std::vector<const VpnCatalogServer*> inCountry;
    for (const VpnCatalogServer* server : selectable) {
      if (base::text::asciiUpper(server->countryCode) == *country) inCountry.push_back(server);
    }
    if (!inCountry.empty()) {
      auto sorted = sortedByServerOrder(inCountry, protocol);
      // The id is copied out before the list is moved into the result; front() is valid because
      // inCountry is not empty.
      std::string best = sorted.front()->id;
      return {std::move(sorted), country, std::move(best)};
    }
    // In the first automatic pass this failure is caught by resolveVpnConnectCandidates, which can
    // then try the other transport in the same country.
    if (!allowGlobalFallback) throw failure(CustomerConnectFailureReason::serverUnavailable);
    platform::consolePrint("[CONNECT-SELECT] no healthy " + std::string(protocol) + " server in " +
                           *country + "; falling back to global best");
  }
  // Reached with no country chosen, or with one that has no selectable server when fallback is
  // allowed.
  return {sortedByServerOrder(selectable, protocol), country, std::nullopt};
}

}  // namespace

// Only an explicit false switches fast off; an absent flag leaves the decision to the platform.
bool supportsFastTransportForClientPlatform(std::string_view platform,
                                            std::optional<bool> fastTransportEnabled) {
  if (fastTransportEnabled && !*fastTransportEnabled) return false;
  const std::string label = normalizedWord(platform);
  return isOneOf(label, {"android", "windows", "ios", "macos", "linux"});
}

VpnTransportMode normalizeTransportModeForClientPlatform(VpnTransportMode mode,
                                                         std::string_view platform) {
  // Called without the flag, so only the platform can turn fast into stable here.
  if (mode == VpnTransportMode::fast && !supportsFastTransportForClientPlatform(platform)) {
    return VpnTransportMode::stable;
  }
  return mode;
}

bool managedFastRequiresFullTunnel(std::string_view platform) {
  return normalizedWord(platform) == "linux";
}

// Needs agreement from three sides: a platform that can run fast with smart routing, a runtime
// reporting the core, and a server flag for that platform set to true. For "windows" the server
// key is "awg_smart_core_v1_windows"; an entry present but false does not count.
bool managedAwgSmartRoutingEnabled(std::string_view platform,
                                   const std::set<std::string>& runtimeCapabilities,
                                   const VpnCapabilities& serverCapabilities) {
  if (!supportsFastTransportForClientPlatform(platform) ||
      managedFastRequiresFullTunnel(platform) ||
      !runtimeCapabilities.contains(std::string(kAwgSmartCore))) {
    return false;
  }
  const std::string key = std::string(kAwgSmartCore) + "_" + base::text::asciiLower(platform);
  return std::any_of(serverCapabilities.begin(), serverCapabilities.end(),
                     [&](const auto& entry) { return entry.first == key && entry.second; });
}

ResolvedVpnConnectPolicy resolveVpnConnectPolicy(std::string_view platform,
                                                 bool awgSmartServersAvailable,
                                                 RoutingMode routingMode,
                                                 VpnTransportMode transportMode) {
  // Normalising first means a platform without fast gets a stable policy instead of the exception
  // below, which is left for platforms that have fast but need full tunnel.
  const VpnTransportMode mode = normalizeTransportModeForClientPlatform(transportMode, platform);
  const bool smart = routingMode == RoutingMode::smartTunnel;
  if (mode == VpnTransportMode::fast && smart && managedFastRequiresFullTunnel(platform)) {
    throw ManagedFastSmartRoutingUnsupported();
  }
  if (mode == VpnTransportMode::stable) {
    return smart ? ResolvedVpnConnectPolicy::stableSmart : ResolvedVpnConnectPolicy::stableFull;
  }
  if (!smart) return ResolvedVpnConnectPolicy::fastFull;
  // Without smart-capable servers the result silently widens to full tunnel. A caller that must
  // keep smart routing has to compare the returned routingMode with the one it asked for.
  return awgSmartServersAvailable ? ResolvedVpnConnectPolicy::fastSmart
                                  : ResolvedVpnConnectPolicy::fastFull;
}

// Runs the selection per transport and gathers the targets. An explicit preference uses one
// transport and one pass; automatic uses two of each but stops after the first pass that yields
// something. If the chosen country has only fast servers, for example, the first pass returns
// those and stable servers elsewhere are not added.
std::vector<ResolvedVpnConnectTarget> resolveVpnConnectCandidates(
    const VpnCatalogSnapshot& catalog, std::string_view platform, RoutingMode routingMode,
    const VpnSelection& selection, const VpnConnectCandidateOptions& options) {
  if (catalog.servers().empty()) throw NoVpnServersAvailableException();

  // An override replaces the saved preference for this call; the selection itself is left
  // untouched.
  const VpnProtocolPreference preference =
      options.transportModeOverride ? protocolPreferenceForTransport(*options.transportModeOverride)
                                    : selection.protocolPreference;
  const bool automatic = preference == VpnProtocolPreference::automatic;
  const bool smart = routingMode == RoutingMode::smartTunnel;

  std::vector<const VpnCatalogServer*> wholeCatalog;
  std::vector<const VpnCatalogServer*> awgSmartCatalog;
  wholeCatalog.reserve(catalog.servers().size());
  for (const VpnCatalogServer& server : catalog.servers()) {
    wholeCatalog.push_back(&server);
    // Checked per server because the capability is the server's own; fast with smart routing later
    // selects from this subset alone.
    if (managedAwgSmartRoutingEnabled(platform, options.nativeRuntimeCapabilities,
                                      server.capabilities)) {
      awgSmartCatalog.push_back(&server);
    }
  }
  const bool awgSmartServersAvailable = !awgSmartCatalog.empty();

  // Explicit fast with smart routing is refused early, as a customer-facing reason, where the
  // platform needs full tunnel or where the runtime has the smart core but no server does. A
  // runtime lacking the core passes through and gets fast with full tunnel.
  if (preference == VpnProtocolPreference::fast && smart) {
    if (managedFastRequiresFullTunnel(platform)) {
      throw failure(CustomerConnectFailureReason::protocolUnsupported);
    }
    if (options.nativeRuntimeCapabilities.contains(std::string(kAwgSmartCore)) &&
        !awgSmartServersAvailable) {
      throw failure(CustomerConnectFailureReason::protocolUnsupported);
    }
  }

  std::vector<VpnTransportMode> transports;
  if (automatic) {
    transports = {VpnTransportMode::stable, VpnTransportMode::fast};
  } else {
    transports = {preference == VpnProtocolPreference::fast ? VpnTransportMode::fast
                                                            : VpnTransportMode::stable};
  }
  // Automatic looks inside the selected country with both transports before it falls back to
  // the global best; explicit falls back at once.
  const std::vector<bool> passes =
      automatic ? std::vector<bool>{false, true} : std::vector<bool>{true};

  std::vector<ResolvedVpnConnectTarget> targets;
  std::exception_ptr remembered;
  for (const bool allowGlobalFallback : passes) {
    if (!targets.empty()) break;
    for (const VpnTransportMode transport : transports) {
      // resolveVpnConnectPolicy would throw ManagedFastSmartRoutingUnsupported for this pair, and
      // the handler below would not catch it, so automatic skips fast before asking.
      if (automatic && transport == VpnTransportMode::fast && smart &&
          managedFastRequiresFullTunnel(platform)) {
        continue;
      }
      const ResolvedVpnConnectPolicy policy =
          resolveVpnConnectPolicy(platform, awgSmartServersAvailable, routingMode, transport);
      if (!automatic) {
        // A differing transport means the platform normalised fast to stable; an explicit choice
        // fails rather than connecting with something else.
        if (policy.transportMode != transport) {
          throw failure(CustomerConnectFailureReason::protocolUnsupported);
        }
      } else if (policy.transportMode != transport || policy.routingMode != routingMode) {
        // Automatic never turns smart routing into full tunnel behind the user's back.
        continue;
      }
      const bool awgSmart = policy.protocol == TunnelProtocol::amneziawg &&
                            policy.routingMode == RoutingMode::smartTunnel;
      const std::string protocol(runtime::wireName(policy.protocol));
      try {
        ResolvedServerSelection resolved = resolveServerCandidates(
            awgSmart ? awgSmartCatalog : wholeCatalog, protocol, selection, allowGlobalFallback);
        for (const VpnCatalogServer* server : resolved.servers) {
          targets.push_back({server->id, protocol, std::nullopt, server->countryCode,
                             policy.routingMode, policy.transportMode, resolved.locationCountryCode,
                             resolved.locationServerId});
        }
      } catch (const CustomerConnectFailureException&) {
        if (!automatic) throw;
        // The first failure is kept because stable is tried first: if stable is in maintenance and
        // fast is unsupported, the user sees maintenance.
        if (!remembered) remembered = std::current_exception();
      }
    }
  }
  if (targets.empty()) {
    if (remembered) std::rethrow_exception(remembered);
    throw failure(CustomerConnectFailureReason::protocolUnsupported);
  }

  // Twins go in before ordering. Added afterwards, the first target's twin would take second place
  // and the first two attempts could share a transport.
  targets = addXhttpRescueCandidates(targets, catalog, platform, options.allowXhttpRescue);
  if (automatic) targets = orderAutomaticVpnCandidates(targets);
  return targets;
}

// Call it once per list: existing twins are passed over, but a primary would receive a second twin
// on another run.
std::vector<ResolvedVpnConnectTarget> addXhttpRescueCandidates(
    const std::vector<ResolvedVpnConnectTarget>& candidates, const VpnCatalogSnapshot& catalog,
    std::string_view platform, bool allowXhttpRescue) {
  if (!allowXhttpRescue || !isOneOf(platform, {"android", "windows"})) return candidates;
  // The keys are views of ids inside the catalog, valid while it lives. When an id occurs twice,
  // try_emplace keeps the first server.
  std::unordered_map<std::string_view, const VpnCatalogServer*> firstById;
  for (const VpnCatalogServer& server : catalog.servers())
    firstById.try_emplace(server.id, &server);

  std::vector<ResolvedVpnConnectTarget> out;
  out.reserve(candidates.size() * 2);
  for (const ResolvedVpnConnectTarget& target : candidates) {
    out.push_back(target);
    if (target.transport || canonicalProtocol(target.protocol) != kXrayReality) continue;
    auto found = firstById.find(target.serverId);
    if (found == firstById.end()) continue;
    const VpnCapabilities& capabilities = found->second->capabilities;
    const bool rescueAvailable = std::any_of(
        capabilities.begin(), capabilities.end(),
        [](const auto& entry) { return entry.first == "xhttp_rescue_available" && entry.second; });
    if (rescueAvailable) {
      // The twin differs from its primary in the transport field alone, so server, protocol and
      // location stay identical.
      ResolvedVpnConnectTarget twin = target;
      twin.transport = "xhttp";
      out.push_back(std::move(twin));
    }
  }
  return out;
}

// Works on indices: splits the primaries by transport, interleaves them, re-attaches twins, then
// lifts the other transport into second place. With A0, its twin T, A1, B0 and B1, the
// interleaving is A0 B0 A1 B1, the twins make it A0 T B0 A1 B1, and the final step gives A0 B0 T
// A1 B1.
std::vector<ResolvedVpnConnectTarget> orderAutomaticVpnCandidates(
    const std::vector<ResolvedVpnConnectTarget>& candidates) {
  std::vector<size_t> primaries;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].transport) primaries.push_back(i);
  }
  // With no primary there is nothing to lead or to attach twins to, so the input is returned as it
  // came.
  if (primaries.empty()) return candidates;

  const VpnTransportMode leading = candidates[primaries.front()].transportMode;
  std::vector<size_t> a;
  std::vector<size_t> b;
  // Relative order inside each group is kept, so the server ranking survives the interleaving.
  for (size_t i : primaries) (candidates[i].transportMode == leading ? a : b).push_back(i);

  std::vector<size_t> interleaved;
  interleaved.reserve(primaries.size());
  // Runs to the longer list; once one side is used up the rest of the other follows in order.
  // Three of a and one of b give a0 b0 a1 a2.
  for (size_t k = 0; k < std::max(a.size(), b.size()); ++k) {
    if (k < a.size()) interleaved.push_back(a[k]);
    if (k < b.size()) interleaved.push_back(b[k]);
  }

  // Twins by (server id, protocol), in input order, so each primary finds its own at once.
  std::map<std::pair<std::string_view, std::string_view>, std::vector<size_t>> twins;
  // The keys view strings in candidates, which stays unchanged throughout. A twin is emitted only
  // through a primary with the same server id and protocol.
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].transport)
      twins[{candidates[i].serverId, candidates[i].protocol}].push_back(i);
  }

  std::vector<ResolvedVpnConnectTarget> out;
  out.reserve(candidates.size());
  size_t firstOfB = 0;
  for (size_t i : interleaved) {
    // Recorded before the push, so it is the position the first target of the other transport is
    // about to take, counting any twins already placed ahead of it.
    if (!b.empty() && i == b.front()) firstOfB = out.size();
    out.push_back(candidates[i]);
    if (twins.empty()) continue;
    auto found = twins.find({candidates[i].serverId, candidates[i].protocol});
    if (found == twins.end()) continue;
    for (size_t t : found->second) out.push_back(candidates[t]);
  }
  // The second attempt uses the other transport; the first target's twins come after it.
  if (!b.empty() && firstOfB > 1) {
    std::rotate(out.begin() + 1, out.begin() + static_cast<std::ptrdiff_t>(firstOfB),
                out.begin() + static_cast<std::ptrdiff_t>(firstOfB) + 1);
  }
  return out;
}

}  // namespace clientcore::vpn
