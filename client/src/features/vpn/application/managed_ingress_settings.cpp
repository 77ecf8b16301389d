/*
 * Supplies the limits and clocks that bound a connect, and keeps the table of resting candidates.
 * Each setting is a provider whose function computes its value from the Ref, so a container can
 * override one without touching the rest. The host-proof limits and the rescue switch also depend
 * on the client platform, which is normalized before it is compared. The cool-down table reads no
 * clock: callers pass in the current time and the end time.
 */
#include "client/src/features/vpn/application/managed_ingress_settings.h"

#include <algorithm>

#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"

namespace clientcore::vpn {

using base::state::Provider;
using base::state::Ref;
using std::chrono::milliseconds;

namespace {

// The shared pointer is captured by value, so the returned function keeps the clock alive and does
// not need the Ref after this call. Flooring cuts any finer clock reading to whole microseconds,
// never rounding up into the future.
UtcClock applicationUtcClock(Ref& ref) {
  std::shared_ptr<const base::time::Clock> clock = ref.watch(bootstrap::clockProvider);
  return [clock] { return std::chrono::floor<std::chrono::microseconds>(clock->now()); };
}

bool onWindows(Ref& ref) {
  return normalizedClientPlatform(ref.watch(clientPlatformProvider)) == "windows";
}

}  // namespace

std::string normalizedClientPlatform(std::string_view platform) {
  return base::text::asciiLower(base::text::trimSpace(platform));
}

const Provider<UtcClock> connectAdmissionClockProvider("connectAdmissionClockProvider",
                                                       applicationUtcClock);
const Provider<UtcClock> managedIngressFailoverClockProvider("managedIngressFailoverClockProvider",
                                                             applicationUtcClock);

const Provider<bool> managedIngressFailoverEnabledProvider("managedIngressFailoverEnabledProvider",
                                                           [](Ref&) { return true; });
const Provider<int> managedIngressFailoverMaxAttemptsProvider(
    "managedIngressFailoverMaxAttemptsProvider", [](Ref&) { return 3; });
const Provider<milliseconds> managedIngressFailoverTotalBudgetProvider(
    "managedIngressFailoverTotalBudgetProvider", [](Ref&) { return milliseconds(60'000); });
const Provider<milliseconds> managedIngressFailoverCooldownProvider(
    "managedIngressFailoverCooldownProvider", [](Ref&) { return milliseconds(120'000); });
const Provider<milliseconds> managedIngressVerifiedSuccessTtlProvider(
    "managedIngressVerifiedSuccessTtlProvider", [](Ref&) { return milliseconds(1'800'000); });
const Provider<milliseconds> connectHostProofTimeoutProvider(
    "connectHostProofTimeoutProvider",
    [](Ref& ref) { return milliseconds(onWindows(ref) ? 60'000 : 20'000); });
const Provider<milliseconds> connectHostProofPollIntervalProvider(
    "connectHostProofPollIntervalProvider", [](Ref&) { return milliseconds(250); });
const Provider<milliseconds> disconnectHostProofTimeoutProvider(
    "disconnectHostProofTimeoutProvider",
    [](Ref& ref) { return milliseconds(onWindows(ref) ? 15'000 : 5'000); });
const Provider<milliseconds> disconnectHostProofPollIntervalProvider(
    "disconnectHostProofPollIntervalProvider", [](Ref&) { return milliseconds(100); });
const Provider<milliseconds> networkDiagnosisObservationWindowProvider(
    "networkDiagnosisObservationWindowProvider", [](Ref&) { return milliseconds(1'800'000); });
const Provider<milliseconds> canonicalConnectedProofBudgetProvider(
    "canonicalConnectedProofBudgetProvider", [](Ref&) { return milliseconds(25'000); });
const Provider<bool> managedXhttpRescueEnabledProvider(
    "managedXhttpRescueEnabledProvider", [](Ref& ref) {
      // Read once and compared twice with lower-case names. A platform that matches neither, an
      // empty one included, leaves the rescue off.
      std::string platform = normalizedClientPlatform(ref.watch(clientPlatformProvider));
      return platform == "android" || platform == "windows";
    });

// With automatic false, 3 becomes 2 and 1 stays 1; a negative count such as -4 becomes 0 in both
// modes.
int clampManagedIngressMaxAttempts(int maxAttempts, bool automatic) {
  return std::clamp(maxAttempts, 0, automatic ? 3 : 2);
}

// The platform is tested first, so other platforms draw no random bytes. A failed draw also gives
// nullopt, so a caller cannot tell the two cases apart.
std::optional<std::string> managedIngressInitialAttemptId(std::string_view platform) {
  if (normalizedClientPlatform(platform) != "android") return std::nullopt;
  auto bytes = base::crypto::randomBytes(16);
  if (!bytes.ok()) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : *bytes) {
    // The unsigned value keeps both table indexes within 0 to 15; a negative byte shifted right
    // would index before the table. For 0xAF the high half appends 'a', then the low half 'f'.
    auto v = static_cast<unsigned char>(b);
    out.push_back(kHex[v >> 4]);
    out.push_back(kHex[v & 0xF]);
  }
  return out;
}

bool ManagedIngressCooldowns::isCoolingDown(const std::string& key, tunnel::UtcTime now) {
  auto it = ends_.find(key);
  if (it == ends_.end()) return false;
  if (now < it->second) return true;
  // Expired entries leave only when their own key is asked about, or through clear, so entries()
  // can still list ends that have passed.
  ends_.erase(it);
  return false;
}

const base::state::NotifierProvider<RescueAttemptState> rescueAttemptInProgressProvider(
    "rescueAttemptInProgressProvider");

}  // namespace clientcore::vpn
