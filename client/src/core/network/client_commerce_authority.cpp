#include "client/src/core/network/client_commerce_authority.h"

#include <array>

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_errors.h"

namespace clientcore::network {

using base::async::FormatException;
using base::json::Json;
using R = ClientCommerceReasonCode;
using Readiness = ClientCommerceReceiptReadiness;

namespace {

constexpr std::array<std::string_view, 7> kReasonWire = {
    "compiled_context_invalid",
    "territory_blocked",
    "channel_restore_only",
    "provider_unavailable",
    "receipt_verification_not_ready",
    "external_account_available",
    "restore_available",
};

bool isStoreChannel(std::string_view channel) {
  return channel == "google_play" || channel == "app_store";
}

// The string member of key when it is one of the allowed texts, else the message.
std::string oneOf(const Json& json, const char* key,
                  std::initializer_list<std::string_view> allowed, const char* message) {
  auto it = json.find(key);
  if (it != json.end() && it->is_string()) {
    for (auto a : allowed) {
      if (it->get_ref<const std::string&>() == a) return std::string(a);
    }
  }
  throw FormatException(message);
}

}  // namespace

ClientCommerceReasonCode _parseClientCommerceReasonCode(const Json& value) {
  if (value.is_string()) {
    for (size_t i = 0; i < kReasonWire.size(); ++i) {
      if (value.get_ref<const std::string&>() == kReasonWire[i]) {
        return static_cast<ClientCommerceReasonCode>(i);
      }
    }
  }
  throw FormatException("commerce authority reason is invalid");
}

std::string_view _clientCommerceReasonCodeWire(ClientCommerceReasonCode code) {
  return kReasonWire[static_cast<size_t>(code)];
}

ClientCommerceActionAuthority ClientCommerceActionAuthority::fromJson(const Json& json) {
  auto allowed = json.find("allowed");
  if (allowed == json.end() || !allowed->is_boolean()) {
    throw FormatException("commerce authority allowed is invalid");
  }
  auto reason = json.find("reason_code");
  ClientCommerceActionAuthority out;
  out.allowed = allowed->get<bool>();
  out.reasonCode = _parseClientCommerceReasonCode(reason == json.end() ? Json() : *reason);
  return out;
}

ClientCommerceAuthority ClientCommerceAuthority::fromJson(const Json& json) {
  auto schema = json.find("schema");
  if (schema == json.end() || !schema->is_string() ||
      schema->get_ref<const std::string&>() != "vantorell.client-commerce-authority.v1") {
    throw FormatException("commerce authority schema is unsupported");
  }
  ClientCommerceAuthority out;
  out.territory =
      oneOf(json, "territory", {"RU", "BY", "GLOBAL"}, "commerce authority territory is invalid");
  out.compiledChannel =
      oneOf(json, "compiled_channel",
            {"android_direct", "google_play", "app_store", "macos_direct", "windows_direct"},
            "commerce authority channel is invalid");
  auto reasons = json.find("reason_codes");
  if (reasons == json.end() || !reasons->is_array() || reasons->size() > 8) {
    throw FormatException("commerce authority reasons are invalid");
  }
  for (const auto& r : *reasons) out.reasonCodes.push_back(_parseClientCommerceReasonCode(r));
  out.providerAvailability =
      oneOf(json, "provider_availability", {"available", "unavailable"},
            "commerce authority provider availability is invalid") == "available"
          ? ClientCommerceProviderAvailability::available
          : ClientCommerceProviderAvailability::unavailable;
  std::string readiness = oneOf(json, "receipt_readiness", {"ready", "not_ready", "not_required"},
                                "commerce authority receipt readiness is invalid");
  out.receiptReadiness = readiness == "ready"       ? Readiness::ready
                         : readiness == "not_ready" ? Readiness::notReady
                                                    : Readiness::notRequired;
  out.purchase = ClientCommerceActionAuthority::fromJson(_readJsonMap(json, "purchase"));
  out.restore = ClientCommerceActionAuthority::fromJson(_readJsonMap(json, "restore"));
  out.externalManagement =
      ClientCommerceActionAuthority::fromJson(_readJsonMap(json, "external_management"));
  if (!_isValidClientCommerceAuthority(out)) {
    throw FormatException("commerce authority is contradictory");
  }
  return out;
}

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
  if (_matchesClientCommerceAuthority(a, false, R::compiledContextInvalid, false,
                                      R::compiledContextInvalid, {R::compiledContextInvalid},
                                      store ? Readiness::notReady : Readiness::notRequired, false,
                                      R::compiledContextInvalid)) {
    return true;
  }
  if (!store) {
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
    return _matchesClientCommerceAuthority(a, true, R::externalAccountAvailable, true,
                                           R::externalAccountAvailable,
                                           {R::externalAccountAvailable, R::restoreAvailable},
                                           Readiness::notRequired, true, R::restoreAvailable);
  }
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
  return false;
}

}  // namespace clientcore::network
