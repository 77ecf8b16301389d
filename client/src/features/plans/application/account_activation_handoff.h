#pragma once

// What the no-plan card says and which web address its button opens: the service's website is
// where a customer without a plan buys one or activates access bought elsewhere. The address is
// handed out only when it is safe and the resolved commerce authority approves it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/l10n/app_localizations.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/product_truth/client_commerce_authority.h"

namespace clientcore::plans {

enum class ClientCommerceIntent { none, purchase, restore };

struct AccountActivationHandoff {
  std::string title;
  std::string body;
  std::string actionLabel;
  std::optional<std::string> uri;

  bool operator==(const AccountActivationHandoff&) const = default;
};

// Without a localisation the texts are Russian.
AccountActivationHandoff resolveNoSubscriptionHandoff(
    std::string_view platform, const product_truth::ResolvedClientCommerceAuthority& authority,
    const platform::AppEnvironment& environment, const l10n::AppLocalizations* l10n,
    const std::optional<product_truth::CompiledClientProductContract>& contract,
    const std::optional<std::string>& planId = std::nullopt,
    const std::optional<std::string>& currencyCode = std::nullopt);

// The hand-off's address when the URL allow-list and the authority's destination check both
// approve it; otherwise none.
std::optional<std::string> approvedNoSubscriptionHandoffUri(
    std::string_view platform, const product_truth::ResolvedClientCommerceAuthority& authority,
    const platform::AppEnvironment& environment,
    const std::optional<product_truth::CompiledClientProductContract>& contract,
    const std::optional<std::string>& currencyCode, const l10n::AppLocalizations* l10n,
    const std::optional<std::string>& planId);

// A built hand-off address with what the destination check reads of it.
struct SubscriptionHandoffUri {
  std::string text;
  std::string intent;
  // Decoded, without empty segments.
  std::vector<std::string> pathSegments;
};

// The web base's address for the intent ("activate" or "purchase"); the plan id and currency
// only when they have their forms. None without a contract or a usable web base.
std::optional<SubscriptionHandoffUri> _buildSubscriptionHandoffUri(
    const std::optional<std::string>& currencyCode, const platform::AppEnvironment& environment,
    std::string_view intent, const std::optional<std::string>& planId,
    const std::optional<product_truth::CompiledClientProductContract>& contract);

std::string _storeManagedBody(std::optional<product_truth::ClientDistributionChannel> channel,
                              bool russian, std::string_view platform);

}  // namespace clientcore::plans
