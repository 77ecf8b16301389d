/*
 * Drives the recorder with a hand-moved clock and checks both outputs, the status record and the
 * log line. The fixture owns the clock value, the latest status and the lines, and the recorder
 * reaches them through lambdas. A test therefore moves time by changing one field and sees the
 * effect on the next call.
 */
#include "client/src/features/vpn/application/connect_telemetry.h"

#include <gtest/gtest.h>

namespace clientcore::vpn {
namespace {

using namespace std::chrono_literals;

struct Recorded {
  base::time::UtcMicros now = base::time::UtcMicros(std::chrono::seconds(1'797'588'000));
  ConnectTelemetryStatus status;
  std::vector<std::string> lines;
  // The lambdas hold this fixture's address, so it must outlive the recorder and stay in place
  // while one is in use.
  ConnectTelemetryRecorder recorder(base::time::UtcMicros admission) {
    return ConnectTelemetryRecorder(
        admission, "de-fra-01", "xray.reality", false, [this] { return now; },
        [this](const ConnectTelemetryStatus& s, const std::string& line) {
          status = s;
          lines.push_back(line);
        });
  }
};

TEST(ConnectTelemetry, AFailureInTheFirstCheckSummarisesAnEmptyTimingsList) {
  Recorded r;
  auto recorder = r.recorder(r.now);
  // 1500 microseconds truncate to 1 ms, which the line and the JSON must both show.
  r.now += 1500us;
  recorder.logConnectSummary("protocol_unsupported");
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0],
            "[TUNNEL-CONNECT] summary outcome=protocol_unsupported total_ms=1 server=de-fra-01 "
            "protocol=xray.reality timings=[]");
  auto json = r.status.toJson();
  EXPECT_FALSE(json.contains("stage_timings_ms"));
  EXPECT_EQ(json["total_ms"], 1);
  EXPECT_EQ(json["outcome"], "protocol_unsupported");
}

TEST(ConnectTelemetry, StagesShowInProgressAndTheSummaryCountsFromAdmission) {
  Recorded r;
  const auto admission = r.now - 2s;  // admitted before the controller was called
  auto recorder = r.recorder(admission);
  const auto stageStart = r.now;
  r.now += 250ms;
  recorder.recordStage("ensure_authenticated_session_ms", stageStart);
  EXPECT_EQ(r.status.outcome, "in_progress");
  EXPECT_FALSE(r.status.finishedAt.has_value());
  EXPECT_FALSE(r.status.totalMs.has_value());
  EXPECT_EQ(r.lines.back(),
            "[TUNNEL-CONNECT] stage=ensure_authenticated_session_ms ms=250 server=de-fra-01 "
            "protocol=xray.reality allowWhileActive=false");
  const auto fetchStart = r.now;
  r.now += 1s;
  recorder.recordStage("fetch_runtime_bundle_ms", fetchStart);
  recorder.logConnectSummary("bridge_connect_returned");
  // The 2000 ms before the first stage plus stages of 250 and 1000 ms give 3250, so the total
  // exceeds the stage sum of 1250.
  EXPECT_EQ(r.status.totalMs, 3250);
  EXPECT_EQ(r.lines.back(),
            "[TUNNEL-CONNECT] summary outcome=bridge_connect_returned total_ms=3250 "
            "server=de-fra-01 protocol=xray.reality timings=[ensure_authenticated_session_ms=250 "
            "fetch_runtime_bundle_ms=1000]");
}

}  // namespace
}  // namespace clientcore::vpn
