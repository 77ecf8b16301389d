/*
 * Turns tunnel snapshots into text signatures and uses them to decide whether a change is worth
 * recording or showing. The shorter signature guards the trace, which keeps a bounded list of JSON
 * events and skips repeats; the longer one builds on it and guards what is published, with a
 * stricter check for traffic statistics. An event returned by the trace can then be turned into a
 * log line together with its snapshot. Field order and separators matter only in that both sides
 * of a comparison are built the same way.
 */
#include "client/src/features/vpn/application/tunnel_state_trace.h"

#include <cctype>
#include <charconv>

#include "client/src/features/vpn/application/runtime_refresh_lease.h"

namespace clientcore::vpn {

using base::json::Json;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

// An absent value adds nothing and the caller's separator still holds its place, so absent and
// empty text look the same in a signature.
void addText(std::string& out, const std::optional<std::string>& value) {
  if (value) out += *value;
}

void addFlag(std::string& out, bool value) { out += value ? "true" : "false"; }

// An unset flag leaves its place empty, which keeps unknown apart from false.
void addFlag(std::string& out, const std::optional<bool>& value) {
  if (value) addFlag(out, *value);
}

void addNumber(std::string& out, const std::optional<int64_t>& value) {
  if (value) out += std::to_string(*value);
}

void addTime(std::string& out, const std::optional<base::time::UtcMicros>& value) {
  if (value) out += base::time::formatIso8601Utc(*value);
}

// The shortest decimal text that reads back as the same number.
void addDecimal(std::string& out, const std::optional<double>& value) {
  if (!value) return;
  // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 leaves room.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), *value);
  if (ec == std::errc()) out.append(buffer, end);
}

std::string orNone(const std::optional<std::string>& value) { return value ? *value : "none"; }

}  // namespace

std::string tunnelErrorCodeName(tunnel::TunnelErrorCode code) {
  // Member names are the wire names in lower camel case.
  std::string out;
  bool upper = false;
  // An underscore is dropped and raises the next letter, so handshake_timeout becomes
  // handshakeTimeout. The cast to unsigned char is needed because toupper is undefined for
  // negative char values.
  for (char c : tunnel::wireName(code)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// Leaves out byte counters, the last handshake and the runtime start, so changes in those alone
// add no trace event. The protocol enters as the one effective value, not as its two fields.
std::string _stateTraceSignature(const TunnelSnapshot& s) {
  std::string out;
  out.reserve(160);
  out += tunnel::tunnelPhaseName(s.phase);
  out += '|';
  addText(out, s.serverId);
  out += '|';
  addText(out, s.serverDisplayName);
  out += '|';
  addText(out, effectiveProtocol(s));
  out += '|';
  addText(out, s.routingMode);
  out += '|';
  addTime(out, s.connectedSince);
  out += '|';
  addFlag(out, s.killSwitchArmed);
  out += '|';
  addText(out, s.killSwitchMode);
  out += '|';
  addText(out, s.killSwitchCapability);
  out += '|';
  addFlag(out, s.alwaysOnEnabled);
  out += '|';
  addFlag(out, s.lockdownEnabled);
  out += '|';
  addFlag(out, s.includeAllNetworksEnabled);
  out += '|';
  addFlag(out, s.strictDnsRequired);
  out += '|';
  addFlag(out, s.strictDnsApplied);
  out += '|';
  addText(out, s.strictDnsProofId);
  out += '|';
  if (s.lastErrorCode) out += tunnelErrorCodeName(*s.lastErrorCode);
  out += '|';
  addText(out, s.rawLastErrorCode);
  out += '|';
  addText(out, s.lastErrorMessage);
  out += '|';
  addText(out, s.exitIp);
  out += '|';
  addText(out, s.country);
  out += '|';
  addText(out, s.city);
  out += '|';
  addDecimal(out, s.exitMetric);
  return out;
}

// A field added to the trace signature also counts here. One added only here affects what is shown
// but not what is traced.
std::string _snapshotPublicationSignature(const TunnelSnapshot& s) {
  std::string out = _stateTraceSignature(s);
  out += '|';
  addTime(out, s.runtimeStartedAt);
  out += '|';
  addNumber(out, s.pauseResumesAtMs);
  out += '|';
  addText(out, s.pauseUnavailableReason);
  out += '|';
  addNumber(out, s.hostAuxNumber1);
  out += '|';
  addText(out, s.hostAuxText);
  out += '|';
  addNumber(out, s.hostAuxNumber2);
  out += '|';
  addFlag(out, s.enforceRoutesEnabled);
  out += '|';
  addFlag(out, s.filteringDegraded);
  return out;
}

// Only connected and degraded candidates can be skipped; in other phases even an identical
// snapshot goes through.
bool _shouldSkipVisibleSnapshotUpdate(const TunnelSnapshot& candidate,
                                      const TunnelSnapshot& current) {
  if (candidate.phase != TunnelPhase::connected && candidate.phase != TunnelPhase::degraded) {
    return false;
  }
  return _snapshotPublicationSignature(candidate) == _snapshotPublicationSignature(current);
}

// Adds the counters and the handshake time that the signature leaves out, so a snapshot with
// nothing but new traffic is skipped by the visible check and not by this one.
bool _shouldSkipStatsSnapshotUpdate(const TunnelSnapshot& candidate,
                                    const TunnelSnapshot& current) {
  return _shouldSkipVisibleSnapshotUpdate(candidate, current) &&
         candidate.bytesUp == current.bytesUp && candidate.bytesDown == current.bytesDown &&
         candidate.lastHandshakeAt == current.lastHandshakeAt &&
         candidate.connectedSince == current.connectedSince;
}

Json TunnelStateTraceStatus::toJson() const {
  Json out = Json::object();
  out["event_count"] = eventCount;
  out["max_events"] = maxEvents;
  out["events"] = Json::array();
  for (const Json& event : events) out["events"].push_back(event);
  return out;
}

// Returns nothing when the signature equals the last stored one. A detail forces the event
// through, and an entry that does not update the signature is neither compared nor stored, so it
// cannot hide a later change.
std::optional<Json> TunnelStateTrace::record(std::string_view source, const TunnelSnapshot& s,
                                             std::optional<TunnelPhase> previousPhase,
                                             base::time::UtcMicros at, const Entry& entry) {
  std::string signature = _stateTraceSignature(s);
  if (entry.updateLastSignature && !entry.detail && lastSignature_ == signature) {
    return std::nullopt;
  }
  if (entry.updateLastSignature) lastSignature_ = std::move(signature);

  Json event = Json::object();
  // Counted only after the repeat check, so skipped snapshots leave no gaps in the sequence.
  event["seq"] = ++sequence_;
  event["at"] = base::time::formatIso8601Utc(at);
  event["source"] = std::string(source);
  if (previousPhase) event["previous_phase"] = std::string(tunnel::tunnelPhaseName(*previousPhase));
  event["phase"] = std::string(tunnel::tunnelPhaseName(s.phase));
  if (s.serverId) event["server_id"] = *s.serverId;
  if (s.selectedProtocol) event["selected_protocol"] = *s.selectedProtocol;
  if (s.protocol) event["protocol"] = *s.protocol;
  if (s.routingMode) event["routing_mode"] = *s.routingMode;
  // The raw code is written only when no typed one exists, so an event carries at most one of the
  // two.
  if (s.lastErrorCode) {
    event["last_error_code"] = tunnelErrorCodeName(*s.lastErrorCode);
  } else if (s.rawLastErrorCode) {
    event["raw_last_error_code"] = *s.rawLastErrorCode;
  }
  if (entry.detail) event["detail"] = *entry.detail;
  if (entry.recoveryProof) event["recovery_proof"] = *entry.recoveryProof;

  // The list takes a copy, so the returned event stays whole when the oldest entries are dropped.
  events_.push_back(event);
  while (events_.size() > kMaxEvents) events_.pop_front();
  return event;
}

// Sequence, source and previous phase come from the event, the rest from the snapshot, so both
// must belong to the same record call. A missing seq or source makes at() throw.
std::string TunnelStateTrace::logLine(const Json& event, const TunnelSnapshot& s) {
  std::string error = "none";
  if (s.lastErrorCode) {
    error = tunnelErrorCodeName(*s.lastErrorCode);
  } else if (s.rawLastErrorCode) {
    error = *s.rawLastErrorCode;
  }
  std::string previous = "none";
  if (auto it = event.find("previous_phase"); it != event.end()) previous = it->get<std::string>();
  return "[TUNNEL-STATE] seq=" + std::to_string(event.at("seq").get<int64_t>()) +
         " source=" + event.at("source").get<std::string>() + " previous=" + previous +
         " phase=" + std::string(tunnel::tunnelPhaseName(s.phase)) +
         " server=" + orNone(s.serverId) + " protocol=" + orNone(effectiveProtocol(s)) +
         " routing=" + orNone(s.routingMode) + " error=" + error;
}

TunnelStateTraceStatus TunnelStateTrace::status() const {
  TunnelStateTraceStatus out;
  out.events.assign(events_.begin(), events_.end());
  // Counts the events still kept, at most kMaxEvents, and not all that were ever recorded.
  out.eventCount = out.events.size();
  out.maxEvents = kMaxEvents;
  return out;
}

}  // namespace clientcore::vpn
