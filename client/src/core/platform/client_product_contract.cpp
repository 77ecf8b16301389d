/*
 * Works out what one build of the client may offer from its platform, distribution channel and
 * market. Text labels are parsed into enums, the platform and channel pair is validated, and
 * resolve() derives the commerce posture, the capability list and the protection proof from them.
 * The route and deep link checks then mostly consult that capability list. Parsing and validation
 * throw ArgumentError on unsupported input, while the provider at the end turns a failure into an
 * empty optional.
 */
#include "client/src/core/platform/client_product_contract.h"

#include <algorithm>
#include <array>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"

namespace clientcore::product_truth {
namespace {

using base::async::ArgumentError;

// The name tables are indexed by enum value, and the platform and market tables are also searched
// to turn an index back into an enum. Their order must match the enum declarations; a reordered
// entry would silently give the wrong name.
constexpr std::array<std::string_view, 5> kPlatformNames = {"android", "ios", "macos", "windows",
                                                            "linux"};
constexpr std::array<std::string_view, 6> kChannelNames = {
    "androidDirect", "googlePlay", "appStore", "macosDirect", "windowsDirect", "linuxDirect"};
constexpr std::array<std::string_view, 6> kChannelWireNames = {
    "android_direct", "google_play", "app_store", "macos_direct", "windows_direct", "linux_direct"};
constexpr std::array<std::string_view, 3> kMarketWireNames = {"RU", "BY", "GLOBAL"};

std::string normalizedLabel(std::string_view label) {
  return base::text::asciiLower(base::text::trimSpace(label));
}

std::string upperLabel(std::string_view label) {
  std::string out(base::text::trimSpace(label));
  // Takes unsigned char and changes only a to z, so the result doesn't depend on the locale and
  // other bytes pass through untouched.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
  });
  return out;
}

// Expects a label already trimmed and lowered. It returns nullopt for an unknown platform, where
// parsePlatform() throws.
std::optional<ClientProductPlatform> platformOf(std::string_view normalized) {
  for (size_t i = 0; i < kPlatformNames.size(); ++i) {
    if (kPlatformNames[i] == normalized) return static_cast<ClientProductPlatform>(i);
  }
  return std::nullopt;
}

ClientProductPlatform parsePlatform(std::string_view label) {
  if (auto platform = platformOf(normalizedLabel(label))) return *platform;
  throw ArgumentError("platformLabel", std::string(label), "unsupported");
}

// The same label means different channels on different platforms: "direct" gives linuxDirect on
// linux and androidDirect on android. "rustore" is accepted on android only, where it shares
// androidDirect with "direct".
ClientDistributionChannel parseChannel(ClientProductPlatform platform, std::string_view label) {
  const std::string l = normalizedLabel(label);
  using C = ClientDistributionChannel;
  switch (platform) {
    case ClientProductPlatform::android:
      if (l == "direct" || l == "rustore") return C::androidDirect;
      if (l == "play") return C::googlePlay;
      break;
    case ClientProductPlatform::ios:
      if (l == "app_store") return C::appStore;
      break;
    case ClientProductPlatform::macos:
      if (l == "direct") return C::macosDirect;
      break;
    case ClientProductPlatform::windows:
      if (l == "direct") return C::windowsDirect;
      break;
    case ClientProductPlatform::linux:
      if (l == "direct") return C::linuxDirect;
      break;
  }
  // Reached when the platform doesn't take the label, for example "play" on linux. The message
  // quotes the label as it was passed in, not the normalised one.
  throw ArgumentError("channelLabel", std::string(label),
                      "unsupported for " + std::string(platformName(platform)));
}

ClientProductMarket parseMarket(std::string_view label) {
  // The market names are upper case, so the label is raised rather than lowered before the
  // comparison: " ru " matches "RU".
  const std::string l = upperLabel(label);
  for (size_t i = 0; i < kMarketWireNames.size(); ++i) {
    if (kMarketWireNames[i] == l) return static_cast<ClientProductMarket>(i);
  }
  throw ArgumentError("marketLabel", std::string(label), "unsupported");
}

// parseChannel() yields only matching pairs, but resolve() also accepts enum values directly, so
// the pair is checked again there.
void validatePlatformChannel(ClientDistributionChannel channel, ClientProductPlatform platform) {
  using C = ClientDistributionChannel;
  using P = ClientProductPlatform;
  const bool valid =
      (platform == P::android && (channel == C::androidDirect || channel == C::googlePlay)) ||
      (platform == P::ios && channel == C::appStore) ||
      (platform == P::macos && channel == C::macosDirect) ||
      (platform == P::windows && channel == C::windowsDirect) ||
      (platform == P::linux && channel == C::linuxDirect);
  if (!valid) {
    throw ArgumentError("channel", std::string(channelName(channel)),
                        "Distribution channel " + std::string(channelName(channel)) +
                            " is invalid for " + std::string(platformName(platform)) + ".");
  }
}

}  // namespace

std::string_view platformName(ClientProductPlatform platform) {
  return kPlatformNames[static_cast<size_t>(platform)];
}
std::string_view channelName(ClientDistributionChannel channel) {
  return kChannelNames[static_cast<size_t>(channel)];
}
std::string_view channelWireName(ClientDistributionChannel channel) {
  return kChannelWireNames[static_cast<size_t>(channel)];
}
std::string_view marketWireName(ClientProductMarket market) {
  return kMarketWireNames[static_cast<size_t>(market)];
}

CompiledClientProductContract CompiledClientProductContract::fromBuild(
    std::string_view channelLabel, std::string_view platformLabel) {
  // The platform has to be parsed first, because the channel label is read in its light.
  const ClientProductPlatform platform = parsePlatform(platformLabel);
  const ClientDistributionChannel channel = parseChannel(platform, channelLabel);
  // The market comes from a compiled constant, not from the caller, so the two labels can't
  // influence it.
  const ClientProductMarket market = parseMarket(kCompiledMarketLabel);
  return resolve(channel, market, platform);
}

CompiledClientProductContract CompiledClientProductContract::resolve(
    ClientDistributionChannel channel, ClientProductMarket market, ClientProductPlatform platform) {
  // Runs before anything is filled in, so no contract exists for a mismatched pair.
  validatePlatformChannel(channel, platform);
  using C = ClientCapability;
  CompiledClientProductContract c;
  c.platform_ = platform;
  c.channel_ = channel;
  c.market_ = market;
  const bool store = channel == ClientDistributionChannel::googlePlay ||
                     channel == ClientDistributionChannel::appStore;
  // The store test comes before the market test, so a googlePlay build for the BY market gets
  // restoreLoginOnly, not blocked. A direct build gets blocked in BY and externalAccountOnly in
  // the other markets.
  if (store) {
    c.posture_ = ClientCommercePosture::restoreLoginOnly;
  } else if (market == ClientProductMarket::by) {
    c.posture_ = ClientCommercePosture::blocked;
  } else {
    c.posture_ = ClientCommercePosture::externalAccountOnly;
  }
  // The twelve capabilities granted to every contract, a blocked one included. The steps below
  // only add to them.
  c.capabilities_ = {C::restore,           C::browserSignIn,
                     C::activationCode,    C::accountManagement,
                     C::diagnosticsUpload, C::updates,
                     C::serviceStatus,     C::accountDeletion,
                     C::locationChoice,    C::protocolVisibility,
                     C::routingVisibility, C::routeSplit};
  const bool android = platform == ClientProductPlatform::android;
  const bool ios = platform == ClientProductPlatform::ios;
  if (android) {
    c.capabilities_.push_back(C::perAppSplitTunneling);
    c.capabilities_.push_back(C::splitTunneling);
  }
  if (android || ios) {
    c.capabilities_.push_back(C::qrActivation);
    c.capabilities_.push_back(C::photoActivation);
  }
  if (android) c.capabilities_.push_back(C::sharedTextActivation);
  // Purchase and renewal depend on the posture alone. A linuxDirect build for RU ends with 14
  // capabilities, and the same build for BY keeps the 12 it started with.
  if (c.posture_ == ClientCommercePosture::externalAccountOnly) {
    c.capabilities_.push_back(C::purchase);
    c.capabilities_.push_back(C::renewal);
  }
  c.proof_ = (ios || platform == ClientProductPlatform::macos)
                 ? ClientPlatformProtectionProof::required
                 : ClientPlatformProtectionProof::notApplicable;
  return c;
}

bool CompiledClientProductContract::allows(ClientCapability capability) const {
  // A linear search; the list is short and holds no duplicates.
  return std::find(capabilities_.begin(), capabilities_.end(), capability) != capabilities_.end();
}

bool CompiledClientProductContract::allowsRoute(ClientRouteId route) const {
  switch (route) {
    case ClientRouteId::home:
    case ClientRouteId::settings:
    case ClientRouteId::diagnostics:
      return true;
    case ClientRouteId::account:
      return allows(ClientCapability::accountManagement);
    case ClientRouteId::purchase:
      // Refused even when the purchase capability is present, so that capability doesn't open this
      // route.
      return false;
    case ClientRouteId::serviceStatus:
      return allows(ClientCapability::serviceStatus);
    case ClientRouteId::accountDeletion:
      return allows(ClientCapability::accountDeletion);
  }
  // Reached only by a value outside the cases above, which is refused.
  return false;
}

bool CompiledClientProductContract::allowsDeepLink(ClientDeepLinkId link) const {
  switch (link) {
    case ClientDeepLinkId::activation:
      return allows(ClientCapability::activationCode);
    case ClientDeepLinkId::browserSignIn:
      return allows(ClientCapability::browserSignIn);
    case ClientDeepLinkId::purchase:
      // As with the route, the purchase capability isn't consulted.
      return false;
    case ClientDeepLinkId::accountManagement:
      return allows(ClientCapability::accountManagement);
    case ClientDeepLinkId::diagnostics:
      // Open without regard to the diagnosticsUpload capability.
      return true;
  }
  return false;
}

std::optional<CompiledClientProductContract> compiledClientProductContractForRuntime(
    std::string_view channelLabel, std::string_view platformLabel) {
  const std::string platform = normalizedLabel(platformLabel);
  // Only an unknown platform gives an empty result here. A known platform with an unsupported
  // channel still throws from fromBuild(), so direct callers have to expect ArgumentError.
  if (!platformOf(platform)) return std::nullopt;
  return CompiledClientProductContract::fromBuild(channelLabel, platform);
}

const base::state::Provider<std::optional<CompiledClientProductContract>>
    compiledClientProductContractProvider(
        "compiledClientProductContractProvider",
        [](base::state::Ref& ref) -> std::optional<CompiledClientProductContract> {
          // Catches everything, so readers see an empty optional rather than an error. That covers
          // an environment that was not overridden as well as a channel the platform doesn't take:
          // on linux, "play" makes parseChannel() throw and the result is nullopt.
          try {
            const std::string platform = ref.watch(clientPlatformProvider);
            const auto& environment = ref.watch(bootstrap::appEnvironmentProvider);
            return compiledClientProductContractForRuntime(environment.channel(), platform);
          } catch (...) {
            return std::nullopt;
          }
        });

}  // namespace clientcore::product_truth
