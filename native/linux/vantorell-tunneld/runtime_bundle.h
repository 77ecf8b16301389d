#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "native/shared/desktopruntime/local_site_rules.h"
#include "native/shared/desktopruntime/runtime_config.h"
#include "quick_config.h"

namespace tunneld {

struct nestedServerBlock {
  std::vector<std::string> BootstrapIPs;
  std::string ServerId;
  std::string CountryCode;
  std::string Host;
  int64_t Port = 0;
};

struct nestedRoutingBlock {
  std::string Mode;
  bool AllowLan = false;
  std::vector<std::string> AllowedIPs;
};

struct nestedPolicyBlock {
  bool KillSwitch = false;
  int64_t Mtu = 0;
};

struct nestedDnsBlock {
  std::vector<std::string> Servers;
  // The "filtering" member's JSON text as written (also "null"); absent when not written.
  std::optional<std::string> Filtering;
};

struct nestedXrayTransportBlock {
  std::string Network;
  std::string Mode;
  std::string Path;
  std::string ServiceName;
  bool MultiMode = false;
};

struct nestedXrayFragmentBlock {
  std::string Packets;
  std::string Length;
  std::string Interval;
};

struct nestedXrayBlock {
  std::string UUID, Flow, Security, ServerName, PublicKey, ShortID, Fingerprint;
  std::vector<std::string> ALPN;
  std::string SpiderX;
  nestedXrayTransportBlock Transport;
  std::optional<nestedXrayFragmentBlock> Fragment;
};

// The AmneziaWG block; ranges are kept as their "min-max" text.
struct nestedAwgBlock {
  std::string PrivateKey, PublicKey, PresharedKey;
  std::vector<std::string> Addresses, Dns;
  std::string HeaderProtectionKey;
  std::optional<bool> RandomTrailers, DisableCookies;
  std::optional<int64_t> Jc, Jmin, Jmax;
  int64_t S1 = 0, S2 = 0, S3 = 0, S4 = 0;
  std::string I1, I2, I3, I4, I5;
  std::string H1, H2, H3, H4, ContentPaddingAddition, RekeyAfterTime, RekeyTimeout, RejectAfterTime,
      KeepaliveTimeout, MaxHandshakeAttempts, PersistentKeepalive;
};

// The daemon's flat working record of one bundle to run.
struct runtimeBundle {
  std::optional<desktopruntime::RuntimeConfig> PrivateRuntime;
  std::optional<desktopruntime::LocalSiteRules> LocalSiteRules;
  std::optional<desktopruntime::RoutingConfig> AssetRouting;
  std::string Schema, ServerId, CountryCode, Protocol, RoutingMode, EndpointHost;
  int64_t EndpointPort = 0;
  std::vector<std::string> DnsServers;
  bool AdBlockDns = false, KillSwitch = false, AllowLan = false;
  std::vector<std::string> AllowedIPs;
  std::string WireGuardConfig, AwgConfig, ClientPrivateKey, ServerPublicKey, PresharedKey,
      ClientAddress;
  int64_t Mtu = 0;
  nestedServerBlock Server;
  nestedRoutingBlock Routing;
  nestedPolicyBlock Policy;
  nestedDnsBlock Dns;
  nestedAwgBlock Awg;
  nestedXrayBlock Xray;
  std::string RawJSON;
};

enum class KillSwitchOverride { none, on, off };

struct UnwrappedHandoff {
  std::string bundleText;
  // The bundle text's "schema" member when it is a string, else empty.
  std::string bundleSchema;
  KillSwitchOverride killSwitch = KillSwitchOverride::none;
  std::optional<desktopruntime::LocalSiteRules> localSiteRules;
};

inline constexpr size_t kMaxHandoffBytes = 16 * 1024 * 1024;
inline constexpr size_t kMaxBundleBytes = 1024 * 1024;
inline constexpr std::string_view kHandoffSchema = "vantorell.host-runtime-handoff.v1";

// The bundle text inside a host handoff, or the text itself when it is a bare bundle.
base::Result<UnwrappedHandoff> unwrapHostRuntimeHandoff(std::string_view text);

// Unwraps, decodes, fills the flat members from the nested blocks and checks the typed fields.
base::Result<runtimeBundle> parseAndNormalizeBundle(std::string_view text);

base::Status validateTypedBundleFields(const runtimeBundle& bundle);

// The quick configuration built from a managed bundle's typed AmneziaWG fields, validated.
base::Result<quickConfig> typedAwgQuickConfig(const runtimeBundle& bundle);
// The "vtn0.conf" text of a managed bundle: its own text read and rewritten, else the typed one.
base::Result<std::string> renderAwgQuickConfig(const runtimeBundle& bundle);

// The "vtn0.conf" text of a private WireGuard or AmneziaWG profile.
base::Result<std::string> renderPrivateQuickConfig(const runtimeBundle& bundle);

}  // namespace tunneld
