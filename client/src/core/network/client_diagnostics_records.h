#pragma once

// What the diagnostics subsystem sends: one observability event, and the receipts of a support
// bundle's upload and deletion.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/network/observability_enums.h"

namespace clientcore::network {

inline constexpr size_t kMaxDiagnosticsArchiveBytes = 10485760;

struct ClientObservabilityEvent {
  std::string eventId;
  ClientObservabilityEventKind eventKind = ClientObservabilityEventKind::appError;
  base::time::UtcMicros occurredAt;
  ClientObservabilityPhase phase = ClientObservabilityPhase::idle;
  ClientObservabilityFailureClass failureClass = ClientObservabilityFailureClass::none;

  // Exactly the six members, each checked; FormatException with the member's message.
  static ClientObservabilityEvent fromJson(const base::json::Json& json);
  base::json::Json toJson() const;
  bool operator==(const ClientObservabilityEvent&) const = default;
};

// FormatException "Client observability event acknowledgement is invalid" unless the service
// accepted the event (a repeat counts).
void _checkObservabilityAcknowledgement(const base::json::Json& json);

struct ClientDiagnosticsUploadReceipt {
  std::string attachmentId;
  std::string ticketId;
  int64_t retentionDays = 1;
  bool deleteSupported = false;
  std::optional<std::string> supportTag;

  static ClientDiagnosticsUploadReceipt fromJson(const base::json::Json& json);
  bool operator==(const ClientDiagnosticsUploadReceipt&) const = default;
};

struct ClientDiagnosticsDeleteReceipt {
  std::string attachmentId;
  static ClientDiagnosticsDeleteReceipt fromJson(const base::json::Json& json);
  bool operator==(const ClientDiagnosticsDeleteReceipt&) const = default;
};

// "^[A-Za-z0-9_-]{1,128}$", else "Client diagnostics <key> is invalid".
std::string _validatedClientDiagnosticsId(const base::json::Json* value, std::string_view key);

}  // namespace clientcore::network
