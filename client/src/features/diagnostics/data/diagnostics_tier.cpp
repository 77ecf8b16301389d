/*
 * Builds the metadata objects for the quick, deep and support tiers, each with its own format
 * string and tier name. The quick and support builders pass the caller's summary through
 * sanitizeSupportSummary, so only an allowed set of its members travels on. The deep builder
 * instead inspects a diagnostics object and derives an availability state and a log flag from it.
 * Input of an unexpected JSON type is skipped and does not fail the build. The functions share no
 * state, and the order of the assignments is the order of the members in the output.
 */
#include "client/src/features/diagnostics/data/diagnostics_tier.h"

#include <set>

#include "base/text/text.h"

namespace clientcore::diagnostics {

using base::json::Json;

namespace {

// The set only remembers what was already seen; the output order comes from the input. For example
// " a ", "", "b", "a" gives ["a","b"].
Json normalizeStringList(const std::vector<std::string>& values) {
  Json out = Json::array();
  std::set<std::string> seen;
  for (const std::string& value : values) {
    std::string trimmed(base::text::trimSpace(value));
    // The blank test runs first, so an empty text never enters the set. insert reports false in
    // second for a text already there, which drops the repeat.
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    out.push_back(trimmed);
  }
  return out;
}

// Callers check this before they read the member with operator[] or get_ref, since the objects are
// const and a missing member cannot be created on access.
bool isText(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

}  // namespace

// Looping over the fixed key list, not over the input, sets the output order and keeps out other
// members such as triage_hints or observations. The type test is the same for each key:
// {"category":3,"severity":"info"} becomes {"severity":"info"}.
std::optional<Json> sanitizeSupportSummary(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  Json out = Json::object();
  for (const char* key :
       {"category", "severity", "support_topic", "primary_signal", "needs_support"}) {
    auto it = value.find(key);
    if (it != value.end() && (it->is_string() || it->is_boolean())) out[key] = *it;
  }
  // With none returned, the tier builders omit support_summary altogether and do not write an
  // empty object.
  if (out.empty()) return std::nullopt;
  return out;
}

Json buildQuickDiagnosticsSnapshot(const std::vector<std::string>& attention,
                                   const std::string& currentState,
                                   const std::string& lastSyncFreshness,
                                   const std::optional<std::string>& nextAction,
                                   const std::vector<std::string>& stableCheckIds,
                                   const Json& supportSummary) {
  Json out = Json::object();
  out["format"] = "vantorell.diagnostics_tier.quick.v1";
  out["tier"] = "quick";
  out["current_state"] = currentState;
  out["last_sync_freshness"] = lastSyncFreshness;
  out["stable_check_ids"] = normalizeStringList(stableCheckIds);
  out["attention"] = normalizeStringList(attention);
  // An absent action and an empty one are treated alike: the member is left out.
  if (nextAction && !nextAction->empty()) out["next_action"] = *nextAction;
  if (auto summary = sanitizeSupportSummary(supportSummary)) out["support_summary"] = *summary;
  return out;
}

Json buildDeepDiagnosticsTierMetadata(const Json& diagnostics) {
  Json unavailable = Json::array();
  if (diagnostics.is_object()) {
    auto sections = diagnostics.find("section_availability");
    if (sections != diagnostics.end() && sections->is_array()) {
      for (const Json& entry : *sections) {
        // The text checks come before the comparison, so entry["state"] is read only when it
        // exists. An entry without a check_id is neither listed nor counted, so
        // {"section":"dns","state":"unavailable"} on its own still leaves the tier available.
        if (!entry.is_object() || !isText(entry, "section") || !isText(entry, "state") ||
            !isText(entry, "check_id") || entry["state"] != "unavailable") {
          continue;
        }
        Json section = Json::object();
        section["section"] = entry["section"];
        section["state"] = entry["state"];
        section["check_id"] = entry["check_id"];
        if (isText(entry, "reason") && !entry["reason"].get_ref<const std::string&>().empty()) {
          section["reason"] = entry["reason"];
        }
        unavailable.push_back(std::move(section));
      }
    }
  }
  // Either source is enough, but it must have the expected type and hold something: an empty
  // ring_log array or an empty host_diagnostics object does not count.
  bool structuredLogs = false;
  if (diagnostics.is_object()) {
    auto ring = diagnostics.find("ring_log");
    auto host = diagnostics.find("host_diagnostics");
    structuredLogs = (ring != diagnostics.end() && ring->is_array() && !ring->empty()) ||
                     (host != diagnostics.end() && host->is_object() && !host->empty());
  }
  Json out = Json::object();
  out["format"] = "vantorell.diagnostics_tier.deep.v1";
  out["tier"] = "deep";
  // The list must be tested here, before the move below empties it.
  out["availability_state"] = unavailable.empty() ? "available" : "degraded";
  out["includes_structured_logs"] = structuredLogs;
  if (!unavailable.empty()) out["section_availability"] = std::move(unavailable);
  return out;
}

Json buildSupportTierMetadata(const Json& attachments, const std::string& correlationHandle,
                              const std::string& issueType, const Json& rawSupportSummary,
                              const std::string& supportTag) {
  Json reduced = Json::array();
  if (attachments.is_array()) {
    for (const Json& attachment : attachments) {
      Json entry = Json::object();
      if (attachment.is_object()) {
        for (const char* key : {"name", "source", "kind"}) {
          if (isText(attachment, key)) entry[key] = attachment[key];
        }
      }
      // Pushed even when the attachment is not an object or has none of the three texts, so the
      // count equals the number of attachments given. Members such as size_bytes are dropped.
      reduced.push_back(std::move(entry));
    }
  }
  Json out = Json::object();
  out["format"] = "vantorell.diagnostics_tier.support.v1";
  out["tier"] = "support";
  out["issue_type"] = issueType;
  out["support_tag"] = supportTag;
  out["correlation_handle"] = correlationHandle;
  // Has to be read before the next statement moves the list away.
  out["attachment_count"] = reduced.size();
  out["attachments"] = std::move(reduced);
  if (auto summary = sanitizeSupportSummary(rawSupportSummary)) out["support_summary"] = *summary;
  return out;
}

}  // namespace clientcore::diagnostics
