/*
 * Pins how a channel label and a platform label become a contract, and what that contract then
 * permits. Label parsing runs through compiledClientProductContractForRuntime, the rules per
 * channel, market and platform through resolve, and the reading of labels from the environment
 * through a provider container. Expected capability lists grow from one shared base and are
 * compared as ordered vectors, so a changed insertion order fails just as a missing capability
 * does.
 */
#include "client/src/core/platform/client_product_contract.h"

#include <gtest/gtest.h>

#include "base/async/errors.h"
#include "base/state/provider_container.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"

namespace clientcore::product_truth {
namespace {

using C = ClientCapability;

// The twelve capabilities that each row of the posture table expects, in the order the contract
// must insert them. The two blocked BY rows expect exactly this list and nothing after it.
const std::vector<C> kBase = {C::restore,           C::browserSignIn,
                              C::activationCode,    C::accountManagement,
                              C::diagnosticsUpload, C::updates,
                              C::serviceStatus,     C::accountDeletion,
                              C::locationChoice,    C::protocolVisibility,
                              C::routingVisibility, C::routeSplit};

// Takes base by value so that kBase itself stays unchanged, and appends so that the extras follow
// the base in the order given.
std::vector<C> plus(std::vector<C> base, std::initializer_list<C> more) {
  base.insert(base.end(), more);
  return base;
}

TEST(ProductContractTest, LabelTable) {
  struct Case {
    const char* name;
    std::string channel, platform;
    std::optional<ClientDistributionChannel> want;  // none: no contract
  };
  using D = ClientDistributionChannel;
  const Case cases[] = {
      {"linux with blanks and capitals", "DIRECT", " Linux ", D::linuxDirect},
      {"android direct", "direct", "android", D::androidDirect},
      {"android rustore", " RuStore ", "ANDROID", D::androidDirect},
      {"android play", "play", "android", D::googlePlay},
      {"ios app store", "app_store", "ios", D::appStore},
      {"macos direct", "direct", "macos", D::macosDirect},
      {"windows direct", "direct", "windows", D::windowsDirect},
      {"unknown platform", "direct", "freebsd", std::nullopt},
      {"blank platform", "direct", "   ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto contract = compiledClientProductContractForRuntime(c.channel, c.platform);
    // Presence must match before the values are compared, since a row without a wanted channel has
    // nothing to dereference. A mismatch here ends the whole test, not just the row.
    ASSERT_EQ(contract.has_value(), c.want.has_value());
    if (contract) {
      EXPECT_EQ(contract->distributionChannel(), *c.want);
      // Neither label names a market, so each accepted row must report the compiled one.
      EXPECT_EQ(contract->market(), ClientProductMarket::ru);
    }
  }
}

TEST(ProductContractTest, RefusedLabelsCarryNameMessageAndValue) {
  struct Case {
    const char* name;
    std::string channel, platform;
    std::string errName, message, value;
  };
  // The reported value is the label as it was passed in, not the trimmed and lower-cased form used
  // for matching: " Direct" comes back with its leading blank. A blank channel on a known platform
  // is an error too, unlike a blank platform, which gives no contract.
  const Case cases[] = {
      {"linux refuses play", "play", "linux", "channelLabel", "unsupported for linux", "play"},
      {"ios refuses direct", " Direct", "ios", "channelLabel", "unsupported for ios", " Direct"},
      {"blank channel", "", "windows", "channelLabel", "unsupported for windows", ""},
      {"android refuses app_store", "app_store", "android", "channelLabel",
       "unsupported for android", "app_store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      compiledClientProductContractForRuntime(c.channel, c.platform);
      // Reached only when the call returns normally; without it a row that no longer throws would
      // pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const base::async::ArgumentError& e) {
      EXPECT_EQ(e.name(), c.errName);
      EXPECT_EQ(std::string(e.what()), c.message);
      EXPECT_EQ(e.invalidValue(), c.value);
    }
  }
  // fromBuild throws for an unknown platform, while the runtime function answers none for one.
  try {
    CompiledClientProductContract::fromBuild("direct", " Solaris");
    ADD_FAILURE() << "no error";
  } catch (const base::async::ArgumentError& e) {
    EXPECT_EQ(e.name(), "platformLabel");
    EXPECT_EQ(std::string(e.what()), "unsupported");
    EXPECT_EQ(e.invalidValue(), " Solaris");
  }
  // Both enumerators are valid on their own and only the pair is refused. The message spells them
  // with their member names, "googlePlay" and "linux", not with wire names.
  try {
    CompiledClientProductContract::resolve(ClientDistributionChannel::googlePlay,
                                           ClientProductMarket::ru, ClientProductPlatform::linux);
    ADD_FAILURE() << "no error";
  } catch (const base::async::ArgumentError& e) {
    EXPECT_EQ(std::string(e.what()), "Distribution channel googlePlay is invalid for linux.");
  }
}

TEST(ProductContractTest, PostureCapabilitiesAndProof) {
  using D = ClientDistributionChannel;
  using M = ClientProductMarket;
  using P = ClientProductPlatform;
  using Posture = ClientCommercePosture;
  using Proof = ClientPlatformProtectionProof;
  struct Case {
    const char* name;
    D channel;
    M market;
    P platform;
    Posture posture;
    std::vector<C> caps;
    Proof proof;
  };
  // The android rows show what the channel alone changes: direct has 12 + 7 = 19 capabilities, the
  // whole enumeration, while googlePlay lacks purchase and renewal and ends at 17. The linux and
  // BY rows show the market's part, as a desktop build in BY is blocked and loses the same two.
  const Case cases[] = {
      {"linux RU", D::linuxDirect, M::ru, P::linux, Posture::externalAccountOnly,
       plus(kBase, {C::purchase, C::renewal}), Proof::notApplicable},
      {"android direct RU has all 19", D::androidDirect, M::ru, P::android,
       Posture::externalAccountOnly,
       plus(kBase, {C::perAppSplitTunneling, C::splitTunneling, C::qrActivation, C::photoActivation,
                    C::sharedTextActivation, C::purchase, C::renewal}),
       Proof::notApplicable},
      {"google play", D::googlePlay, M::ru, P::android, Posture::restoreLoginOnly,
       plus(kBase, {C::perAppSplitTunneling, C::splitTunneling, C::qrActivation, C::photoActivation,
                    C::sharedTextActivation}),
       Proof::notApplicable},
      {"app store", D::appStore, M::global, P::ios, Posture::restoreLoginOnly,
       plus(kBase, {C::qrActivation, C::photoActivation}), Proof::required},
      {"macos BY blocked", D::macosDirect, M::by, P::macos, Posture::blocked, kBase,
       Proof::required},
      {"windows BY blocked", D::windowsDirect, M::by, P::windows, Posture::blocked, kBase,
       Proof::notApplicable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto contract = CompiledClientProductContract::resolve(c.channel, c.market, c.platform);
    EXPECT_EQ(contract.commercePosture(), c.posture);
    EXPECT_EQ(contract.capabilities(), c.caps);
    EXPECT_EQ(contract.platformProtectionProof(), c.proof);
    // Holds for each row, including those whose capabilities contain purchase. The route and the
    // deep link therefore cannot be answered from allows(purchase) alone.
    EXPECT_FALSE(contract.allowsRoute(ClientRouteId::purchase));
    EXPECT_FALSE(contract.allowsDeepLink(ClientDeepLinkId::purchase));
  }
}

TEST(ProductContractTest, LinuxContractAnswers) {
  auto linux = *compiledClientProductContractForRuntime("direct", "linux");
  EXPECT_EQ(linux.platform(), ClientProductPlatform::linux);
  EXPECT_EQ(channelWireName(linux.distributionChannel()), "linux_direct");
  EXPECT_EQ(marketWireName(linux.market()), "RU");
  // The enumerators run from 0 without gaps, so the cast visits all 19. A new capability needs a
  // higher bound here, or it goes unchecked. For linux 14 are allowed and the five named below are
  // refused.
  for (int i = 0; i < 19; ++i) {
    auto cap = static_cast<C>(i);
    const bool androidOnly = cap == C::perAppSplitTunneling || cap == C::splitTunneling ||
                             cap == C::qrActivation || cap == C::photoActivation ||
                             cap == C::sharedTextActivation;
    SCOPED_TRACE(i);
    EXPECT_EQ(linux.allows(cap), !androidOnly);
  }
  using Rt = ClientRouteId;
  // Together with the purchase check below, this list covers the whole route enumeration, so a new
  // route should be added to one of the two.
  for (auto route : {Rt::home, Rt::account, Rt::settings, Rt::diagnostics, Rt::serviceStatus,
                     Rt::accountDeletion}) {
    EXPECT_TRUE(linux.allowsRoute(route)) << static_cast<int>(route);
  }
  EXPECT_FALSE(linux.allowsRoute(Rt::purchase));
  using L = ClientDeepLinkId;
  for (auto link : {L::activation, L::browserSignIn, L::accountManagement, L::diagnostics}) {
    EXPECT_TRUE(linux.allowsDeepLink(link)) << static_cast<int>(link);
  }
  EXPECT_FALSE(linux.allowsDeepLink(L::purchase));
}

TEST(ProductContractTest, ProviderFollowsPlatformAndChannelAndSwallowsErrors) {
  struct Case {
    const char* name;
    std::string platform, channel;
    bool present;
  };
  const Case cases[] = {
      {"linux direct", "linux", "direct", true},
      {"linux play refused", "linux", "play", false},
      {"unknown platform", "plan9", "direct", false},
      {"android rustore", "android", "rustore", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::BuildSettings settings;
    settings.apiBaseUrl = "https://vantorell.app/v1";
    settings.channel = c.channel;
    // A container is built for each row, so each read is computed from that row's labels and not
    // from an earlier result.
    base::state::ProviderContainer container(
        {clientPlatformProvider.overrideWithValue(c.platform),
         bootstrap::appEnvironmentProvider.overrideWithValue(
             platform::AppEnvironment::fromSettings(settings))});
    auto contract = container.read(compiledClientProductContractProvider);
    // The two absent rows get there differently: "play" on linux makes the runtime function throw,
    // which the provider must turn into none, while "plan9" already yields none without an error.
    EXPECT_EQ(contract.has_value(), c.present);
  }
}

}  // namespace
}  // namespace clientcore::product_truth
