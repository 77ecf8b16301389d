#pragma once

// Tells the service, with no personal detail, which class of trouble a signed-in customer is
// in: once per change of class, with a 30 s back-off per class after a failed send.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/diagnostics/application/session_access_token.h"
#include "client/src/features/product_truth/canonical_customer_state.h"

namespace clientcore::diagnostics {

inline constexpr std::chrono::seconds kManagedRecoveryBackoff{30};

class ManagedRecoveryDiagnosisReporter {
 public:
  virtual ~ManagedRecoveryDiagnosisReporter() = default;
  // Completes when the attempt is over; never fails.
  virtual base::async::Future<void> recordState(product_truth::CanonicalCustomerState state) = 0;
};

// The class a state is reported under, or none for an untroubled state.
std::optional<product_truth::ManagedRecoveryDiagnosisClass> _reportableDiagnosisClass(
    const product_truth::CanonicalCustomerState& state);

class DefaultManagedRecoveryDiagnosisReporter final
    : public ManagedRecoveryDiagnosisReporter,
      public std::enable_shared_from_this<DefaultManagedRecoveryDiagnosisReporter> {
 public:
  using ClientSource = std::function<std::shared_ptr<network::ControlPlaneClient>()>;
  DefaultManagedRecoveryDiagnosisReporter(ClientSource transport, AccessTokenReader accessToken,
                                          std::shared_ptr<const base::time::Clock> clock);

  base::async::Future<void> recordState(product_truth::CanonicalCustomerState state) override;

  std::optional<product_truth::ManagedRecoveryDiagnosisClass> currentClass() const {
    return currentClass_;
  }

 private:
  static base::async::Future<void> report(
      std::shared_ptr<DefaultManagedRecoveryDiagnosisReporter> self,
      product_truth::ManagedRecoveryDiagnosisClass diagnosisClass, uint64_t generation,
      base::time::UtcMicros occurredAt);
  bool stillCurrent(product_truth::ManagedRecoveryDiagnosisClass c, uint64_t generation) const {
    return generation_ == generation && currentClass_ == c;
  }

  ClientSource transport_;
  AccessTokenReader accessToken_;
  std::shared_ptr<const base::time::Clock> clock_;
  std::optional<product_truth::ManagedRecoveryDiagnosisClass> currentClass_;
  std::map<product_truth::ManagedRecoveryDiagnosisClass, base::time::UtcMicros> backoff_;
  uint64_t generation_ = 0;
};

extern const base::state::Provider<std::shared_ptr<ManagedRecoveryDiagnosisReporter>>
    managedRecoveryDiagnosisReporterProvider;

}  // namespace clientcore::diagnostics
