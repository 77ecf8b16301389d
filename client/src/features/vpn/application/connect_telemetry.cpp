/*
 * Times the stages of one connect and hands each result to the sink as a whole status record and a
 * log line. The timings gather in one list that each status copies, so a summary shows the stages
 * recorded before it. The clock is injected, and stage and total times come from the same
 * truncating helper.
 */
#include "client/src/features/vpn/application/connect_telemetry.h"

namespace clientcore::vpn {

int64_t ConnectTelemetryRecorder::stageElapsedMs(base::time::UtcMicros start) const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start).count();
}

ConnectTelemetryStatus ConnectTelemetryRecorder::status(std::string outcome) const {
  ConnectTelemetryStatus s;
  s.hasAttempt = true;
  s.startedAt = admission_;
  s.outcome = std::move(outcome);
  s.serverId = serverId_;
  s.protocol = protocol_;
  s.allowWhileActive = allowWhileActive_;
  s.stageTimingsMs = stages_;
  return s;
}

void ConnectTelemetryRecorder::recordStage(std::string_view name, base::time::UtcMicros start) {
  const int64_t ms = stageElapsedMs(start);
  bool replaced = false;
  for (auto& stage : stages_) {
    // A name recorded again keeps its place and takes the newer time: a=5, b=7 and then a=9 give
    // a=9, b=7.
    if (stage.first == name) {
      stage.second = ms;
      replaced = true;
    }
  }
  if (!replaced) stages_.emplace_back(std::string(name), ms);
  sink_(status("in_progress"), "[TUNNEL-CONNECT] stage=" + std::string(name) +
                                   " ms=" + std::to_string(ms) + " server=" + serverId_ +
                                   " protocol=" + protocol_ +
                                   " allowWhileActive=" + (allowWhileActive_ ? "true" : "false"));
}

void ConnectTelemetryRecorder::logConnectSummary(std::string_view outcome) {
  const base::time::UtcMicros now = now_();
  const int64_t total = stageElapsedMs(admission_);
  ConnectTelemetryStatus s = status(std::string(outcome));
  // Set only on the summary's copy; a stage status leaves both fields empty while the connect is
  // still in progress.
  s.finishedAt = now;
  s.totalMs = total;
  std::string timings;
  for (const auto& [name, ms] : stages_) {
    if (!timings.empty()) timings += ' ';
    timings += name + "=" + std::to_string(ms);
  }
  sink_(s, "[TUNNEL-CONNECT] summary outcome=" + std::string(outcome) +
               " total_ms=" + std::to_string(total) + " server=" + serverId_ +
               " protocol=" + protocol_ + " timings=[" + timings + "]");
}

}  // namespace clientcore::vpn
