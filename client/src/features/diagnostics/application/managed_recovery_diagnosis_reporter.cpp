/*
 * Turns customer states into at most one diagnosis report per change of class. recordState()
 * classifies the state, drops repeats and classes still in back-off, and hands the rest to the
 * coroutine report(), which reads the token, sends, and then updates the bookkeeping. A newer
 * state can arrive while a send is in flight, so each report carries a generation number and
 * touches currentClass_ and backoff_ only while it is still the latest. Failures end as a console
 * line and never reach the caller.
 */
#include "client/src/features/diagnostics/application/managed_recovery_diagnosis_reporter.h"

#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"

namespace clientcore::diagnostics {

using base::async::Future;
using product_truth::CanonicalCustomerState;
using product_truth::ManagedRecoveryDiagnosisClass;

namespace {

base::time::UtcMicros nowUtc(const base::time::Clock& clock) {
  return std::chrono::time_point_cast<std::chrono::microseconds>(clock.now());
}

}  // namespace

// For access only the device limit counts as trouble, while any service state but normal and any
// network state but online does.
std::optional<ManagedRecoveryDiagnosisClass> _reportableDiagnosisClass(
    const CanonicalCustomerState& s) {
  using namespace product_truth;
  const bool untroubled =
      s.update != CustomerUpdateState::required && s.update != CustomerUpdateState::unsupported &&
      s.access != CustomerAccessState::deviceLimit &&
      s.permission != CustomerPermissionState::required &&
      s.permission != CustomerPermissionState::denied &&
      s.permission != CustomerPermissionState::damaged &&
      s.service == CustomerServiceState::normal && s.network == CustomerNetworkState::online &&
      s.tunnel != CustomerTunnelState::degraded && s.tunnel != CustomerTunnelState::blocked &&
      s.tunnel != CustomerTunnelState::error;
  if (untroubled) return std::nullopt;
  ManagedRecoveryDiagnosisClass c = managedRecoveryDiagnosisClassForState(s);
  // An offline or constrained network that maps to no class of its own is reported as transport;
  // any other unknown stays unknown.
  if (c == ManagedRecoveryDiagnosisClass::unknown &&
      (s.network == CustomerNetworkState::offline ||
       s.network == CustomerNetworkState::constrained)) {
    return ManagedRecoveryDiagnosisClass::transport;
  }
  return c;
}

DefaultManagedRecoveryDiagnosisReporter::DefaultManagedRecoveryDiagnosisReporter(
    ClientSource transport, AccessTokenReader accessToken,
    std::shared_ptr<const base::time::Clock> clock)
    : transport_(std::move(transport)),
      accessToken_(std::move(accessToken)),
      clock_(std::move(clock)) {}

Future<void> DefaultManagedRecoveryDiagnosisReporter::recordState(CanonicalCustomerState state) {
  const auto diagnosisClass = _reportableDiagnosisClass(state);
  if (!diagnosisClass) {
    // Recovery outdates a report still in flight and forgets the back-offs, so the next trouble is
    // reported at once, even in the same class.
    ++generation_;
    currentClass_.reset();
    backoff_.clear();
    return Future<void>::ready();
  }
  if (currentClass_ == diagnosisClass) return Future<void>::ready();
  const auto occurredAt = nowUtc(*clock_);
  auto blocked = backoff_.find(*diagnosisClass);
  // A send that failed at 10:00:00 blocks its class until 10:00:30: a state at 10:00:29 is
  // dropped, one at 10:00:30 goes out. Other classes are not held up.
  if (blocked != backoff_.end() && occurredAt < blocked->second) return Future<void>::ready();
  const uint64_t generation = ++generation_;
  // Set before sending, so the same state arriving again meanwhile is not sent twice.
  currentClass_ = diagnosisClass;
  return report(shared_from_this(), *diagnosisClass, generation, occurredAt);
}

// Static with a shared pointer to the reporter, which keeps it alive across the awaits.
Future<void> DefaultManagedRecoveryDiagnosisReporter::report(
    std::shared_ptr<DefaultManagedRecoveryDiagnosisReporter> self,
    ManagedRecoveryDiagnosisClass diagnosisClass, uint64_t generation,
    base::time::UtcMicros occurredAt) {
  std::exception_ptr failure;
  try {
    Future<std::optional<std::string>> reading = self->accessToken_();
    std::optional<std::string> token = co_await reading;
    if (!token || token->empty()) {
      // Signed out: nothing sent, nothing printed, no back-off; the next state tries again.
      if (self->stillCurrent(diagnosisClass, generation)) self->currentClass_.reset();
      co_return;
    }
    Future<void> sending = self->transport_()->recordManagedRecoveryDiagnosis(
        *token, std::string(product_truth::wireCode(diagnosisClass)), occurredAt);
    co_await sending;
    if (self->stillCurrent(diagnosisClass, generation)) self->backoff_.erase(diagnosisClass);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // Clearing the class lets the same state be tried again once the back-off ends. A report that
  // has been overtaken leaves the newer one's bookkeeping alone.
  if (self->stillCurrent(diagnosisClass, generation)) {
    self->currentClass_.reset();
    self->backoff_[diagnosisClass] = nowUtc(*self->clock_) + kManagedRecoveryBackoff;
  }
  platform::consolePrint("[RECOVERY] Sanitized diagnosis report skipped: " +
                         platform::errorClassName(failure));
}

const base::state::Provider<std::shared_ptr<ManagedRecoveryDiagnosisReporter>>
    managedRecoveryDiagnosisReporterProvider(
        "managedRecoveryDiagnosisReporterProvider",
        [](base::state::Ref& ref) -> std::shared_ptr<ManagedRecoveryDiagnosisReporter> {
          // The lambdas keep this bare pointer, so the container must outlive their use.
          base::state::ProviderContainer* container = &ref.container();
          // Read when a report goes out, not watched: the reporter lives as long as the
          // container and keeps its bookkeeping across client changes.
          auto client = [container] {
            return container->read(network::controlPlaneClientProvider);
          };
          return std::make_shared<DefaultManagedRecoveryDiagnosisReporter>(
              client, sessionAccessTokenReader(*container),
              std::make_shared<base::time::SystemClock>());
        });

}  // namespace clientcore::diagnostics
