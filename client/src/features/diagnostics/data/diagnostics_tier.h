#pragma once

// The three tiers' metadata objects and the sanitised support summary that travels in them.
// Pure functions over JSON.

#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace clientcore::diagnostics {

// Of an object, those of "category", "severity", "support_topic", "primary_signal" and
// "needs_support" whose values are texts or booleans, in that order; none when none is, or
// when the value is not an object.
std::optional<base::json::Json> sanitizeSupportSummary(const base::json::Json& value);

// The quick tier ("quick_summary" of a report). The lists are trimmed, blank and repeated ids
// dropped, first occurrences kept.
base::json::Json buildQuickDiagnosticsSnapshot(const std::vector<std::string>& attention,
                                               const std::string& currentState,
                                               const std::string& lastSyncFreshness,
                                               const std::optional<std::string>& nextAction,
                                               const std::vector<std::string>& stableCheckIds,
                                               const base::json::Json& supportSummary);

// The deep tier of a diagnostics object: whether it is complete and holds structured logs.
base::json::Json buildDeepDiagnosticsTierMetadata(const base::json::Json& diagnostics);

// The support tier of a support packet.
base::json::Json buildSupportTierMetadata(const base::json::Json& attachments,
                                          const std::string& correlationHandle,
                                          const std::string& issueType,
                                          const base::json::Json& rawSupportSummary,
                                          const std::string& supportTag);

}  // namespace clientcore::diagnostics
