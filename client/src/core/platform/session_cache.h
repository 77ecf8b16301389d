#pragma once

// What a cache bound to the signed-in session looks like in the vault: the keys of the account
// and subscription caches, the envelope that names the session each belongs to, and the check
// every stored session value passes. It lives in core/platform because the session writes these
// caches while the account and subscription rooms read and write their own.

#include <optional>
#include <string>

#include "base/json/json.h"
#include "base/time/iso8601.h"

namespace clientcore::session {

inline constexpr char kAccountSnapshotKey[] = "vt_account_snapshot";
inline constexpr char kSubscriptionSnapshotKey[] = "vt_subscription_snapshot";

// A session-bound cache as stored: {"cache_session_id", "snapshot", "fetched_at"} in this order,
// the fetch time in UTC with milliseconds.
std::string encodeSessionCacheEnvelope(const std::string& sessionId, base::json::Json snapshot,
                                       base::time::UtcMicros fetchedAt);

// The value with surrounding white space removed; none when that is empty or still holds a
// character at or below U+0020 or U+007F.
std::optional<std::string> normalizeStoredSessionValue(const std::optional<std::string>& value);

}  // namespace clientcore::session
