/*
 * Turns a pending e-mail trial into one compact JSON text and back. Reading yields a record only
 * when the device, the verifier's shape, the key and the expiry window all hold, and nothing
 * otherwise. Writing makes none of these checks, so a record can be encoded that a later read
 * refuses.
 */
#include "client/src/features/session/data/email_trial_pending.h"

#include <chrono>

#include "base/json/json.h"

namespace clientcore::session {

using base::json::Json;

bool isPkceVerifierText(std::string_view text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    // Only ASCII ranges are accepted, so the result does not depend on the locale, and '=' padding
    // is refused.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<PendingEmailTrial> readPendingEmailTrialRecord(std::string_view text,
                                                             std::string_view deviceId,
                                                             base::time::UtcMicros now) {
  auto parsed = base::json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& object = *parsed;
  // An absent member and a member of another JSON type both read as none.
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto device = text_of("deviceId");
  auto verifier = text_of("verifier");
  auto idempotencyKey = text_of("idempotencyKey");
  auto expiresText = text_of("expiresAt");
  // The e-mail digest is not tested here: a record without one stays valid and carries none.
  if (!device || *device != deviceId || !verifier || !isPkceVerifierText(*verifier) ||
      !idempotencyKey || !expiresText) {
    return std::nullopt;
  }
  auto expiresAt = base::time::parseIso8601(*expiresText);
  // The window excludes now and includes its far end: at 12:00:00 an expiry of 12:00:00 is
  // refused, 12:15:00 is accepted and 12:15:01 is refused.
  if (!expiresAt || *expiresAt <= now ||
      *expiresAt > now + std::chrono::seconds(kEmailTrialPendingSeconds)) {
    return std::nullopt;
  }
  auto confirmed = object.find("confirmed");
  // An absent member, null or the text "false" all leave the record confirmed.
  bool confirmedFalse =
      confirmed != object.end() && confirmed->is_boolean() && !confirmed->get<bool>();
  return PendingEmailTrial{*device,    text_of("emailDigest"), *verifier,        *idempotencyKey,
                           *expiresAt, !confirmedFalse,        std::string(text)};
}

std::string encodePendingEmailTrial(std::string_view deviceId, std::string_view emailDigest,
                                    std::string_view verifier, std::string_view idempotencyKey,
                                    base::time::UtcMicros expiresAt, bool confirmed) {
  Json record = Json::object();
  record["deviceId"] = deviceId;
  record["emailDigest"] = emailDigest;
  record["verifier"] = verifier;
  record["idempotencyKey"] = idempotencyKey;
  record["expiresAt"] = base::time::formatIso8601Utc(expiresAt);
  record["confirmed"] = confirmed;
  return base::json::writeCompact(record);
}

}  // namespace clientcore::session
