/*
 * Checks how the updater's two stored records are read, written, copied and compared, and how a
 * progress record is settled after a relaunch. Reading and reconciliation run from tables whose
 * expected values are whole records compared with ==, so a field that a case leaves out must come
 * back with its default. Writing is compared as exact compact text, which fixes member order and
 * shows which members are omitted. The tests share no mutable state and can run in any order.
 */
#include "client/src/features/settings/data/desktop_updater_state.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace clientcore::settings {
namespace {

using base::json::Json;
using Phase = DesktopUpdaterPhase;
using Kind = DesktopUpdaterErrorKind;

// The parse result is dereferenced unchecked, so pass only literals that parse as ISO 8601 times.
base::time::UtcMicros at(const char* iso) { return *base::time::parseIso8601(iso); }

TEST(DesktopUpdaterPreferencesTest, LenientReading) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<std::string> legacy;
    // Filled by position in the cases: autoCheck, autoInstall, remindOnUpdate, skippedVersion.
    // Reordering the fields of the struct would silently change the meaning of the three booleans
    // here.
    DesktopUpdaterPreferences want;
  };
  // A bad member costs only itself: with auto_install stored as the text "false" and auto_check as
  // a real false, the first keeps its default of true and the second is read. The legacy version
  // fills in whenever the preferences yield no skipped version, even when the stored text is an
  // array rather than an object.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, {}},
      {"legacy version trimmed", std::nullopt, "  1.2.3 ", {true, true, true, "1.2.3"}},
      {"blank legacy ignored", std::nullopt, "   ", {}},
      {"own skipped version wins",
       R"({"skipped_version":" 2.0.0 "})",
       "1.2.3",
       {true, true, true, "2.0.0"}},
      {"blank own version takes legacy",
       R"({"skipped_version":"  "})",
       "1.2.3",
       {true, true, true, "1.2.3"}},
      {"text where a boolean belongs",
       R"({"auto_install":"false","auto_check":false})",
       std::nullopt,
       {false, true, true, std::nullopt}},
      {"booleans read",
       R"({"auto_check":false,"auto_install":false,"remind_on_update":false})",
       std::nullopt,
       {false, false, false, std::nullopt}},
      {"not an object", R"(["auto_check",false])", "1.0", {true, true, true, "1.0"}},
      {"malformed", R"({"auto_check":fal)", std::nullopt, {}},
      {"skipped version not text", R"({"skipped_version":7})", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    // All cases share one assertion line, so the trace is what names the failing case.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DesktopUpdaterPreferences::fromStored(c.stored, c.legacy), c.want);
  }
}

TEST(DesktopUpdaterPreferencesTest, WritesMembersInOrderAndCopies) {
  DesktopUpdaterPreferences prefs;
  // Without a skipped version the member is left out altogether, not written as null.
  EXPECT_EQ(base::json::writeCompact(prefs.toJson()),
            R"({"auto_check":true,"check_interval_hours":6,"auto_install":true,)"
            R"("remind_on_update":true})");
  // Designated initializers must follow the declaration order in Changes. Members not named stay
  // empty, which copyWith takes as "keep the current value".
  prefs = prefs.copyWith({.autoInstall = false, .skippedVersion = " 3.1.0 "});
  EXPECT_EQ(base::json::writeCompact(prefs.toJson()),
            R"({"auto_check":true,"check_interval_hours":6,"auto_install":false,)"
            R"("remind_on_update":true,"skipped_version":"3.1.0"})");
  // Changes has no clear flag for the skipped version, and a blank one keeps 3.1.0, so copyWith
  // can replace a skipped version but not remove it.
  EXPECT_EQ(prefs.copyWith({.skippedVersion = "  "}).skippedVersion, "3.1.0");
  // The legacy version is passed as absent, so the skipped version can only have come from the
  // JSON.
  EXPECT_EQ(DesktopUpdaterPreferences::fromStored(base::json::writeCompact(prefs.toJson()), {}),
            prefs);
}

TEST(DesktopUpdaterUxStateTest, LenientReading) {
  // Expected by two cases. In one the phase arrives padded and in capitals, the byte count as the
  // text "512", and a progress of 0 reads as absent. In the other, valid error members are
  // discarded because the phase is not error.
  DesktopUpdaterUxState downloading;
  downloading.phase = Phase::downloading;
  downloading.downloadedBytes = 512;

  DesktopUpdaterUxState failed;
  failed.phase = Phase::error;
  failed.errorMessage = "boom";
  failed.errorKind = Kind::transientNetwork;
  failed.retryAttempt = 2;
  failed.retryDelayMs = 2000;
  // The stored text says 06:00:02+03:00, which is the same instant as 03:00:02 UTC; the offset has
  // to be applied, not dropped.
  failed.nextRetryAt = at("2026-12-18T03:00:02.000Z");

  DesktopUpdaterUxState ready;
  ready.phase = Phase::restartReady;
  ready.restartReadyVersion = "1.4.0";
  ready.pendingReleaseNotes = DesktopUpdaterPendingReleaseNotes{"1.4.0", "fixes", std::nullopt};

  struct Case {
    const char* name;
    std::optional<std::string> stored;
    DesktopUpdaterUxState want;
  };
  // An unreadable member falls back alone, while text that is no JSON object gives the whole
  // default state. Which members count also depends on the phase: error details are taken in the
  // error phase, and release notes are taken in restart-ready but not while checking.
  const std::vector<Case> cases = {
      {"absent", std::nullopt, {}},
      {"blank", "  ", {}},
      {"garbage", "phase=downloading", {}},
      {"unknown phase", R"({"phase":"sleeping","target_version":"1.0"})",
       [] {
         // An unknown phase becomes idle, yet the target version beside it is still read.
         DesktopUpdaterUxState s;
         s.targetVersion = "1.0";
         return s;
       }()},
      {"phase in capitals, zero percent, bytes as text",
       R"({"phase":" DOWNLOADING ","progress_percent":0,"downloaded_bytes":"512"})", downloading},
      {"error outside the error phase dropped",
       R"({"phase":"downloading","downloaded_bytes":512,"error_message":"boom",)"
       R"("error_kind":"disk","retry_attempt":3,"retry_delay_ms":5})",
       downloading},
      {"error kept in the error phase",
       R"({"phase":"error","error_message":" boom ","error_kind":"Transient_Network",)"
       R"("retry_attempt":"2","retry_delay_ms":2000,"next_retry_at":"2026-12-18T06:00:02+03:00"})",
       failed},
      {"negative attempt and zero delay",
       R"({"phase":"error","error_message":"boom","retry_attempt":-4,"retry_delay_ms":0})",
       [] {
         // The attempt of -4 is raised to 0 and a delay of 0 ms counts as no delay. With no
         // error_kind stored, the kind stays unknown.
         DesktopUpdaterUxState s;
         s.phase = Phase::error;
         s.errorMessage = "boom";
         return s;
       }()},
      {"notes read in restart-ready",
       R"({"phase":"restart_ready","restart_ready_version":"1.4.0",)"
       R"("pending_release_notes":{"version":"1.4.0","release_notes":" fixes "}})",
       ready},
      {"notes without version absent",
       R"({"phase":"installed","pending_release_notes":{"release_notes":"x"}})",
       [] {
         DesktopUpdaterUxState s;
         s.phase = Phase::installed;
         return s;
       }()},
      {"notes ignored while checking",
       R"({"phase":"checking","pending_release_notes":{"version":"1.4.0"}})",
       [] {
         DesktopUpdaterUxState s;
         s.phase = Phase::checking;
         return s;
       }()},
      {"flags only as booleans, huge and fractional numbers",
       R"({"phase":"idle","is_delta_update":"true","reconnect_after_update":true,)"
       R"("total_bytes":1e300,"downloaded_bytes":99999999999999999999,"progress_percent":5.0})",
       [] {
         // The three numbers are all refused: 1e300 and 99999999999999999999 do not fit in int64_t
         // (at most about 9.2e18), and 5.0 is not written as an integer. The text "true" does not
         // set the delta flag, so one boolean is left.
         DesktopUpdaterUxState s;
         s.reconnectAfterUpdate = true;
         return s;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DesktopUpdaterUxState::fromStored(c.stored), c.want);
  }
}

TEST(DesktopUpdaterUxStateTest, WritesMembersInTableOrderAndReadsBack) {
  // Empty optionals, false flags and the unknown error kind are left out, but the retry attempt is
  // written even at 0.
  EXPECT_EQ(base::json::writeCompact(DesktopUpdaterUxState{}.toJson()),
            R"({"phase":"idle","retry_attempt":0})");

  // Sets every field except the release notes, which are covered by the second record below. The
  // phase has to be error, because in another phase the error fields would be dropped when the
  // text is read back.
  DesktopUpdaterUxState full;
  full.phase = Phase::error;
  full.lastRunVersion = "1.0.0";
  full.targetVersion = "1.1.0";
  full.restartReadyVersion = "1.1.0";
  full.installedVersion = "1.0.0";
  full.errorMessage = "boom";
  full.errorKind = Kind::localEnvironment;
  full.retryAttempt = 1;
  full.retryDelayMs = 2000;
  // The 250 microseconds check that the time keeps its precision through writing and reading.
  full.nextRetryAt = at("2026-12-18T03:00:02.000250Z");
  full.downloadedBytes = 10;
  full.totalBytes = 20;
  full.progressPercent = 50;
  full.isDeltaUpdate = true;
  full.reconnectAfterUpdate = true;
  EXPECT_EQ(base::json::writeCompact(full.toJson()),
            R"({"phase":"error","last_run_version":"1.0.0","target_version":"1.1.0",)"
            R"("restart_ready_version":"1.1.0","installed_version":"1.0.0","error_message":"boom",)"
            R"("error_kind":"local_environment","retry_attempt":1,"retry_delay_ms":2000,)"
            R"("next_retry_at":"2026-12-18T03:00:02.000250Z","downloaded_bytes":10,)"
            R"("total_bytes":20,"progress_percent":50,"is_delta_update":true,)"
            R"("reconnect_after_update":true})");
  EXPECT_EQ(DesktopUpdaterUxState::fromStored(base::json::writeCompact(full.toJson())), full);

  // Writing trims the notes' version and both texts. The record in memory keeps its spaces, so it
  // would not equal its own text read back, and only the text is compared.
  DesktopUpdaterUxState notes;
  notes.phase = Phase::pendingReleaseNotes;
  notes.pendingReleaseNotes = DesktopUpdaterPendingReleaseNotes{" 2.0 ", " a ", " b "};
  EXPECT_EQ(
      base::json::writeCompact(notes.toJson()),
      R"({"phase":"pending_release_notes","pending_release_notes":)"
      R"({"version":"2.0","release_notes":"a","localized_release_notes":"b"},"retry_attempt":0})");
}

TEST(DesktopUpdaterUxStateTest, CopyResetsTheErrorWhenLeavingTheErrorPhase) {
  DesktopUpdaterUxState failed;
  failed.phase = Phase::error;
  failed.errorMessage = "boom";
  failed.errorKind = Kind::disk;
  failed.retryAttempt = 3;
  failed.retryDelayMs = 2000;
  failed.nextRetryAt = at("2026-12-18T03:00:00Z");
  // Not part of the error, so it must outlive the reset below.
  failed.targetVersion = "1.1.0";

  // The reset wins over values passed in the same call: an attempt of 7 is requested, but leaving
  // the error phase brings it to 0.
  DesktopUpdaterUxState checking = failed.copyWith({.phase = Phase::checking, .retryAttempt = 7});
  EXPECT_EQ(checking.phase, Phase::checking);
  EXPECT_EQ(checking.errorMessage, std::nullopt);
  EXPECT_EQ(checking.errorKind, Kind::unknown);
  EXPECT_EQ(checking.retryAttempt, 0);
  EXPECT_EQ(checking.retryDelayMs, std::nullopt);
  EXPECT_EQ(checking.nextRetryAt, std::nullopt);
  EXPECT_EQ(checking.targetVersion, "1.1.0");

  // Staying in the error phase keeps the error; the attempt never goes below 0.
  DesktopUpdaterUxState again = failed.copyWith({.retryAttempt = -2, .clearNextRetryAt = true});
  EXPECT_EQ(again.errorMessage, "boom");
  EXPECT_EQ(again.errorKind, Kind::disk);
  EXPECT_EQ(again.retryAttempt, 0);
  EXPECT_EQ(again.retryDelayMs, 2000);
  EXPECT_EQ(again.nextRetryAt, std::nullopt);

  // A blank version keeps the old one and any other is trimmed, the same rule as for the skipped
  // version in the preferences.
  DesktopUpdaterUxState versions =
      failed.copyWith({.targetVersion = "  ", .installedVersion = " 1.0.1 ", .downloadedBytes = 4});
  EXPECT_EQ(versions.targetVersion, "1.1.0");
  EXPECT_EQ(versions.installedVersion, "1.0.1");
  EXPECT_EQ(versions.downloadedBytes, 4);
  // Removing a value takes its clear flag, since an empty optional in Changes means no change.
  EXPECT_EQ(
      versions.copyWith({.clearTargetVersion = true, .clearDownloadedBytes = true}).targetVersion,
      std::nullopt);
}

TEST(DesktopUpdaterUxStateTest, ReconciliationAfterRelaunch) {
  const DesktopUpdaterPendingReleaseNotes notes{"1.4.0", "fixes", std::nullopt};
  // Each state starts with downloaded bytes and the delta flag set. The expected results are built
  // with the same helper, so the table also fixes that reconciliation leaves these two alone.
  auto state = [](Phase phase) {
    DesktopUpdaterUxState s;
    s.phase = phase;
    s.downloadedBytes = 100;
    s.isDeltaUpdate = true;
    return s;
  };
  // Running 1.4.0 matches the restart-ready version, so the update took effect. The running
  // version moves into the last-run and installed versions, the target and restart-ready versions
  // are cleared, and the notes stay because they too are for 1.4.0.
  DesktopUpdaterUxState readyForRunning = state(Phase::restartReady);
  readyForRunning.lastRunVersion = "1.3.0";
  readyForRunning.restartReadyVersion = "1.4.0";
  readyForRunning.targetVersion = "1.4.0";
  readyForRunning.pendingReleaseNotes = notes;
  DesktopUpdaterUxState installed = state(Phase::installed);
  installed.lastRunVersion = "1.4.0";
  installed.installedVersion = "1.4.0";
  installed.pendingReleaseNotes = notes;

  // Neither the last run (1.2.0) nor the target (1.3.5) is the running 1.4.0, so the state goes
  // idle and loses its target.
  DesktopUpdaterUxState staleDownload = state(Phase::downloading);
  staleDownload.lastRunVersion = "1.2.0";
  staleDownload.targetVersion = "1.3.5";
  DesktopUpdaterUxState idle = state(Phase::idle);
  idle.lastRunVersion = "1.4.0";

  DesktopUpdaterUxState sameVersionError = state(Phase::error);
  sameVersionError.lastRunVersion = "1.4.0";
  sameVersionError.errorMessage = "boom";
  sameVersionError.targetVersion = "1.5.0";

  // The last run equals the running version and 1.5.0 still waits for its restart, so this state
  // must survive unchanged.
  DesktopUpdaterUxState readyForOther = state(Phase::restartReady);
  readyForOther.lastRunVersion = "1.4.0";
  readyForOther.restartReadyVersion = "1.5.0";

  // With no version to restart into, restart-ready goes back to idle even though the last run
  // matches.
  DesktopUpdaterUxState readyNoCandidate = state(Phase::restartReady);
  readyNoCandidate.lastRunVersion = "1.4.0";
  DesktopUpdaterUxState readyNoCandidateIdle = state(Phase::idle);
  readyNoCandidateIdle.lastRunVersion = "1.4.0";

  DesktopUpdaterUxState otherNotes = readyForRunning;
  otherNotes.pendingReleaseNotes = DesktopUpdaterPendingReleaseNotes{"1.3.9", "", std::nullopt};
  DesktopUpdaterUxState installedWithoutNotes = installed;
  installedWithoutNotes.pendingReleaseNotes.reset();

  struct Case {
    const char* name;
    DesktopUpdaterUxState in;
    std::string running;
    DesktopUpdaterUxState want;
  };
  const std::vector<Case> cases = {
      {"restart-ready for the running version", readyForRunning, "1.4.0", installed},
      {"notes of another version dropped", otherNotes, "1.4.0", installedWithoutNotes},
      {"download left by an older version", staleDownload, "1.4.0", idle},
      {"same version, any phase untouched", sameVersionError, "1.4.0", sameVersionError},
      {"no last-run version untouched", state(Phase::downloading), "1.4.0",
       state(Phase::downloading)},
      {"restart-ready for another version, same last run", readyForOther, "1.4.0", readyForOther},
      {"restart-ready without candidate", readyNoCandidate, "1.4.0", readyNoCandidateIdle},
      {"empty running version", staleDownload, "", staleDownload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DesktopUpdaterUxState got = reconcileDesktopUpdaterState(c.in, c.running);
    EXPECT_EQ(got, c.want);
    // Settled once, it stays settled.
    EXPECT_EQ(reconcileDesktopUpdaterState(got, c.running), got);
  }
}

// The candidates are filled in from the lowest precedence to the highest, so each new one must
// take over from the one before. A blank installed version is passed over, which lets the trimmed
// target of 1.1.0 through.
TEST(DesktopUpdaterUxStateTest, EffectiveTargetVersionEqualityAndHash) {
  DesktopUpdaterUxState s;
  EXPECT_EQ(s.effectiveTargetVersion(), std::nullopt);
  s.pendingReleaseNotes = DesktopUpdaterPendingReleaseNotes{"0.9", "", std::nullopt};
  EXPECT_EQ(s.effectiveTargetVersion(), "0.9");
  s.restartReadyVersion = "1.2";
  EXPECT_EQ(s.effectiveTargetVersion(), "1.2");
  s.installedVersion = "  ";
  s.targetVersion = " 1.1.0 ";
  EXPECT_EQ(s.effectiveTargetVersion(), "1.1.0");
  s.installedVersion = "1.0";
  EXPECT_EQ(s.effectiveTargetVersion(), "1.0");

  DesktopUpdaterUxState other = s;
  EXPECT_EQ(other, s);
  EXPECT_EQ(other.hash(), s.hash());
  // A single changed field must show in both equality and hash. Unequal records may collide in
  // principle, so the hash check holds for these values and is no general promise.
  other.retryDelayMs = 1;
  EXPECT_NE(other, s);
  EXPECT_NE(other.hash(), s.hash());

  DesktopUpdaterPreferences a;
  DesktopUpdaterPreferences b = a.copyWith({.skippedVersion = "1.0"});
  EXPECT_NE(a, b);
  EXPECT_NE(a.hash(), b.hash());
}

// The log form uses the enumerator's own spelling, restartReady, unlike the stored form
// restart_ready.
TEST(DesktopUpdaterUxStateTest, TextForms) {
  EXPECT_EQ(toString(Phase::restartReady), "DesktopUpdaterPhase.restartReady");
  EXPECT_EQ(toString(Kind::transientNetwork), "DesktopUpdaterErrorKind.transientNetwork");
}

}  // namespace
}  // namespace clientcore::settings
