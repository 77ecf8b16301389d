#include "client/src/features/product_truth/client_commerce_authority.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::product_truth {
namespace {

using base::async::FormatException;
using base::json::Json;
using RC = ClientCommerceReasonCode;
using Readiness = ClientCommerceReceiptReadiness;

constexpr std::array<std::string_view, 7> kReasonWireNames = {"compiled_context_invalid",
                                                              "territory_blocked",
                                                              "channel_restore_only",
                                                              "provider_unavailable",
                                                              "receipt_verification_not_ready",
                                                              "external_account_available",
                                                              "restore_available"};
constexpr std::array<std::string_view, 5> kAcceptedChannels = {
    "android_direct", "google_play", "app_store", "macos_direct", "windows_direct"};
constexpr std::array<std::string_view, 3> kReadinessWireNames = {"ready", "not_ready",
                                                                 "not_required"};

// Longer addresses are refused outright rather than scanned word by word.
constexpr size_t kMaxSupportUrlBytes = 64 * 1024;

const Json* exactMember(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

bool isText(const Json* value, std::string_view want) {
  return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == want;
}

std::optional<std::string> textOf(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool isStoreChannel(std::string_view channel) {
  return channel == "google_play" || channel == "app_store";
}

ClientCommerceActionAuthority readAction(const Json& object, std::string_view key) {
  const Json* action = exactMember(object, key);
  if (action == nullptr || !action->is_object()) {
    throw FormatException(std::string(key) + " is required");
  }
  const Json* allowed = exactMember(*action, "allowed");
  if (allowed == nullptr || !allowed->is_boolean()) {
    throw FormatException("commerce authority allowed is invalid");
  }
  const Json* reason = exactMember(*action, "reason_code");
  return {allowed->get<bool>(), parseClientCommerceReasonCode(reason ? *reason : Json())};
}

Json actionJson(const ClientCommerceActionAuthority& a) {
  Json out = Json::object();
  out["allowed"] = a.allowed;
  out["reason_code"] = wireName(a.reasonCode);
  return out;
}

struct Row {
  Readiness readiness;
  ClientCommerceActionAuthority purchase, restore, externalManagement;
  std::vector<RC> reasons;
};

bool matches(const ClientCommerceAuthority& a, const Row& row) {
  return a.receiptReadiness == row.readiness && a.purchase == row.purchase &&
         a.restore == row.restore && a.externalManagement == row.externalManagement &&
         a.reasonCodes == row.reasons;
}

void mix(size_t& seed, size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// A path segment with its escapes decoded ("+" stays as it is); none on a bad escape or
// invalid UTF-8.
std::optional<std::string> decodePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      return std::nullopt;
    }
    out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
    i += 2;
  }
  if (!base::text::validUtf8(out)) return std::nullopt;
  return out;
}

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

std::string_view wireName(ClientCommerceReasonCode code) {
  return kReasonWireNames[static_cast<size_t>(code)];
}

ClientCommerceReasonCode parseClientCommerceReasonCode(const Json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < kReasonWireNames.size(); ++i) {
      if (kReasonWireNames[i] == text) return static_cast<RC>(i);
    }
  }
  throw FormatException("commerce authority reason is invalid");
}

ClientCommerceAuthority ClientCommerceAuthority::fromJson(const Json& object) {
  ClientCommerceAuthority a;
  // 1. schema
  if (!isText(exactMember(object, "schema"), kClientCommerceAuthoritySchema)) {
    throw FormatException("commerce authority schema is unsupported");
  }
  // 2. territory
  auto territory = textOf(exactMember(object, "territory"));
  if (!territory || (*territory != "RU" && *territory != "BY" && *territory != "GLOBAL")) {
    throw FormatException("commerce authority territory is invalid");
  }
  a.territory = *territory;
  // 3. channel
  auto channel = textOf(exactMember(object, "compiled_channel"));
  if (!channel || std::find(kAcceptedChannels.begin(), kAcceptedChannels.end(), *channel) ==
                      kAcceptedChannels.end()) {
    throw FormatException("commerce authority channel is invalid");
  }
  a.compiledChannel = *channel;
  // 4. reasons: the count before any entry
  const Json* reasons = exactMember(object, "reason_codes");
  if (reasons == nullptr || !reasons->is_array() ||
      reasons->size() > kMaxClientCommerceReasonCodes) {
    throw FormatException("commerce authority reasons are invalid");
  }
  for (const auto& entry : *reasons) a.reasonCodes.push_back(parseClientCommerceReasonCode(entry));
  // 5. provider availability
  auto provider = textOf(exactMember(object, "provider_availability"));
  if (provider == "available") {
    a.providerAvailability = ClientCommerceProviderAvailability::available;
  } else if (provider == "unavailable") {
    a.providerAvailability = ClientCommerceProviderAvailability::unavailable;
  } else {
    throw FormatException("commerce authority provider availability is invalid");
  }
  // 6. receipt readiness
  auto readiness = textOf(exactMember(object, "receipt_readiness"));
  auto hit = readiness
                 ? std::find(kReadinessWireNames.begin(), kReadinessWireNames.end(), *readiness)
                 : kReadinessWireNames.end();
  if (hit == kReadinessWireNames.end()) {
    throw FormatException("commerce authority receipt readiness is invalid");
  }
  a.receiptReadiness = static_cast<Readiness>(hit - kReadinessWireNames.begin());
  // 7. the three actions, each whole before the next
  a.purchase = readAction(object, "purchase");
  a.restore = readAction(object, "restore");
  a.externalManagement = readAction(object, "external_management");
  // 8. consistency
  if (!isValidClientCommerceAuthority(a)) {
    throw FormatException("commerce authority is contradictory");
  }
  return a;
}

Json ClientCommerceAuthority::toJson() const {
  Json out = Json::object();
  out["schema"] = kClientCommerceAuthoritySchema;
  out["territory"] = territory;
  out["compiled_channel"] = compiledChannel;
  out["provider_availability"] =
      providerAvailability == ClientCommerceProviderAvailability::available ? "available"
                                                                            : "unavailable";
  out["receipt_readiness"] = kReadinessWireNames[static_cast<size_t>(receiptReadiness)];
  out["purchase"] = actionJson(purchase);
  out["restore"] = actionJson(restore);
  out["external_management"] = actionJson(externalManagement);
  Json reasons = Json::array();
  for (auto code : reasonCodes) reasons.push_back(wireName(code));
  out["reason_codes"] = std::move(reasons);
  return out;
}

size_t ClientCommerceActionAuthority::hash() const {
  size_t seed = 0;
  mix(seed, std::hash<bool>{}(allowed));
  mix(seed, static_cast<size_t>(reasonCode));
  return seed;
}

size_t ClientCommerceAuthority::hash() const {
  size_t seed = 0;
  mix(seed, std::hash<std::string>{}(territory));
  mix(seed, std::hash<std::string>{}(compiledChannel));
  mix(seed, static_cast<size_t>(providerAvailability));
  mix(seed, static_cast<size_t>(receiptReadiness));
  mix(seed, purchase.hash());
  mix(seed, restore.hash());
  mix(seed, externalManagement.hash());
  for (auto code : reasonCodes) mix(seed, static_cast<size_t>(code));
  return seed;
}

bool isValidClientCommerceAuthority(const ClientCommerceAuthority& a) {
  const bool store = isStoreChannel(a.compiledChannel);
  const Row invalidContext{store ? Readiness::notReady : Readiness::notRequired,
                           {false, RC::compiledContextInvalid},
                           {false, RC::compiledContextInvalid},
                           {false, RC::compiledContextInvalid},
                           {RC::compiledContextInvalid}};
  if (matches(a, invalidContext)) return true;
  if (!store) {
    if (a.territory == "BY") {
      return matches(a, {Readiness::notRequired,
                         {false, RC::territoryBlocked},
                         {true, RC::restoreAvailable},
                         {false, RC::territoryBlocked},
                         {RC::territoryBlocked, RC::restoreAvailable}});
    }
    if (a.providerAvailability == ClientCommerceProviderAvailability::unavailable) {
      return matches(a, {Readiness::notRequired,
                         {false, RC::providerUnavailable},
                         {true, RC::restoreAvailable},
                         {false, RC::providerUnavailable},
                         {RC::providerUnavailable, RC::restoreAvailable}});
    }
    return matches(a, {Readiness::notRequired,
                       {true, RC::externalAccountAvailable},
                       {true, RC::restoreAvailable},
                       {true, RC::externalAccountAvailable},
                       {RC::externalAccountAvailable, RC::restoreAvailable}});
  }
  if (a.receiptReadiness == Readiness::notReady) {
    return matches(
        a, {Readiness::notReady,
            {false, RC::channelRestoreOnly},
            {true, RC::restoreAvailable},
            {false, RC::channelRestoreOnly},
            {RC::channelRestoreOnly, RC::receiptVerificationNotReady, RC::restoreAvailable}});
  }
  if (a.receiptReadiness == Readiness::ready) {
    return matches(a, {Readiness::ready,
                       {false, RC::channelRestoreOnly},
                       {true, RC::restoreAvailable},
                       {false, RC::channelRestoreOnly},
                       {RC::channelRestoreOnly, RC::restoreAvailable}});
  }
  return false;
}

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
  if (!isValidClientCommerceAuthority(*authority)) {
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
    auto decoded = decodePathSegment(segment);
    if (!decoded) return false;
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
