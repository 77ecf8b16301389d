#pragma once

// The pending e-mail trial: what a requested trial e-mail must be redeemed with, kept in the
// vault until it is redeemed, found invalid or expired, or the account signs out.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/time/iso8601.h"

namespace clientcore::session {

inline constexpr char kEmailTrialPendingKey[] = "vt_email_trial_pending_v1";
inline constexpr int kEmailTrialPendingSeconds = 900;

// A redemption found no valid pending e-mail trial for this device.
class EmailTrialPendingMissingException : public std::runtime_error {
 public:
  EmailTrialPendingMissingException() : std::runtime_error("EmailTrialPendingMissingException") {}
};

struct PendingEmailTrial {
  std::string deviceId;
  std::optional<std::string> emailDigest;
  std::string verifier;
  std::string idempotencyKey;
  base::time::UtcMicros expiresAt;
  // False only when the stored member is JSON false.
  bool confirmed = true;
  // The value as it was stored, to put back unchanged.
  std::string storedText;
};

// The record when it is valid for `deviceId` at `now`: an object naming that device, a verifier
// of 43 base64url characters, a text idempotency key and an expiry after now and at most 900
// seconds ahead.
std::optional<PendingEmailTrial> readPendingEmailTrialRecord(std::string_view text,
                                                             std::string_view deviceId,
                                                             base::time::UtcMicros now);
// Members in order: deviceId, emailDigest, verifier, idempotencyKey, expiresAt, confirmed.
std::string encodePendingEmailTrial(std::string_view deviceId, std::string_view emailDigest,
                                    std::string_view verifier, std::string_view idempotencyKey,
                                    base::time::UtcMicros expiresAt, bool confirmed);

// Exactly 43 characters of the base64url alphabet.
bool isPkceVerifierText(std::string_view text);

}  // namespace clientcore::session
