/*
 * Checks how copying a view state treats cleared, changed and unnamed members, and what a default
 * state holds. One helper fills the clearable members and another turns a state into a list of
 * presence bits, so a whole state can be compared with one expected list. The clearing test relies
 * on its case table and that list sharing the same order.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"

#include <gtest/gtest.h>

#include <functional>

namespace clientcore::diagnostics {
namespace {

using State = DiagnosticsViewState;
using Code = DiagnosticsMessageCode;

// Sets every clearable member plus the network check, so a member lost in a copy shows up as
// missing. The plain flags stay at their defaults.
State fullState() {
  State s;
  s.exportedJson = "{}";
  s.exportedFile = DiagnosticsExportFile{"/tmp/x.zip", "x.zip", "{}"};
  s.exportedSupportPacketJson = "{}";
  s.exportError = Code::exportTimeout;
  s.uploadReceipt = network::ClientDiagnosticsUploadReceipt{"att-1", "t-1", 7, true, "tag"};
  s.uploadError = Code::uploadFailed;
  s.deleteUploadError = Code::deleteFailed;
  s.localRepairMessage = Code::repairSuccess;
  s.localRepairDetail = "detail";
  s.localRepairError = Code::repairFailed;
  // A default report is enough because the tests look only at whether one is present.
  s.networkCheck = network::NetworkRestrictionReport{};
  return s;
}

// Which of the clearable members hold a value, in declaration order.
std::vector<bool> present(const State& s) {
  // The position of each entry matters: the clearing test uses the index of its case as the index
  // into this list. A new clearable member needs an entry here and a case at the same place in the
  // table.
  return {s.exportedJson.has_value(),
          s.exportedFile.has_value(),
          s.exportedSupportPacketJson.has_value(),
          s.exportError.has_value(),
          s.uploadReceipt.has_value(),
          s.uploadError.has_value(),
          s.deleteUploadError.has_value(),
          s.localRepairMessage.has_value(),
          s.localRepairDetail.has_value(),
          s.localRepairError.has_value()};
}

// Each case gives a value and raises the clear flag together, so it proves that the flag wins as
// well as that the other members survive.
TEST(DiagnosticsViewStateTest, EachClearFlagEmptiesOnlyItsMemberEvenWithAValueGiven) {
  struct Case {
    const char* name;
    std::function<void(State::Changes&)> change;
  };
  // Same order as the list built by present().
  const Case cases[] = {
      {"exportedJson", [](auto& c) { c.exportedJson = "new", c.clearExportedJson = true; }},
      {"exportedFile",
       [](auto& c) { c.exportedFile = DiagnosticsExportFile{}, c.clearExportedFile = true; }},
      {"exportedSupportPacketJson",
       [](auto& c) { c.exportedSupportPacketJson = "p", c.clearExportedSupportPacketJson = true; }},
      {"exportError",
       [](auto& c) { c.exportError = Code::sensitiveFieldError, c.clearExportError = true; }},
      {"uploadReceipt",
       [](auto& c) {
         c.uploadReceipt = network::ClientDiagnosticsUploadReceipt{}, c.clearUploadReceipt = true;
       }},
      {"uploadError",
       [](auto& c) { c.uploadError = Code::uploadSignIn, c.clearUploadError = true; }},
      {"deleteUploadError",
       [](auto& c) { c.deleteUploadError = Code::deleteSignIn, c.clearDeleteUploadError = true; }},
      {"localRepairMessage",
       [](auto& c) {
         c.localRepairMessage = Code::repairFailed, c.clearLocalRepairMessage = true;
       }},
      {"localRepairDetail",
       [](auto& c) { c.localRepairDetail = "d", c.clearLocalRepairDetail = true; }},
      {"localRepairError",
       [](auto& c) {
         c.localRepairError = Code::repairDisconnectFirst, c.clearLocalRepairError = true;
       }},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    State::Changes changes;
    cases[i].change(changes);
    // A fresh full state per case keeps one case's clearing from reaching the next.
    const State out = fullState().copyWith(changes);
    // The length must equal the number of entries in present(). For exportError, i is 3, so the
    // expected list is true everywhere except in its fourth place.
    std::vector<bool> want(10, true);
    want[i] = false;
    EXPECT_EQ(present(out), want);
    // The network check is not part of the presence list, so it is checked apart.
    EXPECT_TRUE(out.networkCheck.has_value());
  }
}

// The base gets values that differ from the defaults, such as isUploading true and the fast
// protocol, since a copy that fell back to defaults would otherwise pass unnoticed.
TEST(DiagnosticsViewStateTest, UnnamedMembersKeepTheirValues) {
  State base = fullState();
  base.isUploading = true;
  base.protocolPreference = vpn::VpnProtocolPreference::fast;
  base.tunnelSnapshot.phase = tunnel::TunnelPhase::connected;
  // Designated initialisers must follow the declaration order of Changes, so isExporting comes
  // before localRepairDetail.
  const State out = base.copyWith({.isExporting = true, .localRepairDetail = "other"});
  EXPECT_TRUE(out.isExporting);
  EXPECT_EQ(out.localRepairDetail, "other");
  EXPECT_EQ(out.exportedJson, "{}");
  EXPECT_EQ(out.uploadReceipt, base.uploadReceipt);
  EXPECT_EQ(out.exportError, Code::exportTimeout);
  EXPECT_TRUE(out.isUploading);
  EXPECT_EQ(out.protocolPreference, vpn::VpnProtocolPreference::fast);
  EXPECT_EQ(out.tunnelSnapshot.phase, tunnel::TunnelPhase::connected);
  EXPECT_TRUE(out.networkCheck.has_value());
}

// Pins the defaults of the nested status records too, so a changed default in one of them fails
// here.
TEST(DiagnosticsViewStateTest, DefaultStateIsTheNothingKnownForm) {
  const State s;
  EXPECT_EQ(present(s), std::vector<bool>(10, false));
  // One expectation covers several flags: any single true makes the whole expression true and
  // fails it.
  EXPECT_FALSE(s.isExporting || s.isUploading || s.isDeletingUpload || s.uploadDeleted ||
               s.isRepairingLocalState || s.isCheckingNetwork);
  EXPECT_EQ(s.tunnelSnapshot.phase, tunnel::TunnelPhase::idle);
  EXPECT_FALSE(s.subscriptionRefresh.checked);
  EXPECT_FALSE(s.runtimeRefresh.supported || s.runtimeRefresh.hasLease || s.runtimeRefresh.due);
  EXPECT_FALSE(s.foregroundNotificationPermission.checked);
  EXPECT_FALSE(s.connectTelemetry.hasAttempt);
  EXPECT_FALSE(s.connectivityProbe.hasProbe || s.connectivityProbe.inFlight);
  EXPECT_TRUE(s.connectivityProbe.probeUrls.empty());
  EXPECT_EQ(s.protocolPreference, vpn::VpnProtocolPreference::automatic);
  EXPECT_FALSE(s.networkCheck.has_value());
}

}  // namespace
}  // namespace clientcore::diagnostics
