#pragma once

// The stage timings of one connect and its closing summary: each stage and the summary replace
// the controller's telemetry whole and write one "[TUNNEL-CONNECT]" line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/iso8601.h"
#include "client/src/features/vpn/application/tunnel_controller.h"

namespace clientcore::vpn {

class ConnectTelemetryRecorder {
 public:
  using Now = std::function<base::time::UtcMicros()>;
  // Receives the telemetry after each change and the line to write.
  using Sink = std::function<void(const ConnectTelemetryStatus&, const std::string& line)>;

  ConnectTelemetryRecorder(base::time::UtcMicros admission, std::string serverId,
                           std::string protocol, bool allowWhileActive, Now now, Sink sink)
      : admission_(admission),
        serverId_(std::move(serverId)),
        protocol_(std::move(protocol)),
        allowWhileActive_(allowWhileActive),
        now_(std::move(now)),
        sink_(std::move(sink)) {}

  // Whole milliseconds from `start` to now, rounded toward zero.
  int64_t stageElapsedMs(base::time::UtcMicros start) const;
  void recordStage(std::string_view name, base::time::UtcMicros start);
  void logConnectSummary(std::string_view outcome);

 private:
  ConnectTelemetryStatus status(std::string outcome) const;

  base::time::UtcMicros admission_;
  std::string serverId_;
  std::string protocol_;
  bool allowWhileActive_;
  Now now_;
  Sink sink_;
  std::vector<std::pair<std::string, int64_t>> stages_;
};

}  // namespace clientcore::vpn
