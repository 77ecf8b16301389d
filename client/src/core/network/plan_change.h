#pragma once

// Changing the subscription's plan: the priced quotes, the body of a confirmed change, the
// answers of scheduling and executing it, and the refusals with their top-up continuation.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::plans {

enum class ClientPlanChangeKind { immediate, scheduled, unsupported };

struct ClientPlanChangeQuote {
  ClientPlanChangeKind changeKind = ClientPlanChangeKind::unsupported;
  bool retainedDeviceSlotRequired = false;
  std::string subscriptionId;
  std::string targetPlanId;
  std::optional<std::string> canonicalOfferId;
  std::string currencyCode;
  int64_t amountToday = 0;
  int64_t nextRenewalCharge = 0;
  base::time::UtcMicros effectiveAt;
  base::time::UtcMicros billingAnchor;
  base::time::UtcMicros quoteExpiresAt;
  std::string quoteSignature;
  std::optional<std::string> retainedDeviceSlotId;
  std::optional<int64_t> canonicalDurationDays;

  // FormatException "plan change <key> is invalid" unless another message is given.
  static ClientPlanChangeQuote fromJson(const base::json::Json& json);
  // canonicalOfferId when present, else targetPlanId.
  const std::string& target() const { return canonicalOfferId ? *canonicalOfferId : targetPlanId; }
  bool isExpired(base::time::UtcMicros now) const { return quoteExpiresAt <= now; }
  bool operator==(const ClientPlanChangeQuote&) const = default;
};

struct ClientPlanChangeOptions {
  std::vector<ClientPlanChangeQuote> quotes;
  static ClientPlanChangeOptions fromJson(const base::json::Json& json);
  bool operator==(const ClientPlanChangeOptions&) const = default;
};

struct ClientPlanChangeAction {
  ClientPlanChangeQuote quote;
  std::string idempotencyKey;
  // FormatException "plan change idempotency key is invalid" for a key outside
  // "^[A-Za-z0-9:_-]{8,128}$".
  base::json::Json toJson() const;
};

struct ClientPendingPlanChange {
  base::time::UtcMicros effectiveAt;
  static ClientPendingPlanChange fromJson(const base::json::Json& json);
  bool operator==(const ClientPendingPlanChange&) const = default;
};

struct ClientPlanChangeExecution {
  bool replayed = false;
  ClientPlanChangeQuote quote;
  static ClientPlanChangeExecution fromJson(const base::json::Json& json);
  bool operator==(const ClientPlanChangeExecution&) const = default;
};

struct ClientPlanChangeTopup {
  std::string currencyCode;
  std::string subscriptionId;
  std::string targetPlanId;
  std::string quoteSignature;
  static ClientPlanChangeTopup fromJson(const base::json::Json& json);
  bool operator==(const ClientPlanChangeTopup&) const = default;
};

enum class ClientPlanChangeRefusal {
  commerceForbidden,
  subscriptionUnavailable,
  quoteExpired,
  quoteChanged,
  idempotencyConflict,
  insufficientFunds,
  retainedDeviceRequired,
  retainedDeviceInvalid,
  unsupported,
  unavailable,
};

std::string_view planChangeRefusalName(ClientPlanChangeRefusal refusal);
// The refusal of a service code compared exactly; unknown or none gives unavailable.
ClientPlanChangeRefusal planChangeRefusalForCode(const std::optional<std::string>& code);

class ClientPlanChangeException : public std::runtime_error {
 public:
  ClientPlanChangeException(ClientPlanChangeRefusal refusal,
                            std::optional<ClientPlanChangeTopup> continuation)
      : std::runtime_error("ClientPlanChangeException(" +
                           std::string(planChangeRefusalName(refusal)) + ")"),
        refusal_(refusal),
        continuation_(std::move(continuation)) {}
  ClientPlanChangeRefusal refusal() const { return refusal_; }
  const std::optional<ClientPlanChangeTopup>& continuation() const { return continuation_; }

 private:
  ClientPlanChangeRefusal refusal_;
  std::optional<ClientPlanChangeTopup> continuation_;
};

}  // namespace clientcore::plans
