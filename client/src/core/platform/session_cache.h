#pragma once

// What a cache bound to the signed-in session looks like in the vault: the keys of the account
// and subscription caches, the envelope that names the session each belongs to, and the check
// every stored session value passes. It lives in core/platform because the session writes these
// caches while the account and subscription rooms read and write their own.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/async/errors.h"
#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/platform/error_text.h"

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

// The envelope's "cache_session_id" through normalizeStoredSessionValue; none when it is absent
// or not text.
std::optional<std::string> storedCacheSessionId(const base::json::Json& envelope);

// A stored cache text read by read, which gets the envelope object and gives the entry or none.
// A text that does not parse, one that is no object and one that read throws on give none, each
// with a line to log that begins with tag: a bad cache is passed over, never fatal.
template <typename Read>
auto decodeSessionCacheEntry(const std::string& raw, std::string_view tag,
                             const std::function<void(const std::string&)>& log, Read&& read)
    -> std::invoke_result_t<Read&, const base::json::Json&> {
  const std::string prefix(tag);
  try {
    auto parsed = base::json::parse(raw);
    if (!parsed) throw base::async::FormatException(parsed.error().message());
    if (!parsed->is_object()) {
      log(prefix + " Cache entry is not a JSON object, discarding");
      return std::nullopt;
    }
    return read(*parsed);
  } catch (const base::async::FormatException&) {
    log(prefix +
        " Corrupt cache entry discarded: " + platform::errorClassName(std::current_exception()));
  } catch (...) {
    log(prefix +
        " Invalid cache entry discarded: " + platform::errorClassName(std::current_exception()));
  }
  return std::nullopt;
}

}  // namespace clientcore::session
