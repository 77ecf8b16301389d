/*
 * Reads, checks, writes and hashes a record stating whether purchase, restore and external
 * management are allowed, each with a reason. Reading first checks the fields one by one, then
 * hands the assembled record to _isValidClientCommerceAuthority, which accepts only fixed
 * combinations of channel, territory, provider state, readiness, actions and reasons. Well-formed
 * fields that disagree are therefore still refused. The wire tables link text and enum by position
 * in both directions; writing and hashing do no validation.
 */
#include "client/src/core/network/client_commerce_authority.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "base/async/errors.h"
#include "base/hash.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::hashField;
using base::async::FormatException;
using base::json::Json;
using R = ClientCommerceReasonCode;
using Readiness = ClientCommerceReceiptReadiness;

namespace {

// Position is meaning: the parser casts an index to ClientCommerceReasonCode and the writer
// indexes by the enum, so this order must equal the enum's. Swapping two entries on one side alone
// would exchange their reasons without an error.
constexpr std::array<std::string_view, 7> kReasonWire = {
    "compiled_context_invalid",
    "territory_blocked",
    "channel_restore_only",
    "provider_unavailable",
    "receipt_verification_not_ready",
    "external_account_available",
    "restore_available",
};
// "linux_direct" is not listed, so fromJson refuses it; fromCarriedJson handles that channel
// before getting there.
constexpr std::array<std::string_view, 5> kAcceptedChannels = {
    "android_direct", "google_play", "app_store", "macos_direct", "windows_direct"};
// Bound by position to ClientCommerceReceiptReadiness, under the same rule as the reason table.
constexpr std::array<std::string_view, 3> kReadinessWire = {"ready", "not_ready", "not_required"};

bool isStoreChannel(std::string_view channel) {
  return channel == "google_play" || channel == "app_store";
}

// An absent value and one of the wrong type both become none, so each caller covers them with a
// single check and its own message.
std::optional<std::string> textOf(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The action object of key, read whole; an absent or non-object value is "<key> is required".
ClientCommerceActionAuthority readAction(const Json& object, std::string_view key) {
  const Json* action = _memberOf(object, key);
  if (action == nullptr || !action->is_object()) {
    throw FormatException(std::string(key) + " is required");
  }
  return ClientCommerceActionAuthority::fromJson(*action);
}

Json actionJson(const ClientCommerceActionAuthority& a) {
  Json out = Json::object();
  out["allowed"] = a.allowed;
  out["reason_code"] = _clientCommerceReasonCodeWire(a.reasonCode);
  return out;
}

}  // namespace

ClientCommerceReasonCode _parseClientCommerceReasonCode(const Json& value) {
  if (value.is_string()) {
    // The match is exact, with no trimming or case folding: "Territory_blocked" is refused like an
    // unknown reason.
    const auto& text = value.get_ref<const std::string&>();
    for (size_t i = 0; i < kReasonWire.size(); ++i) {
      if (kReasonWire[i] == text) return static_cast<ClientCommerceReasonCode>(i);
    }
  }
  throw FormatException("commerce authority reason is invalid");
}

// The index is not checked, so code must be an enumerator that has an entry in the table.
std::string_view _clientCommerceReasonCodeWire(ClientCommerceReasonCode code) {
  return kReasonWire[static_cast<size_t>(code)];
}

ClientCommerceActionAuthority ClientCommerceActionAuthority::fromJson(const Json& json) {
  const Json* allowed = _memberOf(json, "allowed");
  if (allowed == nullptr || !allowed->is_boolean()) {
    throw FormatException("commerce authority allowed is invalid");
  }
  const Json* reason = _memberOf(json, "reason_code");
  // An absent reason is passed on as a null value, which the parser rejects with its usual error,
  // so no separate check is needed.
  return {allowed->get<bool>(), _parseClientCommerceReasonCode(reason ? *reason : Json())};
}

ClientCommerceAuthority ClientCommerceAuthority::fromJson(const Json& json) {
  ClientCommerceAuthority a;
  auto schema = textOf(_memberOf(json, "schema"));
  // An empty optional never equals a value, so a missing or non-string schema is refused here too.
  // The provider comparisons below rely on the same rule.
  if (schema != kClientCommerceAuthoritySchema) {
    throw FormatException("commerce authority schema is unsupported");
  }
  auto territory = textOf(_memberOf(json, "territory"));
  if (!territory || (*territory != "RU" && *territory != "BY" && *territory != "GLOBAL")) {
    throw FormatException("commerce authority territory is invalid");
  }
  a.territory = *territory;
  auto channel = textOf(_memberOf(json, "compiled_channel"));
  if (!channel || std::find(kAcceptedChannels.begin(), kAcceptedChannels.end(), *channel) ==
                      kAcceptedChannels.end()) {
    throw FormatException("commerce authority channel is invalid");
  }
  a.compiledChannel = *channel;
  // The count is checked before any entry is read.
  const Json* reasons = _memberOf(json, "reason_codes");
  if (reasons == nullptr || !reasons->is_array() ||
      reasons->size() > kMaxClientCommerceReasonCodes) {
    throw FormatException("commerce authority reasons are invalid");
  }
  // Order and duplicates are kept as sent, because the final check compares the list element by
  // element.
  for (const auto& entry : *reasons) a.reasonCodes.push_back(_parseClientCommerceReasonCode(entry));
  auto provider = textOf(_memberOf(json, "provider_availability"));
  if (provider == "available") {
    a.providerAvailability = ClientCommerceProviderAvailability::available;
  } else if (provider == "unavailable") {
    a.providerAvailability = ClientCommerceProviderAvailability::unavailable;
  } else {
    throw FormatException("commerce authority provider availability is invalid");
  }
  auto readiness = textOf(_memberOf(json, "receipt_readiness"));
  // Missing text and unknown text both leave hit at the end, so one test refuses both.
  auto hit = readiness ? std::find(kReadinessWire.begin(), kReadinessWire.end(), *readiness)
                       : kReadinessWire.end();
  if (hit == kReadinessWire.end()) {
    throw FormatException("commerce authority receipt readiness is invalid");
  }
  // The offset in the table is the enum value: "not_required" is at offset 2.
  a.receiptReadiness = static_cast<Readiness>(hit - kReadinessWire.begin());
  // Each action whole before the next.
  a.purchase = readAction(json, "purchase");
  a.restore = readAction(json, "restore");
  a.externalManagement = readAction(json, "external_management");
  // This has to wait until every field is filled. A "windows_direct" record with readiness "ready"
  // passes each check above but fails here, since direct channels must say "not_required".
  if (!_isValidClientCommerceAuthority(a)) {
    throw FormatException("commerce authority is contradictory");
  }
  return a;
}

std::optional<ClientCommerceAuthority> ClientCommerceAuthority::fromCarriedJson(const Json& json) {
  // This channel gives none before any other field is looked at, so the rest of such a record goes
  // unchecked. Every other record gets the strict read and its exceptions.
  if (textOf(_memberOf(json, "compiled_channel")) == "linux_direct") return std::nullopt;
  return fromJson(json);
}

// Uses the same keys and wire words that fromJson reads, so a record it accepted can be written
// and read back with the same fields.
Json ClientCommerceAuthority::toJson() const {
  Json out = Json::object();
  out["schema"] = kClientCommerceAuthoritySchema;
  out["territory"] = territory;
  out["compiled_channel"] = compiledChannel;
  out["provider_availability"] =
      providerAvailability == ClientCommerceProviderAvailability::available ? "available"
                                                                            : "unavailable";
  out["receipt_readiness"] = kReadinessWire[static_cast<size_t>(receiptReadiness)];
  out["purchase"] = actionJson(purchase);
  out["restore"] = actionJson(restore);
  out["external_management"] = actionJson(externalManagement);
  Json reasons = Json::array();
  for (auto code : reasonCodes) reasons.push_back(_clientCommerceReasonCodeWire(code));
  out["reason_codes"] = std::move(reasons);
  return out;
}

size_t ClientCommerceActionAuthority::hash() const {
  size_t seed = 0;
  hashField(seed, allowed);
  hashField(seed, reasonCode);
  return seed;
}

// Covers the eight fields that fromJson fills. The schema is not among them because it is one
// constant for every accepted record.
size_t ClientCommerceAuthority::hash() const {
  size_t seed = 0;
  hashField(seed, territory);
  hashField(seed, compiledChannel);
  hashField(seed, providerAvailability);
  hashField(seed, receiptReadiness);
  hashField(seed, purchase);
  hashField(seed, restore);
  hashField(seed, externalManagement);
  hashField(seed, reasonCodes);
  return seed;
}

// Compares the readiness, the three actions and the reasons, the last in exact order and length.
// Territory, channel and provider state are not compared; the caller has to branch on them.
// Arguments run external management, purchase, then restore, and a swapped pair of flags or
// reasons would still compile.
bool _matchesClientCommerceAuthority(const ClientCommerceAuthority& a,
                                     bool externalManagementAllowed,
                                     ClientCommerceReasonCode externalManagementReason,
                                     bool purchaseAllowed, ClientCommerceReasonCode purchaseReason,
                                     const std::vector<ClientCommerceReasonCode>& reasonCodes,
                                     ClientCommerceReceiptReadiness receiptReadiness,
                                     bool restoreAllowed, ClientCommerceReasonCode restoreReason) {
  return a.receiptReadiness == receiptReadiness &&
         a.purchase == ClientCommerceActionAuthority{purchaseAllowed, purchaseReason} &&
         a.restore == ClientCommerceActionAuthority{restoreAllowed, restoreReason} &&
         a.externalManagement ==
             ClientCommerceActionAuthority{externalManagementAllowed, externalManagementReason} &&
         a.reasonCodes == reasonCodes;
}

bool _isValidClientCommerceAuthority(const ClientCommerceAuthority& a) {
  bool store = isStoreChannel(a.compiledChannel);
  // The denied-everything record is tried first and fits any territory and provider state. Only
  // its readiness depends on the channel: not ready for a store, not required for a direct one. A
  // mismatch is not final, as the branches below may still accept the record.
  if (_matchesClientCommerceAuthority(a, false, R::compiledContextInvalid, false,
                                      R::compiledContextInvalid, {R::compiledContextInvalid},
                                      store ? Readiness::notReady : Readiness::notRequired, false,
                                      R::compiledContextInvalid)) {
    return true;
  }
  if (!store) {
    // Territory is tested before the provider, so a "BY" record must give the territory reason
    // even when its provider is unavailable. Restore stays allowed.
    if (a.territory == "BY") {
      return _matchesClientCommerceAuthority(a, false, R::territoryBlocked, false,
                                             R::territoryBlocked,
                                             {R::territoryBlocked, R::restoreAvailable},
                                             Readiness::notRequired, true, R::restoreAvailable);
    }
    if (a.providerAvailability == ClientCommerceProviderAvailability::unavailable) {
      return _matchesClientCommerceAuthority(a, false, R::providerUnavailable, false,
                                             R::providerUnavailable,
                                             {R::providerUnavailable, R::restoreAvailable},
                                             Readiness::notRequired, true, R::restoreAvailable);
    }
    // What remains is "RU" or "GLOBAL" on a direct channel with the provider available, the one
    // combination that allows purchase and external management.
    return _matchesClientCommerceAuthority(a, true, R::externalAccountAvailable, true,
                                           R::externalAccountAvailable,
                                           {R::externalAccountAvailable, R::restoreAvailable},
                                           Readiness::notRequired, true, R::restoreAvailable);
  }
  // For store channels neither territory nor provider state matters. Purchase is denied and
  // restore allowed whether or not receipts are ready; not ready only adds a reason, which must
  // stand between the other two.
  if (a.receiptReadiness == Readiness::notReady) {
    return _matchesClientCommerceAuthority(
        a, false, R::channelRestoreOnly, false, R::channelRestoreOnly,
        {R::channelRestoreOnly, R::receiptVerificationNotReady, R::restoreAvailable},
        Readiness::notReady, true, R::restoreAvailable);
  }
  if (a.receiptReadiness == Readiness::ready) {
    return _matchesClientCommerceAuthority(
        a, false, R::channelRestoreOnly, false, R::channelRestoreOnly,
        {R::channelRestoreOnly, R::restoreAvailable}, Readiness::ready, true, R::restoreAvailable);
  }
  // A store record that says "not_required" ends here and is refused.
  return false;
}

}  // namespace clientcore::network
