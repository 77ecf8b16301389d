#pragma once

// One assembly of the support report: the host's export, redacted and given the client's
// metadata, written as a bundle, with every outcome published as a copy of the state the
// assembly started from, so what another operation changed meanwhile is set back.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/async/future.h"
#include "base/json/json.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/data/support_packet_intake.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"

namespace clientcore::diagnostics {

inline constexpr std::chrono::seconds kDiagnosticsTunnelStateBound{5};
inline constexpr std::chrono::seconds kDiagnosticsHostExportBound{10};
// The daemon's line limit: a longer export cannot be a whole answer and is not decoded.
inline constexpr size_t kDiagnosticsHostExportMaxBytes = 16 * 1024 * 1024;

struct DiagnosticsAssemblyDependencies {
  // Completes when the tunnel controller has its first state.
  std::function<base::async::Future<void>()> tunnelReady;
  std::function<base::async::Future<std::string>()> exportDiagnostics;
  // The client metadata over the host object, redacted with it afterwards; runs on a worker, so
  // it may read only what it captured and nothing changes until the assembly is over.
  ShellMetadataAdder addShellMetadata;
  // Started on the report text and not awaited.
  std::function<void(const std::string& report)> persistNetworkDiagnosis;
  std::function<base::async::Future<DiagnosticsExportFile>(DiagnosticsReportText,
                                                           SupportPacketIntake)>
      writeBundle;
  // False once the view model was disposed or rebuilt: nothing is published after that.
  std::function<bool()> alive;
  std::function<void(DiagnosticsViewState)> publish;
};

// Never fails: every outcome ends in a published state or, after disposal, in nothing.
base::async::Future<void> assembleDiagnosticsBundle(
    std::shared_ptr<const DiagnosticsAssemblyDependencies> deps, DiagnosticsViewState base,
    SupportPacketIntake intake);

}  // namespace clientcore::diagnostics
