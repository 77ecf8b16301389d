#pragma once

// The numbers and clocks that bound a connect: failover on or off, attempts, budgets, cool-downs,
// proof limits and poll intervals, each an overridable provider read when a routine starts; the
// cool-down table; the rescue-attempt flag the home screen shows; the initial attempt id.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/state/providers.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::vpn {

// The current time in UTC.
using UtcClock = std::function<tunnel::UtcTime()>;

// Both follow the application clock unless overridden.
extern const base::state::Provider<UtcClock> connectAdmissionClockProvider;
extern const base::state::Provider<UtcClock> managedIngressFailoverClockProvider;

extern const base::state::Provider<bool> managedIngressFailoverEnabledProvider;     // true
extern const base::state::Provider<int> managedIngressFailoverMaxAttemptsProvider;  // 3
extern const base::state::Provider<std::chrono::milliseconds>
    managedIngressFailoverTotalBudgetProvider;  // 60 s
extern const base::state::Provider<std::chrono::milliseconds>
    managedIngressFailoverCooldownProvider;  // 120 s
extern const base::state::Provider<std::chrono::milliseconds>
    managedIngressVerifiedSuccessTtlProvider;  // 1800 s
// 60 s on "windows", else 20 s.
extern const base::state::Provider<std::chrono::milliseconds> connectHostProofTimeoutProvider;
extern const base::state::Provider<std::chrono::milliseconds>
    connectHostProofPollIntervalProvider;  // 250 ms
// 15 s on "windows", else 5 s.
extern const base::state::Provider<std::chrono::milliseconds> disconnectHostProofTimeoutProvider;
extern const base::state::Provider<std::chrono::milliseconds>
    disconnectHostProofPollIntervalProvider;  // 100 ms
extern const base::state::Provider<std::chrono::milliseconds>
    networkDiagnosisObservationWindowProvider;  // 1800 s
extern const base::state::Provider<std::chrono::milliseconds>
    canonicalConnectedProofBudgetProvider;  // 25 s
// The xhttp rescue transport: only on "android" and "windows".
extern const base::state::Provider<bool> managedXhttpRescueEnabledProvider;

// The client platform trimmed and lower-cased.
std::string normalizedClientPlatform(std::string_view platform);

// The attempt bound of one request: 0 to 3 for an automatic request, 0 to 2 otherwise.
int clampManagedIngressMaxAttempts(int maxAttempts, bool automatic);

// 32 lower-case hexadecimal digits from the secure random source on "android"; none elsewhere.
std::optional<std::string> managedIngressInitialAttemptId(std::string_view platform);

// Candidate key to the UTC time until which that candidate rests.
class ManagedIngressCooldowns {
 public:
  // True while the key's end is after now; an entry that ended (exactly now included) is
  // removed.
  bool isCoolingDown(const std::string& key, tunnel::UtcTime now);
  void start(const std::string& key, tunnel::UtcTime until) { ends_[key] = until; }
  void clear(const std::string& key) { ends_.erase(key); }
  const std::map<std::string, tunnel::UtcTime>& entries() const { return ends_; }

 private:
  std::map<std::string, tunnel::UtcTime> ends_;
};

// True while a rescue-transport candidate is being tried; the home screen shows it.
class RescueAttemptState : public base::state::Notifier<bool> {
 public:
  bool build(base::state::Ref&) override { return false; }
  void set(bool inProgress) {
    if (state() != inProgress) setState(inProgress);
  }
};
extern const base::state::NotifierProvider<RescueAttemptState> rescueAttemptInProgressProvider;

}  // namespace clientcore::vpn
