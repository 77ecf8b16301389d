#pragma once

// What the Diagnostics page's ui tests build the page from: its inputs without the platform's
// opener and clipboard, actions that count the presses, a collected report and the receipt of
// its upload.

#include <utility>
#include <vector>

#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"

namespace clientcore::diagnostics::testing {

// The page's actions, counted: what each press asked for.
class RecordingActions final : public DiagnosticsScreenActions {
 public:
  void assembleBundle(SupportPacketIntake intake) override { intakes.push_back(std::move(intake)); }
  void uploadBundle() override { ++uploads; }
  void deleteUploadedBundle() override { ++deletions; }
  void runNetworkCheck() override { ++checks; }
  void applyRecommendedStableMode() override { ++stable; }
  void repairLocalConnectionState() override { ++repairs; }
  void refreshSystemStatus() override { ++refreshes; }
  std::vector<SupportPacketIntake> intakes;
  int uploads = 0, deletions = 0, checks = 0, stable = 0, repairs = 0, refreshes = 0;
};

inline DiagnosticsScreenInputs screenInputs(bool russian) {
  DiagnosticsScreenInputs in;
  in.frame = diagnosticsFrame(russian);
  in.russian = russian;
  in.supportUrl = "https://vantorell.example/support";
  in.statusUrl = "https://status.vantorell.example/";
  return in;
}

inline DiagnosticsViewState withReport() {
  DiagnosticsViewState s;
  s.exportedJson =
      "{\n  \"format\": \"vantorell.diagnostics.v1\",\n  \"client_platform\": \"linux\"\n}";
  s.exportedFile =
      DiagnosticsExportFile{"/tmp/vt/vantorell-diagnostics.zip", "vantorell-diagnostics.zip", "{}"};
  s.exportedSupportPacketJson = "{\n  \"format\": \"vantorell.support_packet.v1\"\n}";
  return s;
}

inline network::ClientDiagnosticsUploadReceipt receipt() {
  network::ClientDiagnosticsUploadReceipt r;
  r.attachmentId = "demo-att-1";
  r.ticketId = "DEMO-1";
  r.retentionDays = 30;
  r.deleteSupported = true;
  r.supportTag = "VT-7Q2";
  return r;
}

}  // namespace clientcore::diagnostics::testing
