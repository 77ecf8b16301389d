/*
 * Declares the reporter behind the VPN feature's recordAttempt() interface. Its collaborators come
 * in through Dependencies, mostly as functions that are called anew for each report. The work runs
 * in static coroutines that hold a shared pointer to the reporter, so an instance must be owned by
 * a shared_ptr before recordAttempt() is called.
 */
#pragma once

// Posts the network diagnosis of each managed connect attempt to the service, only with the
// user's diagnostics consent and a signed-in session.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/time/time.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/diagnostics/application/session_access_token.h"
#include "client/src/features/vpn/application/network_diagnosis_reporter.h"

namespace clientcore::diagnostics {

// The longest a report waits for the host's export before it is built without it.
inline constexpr std::chrono::milliseconds kNetworkDiagnosisExportBound{500};

class DefaultNetworkDiagnosisReporter final
    : public vpn::NetworkDiagnosisReporter,
      public std::enable_shared_from_this<DefaultNetworkDiagnosisReporter> {
 public:
  // Apart from exportDiagnostics, the functions are called without a check and must be set.
  struct Dependencies {
    std::function<std::shared_ptr<network::ControlPlaneClient>()> client;
    AccessTokenReader accessToken;
    std::function<base::async::Future<bool>()> consent;
    // The host's diagnostics export; may be empty.
    std::function<base::async::Future<std::string>()> exportDiagnostics;
    std::string platform;
    // Used only when an attempt has no end time.
    std::shared_ptr<const base::time::Clock> clock;
  };
  explicit DefaultNetworkDiagnosisReporter(Dependencies dependencies);

  base::async::Future<void> recordAttempt(vpn::NetworkDiagnosisAttempt attempt) override;

 private:
  static base::async::Future<void> recordNow(std::shared_ptr<DefaultNetworkDiagnosisReporter> self,
                                             vpn::NetworkDiagnosisAttempt attempt);
  static base::async::Future<std::optional<base::json::Json>> readHostDiagnostics(
      std::shared_ptr<DefaultNetworkDiagnosisReporter> self);
  Dependencies d_;
};

}  // namespace clientcore::diagnostics
