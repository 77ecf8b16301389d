/*
 * Defines a tree of structs rooted in RuntimeConfig, which joins server, DNS, routing, policy and
 * refresh settings with optional blocks for Xray, AWG and WireGuard. Fields keep raw text and
 * numbers, and no constructor or setter checks them. A model is therefore filled first and judged
 * afterwards by separate checks. The const methods derive values such as the endpoint or the
 * default prefixes from the fields at call time, so a changed field shows in the next answer
 * without any refresh step.
 */
#pragma once

// The daemon's typed model of one tunnel runtime. Plain data: whoever builds a model owns it;
// validators and compilers only read it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace desktopruntime {

using RuntimeSource = std::string;

inline constexpr std::string_view kRuntimeSourcePrivateProfile = "private_profile";
inline constexpr std::string_view kRuntimeSchemaV1 = "vantorell.runtime.v1";
// IsPrivateProfile needs this schema together with the private-profile source; either one alone is
// not enough.
inline constexpr std::string_view kPrivateProfileSchemaV1 = "vantorell.private-profile.v1";

struct ServerConfig {
  std::string ServerID;
  std::string DisplayName;
  std::string Host;
  // Order matters: SelectedEndpointHost takes the first entry and leaves Host unused while the
  // list is not empty.
  std::vector<std::string> BootstrapIPs;
  int64_t Port = 0;
};

struct DNSResolverGroup {
  std::string Profile;
  std::vector<std::string> SecureServers;
  std::vector<std::string> BootstrapServers;
};

struct DNSFiltering {
  std::string Profile;
  int64_t Version = 0;
  std::string Fallback;
  // A list rather than a map, since a profile may occur more than once: the Xray sample has two
  // "baseline" groups, each with its own servers.
  std::vector<DNSResolverGroup> ResolverGroups;
};

struct DNSSurvivabilityProbeTargets {
  std::vector<std::string> PublicIP;
  std::vector<std::string> ConsistencyDomains;
  std::vector<std::string> EncryptedResolverURLs;
};

struct DNSSurvivabilityConfig {
  std::string ContractID;
  std::string ResolverStrategy;
  bool EncryptedTransportRequired = false;
  bool PlaintextFallbackAllowed = false;
  bool LeakGuardRequired = false;
  bool BootstrapIsolated = false;
  bool ConsistencyProbeRequired = false;
  bool PollutionNegativeControlRequired = false;
  int64_t MinResolverQuorum = 0;
  DNSSurvivabilityProbeTargets ProbeTargets;
};

struct DNSConfig {
  std::optional<DNSFiltering> Filtering;
  std::string Mode;
  // Entries need not be addresses or URLs; the word "local" also occurs, and XrayServerEntries
  // passes it through.
  std::vector<std::string> Servers;
  std::string ProfileID;
  // Optional so that a setting left out can be told from an explicit false. The plain bools in
  // DNSSurvivabilityConfig cannot show that difference.
  std::optional<bool> LeakGuard;
  std::optional<bool> AllowPlaintextFallback;
  // Not part of XrayServerEntries, which reads only SecureServers and Servers.
  std::vector<std::string> BootstrapServers;
  std::vector<std::string> SecureServers;
  std::optional<DNSSurvivabilityConfig> Survivability;

  // SecureServers then Servers, trimmed, empty ones dropped, repeats (ignoring letter case)
  // dropped with the first spelling kept.
  std::vector<std::string> XrayServerEntries() const;
};

struct AppSplitTunnelConfig {
  // Raw text as given; compare normalizedMode() instead, since " Exclude_Only " is a valid
  // spelling of "exclude_only".
  std::string Mode;
  std::vector<std::string> PackageIDs;
  std::string PlatformSupportLevel;
  std::string RuleSource;
  std::vector<std::string> ValidationErrors;

  // Trims and lowers Mode and turns a blank one into "none". An unknown word is returned as it is,
  // so callers must still check the value.
  std::string normalizedMode() const;
  // Trims each ID, then drops empty ones and exact repeats, keeping first-seen order: {" a ", "",
  // "a", "b"} gives {"a", "b"}.
  std::vector<std::string> nonEmptyPackageIDs() const;
  // True only for "exclude_only" or "include_only" with at least one ID left after cleaning, so a
  // mode with blank IDs alone is inactive.
  bool IsActive() const;
};

// Tests fill this by position, and the three lists share one type, so swapping members would still
// compile but put domains in the wrong list.
struct LocalSiteRule {
  // HasDirectPath looks for exactly "direct", with no trimming or change of letter case.
  std::string Action;
  std::vector<std::string> Domain;
  std::vector<std::string> DomainSuffix;
  std::vector<std::string> IPCIDR;
};

struct LocalSiteRules {
  std::string Contract;
  std::string Mode;
  std::vector<LocalSiteRule> Rules;
};

// Whether some traffic leaves outside the tunnel under the site rules; false when absent.
bool HasDirectPath(const std::optional<LocalSiteRules>& rules);

struct XrayRoutingRule {
  std::string Type;
  std::vector<std::string> Domain;
  std::vector<std::string> IP;
  std::string OutboundTag;
};

// Describes a current asset version and the one to fall back to: the version, hash, URL and both
// times each have a Rollback twin. Times stay as text here.
struct RoutingGeoAssetsConfig {
  std::string AssetSetID;
  int64_t Version = 0;
  std::string SHA256;
  std::string DownloadURL;
  std::string RollbackDownloadURL;
  int64_t RollbackVersion = 0;
  std::string RollbackSHA256;
  std::string PublishedAt;
  std::string ExpiresAt;
  int64_t MaxAgeSec = 0;
  std::string RollbackPublishedAt;
  std::string RollbackExpiresAt;
  std::string UpdateChannel;
};

struct GeoRuleSetFile {
  std::string FileName;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
};

struct GeoRuleSets {
  std::vector<GeoRuleSetFile> Files;
  std::vector<std::string> ProxyGeosite;
  std::vector<std::string> DirectGeosite;
  std::vector<std::string> DirectGeoip;
};

struct RoutingConfig {
  // Compared in two ways: AllowedIPsOrDefault ignores letter case, while IsSmartAWG wants exactly
  // "smart_tunnel".
  std::string Mode;
  bool AllowLAN = false;
  std::string DNSMode;
  std::vector<std::string> AllowedIPs;
  // Affects AllowedIPsOrDefault only when AllowedIPs is empty and the mode is full tunnel; it then
  // adds "::/0".
  bool IPv6 = false;
  AppSplitTunnelConfig AppRules;
  // The type is qualified because the member has the same name; unqualified, the name would change
  // meaning inside the struct, which C++ does not allow.
  std::optional<desktopruntime::LocalSiteRules> LocalSiteRules;
  std::optional<bool> DomesticBypassDefault;
  std::vector<std::string> DomesticDomainSuffixes;
  std::vector<std::string> DomesticExceptionHosts;
  std::vector<std::string> DomesticIPCIDRs;
  std::vector<XrayRoutingRule> XrayRoutingRules;
  std::optional<RoutingGeoAssetsConfig> GeoAssets;
  std::optional<desktopruntime::GeoRuleSets> GeoRuleSets;
};

// Each switch is optional, so code reading it must decide what an unset value means instead of
// taking it as false.
struct LeakDefenseConfig {
  std::optional<bool> StrictDNS;
  std::optional<bool> AllowPlaintextDNSFallback;
  std::optional<bool> NormalizeMTU;
  std::optional<bool> BlockLocalProxyExposure;
  std::string InterfaceVisibility;
  std::string AppInventoryPolicy;
  std::optional<bool> PlatformVPNPermissionDisclosure;
  std::optional<bool> RouteAssetFreshnessGate;
  std::optional<bool> BlockSTUNOutsideTunnel;
  std::optional<bool> BrowserWebRTCLeakDisclosure;
  std::optional<bool> FailClosedOnUnprovenSplitTunnel;
};

struct PolicyConfig {
  bool KillSwitch = false;
  int64_t MTU = 0;
  int64_t ConnectTimeoutMS = 0;
  LeakDefenseConfig LeakDefense;
};

struct RefreshConfig {
  std::string Strategy;
  std::string RecommendedAfter;
  int64_t RecommendedIntervalSec = 0;
  int64_t RetryAfterSec = 0;
  std::string StaleAfter;
};

struct XrayTransportConfig {
  std::string Network;
  std::string Mode;
  std::string Path;
  std::string ServiceName;
  bool MultiMode = false;
};

// Lengths and intervals are text because they can be ranges, such as "100-200" and "10-20" in the
// Xray sample.
struct XrayFragmentConfig {
  std::string Packets;
  std::string Length;
  std::string Interval;
};

struct XrayConfig {
  std::string UUID;
  std::string Flow;
  std::string Security;
  std::string ServerName;
  std::string PublicKey;
  std::string ShortID;
  std::string Fingerprint;
  std::vector<std::string> ALPN;
  std::string SpiderX;
  XrayTransportConfig Transport;
  std::optional<XrayFragmentConfig> Fragment;
};

struct AWGConfig {
  std::string PrivateKey;
  std::string PublicKey;
  std::string PresharedKey;
  std::vector<std::string> Addresses;
  std::vector<std::string> DNS;
  std::string HeaderProtectionKey;
  // The AWG sample gives two numbers for each of these, lower first, as in [123456, 223456]. The
  // vector type itself enforces neither the count nor the order.
  std::vector<int64_t> H1, H2, H3, H4;
  int64_t S1 = 0, S2 = 0, S3 = 0, S4 = 0;
  std::optional<std::string> I1, I2, I3, I4, I5;
  int64_t Jc = 0;
  std::optional<int64_t> Jmin, Jmax;
  std::optional<bool> RandomTrailers;
  std::optional<bool> DisableCookies;
  std::vector<int64_t> ContentPaddingAddition;
  std::vector<int64_t> RekeyAfterTime;
  std::vector<int64_t> RekeyTimeout;
  std::vector<int64_t> RejectAfterTime;
  std::vector<int64_t> KeepaliveTimeout;
  std::vector<int64_t> MaxHandshakeAttempts;
  std::vector<int64_t> PersistentKeepalive;
};

struct WireGuardConfig {
  std::string PrivateKey;
  std::string PublicKey;
  std::string PresharedKey;
  std::vector<std::string> Addresses;
  // Separate from Routing.AllowedIPs; AllowedIPsOrDefault does not read this list.
  std::vector<std::string> AllowedIPs;
  std::vector<std::string> DNS;
  int64_t PersistentKeepalive = 0;
  int64_t MTU = 0;
};

struct RuntimeConfig {
  RuntimeSource Source;
  std::string PrivateProfileID;
  std::string SignedTransport;  // raw JSON text, kept byte for byte
  std::string ExecutionLane;
  bool WindowsNativeTUN = false;
  std::string Schema;
  std::string SessionID;
  std::string Protocol;
  ServerConfig Server;
  DNSConfig DNS;
  RoutingConfig Routing;
  PolicyConfig Policy;
  RefreshConfig Refresh;
  // The three engine blocks are independent optionals. Nothing in the struct ties them to
  // Protocol, so test a block for presence before reading it.
  std::optional<XrayConfig> Xray;
  std::optional<AWGConfig> AWG;
  std::optional<WireGuardConfig> WireGuard;

  // Reads a model from JSON text; on failure ("runtime_config_invalid" or
  // "private_profile_invalid") the model is left as it was.
  base::Status UnmarshalJSON(std::string_view text);

  // The first bootstrap address, else the host.
  std::string SelectedEndpointHost() const;
  // Compares Source and Schema exactly; a default-built model is not a private profile.
  bool IsPrivateProfile() const;
  // AmneziaWG carried under the Xray routing core in smart-tunnel mode.
  bool IsSmartAWG() const;
  // The prefixes routed into the tunnel, with the full-tunnel default when none are given.
  std::vector<std::string> AllowedIPsOrDefault() const;
};

// A host name of at least two DNS labels, or an IP literal (IPv6 without brackets).
bool isValidEndpointHost(std::string_view text);
// 1 to 128 of ASCII letters, digits, "_", ".", ":" and "-" after trimming.
bool isSafeRoutingAssetToken(std::string_view text);

// The package's fixed anchored patterns; compiled once.
bool matchesPrivateProfileID(std::string_view text);
// Takes 1 to 128 characters and does not trim, so a surrounding blank or a final line feed fails.
bool matchesSessionToken(std::string_view text);
// Checks one label, not a whole name: a dot is not accepted.
bool matchesDNSLabel(std::string_view text);
// Takes zero to eight whole bytes in hex, so empty text matches, 16 digits match, and "abc" fails
// for its odd count.
bool matchesRealityShortID(std::string_view text);
// The text must start with "/"; blanks, "?" and "#" are not accepted, so a query or fragment
// cannot follow the path.
bool matchesSafeURLPath(std::string_view text);

}  // namespace desktopruntime
