#pragma once

// What the Diagnostics page's ui tests build the page from: its inputs without the platform's
// opener and clipboard, a collected report and the receipt of its upload.

#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"

namespace clientcore::diagnostics::testing {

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
