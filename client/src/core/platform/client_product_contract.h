#pragma once

// What this build is: platform, distribution channel, market, the commerce posture that follows
// and the capabilities it may offer. Computed from build-time labels, never from the service.
// It lives in core/platform beside the platform facts it is computed from.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/state/providers.h"

namespace clientcore::product_truth {

enum class ClientProductPlatform { android, ios, macos, windows, linux };
enum class ClientDistributionChannel {
  androidDirect,
  googlePlay,
  appStore,
  macosDirect,
  windowsDirect,
  linuxDirect,
};
enum class ClientProductMarket { ru, by, global };
enum class ClientCommercePosture { restoreLoginOnly, blocked, externalAccountOnly };
enum class ClientPlatformProtectionProof { required, notApplicable };
enum class ClientCapability {
  restore,
  browserSignIn,
  activationCode,
  accountManagement,
  diagnosticsUpload,
  updates,
  serviceStatus,
  accountDeletion,
  locationChoice,
  protocolVisibility,
  routingVisibility,
  routeSplit,
  perAppSplitTunneling,
  splitTunneling,
  qrActivation,
  photoActivation,
  sharedTextActivation,
  purchase,
  renewal,
};
enum class ClientRouteId {
  home,
  account,
  settings,
  diagnostics,
  purchase,
  serviceStatus,
  accountDeletion
};
enum class ClientDeepLinkId { activation, browserSignIn, purchase, accountManagement, diagnostics };

// Member names as the enumerations spell them ("linuxDirect").
std::string_view platformName(ClientProductPlatform platform);
std::string_view channelName(ClientDistributionChannel channel);
// Wire names: "linux_direct", "RU".
std::string_view channelWireName(ClientDistributionChannel channel);
std::string_view marketWireName(ClientProductMarket market);

class CompiledClientProductContract {
 public:
  // Parses the labels (trimmed, lower-cased) for the compiled market and resolves them; throws
  // base::async::ArgumentError for a label or pair the build cannot be.
  static CompiledClientProductContract fromBuild(std::string_view channelLabel,
                                                 std::string_view platformLabel);
  static CompiledClientProductContract resolve(ClientDistributionChannel channel,
                                               ClientProductMarket market,
                                               ClientProductPlatform platform);

  ClientProductPlatform platform() const { return platform_; }
  ClientDistributionChannel distributionChannel() const { return channel_; }
  ClientProductMarket market() const { return market_; }
  ClientCommercePosture commercePosture() const { return posture_; }
  // In insertion order.
  const std::vector<ClientCapability>& capabilities() const { return capabilities_; }
  std::optional<ClientPlatformProtectionProof> platformProtectionProof() const { return proof_; }

  bool allows(ClientCapability capability) const;
  bool allowsRoute(ClientRouteId route) const;
  bool allowsDeepLink(ClientDeepLinkId link) const;

  friend bool operator==(const CompiledClientProductContract&,
                         const CompiledClientProductContract&) = default;

 private:
  CompiledClientProductContract() = default;

  ClientProductPlatform platform_ = ClientProductPlatform::linux;
  ClientDistributionChannel channel_ = ClientDistributionChannel::linuxDirect;
  ClientProductMarket market_ = ClientProductMarket::ru;
  ClientCommercePosture posture_ = ClientCommercePosture::externalAccountOnly;
  std::vector<ClientCapability> capabilities_;
  std::optional<ClientPlatformProtectionProof> proof_;
};

// The market this build is compiled for.
inline constexpr std::string_view kCompiledMarketLabel = "RU";

// None for a platform label outside the five names; throws for a known platform with a channel
// it does not accept.
std::optional<CompiledClientProductContract> compiledClientProductContractForRuntime(
    std::string_view channelLabel, std::string_view platformLabel);

// The contract of the platform label and the environment's channel label; none when either
// cannot make a contract.
extern const base::state::Provider<std::optional<CompiledClientProductContract>>
    compiledClientProductContractProvider;

}  // namespace clientcore::product_truth
