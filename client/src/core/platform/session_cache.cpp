#include "client/src/core/platform/session_cache.h"

#include "base/text/text.h"

namespace clientcore::session {

std::string encodeSessionCacheEnvelope(const std::string& sessionId, base::json::Json snapshot,
                                       base::time::UtcMicros fetchedAt) {
  base::json::Json envelope = base::json::Json::object();
  envelope["cache_session_id"] = sessionId;
  envelope["snapshot"] = std::move(snapshot);
  envelope["fetched_at"] = base::time::formatIso8601Utc(fetchedAt);
  return base::json::writeCompact(envelope);
}

std::optional<std::string> normalizeStoredSessionValue(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed(base::text::trimSpace(*value));
  if (trimmed.empty()) return std::nullopt;
  for (unsigned char c : trimmed) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  return trimmed;
}

std::optional<std::string> storedCacheSessionId(const base::json::Json& envelope) {
  auto member = envelope.find("cache_session_id");
  if (member == envelope.end() || !member->is_string()) return std::nullopt;
  return normalizeStoredSessionValue(member->get<std::string>());
}

}  // namespace clientcore::session
