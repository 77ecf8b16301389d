#pragma once

// The tunnel controller's state trace: the two text signatures that tell a new state from a
// repeat, and the bounded ring of state events that diagnostics reads.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/json.h"
#include "base/time/iso8601.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::vpn {

// The member name of a code ("hostStartFailed").
std::string tunnelErrorCodeName(tunnel::TunnelErrorCode code);

// The state a trace entry stands for: phase, identity, kill switch, proofs, error and exit,
// without byte counters or handshake time, so traffic alone never makes a new entry.
std::string _stateTraceSignature(const tunnel::TunnelSnapshot& snapshot);
// Everything a screen shows of a snapshot beyond the trace signature.
std::string _snapshotPublicationSignature(const tunnel::TunnelSnapshot& snapshot);
// A connected or degraded candidate that would show nothing new.
bool _shouldSkipVisibleSnapshotUpdate(const tunnel::TunnelSnapshot& candidate,
                                      const tunnel::TunnelSnapshot& current);
// As the visible skip, and also no counter, handshake or connected-since change.
bool _shouldSkipStatsSnapshotUpdate(const tunnel::TunnelSnapshot& candidate,
                                    const tunnel::TunnelSnapshot& current);

// A copy of the trace for diagnostics; JSON {"event_count", "max_events", "events"}.
struct TunnelStateTraceStatus {
  std::vector<base::json::Json> events;
  size_t eventCount = 0;
  size_t maxEvents = 0;

  base::json::Json toJson() const;
  bool operator==(const TunnelStateTraceStatus&) const = default;
};

class TunnelStateTrace {
 public:
  static constexpr size_t kMaxEvents = 80;

  struct Entry {
    std::optional<std::string> detail = std::nullopt;
    std::optional<base::json::Json> recoveryProof = std::nullopt;
    bool updateLastSignature = true;
  };

  // Appends an event for snapshot unless it repeats the last recorded state without detail;
  // answers the event, or none for a repeat.
  std::optional<base::json::Json> record(std::string_view source,
                                         const tunnel::TunnelSnapshot& snapshot,
                                         std::optional<tunnel::TunnelPhase> previousPhase,
                                         base::time::UtcMicros at, const Entry& entry);

  // "[TUNNEL-STATE] seq=... source=... previous=... phase=... server=... protocol=...
  // routing=... error=...".
  static std::string logLine(const base::json::Json& event, const tunnel::TunnelSnapshot& snapshot);

  TunnelStateTraceStatus status() const;
  const std::deque<base::json::Json>& events() const { return events_; }
  int64_t sequence() const { return sequence_; }

 private:
  int64_t sequence_ = 0;
  std::optional<std::string> lastSignature_;
  std::deque<base::json::Json> events_;
};

}  // namespace clientcore::vpn
