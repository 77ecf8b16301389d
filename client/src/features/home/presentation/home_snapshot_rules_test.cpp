/*
 * Checks both snapshot rules on snapshots built in memory. The retry rule runs through a table of
 * phase, mapped code and raw code. The error rule is checked on one snapshot that is altered step
 * by step, so the order of those lines matters.
 */
#include "client/src/features/home/presentation/home_snapshot_rules.h"

#include <gtest/gtest.h>

namespace clientcore::home {
namespace {

using tunnel::TunnelErrorCode;
using tunnel::TunnelPhase;

TEST(HomeSnapshotRulesTest, RetrySafeByCodeAndByRawCode) {
  // An absent code or raw is nullopt, which lets one table cover the mapped path, the raw path and
  // the mix of both.
  struct Case {
    std::string name;
    TunnelPhase phase;
    std::optional<TunnelErrorCode> code;
    std::optional<std::string> raw;
    bool safe;
  };
  // The last row pairs a retry-safe code with the blocked phase, so only the phase check can make
  // it false. The row with engineCrashed and "access.expired" would turn true if the raw code were
  // consulted first.
  const Case cases[] = {
      {"update required", TunnelPhase::error, TunnelErrorCode::updateRequired, std::nullopt, true},
      {"permission denied", TunnelPhase::error, TunnelErrorCode::permissionDenied, std::nullopt,
       true},
      {"no active session", TunnelPhase::error, TunnelErrorCode::noActiveSession, std::nullopt,
       true},
      {"handshake timeout", TunnelPhase::error, TunnelErrorCode::handshakeTimeout, std::nullopt,
       false},
      {"engine crash", TunnelPhase::error, TunnelErrorCode::engineCrashed, std::nullopt, false},
      {"mapped code wins over raw", TunnelPhase::error, TunnelErrorCode::engineCrashed,
       "access.expired", false},
      {"raw access code", TunnelPhase::error, std::nullopt, "access.expired", true},
      {"raw network code", TunnelPhase::error, std::nullopt, "network.offline", true},
      {"raw protocol code", TunnelPhase::error, std::nullopt, "tunnel.protocol_unsupported", true},
      {"raw tunnel error", TunnelPhase::error, std::nullopt, "tunnel.error", false},
      {"raw handshake", TunnelPhase::error, std::nullopt, "tunnel.handshake_timeout", false},
      {"raw start failure", TunnelPhase::error, std::nullopt, "tunnel.start_failed", false},
      {"raw unknown", TunnelPhase::error, std::nullopt, "something.else", false},
      {"raw padded", TunnelPhase::error, std::nullopt, " access.expired ", false},
      {"nothing", TunnelPhase::error, std::nullopt, std::nullopt, false},
      {"blocked is not error", TunnelPhase::blocked, TunnelErrorCode::updateRequired, std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tunnel::TunnelSnapshot snapshot;
    snapshot.phase = c.phase;
    snapshot.lastErrorCode = c.code;
    snapshot.rawLastErrorCode = c.raw;
    EXPECT_EQ(homeIsRetryConnectSafeError(snapshot), c.safe);
  }
}

TEST(HomeSnapshotRulesTest, ErrorTextCountsOnlyWhenNotBlank) {
  tunnel::TunnelSnapshot snapshot;
  // Relies on a default-built snapshot carrying no code and no message.
  EXPECT_FALSE(homeSnapshotHasError(snapshot));
  snapshot.rawLastErrorCode = "  ";
  snapshot.lastErrorMessage = "";
  EXPECT_FALSE(homeSnapshotHasError(snapshot));
  // The raw code is still two spaces here, so the message alone makes the result true.
  snapshot.lastErrorMessage = "lost";
  EXPECT_TRUE(homeSnapshotHasError(snapshot));
  // Cleared so that "x" is the sole source of the error; the next reset does the same for the
  // mapped code.
  snapshot.lastErrorMessage.reset();
  snapshot.rawLastErrorCode = "x";
  EXPECT_TRUE(homeSnapshotHasError(snapshot));
  snapshot.rawLastErrorCode.reset();
  snapshot.lastErrorCode = TunnelErrorCode::dnsMismatch;
  EXPECT_TRUE(homeSnapshotHasError(snapshot));
}

}  // namespace
}  // namespace clientcore::home
