#pragma once

// Sign-in by device code: a short user code shown with a QR code of its sign-in link, polled
// until a phone confirms it, then an activation-code sign-in.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/sign_in_records.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::session {

enum class TvPairingStatus { idle, creating, pending, activating, authenticated, expired, failed };

struct TvPairingState {
  TvPairingStatus status = TvPairingStatus::idle;
  // Set with pending.
  std::optional<std::string> userCode;
  std::optional<std::string> verificationUriComplete;
  std::optional<base::time::UtcMicros> expiresAt;
  // Set with failed; may be absent.
  std::optional<std::string> errorCode;

  static TvPairingState of(TvPairingStatus status) {
    TvPairingState s;
    s.status = status;
    return s;
  }
  bool operator==(const TvPairingState&) const = default;
};

inline constexpr char kDeviceAuthorizationUnavailable[] = "DEVICE_AUTHORIZATION_UNAVAILABLE";

class TvPairingController : public base::state::Notifier<TvPairingState>,
                            public std::enable_shared_from_this<TvPairingController> {
 public:
  // Each 429 answer lengthens the poll interval by this much.
  static constexpr std::chrono::seconds kRateLimitStep{5};

  TvPairingState build(base::state::Ref& ref) override;

  // Asks for a new code and polls; ignored while activating.
  void start();
  // Stops and returns to idle; ignored while activating.
  void cancel();

  uint64_t generation() const { return generation_; }
  bool pollTimerArmed() const { return pollTimer_.isActive(); }
  bool expiryTimerArmed() const { return expiryTimer_.isActive(); }

 private:
  static base::async::Future<void> startNow(std::shared_ptr<TvPairingController> self, uint64_t g);
  void _schedule(network::DeviceAuthorization authorization, std::chrono::seconds interval,
                 uint64_t g);
  static base::async::Future<void> _poll(std::shared_ptr<TvPairingController> self,
                                         network::DeviceAuthorization authorization,
                                         std::chrono::seconds interval, uint64_t g);
  void _fail(std::exception_ptr error, uint64_t g);
  void _expire();
  void cancelTimers();
  bool _current(uint64_t g) const { return alive_ && generation_ == g; }
  base::time::UtcMicros now() const;

  base::state::Ref* ref_ = nullptr;
  std::shared_ptr<SessionRepository> repository_;
  std::shared_ptr<const base::time::Clock> clock_;
  base::async::Timer pollTimer_;
  base::async::Timer expiryTimer_;
  uint64_t generation_ = 0;
  bool alive_ = false;
};

extern const base::state::NotifierProvider<TvPairingController> tvPairingControllerProvider;

}  // namespace clientcore::session
