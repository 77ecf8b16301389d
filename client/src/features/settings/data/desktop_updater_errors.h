#pragma once

// How an updater failure becomes the short, redacted message, the error kind and the retry
// decision that the progress state stores and the update notice shows.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/src/features/settings/data/desktop_updater_state.h"

namespace clientcore::settings {

struct DesktopUpdaterRetryDecision {
  std::string message;
  DesktopUpdaterErrorKind kind = DesktopUpdaterErrorKind::unknown;
  // 2000 and now + 2 s for a transient network failure; none otherwise.
  std::optional<int64_t> retryDelayMs;
  std::optional<base::time::UtcMicros> nextRetryAt;
  bool operator==(const DesktopUpdaterRetryDecision&) const = default;
};

// URLs, credentials and file paths removed, blanks collapsed, at most 220 characters (then
// "..."); "Unknown updater error." when nothing is left.
std::string sanitizeDesktopUpdaterErrorMessage(std::string_view failureText);
std::string sanitizeDesktopUpdaterErrorMessage(std::exception_ptr failure);

DesktopUpdaterErrorKind classifyDesktopUpdaterErrorKind(std::string_view text);

DesktopUpdaterRetryDecision classifyDesktopUpdaterRetry(std::exception_ptr failure,
                                                        const base::time::Clock& clock);

}  // namespace clientcore::settings
