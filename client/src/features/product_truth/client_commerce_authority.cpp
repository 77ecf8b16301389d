/*
 * Turns a build contract and a service record into three permission flags, then uses those flags
 * to decide which web addresses may be opened. Resolution comes first: a missing input, a market
 * or channel mismatch, or an inconsistent record ends in the all-false value. The two later checks
 * read just the flags and their arguments, so they can run in either order. A refusal is a plain
 * false, and the caller learns no reason.
 */
#include "client/src/features/product_truth/client_commerce_authority.h"

#include <algorithm>
#include <array>

#include "base/text/text.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::product_truth {
namespace {

// Longer addresses are refused outright rather than scanned word by word.
constexpr size_t kMaxSupportUrlBytes = 64 * 1024;

// Empty pieces are kept, so "/help" split at '/' gives "" and "help", and callers skip the empty
// ones. The pieces are views into s, whose storage must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

constexpr std::array<std::string_view, 13> kBillingWords = {
    "billing", "checkout", "invoice", "manage",    "pay",    "payment", "payments",
    "pricing", "purchase", "renew",   "subscribe", "tariff", "upgrade"};

// Blank segments are dropped before the lengths are compared, so {"Account", "Subscription", ""}
// still ends in account, subscription. The length test must precede the subtraction from end(),
// which would otherwise step before the first element.
bool pathEndsWith(const std::vector<std::string>& segments,
                  std::initializer_list<std::string_view> suffix) {
  std::vector<std::string> cleaned;
  for (const auto& s : segments) {
    std::string c = base::text::asciiLower(base::text::trimSpace(s));
    if (!c.empty()) cleaned.push_back(std::move(c));
  }
  if (cleaned.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), cleaned.end() - suffix.size());
}

}  // namespace

ResolvedClientCommerceAuthority resolveClientCommerceAuthority(
    const std::optional<CompiledClientProductContract>& contract,
    const std::optional<ClientCommerceAuthority>& authority) {
  if (!contract || !authority) return ResolvedClientCommerceAuthority::unresolved();
  if (marketWireName(contract->market()) != authority->territory) {
    return ResolvedClientCommerceAuthority::unresolved();
  }
  if (channelWireName(contract->distributionChannel()) != authority->compiledChannel) {
    return ResolvedClientCommerceAuthority::unresolved();
  }
  // Matching names do not make a record consistent, so a contradictory one loses every permission
  // here, not just the one in conflict.
  if (!network::_isValidClientCommerceAuthority(*authority)) {
    return ResolvedClientCommerceAuthority::unresolved();
  }
  ResolvedClientCommerceAuthority r;
  r.purchaseAllowed = contract->allows(ClientCapability::purchase) && authority->purchase.allowed;
  r.restoreAllowed = contract->allows(ClientCapability::restore) && authority->restore.allowed;
  r.externalManagementAllowed =
      contract->commercePosture() == ClientCommercePosture::externalAccountOnly &&
      contract->allows(ClientCapability::accountManagement) &&
      authority->externalManagement.allowed;
  return r;
}

bool ResolvedClientCommerceAuthority::allowsSupportUrl(
    std::optional<std::string_view> address) const {
  // Runs before the address is examined, so even a missing or malformed one gets true here.
  if (externalManagementAllowed) return true;
  if (!address) return false;
  const std::string_view trimmed = base::text::trimSpace(*address);
  if (trimmed.empty() || trimmed.size() > kMaxSupportUrlBytes) return false;
  if (!base::text::validUtf8(trimmed)) return false;
  auto uri = platform::Uri::parse(trimmed);
  if (!uri) return false;

  std::string words = uri->host;
  for (auto segment : split(uri->path, '/')) {
    if (segment.empty()) continue;
    auto decoded = platform::decodePathSegment(segment);
    if (!decoded) return false;
    // The blank keeps neighbouring parts apart: "/pay/load" yields pay and load, not payload.
    words += ' ' + *decoded;
  }
  if (uri->query) {
    for (auto pair : split(*uri->query, '&')) {
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      auto key = platform::decodeQueryComponent(pair.substr(0, eq));
      if (!key) return false;
      words += ' ' + *key;
      if (eq != std::string_view::npos) {
        auto value = platform::decodeQueryComponent(pair.substr(eq + 1));
        if (!value) return false;
        words += ' ' + *value;
      }
    }
  }
  // Lower-casing follows decoding, so "%50ay" becomes Pay and then pay, which the list can match.
  words = base::text::asciiLower(words);

  size_t i = 0;
  while (i < words.size()) {
    auto isWordChar = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!isWordChar(words[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < words.size() && isWordChar(words[end])) ++end;
    // The whole run must equal a list entry: pay2 is one run and passes, while how-to-pay splits
    // into how, to and pay and is refused.
    const std::string_view run(words.data() + i, end - i);
    if (std::find(kBillingWords.begin(), kBillingWords.end(), run) != kBillingWords.end()) {
      return false;
    }
    i = end;
  }
  return true;
}

bool ResolvedClientCommerceAuthority::allowsNoSubscriptionHandoffDestination(
    std::optional<std::string_view> intent, const std::vector<std::string>& pathSegments) const {
  const std::string i = intent ? base::text::asciiLower(base::text::trimSpace(*intent)) : "";
  if (i == "activate")
    return restoreAllowed && pathEndsWith(pathSegments, {"account", "activation"});
  if (i == "purchase") {
    return purchaseAllowed && pathEndsWith(pathSegments, {"account", "subscription"});
  }
  return false;
}

}  // namespace clientcore::product_truth
