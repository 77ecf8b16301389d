#pragma once

// The account page's view model: it derives the display status and every label, flag and number
// the page shows, in English or Russian, from the account and subscription it is given and the
// present time; runs the page's 30 s countdown tick; guards the two sign-out actions against
// double use and turns their failures into a message; and copies the referral. Nothing derived is
// cached: every read is computed afresh. Everything runs on the UI loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/async/timer.h"
#include "base/time/iso8601.h"
#include "base/time/time.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"

namespace clientcore::account {

enum class AccountDisplayStatus { active, grace, expired, suspended, deviceLimit, unknown };

// Where the referral text goes; false when the clipboard refused it.
class AccountClipboard {
 public:
  virtual ~AccountClipboard() = default;
  virtual bool setText(const std::string& text) = 0;
};

inline constexpr std::chrono::seconds kAccountCountdownTick{30};

struct AccountViewModelArgs {
  std::optional<AccountSnapshot> account;
  bool isCached = false;
  std::function<base::async::Future<void>()> onLogout;
  // Empty: signing out of every device fails like a failed attempt.
  std::function<base::async::Future<void>()> onLogoutAllDevices;
  std::optional<std::string> referralCode;
  std::optional<std::string> referralLink;
  std::optional<subscription::SubscriptionSnapshot> subscription;
  // The wall clock; the system clock when absent.
  std::shared_ptr<const base::time::Clock> clock;
  // The local zone's offset from UTC at a time; the platform's zone when empty.
  std::function<std::chrono::seconds(base::time::UtcMicros)> localOffset;
};

class AccountViewModel : public std::enable_shared_from_this<AccountViewModel> {
 public:
  static std::shared_ptr<AccountViewModel> create(AccountViewModelArgs args);
  explicit AccountViewModel(AccountViewModelArgs args);
  ~AccountViewModel();
  AccountViewModel(const AccountViewModel&) = delete;
  AccountViewModel& operator=(const AccountViewModel&) = delete;

  // ---- Notifier
  uint64_t addListener(std::function<void()> listener);
  void removeListener(uint64_t id);
  void dispose();
  bool disposed() const { return _disposed; }

  // ---- Updates (each notifies, except the string table)
  void updateAccount(std::optional<AccountSnapshot> account, bool isCached);
  void updateSubscription(std::optional<subscription::SubscriptionSnapshot> subscription,
                          bool isCached);
  void updateReferralCode(std::optional<std::string> code, std::optional<std::string> link);
  void updateAuthMethod();
  void updateLocalizations(std::shared_ptr<const l10n::AppLocalizations> localizations);

  // ---- Countdown
  void startCountdown();
  void stopCountdown();
  bool countdownActive() const { return _countdownActive; }
  bool countdownTimerRunning() const { return _countdownTimer.isActive(); }

  // ---- Actions (never fail)
  base::async::Future<void> logout();
  base::async::Future<void> logoutAllDevices();
  bool copyReferralCode(AccountClipboard& clipboard) const;

  // ---- Fields the page reads
  const std::optional<AccountSnapshot>& account() const { return _account; }
  const std::optional<subscription::SubscriptionSnapshot>& subscription() const {
    return _subscription;
  }
  bool isCached() const { return _isCached; }
  const std::optional<std::string>& referralCode() const { return _referralCode; }
  const std::optional<std::string>& referralLink() const { return _referralLink; }
  bool isLoggingOut() const { return _isLoggingOut; }
  bool isLoggingOutAllDevices() const { return _isLoggingOutAllDevices; }
  const std::optional<std::string>& errorMessage() const { return _errorMessage; }
  const l10n::AppLocalizations& localizations() const { return *_l10n; }

  // ---- Derived values
  AccountDisplayStatus displayStatus() const;
  bool isNeverSubscribed() const;
  std::string expiryLabel() const;
  std::optional<std::string> graceDeadlineLabel() const;
  std::string planNameLabel() const;
  std::string planSubtitle() const;
  network::ClientTrafficState trafficState() const;
  bool hasKnownTraffic() const;
  std::string trafficLabel() const;
  std::optional<int64_t> daysRemaining() const;
  std::optional<int64_t> totalDays() const;
  double progressFraction() const;
  std::string remainingDaysLabel() const;
  std::optional<std::string> countdownLabel() const;
  std::string deviceUsageLabel() const;
  std::vector<DeviceSnapshot> activeDevices() const;
  std::vector<DeviceSnapshot> activeSessionDevices() const;
  bool canLogoutAllDevices() const;
  std::string helpUrl() const;
  bool hasHelpUrl() const { return !helpUrl().empty(); }
  bool hasManageUrl() const;

 private:
  bool _ru() const { return _l10n->isRussian(); }
  base::time::UtcMicros _now() const;
  bool _isAuthoritativeDeviceLimitBlock() const;
  std::optional<DeviceSnapshot> _currentSessionDevice() const;
  std::optional<std::chrono::microseconds> _rawRemaining() const;
  std::string _formatDate(base::time::UtcMicros t) const;
  std::string _formatPlanCode(const std::string& code) const;
  std::string _formatBytes(int64_t bytes) const;
  void _safeNotifyListeners();
  static base::async::Future<void> _runLogout(std::shared_ptr<AccountViewModel> self, bool all);

  std::optional<AccountSnapshot> _account;
  std::optional<subscription::SubscriptionSnapshot> _subscription;
  bool _isCached = false;
  std::optional<std::string> _referralCode;
  std::optional<std::string> _referralLink;
  std::function<base::async::Future<void>()> _onLogout;
  std::function<base::async::Future<void>()> _onLogoutAllDevices;
  std::shared_ptr<const l10n::AppLocalizations> _l10n;
  std::shared_ptr<const base::time::Clock> _clock;
  std::function<std::chrono::seconds(base::time::UtcMicros)> _localOffset;
  base::async::Timer _countdownTimer;
  bool _countdownActive = false;
  bool _disposed = false;
  bool _isLoggingOut = false;
  bool _isLoggingOutAllDevices = false;
  std::optional<std::string> _errorMessage;
  std::map<uint64_t, std::function<void()>> _listeners;
  uint64_t _nextListenerId = 1;
};

}  // namespace clientcore::account
