#pragma once

// The service's free-trial offer for the signed-in account, and the refusal of a trial request.
// A wire record: it lives with the control-plane client that speaks it, in core/network.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "base/json/json.h"

namespace clientcore::plans {

struct ClientTrialOffer {
  bool available = false;
  int64_t durationDays = 0;
  int64_t deviceLimit = 0;
  std::optional<std::string> reasonUnavailable;

  static ClientTrialOffer unavailable() { return {}; }
  // FormatException "client trial offer is invalid" unless "available" is a boolean and
  // "duration_days" and "device_limit" integers; "reason_unavailable" kept only as text.
  static ClientTrialOffer fromJson(const base::json::Json& json);
  bool operator==(const ClientTrialOffer&) const = default;
};

// The trial cannot be activated; the reason is a lower-case snake word.
class ClientTrialUnavailableException : public std::runtime_error {
 public:
  explicit ClientTrialUnavailableException(std::string message)
      : std::runtime_error("ClientTrialUnavailableException(" + message + ")"),
        message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace clientcore::plans
