/*
 * Checks how a server catalog, a platform label, a routing mode and a stored selection turn into
 * an ordered list of connect targets, or into a typed failure when nothing fits. Small builders
 * supply a healthy default server, a selection, options and targets, and describe() flattens the
 * results into short strings, so that one vector comparison covers order, protocol and xhttp
 * twins. The platform policy functions come first, then the whole resolution, with the two list
 * steps (adding twins, interleaving transports) also run on hand-made targets. Most tests loop
 * over a table and name the row with SCOPED_TRACE. No mutable state is shared between tests, so
 * they can run in any order.
 */
#include "client/src/features/vpn/application/connect_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "client/src/core/platform/console_print.h"

namespace clientcore::vpn {
namespace {

using product_truth::CustomerConnectFailureException;
using product_truth::CustomerConnectFailureReason;
using runtime::RoutingMode;
using Reason = CustomerConnectFailureReason;

constexpr RoutingMode kSmart = RoutingMode::smartTunnel;
constexpr RoutingMode kFull = RoutingMode::fullTunnel;

// A healthy server in Germany offering both transports; cases change only what they show.
VpnCatalogServer server(std::string id, std::function<void(VpnCatalogServer&)> change = {}) {
  VpnCatalogServer s;
  s.id = id;
  // The name carries the id, so servers alike in every other way rank in id order: "Server nl1"
  // comes before "Server se1". A test about the id as a tie-break has to give its servers one
  // common name.
  s.displayName = "Server " + id;
  s.countryCode = "DE";
  s.city = "Frankfurt";
  s.healthStatus = "healthy";
  // "xray.reality" yields stable targets and "amneziawg" yields fast ones. A case that replaces
  // the list with a single entry makes the server invisible to the other transport.
  s.protocols = {"xray.reality", "amneziawg"};
  // Runs last, so a case can overwrite any default, the derived display name included. The default
  // argument is an empty std::function, and calling that would throw std::bad_function_call, hence
  // the test.
  if (change) change(s);
  return s;
}

VpnCatalogSnapshot catalogOf(std::vector<VpnCatalogServer> servers) {
  return VpnCatalogSnapshot(std::move(servers));
}

// The values are stored exactly as given, with no trimming or change of case, so cases such as "
// de " or " us1 " test the resolver's own clean-up. An omitted country or server stays nullopt,
// which is distinct from a blank string until the resolver treats the two alike.
VpnSelection selection(VpnProtocolPreference preference, std::optional<std::string> country = {},
                       std::optional<std::string> serverId = {}) {
  VpnSelection s;
  s.countryCode = std::move(country);
  s.serverId = std::move(serverId);
  s.protocolPreference = preference;
  return s;
}

// "id.xray", "id.awg", "id.xray+xhttp": what a list of targets tries, in order.
std::string describe(const ResolvedVpnConnectTarget& t) {
  // Any protocol other than the exact text "amneziawg" prints as ".xray", so "xray.reality" and
  // "xray.vless.reality" look the same here. A test that cares about the spelling must look at the
  // protocol field itself.
  std::string out = t.serverId + (t.protocol == "amneziawg" ? ".awg" : ".xray");
  if (t.transport) out += "+" + *t.transport;
  return out;
}

std::vector<std::string> describe(const std::vector<ResolvedVpnConnectTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(describe(t));
  return out;
}

// Permission alone adds no twin: the platform and the server's own capability must also agree, as
// RescueTwins shows.
VpnConnectCandidateOptions rescueOn() {
  VpnConnectCandidateOptions o;
  o.allowXhttpRescue = true;
  return o;
}

// The set is the host's half of the AWG smart routing check; the server's half sits in
// VpnCatalogServer::capabilities. The override, when present, takes the place of the selection's
// protocol preference.
VpnConnectCandidateOptions options(std::set<std::string> runtimeCapabilities,
                                   std::optional<VpnTransportMode> transportOverride = {}) {
  VpnConnectCandidateOptions o;
  o.nativeRuntimeCapabilities = std::move(runtimeCapabilities);
  o.transportModeOverride = transportOverride;
  return o;
}

// Returns the reason of a customer connect failure, or nullopt when the call completes, so
// comparing with an expected reason also fails if nothing was thrown. Exceptions of unrelated
// types are not caught here and reach the test framework.
std::optional<Reason> failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const CustomerConnectFailureException& e) {
    return e.reason();
  }
  return std::nullopt;
}

// Derives the protocol from the mode so that the two agree, as they do in resolved targets.
// Leaving transport empty makes a primary target; passing "xhttp" makes the twin of the primary
// with the same id and mode.
ResolvedVpnConnectTarget target(std::string id, VpnTransportMode mode,
                                std::optional<std::string> transport = {}) {
  ResolvedVpnConnectTarget t;
  t.serverId = std::move(id);
  t.protocol = mode == VpnTransportMode::fast ? "amneziawg" : "xray.reality";
  t.transport = std::move(transport);
  t.transportMode = mode;
  return t;
}

TEST(ConnectPolicyTest, PlatformFunctions) {
  struct Case {
    const char* platform;
    bool supportsFast;
    bool fastNeedsFull;
  };
  // Labels are trimmed and lower-cased before the lookup, so " Linux\t" acts as "linux" and
  // "WINDOWS" as "windows". Unknown and empty labels lose fast transport instead of raising an
  // error. Among these rows linux alone ties fast transport to a full tunnel.
  const Case cases[] = {
      {"linux", true, true},     {" Linux\t", true, true}, {"android", true, false},
      {"WINDOWS", true, false},  {"ios", true, false},     {"macos", true, false},
      {"freebsd", false, false}, {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.platform);
    EXPECT_EQ(supportsFastTransportForClientPlatform(c.platform), c.supportsFast);
    // The optional second argument can take fast transport away but not grant it: true leaves
    // "freebsd" unsupported, while false on the next line turns fast off even for "linux".
    EXPECT_EQ(supportsFastTransportForClientPlatform(c.platform, true), c.supportsFast);
    EXPECT_FALSE(supportsFastTransportForClientPlatform(c.platform, false));
    EXPECT_EQ(managedFastRequiresFullTunnel(c.platform), c.fastNeedsFull);
    // An unsupported fast request is lowered to stable: "freebsd" with fast gives stable, while
    // "android" with fast stays fast. A stable request is left alone for every row.
    EXPECT_EQ(normalizeTransportModeForClientPlatform(VpnTransportMode::fast, c.platform),
              c.supportsFast ? VpnTransportMode::fast : VpnTransportMode::stable);
    EXPECT_EQ(normalizeTransportModeForClientPlatform(VpnTransportMode::stable, c.platform),
              VpnTransportMode::stable);
  }
}

// Three conditions must hold together: the platform runs fast transport without needing a full
// tunnel, the host set contains "awg_smart_core_v1", and the server has that key with "_" and the
// platform label appended, set to true. For "Android" the label is lower-cased first, so the key
// looked up is "awg_smart_core_v1_android".
TEST(ConnectPolicyTest, AwgSmartRoutingNeedsPlatformHostAndServer) {
  const std::set<std::string> host{"awg_smart_core_v1"};
  struct Case {
    const char* name;
    const char* platform;
    std::set<std::string> runtime;
    VpnCapabilities capabilities;
    bool want;
  };
  // The false rows break one condition at a time. On linux both flags are present, yet fast needs
  // a full tunnel there; on "beos" both are present too, but the platform has no fast transport at
  // all.
  const Case cases[] = {
      {"android with both", "android", host, {{"awg_smart_core_v1_android", true}}, true},
      {"key names the lower-cased label",
       "Android",
       host,
       {{"awg_smart_core_v1_android", true}},
       true},
      {"server flag false", "android", host, {{"awg_smart_core_v1_android", false}}, false},
      {"flag of another platform", "windows", host, {{"awg_smart_core_v1_android", true}}, false},
      {"host without the core", "android", {"other"}, {{"awg_smart_core_v1_android", true}}, false},
      {"linux needs full tunnel", "linux", host, {{"awg_smart_core_v1_linux", true}}, false},
      {"unknown platform", "beos", host, {{"awg_smart_core_v1_beos", true}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(managedAwgSmartRoutingEnabled(c.platform, c.runtime, c.capabilities), c.want);
  }
}

TEST(ConnectPolicyTest, PolicyPerPlatformTransportAndRouting) {
  using P = ResolvedVpnConnectPolicy;
  struct Case {
    const char* platform;
    bool awgSmartAvailable;
    RoutingMode routing;
    VpnTransportMode transport;
    std::optional<P> want;  // none: ManagedFastSmartRoutingUnsupported
  };
  const auto stable = VpnTransportMode::stable;
  const auto fast = VpnTransportMode::fast;
  // Three outcomes meet when fast and smart are asked for together. Linux throws, whatever
  // awgSmartAvailable says, because fast needs a full tunnel there. Android keeps fast and gives
  // up smart routing when it is not available, ending in fastFull. An unknown platform such as
  // "plan9" first drops to stable and then keeps the requested routing, ending in stableSmart.
  const Case cases[] = {
      {"linux", false, kSmart, stable, P::stableSmart},
      {"linux", true, kFull, stable, P::stableFull},
      {"linux", false, kFull, fast, P::fastFull},
      {"linux", true, kSmart, fast, std::nullopt},
      {" LINUX ", false, kSmart, fast, std::nullopt},
      {"android", true, kSmart, fast, P::fastSmart},
      {"android", false, kSmart, fast, P::fastFull},
      {"windows", false, kFull, fast, P::fastFull},
      {"macos", true, kSmart, stable, P::stableSmart},
      {"plan9", true, kSmart, fast, P::stableSmart},
      {"plan9", false, kFull, fast, P::stableFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + " " + toString(c.transport) +
                 (c.routing == kSmart ? " smart" : " full"));
    if (!c.want) {
      EXPECT_THROW(resolveVpnConnectPolicy(c.platform, c.awgSmartAvailable, c.routing, c.transport),
                   ManagedFastSmartRoutingUnsupported);
      // Rows that expect the exception have no policy to compare with; going on would dereference
      // an empty optional.
      continue;
    }
    EXPECT_EQ(resolveVpnConnectPolicy(c.platform, c.awgSmartAvailable, c.routing, c.transport),
              *c.want);
  }
  // Each policy constant also names the tunnel protocol it runs on, so choosing fast or stable
  // settles the protocol as well.
  EXPECT_EQ(P::fastSmart.protocol, runtime::TunnelProtocol::amneziawg);
  EXPECT_EQ(P::stableFull.protocol, runtime::TunnelProtocol::xrayReality);
}

// Linux with fast and smart would fail by itself with protocolUnsupported, as FailureReasons shows
// for a catalog with one server. Getting noServers here therefore proves that the empty catalog is
// noticed before transport and routing are considered.
TEST(ConnectCandidatesTest, EmptyCatalogFailsFirst) {
  const auto run = [] {
    resolveVpnConnectCandidates(catalogOf({}), "linux", kSmart,
                                selection(VpnProtocolPreference::fast));
  };
  try {
    run();
    FAIL() << "resolved an empty catalog";
  } catch (const NoVpnServersAvailableException& e) {
    EXPECT_STREQ(e.what(), "No VPN servers available");
    EXPECT_EQ(e.reason(), Reason::noServers);
    // std::current_exception() is non-null only while an exception is being handled, so this check
    // has to stay inside the catch block.
    EXPECT_EQ(product_truth::customerConnectFailureReasonFromError(std::current_exception()),
              Reason::noServers);
  }
}

// Germany has a1 and a2 (stable only) and f1 (fast only); Sweden has only stable; France has
// nothing selectable.
VpnCatalogSnapshot countryCatalog() {
  auto stableOnly = [](VpnCatalogServer& s) { s.protocols = {"xray.reality"}; };
  // The servers are listed out of rank order: us1 comes first here but last in the global stable
  // list, and a2 (load 50) stands before a1 (load 10), which must rank ahead of it. A result that
  // merely kept catalog order would fail. The servers nl1 and us1 offer both transports, so they
  // appear in stable and fast lists alike.
  return catalogOf({
      server("us1", [](VpnCatalogServer& s) { s.countryCode = "US"; }),
      server("a2", [&](VpnCatalogServer& s) { stableOnly(s), s.loadPercent = 50; }),
      server("f1", [](VpnCatalogServer& s) { s.protocols = {"amneziawg"}; }),
      server("a1", [&](VpnCatalogServer& s) { stableOnly(s), s.loadPercent = 10; }),
      server("fr1",
             [](VpnCatalogServer& s) {
               // The only French server is offline, so a request for FR finds nothing in the
               // country and exercises the fallback to the global list.
               s.countryCode = "FR";
               s.healthStatus = "offline";
             }),
      server("nl1", [](VpnCatalogServer& s) { s.countryCode = "NL"; }),
      server("se1", [&](VpnCatalogServer& s) { stableOnly(s), s.countryCode = "SE"; }),
  });
}

// "id.xray DE @FR/best": a target with its server's country and the location it is recorded
// under ("-" for none).
std::string describeWithLocation(const ResolvedVpnConnectTarget& t) {
  return describe(t) + " " + t.countryCode.value_or("-") + " @" +
         t.locationCountryCode.value_or("-") + "/" + t.locationServerId.value_or("-");
}

TEST(ConnectCandidatesTest, PassesCountryScopeAndGlobalFallback) {
  struct Case {
    const char* name;
    RoutingMode routing;
    VpnSelection selection;
    std::vector<std::string> want;
  };
  const auto automatic = VpnProtocolPreference::automatic;
  const auto stable = VpnProtocolPreference::stable;
  const auto fast = VpnProtocolPreference::fast;
  // The part after "@" records what was asked for, not where the target is. The country is trimmed
  // and upper-cased (" de " becomes DE) and stays FR even when the targets are in other countries.
  // The server is the best one in that country for the target's own transport: in Germany a2.xray
  // points to a1 while f1.awg points to f1. After a global fallback no server is recorded, and
  // without a country neither part is. The automatic FR row merges the stable list a1, a2, nl1,
  // se1, us1 with the fast list f1, nl1, us1 by turns, then appends what is left of the stable
  // list.
  const Case cases[] = {
      {"explicit keeps to the country and names its best",
       kFull,
       selection(stable, " de "),
       {"a1.xray DE @DE/a1", "a2.xray DE @DE/a1"}},
      {"explicit fast in the country", kFull, selection(fast, "nl"), {"nl1.awg NL @NL/nl1"}},
      {"explicit falls back to the global list at once",
       kFull,
       selection(stable, "FR"),
       {"a1.xray DE @FR/-", "a2.xray DE @FR/-", "nl1.xray NL @FR/-", "se1.xray SE @FR/-",
        "us1.xray US @FR/-"}},
      {"explicit fast falls back",
       kFull,
       selection(fast, "FR"),
       {"f1.awg DE @FR/-", "nl1.awg NL @FR/-", "us1.awg US @FR/-"}},
      {"automatic tries both transports in the country first",
       kFull,
       selection(automatic, "DE"),
       {"a1.xray DE @DE/a1", "f1.awg DE @DE/f1", "a2.xray DE @DE/a1"}},
      {"automatic goes global only after both transports failed in the country",
       kFull,
       selection(automatic, "FR"),
       {"a1.xray DE @FR/-", "f1.awg DE @FR/-", "a2.xray DE @FR/-", "nl1.awg NL @FR/-",
        "nl1.xray NL @FR/-", "us1.awg US @FR/-", "se1.xray SE @FR/-", "us1.xray US @FR/-"}},
      {"automatic keeps to the country when one transport serves it",
       kFull,
       selection(automatic, "se"),
       {"se1.xray SE @SE/se1"}},
      {"automatic smart on linux stays stable",
       kSmart,
       selection(automatic, "FR"),
       {"a1.xray DE @FR/-", "a2.xray DE @FR/-", "nl1.xray NL @FR/-", "se1.xray SE @FR/-",
        "us1.xray US @FR/-"}},
      {"a stored server alone picks the global best",
       kFull,
       selection(stable, std::nullopt, "us1"),
       {"a1.xray DE @-/-", "a2.xray DE @-/-", "nl1.xray NL @-/-", "se1.xray SE @-/-",
        "us1.xray US @-/-"}},
      {"blank selection values count as absent",
       kFull,
       selection(stable, " \t", " "),
       {"a1.xray DE @-/-", "a2.xray DE @-/-", "nl1.xray NL @-/-", "se1.xray SE @-/-",
        "us1.xray US @-/-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Linux suits both kinds of row: with full routing automatic yields both transports, and with
    // smart routing it is held to stable.
    const auto got = resolveVpnConnectCandidates(countryCatalog(), "linux", c.routing, c.selection);
    std::vector<std::string> described;
    for (const auto& t : got) {
      described.push_back(describeWithLocation(t));
      // The requested routing mode must survive a country fallback, and transport mode and
      // protocol must agree on every target, since describe() shows only the protocol.
      EXPECT_EQ(t.routingMode, c.routing);
      EXPECT_EQ(t.transportMode,
                t.protocol == "amneziawg" ? VpnTransportMode::fast : VpnTransportMode::stable);
    }
    EXPECT_EQ(described, c.want);
  }
}

TEST(ConnectCandidatesTest, SelectionDebugLines) {
  struct Case {
    const char* name;
    VpnSelection selection;
    std::vector<std::string> want;
  };
  const auto automatic = VpnProtocolPreference::automatic;
  const auto stable = VpnProtocolPreference::stable;
  // The stored server is mentioned only when no country comes with it: DE with a1 prints nothing,
  // while " us1 " alone prints one line with the id trimmed. In the automatic row the stable
  // message precedes the fast one because the stable pass runs first.
  const Case cases[] = {
      {"country served", selection(automatic, "DE", "a1"), {}},
      {"explicit fallback",
       selection(stable, "FR"),
       {"[CONNECT-SELECT] no healthy xray.reality server in FR; falling back to global best"}},
      // The confined pass fails quietly; only the global pass falls back, once per transport.
      {"automatic fallback",
       selection(automatic, "FR"),
       {"[CONNECT-SELECT] no healthy xray.reality server in FR; falling back to global best",
        "[CONNECT-SELECT] no healthy amneziawg server in FR; falling back to global best"}},
      {"stored server without a country",
       selection(stable, std::nullopt, " us1 "),
       {"[CONNECT-SELECT] stored server us1 treated as last concrete node; selecting global "
        "best for xray.reality"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the sink, whose callback refers to it, so that it is destroyed after the
    // sink. Both live for one iteration, which keeps the output of one case out of the next.
    std::vector<std::string> lines;
    // Each line is copied into an owned string because a string_view does not keep the printed
    // text alive beyond the callback.
    platform::ScopedConsolePrintSink sink([&](std::string_view line) { lines.emplace_back(line); });
    // Full routing is needed for the automatic row: with smart routing linux would resolve only
    // stable targets and the amneziawg message would not appear.
    resolveVpnConnectCandidates(countryCatalog(), "linux", kFull, c.selection);
    EXPECT_EQ(lines, c.want);
  }
}

TEST(ConnectCandidatesTest, SelectabilityRules) {
  struct Case {
    const char* name;
    std::function<void(VpnCatalogServer&)> change;
    bool selectable;
  };
  // The returned function holds its own copy of the map, since the parameter is gone once caps
  // returns. It replaces the server's whole capability map and does not merge into it.
  const auto caps = [](VpnCapabilities c) {
    return [c](VpnCatalogServer& s) { s.capabilities = c; };
  };
  // The numeric rules are tested on both sides of their limits: 0 slots or 0 capacity blocks and 1
  // passes; load 100 blocks and 99 passes. The "plain" row leaves all three unset and passes, so
  // an absent number does not block. Health blocks only on listed words, compared without regard
  // to blanks or capitals; an unknown word or no word at all passes.
  std::vector<Case> cases = {
      {"plain", {}, true},
      {"hidden true", caps({{"hidden", true}}), false},
      {"hidden false", caps({{"hidden", false}}), true},
      {"selectable false", caps({{"selectable", false}}), false},
      {"selectable true", caps({{"selectable", true}}), true},
      {"unknown key false", caps({{"streaming", false}}), true},
      {"health offline with blanks and capitals", [](auto& s) { s.healthStatus = " OffLine "; },
       false},
      {"health unknown word", [](auto& s) { s.healthStatus = "sleepy"; }, true},
      {"health absent", [](auto& s) { s.healthStatus.reset(); }, true},
      {"health degraded", [](auto& s) { s.healthStatus = "degraded"; }, true},
      {"slots 0", [](auto& s) { s.availableSlots = 0; }, false},
      {"slots 1", [](auto& s) { s.availableSlots = 1; }, true},
      {"capacity 0", [](auto& s) { s.capacityRemainingPercent = 0; }, false},
      {"capacity 1", [](auto& s) { s.capacityRemainingPercent = 1; }, true},
      {"load 100", [](auto& s) { s.loadPercent = 100; }, false},
      {"load 99", [](auto& s) { s.loadPercent = 99; }, true},
  };
  // These loops read the rule lists that the header exposes, so an entry added there is tested
  // without editing the table. The two key lists have opposite polarity: one kind blocks when the
  // flag is false, the other when it is true.
  for (std::string_view key : kFalseBlockingCapabilityKeys) {
    cases.push_back({"false-blocking key", caps({{std::string(key), false}}), false});
  }
  for (std::string_view key : kTrueBlockingCapabilityKeys) {
    cases.push_back({"true-blocking key", caps({{std::string(key), true}}), false});
  }
  for (std::string_view word : kUnselectableHealthWords) {
    cases.push_back(
        {"unselectable word", [word](auto& s) { s.healthStatus = std::string(word); }, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The untouched server "ref" keeps the catalog resolvable. Without it a blocked "x" would
    // leave nothing to select, and the call would throw instead of returning a list to search.
    const auto got =
        resolveVpnConnectCandidates(catalogOf({server("ref"), server("x", c.change)}), "linux",
                                    kFull, selection(VpnProtocolPreference::stable));
    const auto ids = describe(got);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), "x.xray") == 1, c.selectable);
  }
}

TEST(ConnectCandidatesTest, FailureReasons) {
  // The function keeps just the pointer, which is fine for string literals because they live as
  // long as the program.
  const auto health = [](const char* word) {
    return [word](VpnCatalogServer& s) { s.healthStatus = word; };
  };
  // Uses the longer spelling of the stable protocol, which the resolver accepts as well. For a
  // fast request such a server counts as not offering the transport.
  const auto stableOnly = [](VpnCatalogServer& s) { s.protocols = {"xray.vless.reality"}; };
  struct Case {
    const char* name;
    std::vector<VpnCatalogServer> servers;
    VpnProtocolPreference preference;
    RoutingMode routing;
    Reason want;
  };
  // For one transport the reason is settled in steps. If no server offers it, or the platform
  // cannot combine it with the routing mode, the answer is protocolUnsupported. If every server
  // offering it is in a maintenance-like state, the answer is maintenance. Otherwise it is
  // serverUnavailable, so one offline server beside one in maintenance gives serverUnavailable.
  // The maintenance test ignores capitals but not blanks, unlike the selectability test.
  const Case cases[] = {
      {"every server in maintenance",
       {server("a", health("Maintenance")), server("b", health("DRAINING"))},
       VpnProtocolPreference::stable,
       kFull,
       Reason::maintenance},
      {"maintenance with a blocking capability still counts",
       {server("a",
               [](auto& s) {
                 s.healthStatus = "maintenance";
                 s.capabilities = {{"hidden", true}};
               })},
       VpnProtocolPreference::automatic,
       kFull,
       Reason::maintenance},
      {"one offline among maintenance",
       {server("a", health("maintenance")), server("b", health("offline"))},
       VpnProtocolPreference::stable,
       kFull,
       Reason::serverUnavailable},
      {"maintenance with blanks is unselectable but not maintenance-like",
       {server("a", health(" maintenance"))},
       VpnProtocolPreference::stable,
       kFull,
       Reason::serverUnavailable},
      {"blocked by capacity",
       {server("a", [](auto& s) { s.loadPercent = 100; })},
       VpnProtocolPreference::fast,
       kFull,
       Reason::serverUnavailable},
      {"no server offers fast",
       {server("a", stableOnly)},
       VpnProtocolPreference::fast,
       kFull,
       Reason::protocolUnsupported},
      {"explicit fast with smart on linux",
       {server("a")},
       VpnProtocolPreference::fast,
       kSmart,
       Reason::protocolUnsupported},
      // Automatic tries stable before fast and keeps the first failure.
      {"automatic: no stable server, fast in maintenance",
       {server("a",
               [](auto& s) {
                 // The stable pass finds no server with its protocol and fails with
                 // protocolUnsupported. The fast pass then fails with maintenance, but that later
                 // reason does not replace the first.
                 s.protocols = {"amneziawg"};
                 s.healthStatus = "maintenance";
               })},
       VpnProtocolPreference::automatic,
       kFull,
       Reason::protocolUnsupported},
      {"automatic: stable in maintenance, no fast server",
       {server("a",
               [](auto& s) {
                 // The mirror of the row above: the stable pass meets maintenance first, so the
                 // missing fast protocol found afterwards does not change the answer.
                 s.protocols = {"xray.reality"};
                 s.healthStatus = "maintenance";
               })},
       VpnProtocolPreference::automatic,
       kFull,
       Reason::maintenance},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureOf([&] {
                resolveVpnConnectCandidates(catalogOf(c.servers), "linux", c.routing,
                                            selection(c.preference));
              }),
              c.want);
  }
}

TEST(ConnectCandidatesTest, ServerOrderKeys) {
  using Change = std::function<void(VpnCatalogServer&)>;
  // "first" must rank ahead of "second". Both start from the same default server, so apart from id
  // and derived name they differ only in what the two changes set.
  struct Case {
    const char* name;
    Change first;
    Change second;
  };
  const auto nothing = [](VpnCatalogServer&) {};
  // Health words fall into ranks after trimming and lower-casing: " OK " is healthy, "warning" and
  // "Limited" are degraded, and "sleepy" ranks below both. For the numeric keys an absent value
  // sorts behind any present one, even a poor one: load 99 goes before no load, and a latency of
  // 600000 before no latency.
  const Case cases[] = {
      {"healthy before degraded", [](auto& s) { s.healthStatus = " OK "; },
       [](auto& s) { s.healthStatus = "warning"; }},
      {"degraded before an unknown word", [](auto& s) { s.healthStatus = "Limited"; },
       [](auto& s) { s.healthStatus = "sleepy"; }},
      {"healthy before absent", nothing, [](auto& s) { s.healthStatus.reset(); }},
      {"health beats every later key", [](auto& s) { s.loadPercent = 90; },
       [](auto& s) {
         // By load alone 0 would beat 90; health is compared first, so the degraded server still
         // comes second.
         s.healthStatus = "degraded";
         s.loadPercent = 0;
       }},
      {"recommended protocol first", [](auto& s) { s.recommendedProtocol = "xray.vless.reality"; },
       [](auto& s) { s.recommendedProtocol = "amneziawg"; }},
      {"higher capacity first", [](auto& s) { s.capacityRemainingPercent = 80; },
       [](auto& s) { s.capacityRemainingPercent = 20; }},
      {"capacity absent after present", [](auto& s) { s.capacityRemainingPercent = 1; }, nothing},
      {"capacity beats load",
       [](auto& s) {
         // The two keys disagree here: load 90 against 5 favours the second server, but capacity
         // 80 against 20 is looked at earlier and decides.
         s.capacityRemainingPercent = 80;
         s.loadPercent = 90;
       },
       [](auto& s) {
         s.capacityRemainingPercent = 20;
         s.loadPercent = 5;
       }},
      {"lower load first", [](auto& s) { s.loadPercent = 10; },
       [](auto& s) { s.loadPercent = 11; }},
      {"load absent after present", [](auto& s) { s.loadPercent = 99; }, nothing},
      {"lower latency first", [](auto& s) { s.latencyHintMs = 20; },
       [](auto& s) { s.latencyHintMs = 200; }},
      {"latency absent after present", [](auto& s) { s.latencyHintMs = 600000; }, nothing},
      {"more slots first", [](auto& s) { s.availableSlots = 50; },
       [](auto& s) { s.availableSlots = 5; }},
      {"slots absent after present", [](auto& s) { s.availableSlots = 1; }, nothing},
      {"far region after near", nothing, [](auto& s) { s.countryCode = "JP"; }},
      {"far region beats the name", [](auto& s) { s.displayName = "Zeta"; },
       [](auto& s) {
         // "Alpha" would sort before "Zeta" by name, but the region is compared earlier and puts
         // the US server behind the German one.
         s.countryCode = "US";
         s.displayName = "Alpha";
       }},
      {"display name, not country",
       [](auto& s) {
         // By country code AT would precede NL; the order expected here comes from "Amsterdam"
         // sorting before "Berlin".
         s.countryCode = "NL";
         s.displayName = "Amsterdam";
       },
       [](auto& s) {
         s.countryCode = "AT";
         s.displayName = "Berlin";
       }},
      // U+1F600 is a surrogate pair (0xD83D...), which sorts before U+FF21 by code units but
      // after it by bytes or code points.
      {"display name by UTF-16 code units", [](auto& s) { s.displayName = "\xF0\x9F\x98\x80"; },
       [](auto& s) { s.displayName = "\xEF\xBC\xA1"; }},
      {"server id last", [](auto& s) { s.displayName = "Same"; },
       [](auto& s) { s.displayName = "Same"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Ids "m" and "n" decide only when every other key ties.
    const auto first = server("m", c.first);
    const auto second = server("n", c.second);
    // Running the pair in both catalog orders shows that the result does not depend on where a
    // server stands in the input.
    for (const auto& servers : {std::vector{first, second}, std::vector{second, first}}) {
      const auto got = resolveVpnConnectCandidates(catalogOf(servers), "linux", kFull,
                                                   selection(VpnProtocolPreference::stable));
      EXPECT_EQ(describe(got), (std::vector<std::string>{"m.xray", "n.xray"}));
    }
  }
}

TEST(ConnectCandidatesTest, ServerIdsOrderByCodeUnits) {
  // Equal names, with all other fields at their defaults, leave the id as the one key that can
  // separate these servers.
  const auto same = [](VpnCatalogServer& s) { s.displayName = "Same"; };
  const auto got =
      resolveVpnConnectCandidates(catalogOf({server("\xEF\xBC\xA1", same), server("b", same),
                                             server("\xF0\x9F\x98\x80", same), server("B", same)}),
                                  "linux", kFull, selection(VpnProtocolPreference::stable));
  std::vector<std::string> ids;
  for (const auto& t : got) ids.push_back(t.serverId);
  // The leading code units are 0x42, 0x62, 0xD83D and 0xFF21. Case is not folded, so "B" goes
  // before "b". Comparing the std::string bytes instead would swap the last two, since EF sorts
  // before F0.
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "b", "\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}));
}

TEST(ConnectCandidatesTest, InterleaveWithTwins) {
  const auto s = VpnTransportMode::stable;
  const auto f = VpnTransportMode::fast;
  struct Case {
    const char* name;
    std::vector<ResolvedVpnConnectTarget> input;
    std::vector<std::string> want;
  };
  // A target with a transport set is a twin and follows its primary. The first row reads as
  // rounds: a1 and b1, then their twins, then a2 and a3 once the fast side is used up. The side
  // that starts is that of the first primary, so a leading twin has no say: with x+xhttp, b1, a1
  // the list starts with b1. That twin is dropped because no primary x exists, whereas a list made
  // of twins alone comes back unchanged.
  const Case cases[] = {
      {"one of the other transport moves behind the first",
       {target("a1", s), target("a1", s, "xhttp"), target("a2", s), target("a3", s),
        target("b1", f), target("b1", f, "xhttp")},
       {"a1.xray", "b1.awg", "a1.xray+xhttp", "b1.awg+xhttp", "a2.xray", "a3.xray"}},
      {"alternates, the longer side finishing",
       {target("b1", f), target("b2", f), target("b3", f), target("a1", s)},
       {"b1.awg", "a1.xray", "b2.awg", "b3.awg"}},
      {"leads with the first primary's transport; a twin without its primary goes",
       {target("x", s, "xhttp"), target("b1", f), target("a1", s), target("b2", f),
        target("a2", s)},
       {"b1.awg", "a1.xray", "b2.awg", "a2.xray"}},
      {"one transport keeps its order", {target("a1", s), target("a2", s)}, {"a1.xray", "a2.xray"}},
      {"twins alone are left as they are",
       {target("t1", s, "xhttp"), target("t2", s, "xhttp")},
       {"t1.xray+xhttp", "t2.xray+xhttp"}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(orderAutomaticVpnCandidates(c.input)), c.want);
  }
}

TEST(ConnectCandidatesTest, RescueTwins) {
  const auto rescue = [](bool value) {
    return [value](VpnCatalogServer& s) { s.capabilities = {{"xhttp_rescue_available", value}}; };
  };
  // The id "r" occurs twice, with the capability true on the first entry and false on the later
  // one; the stable target for "r" still gets its twin.
  const auto catalog = catalogOf(
      {server("r", rescue(true)), server("n", rescue(false)), server("r", rescue(false))});
  // Only the first target qualifies. The second is fast, the server of the third has the
  // capability set to false, and "gone" is not in the catalog; all three must still come through
  // in their places.
  const std::vector<ResolvedVpnConnectTarget> input = {
      target("r", VpnTransportMode::stable), target("r", VpnTransportMode::fast),
      target("n", VpnTransportMode::stable), target("gone", VpnTransportMode::stable)};
  struct Case {
    const char* platform;
    bool allow;
    std::vector<std::string> want;
  };
  const std::vector<std::string> none = {"r.xray", "r.awg", "n.xray", "gone.xray"};
  // The twin goes directly behind its primary. The platform label is compared exactly here:
  // "Android" and " windows" add nothing, although the policy functions would accept both. Linux
  // gets no twins even when rescue is allowed.
  const Case cases[] = {
      {"android", true, {"r.xray", "r.xray+xhttp", "r.awg", "n.xray", "gone.xray"}},
      {"windows", true, {"r.xray", "r.xray+xhttp", "r.awg", "n.xray", "gone.xray"}},
      {"android", false, none},
      {"linux", true, none},
      {"Android", true, none},
      {" windows", true, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.platform) + (c.allow ? " on" : " off"));
    EXPECT_EQ(describe(addXhttpRescueCandidates(input, catalog, c.platform, c.allow)), c.want);
  }
  // The longer protocol spelling qualifies too; a size of 2 means the target plus its twin.
  auto spelled = target("r", VpnTransportMode::stable);
  spelled.protocol = "xray.vless.reality";
  EXPECT_EQ(addXhttpRescueCandidates({spelled}, catalog, "android", true).size(), 2u);
}

TEST(ConnectCandidatesTest, ResolutionAddsTwinsAndInterleaves) {
  const auto catalog = catalogOf({
      server("a",
             [](auto& s) {
               s.loadPercent = 10;
               s.capabilities = {{"xhttp_rescue_available", true}};
             }),
      server("b", [](auto& s) { s.loadPercent = 20; }),
  });
  // Server a (load 10) ranks before b (load 20) in both transports, and only a gets a twin.
  // Interleaving then moves that twin from directly behind a.xray to behind a.awg, so both
  // transports are tried before the rescue.
  const auto automatic = resolveVpnConnectCandidates(
      catalog, "android", kFull, selection(VpnProtocolPreference::automatic), rescueOn());
  EXPECT_EQ(describe(automatic),
            (std::vector<std::string>{"a.xray", "a.awg", "a.xray+xhttp", "b.xray", "b.awg"}));
  // An explicit preference yields one transport and is not interleaved, so the twin stays right
  // behind its primary.
  const auto explicitStable = resolveVpnConnectCandidates(
      catalog, "android", kFull, selection(VpnProtocolPreference::stable), rescueOn());
  EXPECT_EQ(describe(explicitStable),
            (std::vector<std::string>{"a.xray", "a.xray+xhttp", "b.xray"}));
  const auto onLinux = resolveVpnConnectCandidates(
      catalog, "linux", kFull, selection(VpnProtocolPreference::automatic), rescueOn());
  EXPECT_EQ(describe(onLinux), (std::vector<std::string>{"a.xray", "a.awg", "b.xray", "b.awg"}));
}

TEST(ConnectCandidatesTest, TransportAndRoutingPerPlatform) {
  const std::set<std::string> core{"awg_smart_core_v1"};
  const auto awgSmart = [](VpnCatalogServer& s) {
    s.capabilities = {{"awg_smart_core_v1_android", true}};
  };
  // Only p carries the android smart flag; q is otherwise alike and ranks after p by name. Whether
  // q appears in a fast list shows if smart routing was demanded of each server.
  const auto catalog = catalogOf({server("p", awgSmart), server("q")});
  const auto automatic = VpnProtocolPreference::automatic;
  const auto stable = VpnProtocolPreference::stable;
  const auto fast = VpnProtocolPreference::fast;
  struct Case {
    const char* name;
    const char* platform;
    RoutingMode routing;
    VpnProtocolPreference preference;
    std::optional<VpnTransportMode> override;
    std::set<std::string> runtime;
    std::vector<std::string> want;
    // The routing mode expected on the targets, which can differ from the requested one: android
    // fast with smart routing ends up full when the host lacks the core.
    RoutingMode wantRouting;
    std::optional<Reason> failure;
  };
  // On android the host set steers the result. With the core, fast and smart keep only p, because
  // q lacks the flag; without it, an explicit fast request keeps both servers but switches to full
  // routing. Automatic does not make that trade: it stays with stable targets and smart routing.
  // An explicit fast request on "haiku" fails, although resolveVpnConnectPolicy on its own would
  // lower an unknown platform to stable.
  const Case cases[] = {
      {"linux automatic smart gives only stable",
       "linux",
       kSmart,
       automatic,
       {},
       core,
       {"p.xray", "q.xray"},
       kSmart,
       {}},
      {"linux automatic full alternates",
       "linux",
       kFull,
       automatic,
       {},
       {},
       {"p.xray", "p.awg", "q.xray", "q.awg"},
       kFull,
       {}},
      {"linux explicit fast full", "linux", kFull, fast, {}, {}, {"p.awg", "q.awg"}, kFull, {}},
      {"linux explicit stable smart",
       "linux",
       kSmart,
       stable,
       {},
       core,
       {"p.xray", "q.xray"},
       kSmart,
       {}},
      {"linux fast with smart fails",
       "linux",
       kSmart,
       fast,
       {},
       core,
       {},
       kSmart,
       Reason::protocolUnsupported},
      {"linux override fast over automatic with smart fails",
       "linux",
       kSmart,
       automatic,
       VpnTransportMode::fast,
       {},
       {},
       kSmart,
       Reason::protocolUnsupported},
      {"override stable over fast",
       "linux",
       kSmart,
       fast,
       VpnTransportMode::stable,
       {},
       {"p.xray", "q.xray"},
       kSmart,
       {}},
      {"android fast smart uses the smart servers",
       "android",
       kSmart,
       fast,
       {},
       core,
       {"p.awg"},
       kSmart,
       {}},
      {"android fast smart without any smart capability falls back to full",
       "android",
       kSmart,
       fast,
       {},
       {},
       {"p.awg", "q.awg"},
       kFull,
       {}},
      {"android automatic smart without smart servers stays stable",
       "android",
       kSmart,
       automatic,
       {},
       {},
       {"p.xray", "q.xray"},
       kSmart,
       {}},
      {"android automatic smart with smart servers",
       "android",
       kSmart,
       automatic,
       {},
       core,
       {"p.xray", "p.awg", "q.xray"},
       kSmart,
       {}},
      {"unknown platform explicit fast fails",
       "haiku",
       kFull,
       fast,
       {},
       {},
       {},
       kFull,
       Reason::protocolUnsupported},
      {"unknown platform automatic gives stable",
       "haiku",
       kFull,
       automatic,
       {},
       {},
       {"p.xray", "q.xray"},
       kFull,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&] {
      return resolveVpnConnectCandidates(catalog, c.platform, c.routing, selection(c.preference),
                                         options(c.runtime, c.override));
    };
    // Rows with a failure never reach the list checks, so their want and wantRouting values are
    // only placeholders.
    if (c.failure) {
      EXPECT_EQ(failureOf([&] { run(); }), c.failure);
      continue;
    }
    const auto got = run();
    EXPECT_EQ(describe(got), c.want);
    for (const auto& t : got) EXPECT_EQ(t.routingMode, c.wantRouting);
  }
}

// Here the host has the core, so smart routing counts as available, but no server carries the
// flag. The request is refused and does not fall back to full routing, in contrast to a host
// without the core, where the same preference yields full-tunnel targets.
TEST(ConnectCandidatesTest, SmartCapabilityWithoutSmartServersRefusesFast) {
  const auto catalog = catalogOf({server("q")});
  EXPECT_EQ(failureOf([&] {
              resolveVpnConnectCandidates(catalog, "android", kSmart,
                                          selection(VpnProtocolPreference::fast),
                                          options({"awg_smart_core_v1"}));
            }),
            Reason::protocolUnsupported);
}

TEST(ConnectCandidatesTest, OddCatalogContent) {
  // Blank and repeated ids, an unknown health word, an unknown protocol among known ones: every
  // server is judged on its own and nothing is dropped or merged.
  std::vector<VpnCatalogServer> servers = {
      server("", [](auto& s) { s.displayName = "Blank"; }),
      server("dup", [](auto& s) { s.countryCode = "FR"; }),
      server("dup", [](auto& s) { s.healthStatus = "weird-new-word"; }),
      server("w",
             [](auto& s) {
               s.protocols = {"wireguard-next", "xray.reality"};
             }),
      server("v", [](auto& s) { s.protocols = {"xray.vless.reality"}; }),
  };
  const auto got = resolveVpnConnectCandidates(catalogOf(servers), "linux", kFull,
                                               selection(VpnProtocolPreference::stable));
  // "Blank" sorts before the "Server ..." names, then dup, v and w follow by name although w
  // precedes v in the catalog. The second dup comes last because its unknown health word ranks
  // below healthy.
  EXPECT_EQ(describe(got),
            (std::vector<std::string>{".xray", "dup.xray", "v.xray", "w.xray", "dup.xray"}));
  // Both dup servers print alike, so the country shows that the healthy French one is ahead and
  // that the two were not merged.
  EXPECT_EQ(got[1].countryCode, "FR");
  // This target comes from v, which lists only "xray.vless.reality"; the target carries the short
  // spelling whatever the server used.
  EXPECT_EQ(got[2].protocol, "xray.reality");

  std::vector<VpnCatalogServer> large;
  for (int i = 0; i < 2048; ++i) {
    // Ids repeat after 1000, so s0 occurs three times (0, 1000 and 2000), and duplicates must
    // still count as separate servers. Neither "unknown" nor "ready" blocks a server, which leaves
    // load as the only filter.
    large.push_back(server("s" + std::to_string(i % 1000), [i](auto& s) {
      s.loadPercent = i % 101;
      s.healthStatus = i % 7 == 0 ? "unknown" : "ready";
    }));
  }
  const auto big = resolveVpnConnectCandidates(catalogOf(large), "linux", kFull,
                                               selection(VpnProtocolPreference::automatic));
  // Load 100 removes every 101st server; the rest appear once per transport.
  const size_t selectable =
      std::count_if(large.begin(), large.end(), [](const auto& s) { return *s.loadPercent < 100; });
  // Loads of 100 fall on i = 100, 201 and so on up to 2019, which is 20 servers; 2028 remain and
  // give 4056 targets. This is an ASSERT because the lines below index into the list.
  ASSERT_EQ(big.size(), 2 * selectable);
  EXPECT_EQ(big[0].transportMode, VpnTransportMode::stable);
  EXPECT_EQ(big[1].transportMode, VpnTransportMode::fast);
}

}  // namespace
}  // namespace clientcore::vpn
