/*
 * Builds one diagnosis record per connect attempt and posts it. recordAttempt() starts
 * recordNow(), which passes the consent, token and content checks in turn, adds the host's export
 * if it arrives in time, fills gaps in the telemetry and sends the result. Any exception on the
 * way ends as a console line, so reporting cannot make a connect attempt fail. The provider at the
 * end wires the reporter to the container.
 */
#include "client/src/features/diagnostics/application/network_diagnosis_reporter.h"

#include "base/async/combinators.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/diagnostics/data/network_diagnosis.h"
#include "client/src/features/settings/data/settings_repository.h"

namespace clientcore::diagnostics {

using base::async::Future;
using base::json::Json;

DefaultNetworkDiagnosisReporter::DefaultNetworkDiagnosisReporter(Dependencies dependencies)
    : d_(std::move(dependencies)) {}

Future<void> DefaultNetworkDiagnosisReporter::recordAttempt(vpn::NetworkDiagnosisAttempt attempt) {
  return recordNow(shared_from_this(), std::move(attempt));
}

Future<std::optional<Json>> DefaultNetworkDiagnosisReporter::readHostDiagnostics(
    std::shared_ptr<DefaultNetworkDiagnosisReporter> self) {
  if (!self->d_.exportDiagnostics) co_return std::nullopt;
  // A failed or slow export is no error: the record is built without it.
  try {
    // The bound of 500 ms keeps a slow host from holding up the report; running out of time lands
    // in the catch below.
    Future<std::string> exporting =
        base::async::timeout(self->d_.exportDiagnostics(), kNetworkDiagnosisExportBound);
    std::string text = co_await exporting;
    auto parsed = base::json::parse(text);
    // Valid JSON that is not an object, such as a list, counts as no export.
    if (parsed && parsed->is_object()) co_return std::move(*parsed);
  } catch (...) {
  }
  co_return std::nullopt;
}

Future<void> DefaultNetworkDiagnosisReporter::recordNow(
    std::shared_ptr<DefaultNetworkDiagnosisReporter> self, vpn::NetworkDiagnosisAttempt attempt) {
  std::exception_ptr failure;
  try {
    Future<bool> consenting = self->d_.consent();
    // Consent comes first: without it neither the token nor the host's diagnostics are read.
    if (!co_await consenting) co_return;
    Future<std::optional<std::string>> reading = self->d_.accessToken();
    std::optional<std::string> token = co_await reading;
    if (!token || token->empty()) co_return;
    // A success without telemetry has nothing to report. A failure without it goes on, as the
    // failure itself is worth recording.
    if (attempt.succeeded && !attempt.telemetry.hasAttempt) co_return;
    Future<std::optional<Json>> hostReading = readHostDiagnostics(self);
    std::optional<Json> host = co_await hostReading;
    vpn::ConnectTelemetryStatus telemetry = attempt.telemetry;
    // Builds a minimal telemetry for a failure that has none: the end time and total duration are
    // kept, the protocol comes from the target if there is one, and the other fields keep their
    // defaults.
    if (!telemetry.hasAttempt) {
      vpn::ConnectTelemetryStatus filled;
      filled.hasAttempt = true;
      filled.finishedAt = telemetry.finishedAt;
      filled.totalMs = telemetry.totalMs;
      if (attempt.target) filled.protocol = attempt.target->protocol;
      telemetry = std::move(filled);
    }
    // An attempt can fail before a target was resolved; a default one then stands in for the null
    // pointer.
    const vpn::ResolvedVpnConnectTarget target =
        attempt.target ? *attempt.target : vpn::ResolvedVpnConnectTarget{};
    NetworkDiagnosis record = buildNetworkDiagnosisAttempt(
        attempt.candidateClass, attempt.succeeded, self->d_.platform, telemetry, attempt.probe,
        attempt.earlyDisconnect, host, attempt.stageResult, target, attempt.terminalStage,
        attempt.snapshot);
    // The attempt's own end time is preferred, since the awaits above may have delayed the report
    // by up to the export bound or more. The clock is used only when there is no end time.
    const base::time::UtcMicros occurredAt =
        telemetry.finishedAt
            ? *telemetry.finishedAt
            : std::chrono::time_point_cast<std::chrono::microseconds>(self->d_.clock->now());
    Future<void> sending =
        self->d_.client()->recordNetworkDiagnosis(*token, record.toPersistenceJson(occurredAt));
    co_await sending;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    platform::consolePrint("[DIAGNOSTICS] Network diagnosis report skipped: " +
                           platform::errorClassName(failure));
  }
}

}  // namespace clientcore::diagnostics

namespace clientcore::vpn {

const base::state::Provider<std::shared_ptr<NetworkDiagnosisReporter>>
    networkDiagnosisReporterProvider(
        "networkDiagnosisReporterProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<NetworkDiagnosisReporter> {
          // The lambdas below keep this bare pointer, so the container must outlive the reporter's
          // last report.
          base::state::ProviderContainer* container = &ref.container();
          diagnostics::DefaultNetworkDiagnosisReporter::Dependencies d;
          // Each is read when an attempt is reported, so building the reporter never fails.
          d.client = [container] { return container->read(network::controlPlaneClientProvider); };
          d.accessToken = diagnostics::sessionAccessTokenReader(*container);
          d.consent = [container] {
            return container->read(settings::settingsRepositoryProvider)->readDiagnosticsConsent();
          };
          d.exportDiagnostics = [container] {
            return container->read(tunnel::tunnelHostBridgeProvider)->exportDiagnostics();
          };
          // Platform and clock are read once here and stay fixed for the reporter's lifetime.
          d.platform = ref.read(clientPlatformProvider);
          d.clock = ref.read(bootstrap::clockProvider);
          return std::make_shared<diagnostics::DefaultNetworkDiagnosisReporter>(std::move(d));
        });

}  // namespace clientcore::vpn
