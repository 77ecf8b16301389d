/*
 * Turns the stored account and subscription snapshots into the status, labels and numbers of the
 * account page, each worked out anew on every read. Update calls replace a snapshot and then
 * notify the listeners, which read the values again; the countdown tick only notifies, so
 * time-based labels move on without new data. Most subscription labels start from displayStatus,
 * which answers unknown when the data can't be vouched for. Sign-out runs as a coroutine that owns
 * the model until it ends, and dispose silences notifications for good.
 */
#include "client/src/features/account/presentation/account_view_model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <utility>

#include "client/src/core/platform/client_recovery_links.h"
#include "client/src/features/product_truth/canonical_customer_state.h"

namespace clientcore::account {

using base::async::Future;
using base::time::UtcMicros;
using network::ClientExpiryState;
using network::ClientTrafficState;
using subscription::SubscriptionStatus;

namespace {

// 24 × 3600 × 1,000,000 microseconds. Day counts use fixed 24-hour days, not calendar days, so a
// change to or from summer time doesn't shift them.
constexpr int64_t kMicrosPerDay = 86'400'000'000;

// Text made only of whitespace comes back empty, so callers can test for blank and for empty in
// one step. Inner whitespace stays: " a b " gives "a b".
std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string::npos) return {};
  const auto end = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(begin, end - begin + 1);
}

// The offset is the one in force at t, not now, so a summer date seen in winter still gets its
// summer time offset. If the conversion fails the offset is zero and dates read as UTC.
std::chrono::seconds platformLocalOffset(UtcMicros t) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return std::chrono::seconds(0);
  return std::chrono::seconds(local.tm_gmtoff);
}

// Keeps the order of the input and returns copies, so the result stays valid after the account
// snapshot is replaced.
std::vector<DeviceSnapshot> withoutRevoked(const std::vector<DeviceSnapshot>& devices) {
  std::vector<DeviceSnapshot> active;
  for (const auto& device : devices) {
    if (!device.revokedAt) active.push_back(device);
  }
  return active;
}

// The English text comes first and the Russian second, although the flag asks for Russian;
// swapping them would compile without complaint.
std::string pick(bool ru, const char* en, const char* russian) { return ru ? russian : en; }

}  // namespace

// The model must be owned by a shared_ptr: the sign-out actions call shared_from_this, which
// throws without such an owner, and the countdown tick reaches the model through weak_from_this.
std::shared_ptr<AccountViewModel> AccountViewModel::create(AccountViewModelArgs args) {
  return std::make_shared<AccountViewModel>(std::move(args));
}

// An absent clock or offset function is replaced here, so _now and _formatDate can call theirs
// without a check.
AccountViewModel::AccountViewModel(AccountViewModelArgs args)
    : _account(std::move(args.account)),
      _subscription(std::move(args.subscription)),
      _isCached(args.isCached),
      _referralCode(std::move(args.referralCode)),
      _referralLink(std::move(args.referralLink)),
      _onLogout(std::move(args.onLogout)),
      _onLogoutAllDevices(std::move(args.onLogoutAllDevices)),
      // The page hands over its own table on first build; Russian until then.
      _l10n(std::make_shared<l10n::AppLocalizationsRu>()),
      _clock(args.clock ? std::move(args.clock)
                        : std::make_shared<const base::time::SystemClock>()),
      _localOffset(args.localOffset ? std::move(args.localOffset) : platformLocalOffset) {}

AccountViewModel::~AccountViewModel() { _countdownTimer.cancel(); }

// Ids count up from 1 and aren't reused after a removal, so a stale id can't remove a later
// listener. The map is ordered by id, which makes listeners run in the order they were added.
uint64_t AccountViewModel::addListener(std::function<void()> listener) {
  const uint64_t id = _nextListenerId++;
  _listeners.emplace(id, std::move(listener));
  return id;
}

// An unknown or already removed id is ignored.
void AccountViewModel::removeListener(uint64_t id) { _listeners.erase(id); }

// A sign-out still in flight isn't cancelled: it holds its own reference and runs to its end, but
// its later notifications are dropped because of the flag set here.
void AccountViewModel::dispose() {
  stopCountdown();
  _disposed = true;
  _listeners.clear();
}

void AccountViewModel::_safeNotifyListeners() {
  if (_disposed) return;
  // A listener may add or remove listeners while it runs.
  std::vector<std::function<void()>> current;
  // The pass runs over copies, since changing the map from inside a listener could invalidate the
  // iterator in use. A listener added during a pass is first called in the next one.
  current.reserve(_listeners.size());
  for (const auto& entry : _listeners) current.push_back(entry.second);
  for (const auto& listener : current) {
    // Checked again before each call because a listener may dispose the model, which clears the
    // map but not these copies.
    if (_disposed) return;
    listener();
  }
}

// One cached flag covers both snapshots, so the value passed here also decides how displayStatus
// and trafficState treat the subscription.
void AccountViewModel::updateAccount(std::optional<AccountSnapshot> account, bool isCached) {
  _account = std::move(account);
  _isCached = isCached;
  _safeNotifyListeners();
}

void AccountViewModel::updateSubscription(
    std::optional<subscription::SubscriptionSnapshot> subscription, bool isCached) {
  _subscription = std::move(subscription);
  _isCached = isCached;
  // The new subscription may have gained or lost its expiry, which decides whether a timer is
  // needed. Restarting starts or drops the timer to match, but only if the page had asked for a
  // countdown.
  if (!_disposed && _countdownActive) startCountdown();
  _safeNotifyListeners();
}

void AccountViewModel::updateReferralCode(std::optional<std::string> code,
                                          std::optional<std::string> link) {
  _referralCode = std::move(code);
  _referralLink = std::move(link);
  _safeNotifyListeners();
}

// Stores nothing; it only makes listeners read the model again.
void AccountViewModel::updateAuthMethod() { _safeNotifyListeners(); }

void AccountViewModel::updateLocalizations(
    std::shared_ptr<const l10n::AppLocalizations> localizations) {
  // A null table is ignored, so _l10n is never empty after construction and _ru can dereference it
  // freely.
  if (!localizations || localizations->localeName() == _l10n->localeName()) return;
  _l10n = std::move(localizations);
}

// ---- Countdown

void AccountViewModel::startCountdown() {
  // Stopping first prevents a second timer running beside the old one. It also clears the active
  // flag, so the flag has to be set after this call.
  stopCountdown();
  _countdownActive = true;
  // The countdown stays marked active without a timer, so that updateSubscription can start one
  // once an expiry arrives.
  if (!_subscription || !_subscription->expiresAt) return;
  // The timer callback must not own the model; a strong pointer here would keep it alive for as
  // long as the timer ticks.
  std::weak_ptr<AccountViewModel> weak = weak_from_this();
  _countdownTimer = base::async::Timer::periodic(kAccountCountdownTick, [weak] {
    if (auto self = weak.lock()) self->_safeNotifyListeners();
  });
}

void AccountViewModel::stopCountdown() {
  _countdownActive = false;
  _countdownTimer.cancel();
  _countdownTimer = base::async::Timer();
}

// ---- Actions

Future<void> AccountViewModel::logout() { return _runLogout(shared_from_this(), false); }

// Has its own busy flag, so a running single-device sign-out doesn't block this one. Both share
// one error message.
Future<void> AccountViewModel::logoutAllDevices() { return _runLogout(shared_from_this(), true); }

// Static, with the owner passed by value, so the coroutine frame keeps the model alive across the
// wait. A member coroutine would hold only a bare this pointer.
Future<void> AccountViewModel::_runLogout(std::shared_ptr<AccountViewModel> self, bool all) {
  bool& busy = all ? self->_isLoggingOutAllDevices : self->_isLoggingOut;
  // A repeated call finishes at once without waiting for the first attempt and without touching
  // its error message.
  if (busy) co_return;
  busy = true;
  self->_errorMessage.reset();
  // Lets the page show the busy state, and drop the old error, before the action starts.
  self->_safeNotifyListeners();
  bool failed = false;
  try {
    const auto& action = all ? self->_onLogoutAllDevices : self->_onLogout;
    // Thrown inside the try block so that a missing action takes the same path as a failed one and
    // ends in the same message.
    if (!action) throw std::runtime_error("no sign-out action");
    Future<void> pending = action();
    co_await pending;
  } catch (...) {
    failed = true;
  }
  if (failed) {
    // The language is read after the wait, so a switch made during the attempt is respected.
    const bool ru = self->_ru();
    self->_errorMessage =
        all ? pick(ru, "Couldn’t sign out on all devices. Check your internet and try again.",
                   "Не удалось выйти со всех устройств. Проверьте интернет и попробуйте снова.")
            : pick(ru, "Couldn’t sign out. Check your internet and try again.",
                   "Не удалось выйти. Проверьте интернет и попробуйте снова.");
  }
  // Cleared before notifying, so listeners see the idle state and any error together.
  busy = false;
  self->_safeNotifyListeners();
}

// The link is preferred to the bare code whenever it is set. With nothing to copy, the clipboard
// is left untouched.
bool AccountViewModel::copyReferralCode(AccountClipboard& clipboard) const {
  const std::optional<std::string>& text = _referralLink ? _referralLink : _referralCode;
  if (!text || text->empty()) return false;
  clipboard.setText(*text);
  return true;
}

// ---- Derived values

UtcMicros AccountViewModel::_now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(_clock->now());
}

AccountDisplayStatus AccountViewModel::displayStatus() const {
  if (!_subscription) return AccountDisplayStatus::unknown;
  // Cached data counts as unverified even if the snapshot was verified when it was fetched.
  const bool verified = _isCached ? false : _subscription->verified;
  const auto access = product_truth::customerAccessStateFromSubscriptionFields(
      _subscription->canConnect, subscription::subscriptionStatusName(_subscription->status),
      verified);
  if (access == product_truth::CustomerAccessState::unverified) {
    return AccountDisplayStatus::unknown;
  }
  switch (_subscription->status) {
    case SubscriptionStatus::revoked:
      return AccountDisplayStatus::suspended;
    case SubscriptionStatus::expired:
      return AccountDisplayStatus::expired;
    case SubscriptionStatus::grace:
      return AccountDisplayStatus::grace;
    case SubscriptionStatus::active:
      // Only an active subscription can turn into deviceLimit; in grace, the grace status is kept
      // even when the slots are full.
      return _isAuthoritativeDeviceLimitBlock() ? AccountDisplayStatus::deviceLimit
                                                : AccountDisplayStatus::active;
    case SubscriptionStatus::unknown:
      break;
  }
  return AccountDisplayStatus::unknown;
}

// Matches the account's current device id against the client device id of each session, not
// against deviceId. Revoked sessions are searched too.
std::optional<DeviceSnapshot> AccountViewModel::_currentSessionDevice() const {
  if (!_account || !_account->currentDeviceId || _account->currentDeviceId->empty()) {
    return std::nullopt;
  }
  for (const auto& device : _account->sessionDevices) {
    if (device.clientDeviceId == *_account->currentDeviceId) return device;
  }
  return std::nullopt;
}

// Reports a block only when all the evidence agrees: usage isn't degraded, the limit is positive
// and reached, the inventory has the expected source, and this device is known but holds no slot.
// With a limit of 3 and 3 active devices, the result is true if this device isn't among the active
// ones and false if it is. Any missing piece gives false, so the page falls back to active.
bool AccountViewModel::_isAuthoritativeDeviceLimitBlock() const {
  if (!_subscription || _subscription->usageDegraded == true) return false;
  if (!_subscription->deviceLimit || *_subscription->deviceLimit <= 0) return false;
  if (!_subscription->activeDeviceCount ||
      *_subscription->activeDeviceCount < *_subscription->deviceLimit) {
    return false;
  }
  if (!_account || _account->deviceInventorySource != DeviceInventorySource::remnawaveHwid) {
    return false;
  }
  const auto current = _currentSessionDevice();
  // Without a usable id the loop below would find no match and wrongly report a block.
  if (!current || trimmed(current->deviceId).empty()) return false;
  for (const auto& device : activeDevices()) {
    if (device.deviceId == current->deviceId) return false;
  }
  return true;
}

// An expired status with neither plan nor expiry date means there was no plan to run out. Expired
// with plan "m1" gives false, and so does cached or unverified data.
bool AccountViewModel::isNeverSubscribed() const {
  return _subscription && !_isCached && _subscription->verified &&
         _subscription->status == SubscriptionStatus::expired &&
         (!_subscription->planCode || trimmed(*_subscription->planCode).empty()) &&
         !_subscription->expiresAt;
}

std::string AccountViewModel::_formatDate(UtcMicros t) const {
  static const char* const kEnglish[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
  static const char* const kRussian[] = {"января",   "февраля", "марта",  "апреля",
                                         "мая",      "июня",    "июля",   "августа",
                                         "сентября", "октября", "ноября", "декабря"};
  // Shifting the time by the offset lets the UTC calendar arithmetic below yield the local date.
  // At an offset of +3 h, 31 March 22:30 UTC becomes 1 April 01:30 and prints as "1 April" with
  // the year.
  const auto local = t + _localOffset(t);
  const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(local)};
  const unsigned month = static_cast<unsigned>(date.month());
  if (!date.ok() || month < 1 || month > 12) return "—";
  char year[16];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(date.year()));
  return std::to_string(static_cast<unsigned>(date.day())) + " " +
         (_ru() ? kRussian : kEnglish)[month - 1] + " " + year;
}

std::string AccountViewModel::expiryLabel() const {
  const std::string checking = pick(_ru(), "Checking expiry…", "Уточняем срок…");
  // Past this check the subscription is known to exist, since displayStatus answers unknown
  // without one; the dereferences below rely on that.
  if (displayStatus() == AccountDisplayStatus::unknown) return checking;
  const auto& state = _subscription->subscriptionState;
  if (state && state->expiryState == ClientExpiryState::expired) {
    // Expiry is announced only from fresh, verified data; otherwise the label stays at checking.
    return !_isCached && _subscription->verified ? pick(_ru(), "Access expired", "Доступ истёк")
                                                 : checking;
  }
  // With no detailed state, or one that is neither unknown nor stale, the date itself is shown, or
  // a dash if there is none.
  if (!state || (state->expiryState != ClientExpiryState::unknown &&
                 state->expiryState != ClientExpiryState::stale)) {
    return _subscription->expiresAt ? _formatDate(*_subscription->expiresAt) : "—";
  }
  return checking;
}

std::optional<std::string> AccountViewModel::graceDeadlineLabel() const {
  // The grace status implies a subscription, so only the deadline itself needs checking.
  if (displayStatus() != AccountDisplayStatus::grace || !_subscription->graceUntil) {
    return std::nullopt;
  }
  return _formatDate(*_subscription->graceUntil);
}

// Codes are matched exactly, in lower case. One not listed is shown in capitals, so "y2" becomes
// "Y2".
std::string AccountViewModel::_formatPlanCode(const std::string& code) const {
  const bool ru = _ru();
  if (code == "m1") return pick(ru, "1 month", "1 месяц");
  if (code == "m3") return pick(ru, "3 months", "3 месяца");
  if (code == "m6") return pick(ru, "6 months", "6 месяцев");
  if (code == "y1") return pick(ru, "1 year", "1 год");
  if (code == "t24") return pick(ru, "24 hours", "24 часа");
  std::string upper = code;
  // Taking unsigned char matters: passing toupper a negative char value is undefined behaviour.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper;
}

// Plan code "m3" gives the brand name followed by "3 months"; with no code the brand name stands
// alone.
std::string AccountViewModel::planNameLabel() const {
  if (_subscription && _subscription->planCode && !_subscription->planCode->empty()) {
    return "Vantorell " + _formatPlanCode(*_subscription->planCode);
  }
  return "Vantorell";
}

std::string AccountViewModel::planSubtitle() const {
  const bool ru = _ru();
  switch (displayStatus()) {
    case AccountDisplayStatus::active:
      return pick(ru, "Premium subscription", "Премиум-подписка");
    case AccountDisplayStatus::grace:
      return pick(ru, "Grace period", "Льготный период");
    case AccountDisplayStatus::expired:
      return pick(ru, "Plan ended", "Подписка закончилась");
    case AccountDisplayStatus::suspended:
      return pick(ru, "Access suspended", "Доступ приостановлен");
    case AccountDisplayStatus::deviceLimit:
      return pick(ru, "All device slots in use", "Все места заняты");
    case AccountDisplayStatus::unknown:
      break;
  }
  // Reached only for an unknown status. The connection message is kept for a subscription that
  // isn't marked as able to connect; otherwise a neutral word is used.
  if (!_subscription || _subscription->canConnect == true)
    return pick(ru, "Subscription", "Подписка");
  return pick(ru, "No connection to Vantorell. Try again in a moment.",
              "Нет связи с Vantorell. Повторите чуть позже.");
}

// Bounded, unlimited and expired can come only from an existing subscriptionState, which is why
// trafficLabel may dereference it in the bounded case.
ClientTrafficState AccountViewModel::trafficState() const {
  if (_isCached || !_subscription || !_subscription->verified) return ClientTrafficState::stale;
  return _subscription->subscriptionState ? _subscription->subscriptionState->trafficState
                                          : ClientTrafficState::unknown;
}

bool AccountViewModel::hasKnownTraffic() const {
  const auto state = trafficState();
  return state == ClientTrafficState::bounded || state == ClientTrafficState::unlimited;
}

// Units are binary: 1,610,612,736 bytes print as "1.5 GB" and 524,288,000 as "500 MB". One decimal
// is kept below 10 GB and none from there on.
std::string AccountViewModel::_formatBytes(int64_t bytes) const {
  const double g = static_cast<double>(bytes) / 1'073'741'824.0;
  char text[64];
  if (g >= 1) {
    std::snprintf(text, sizeof text, g < 10 ? "%.1f" : "%.0f", g);
    return std::string(text) + (_ru() ? " ГБ" : " GB");
  }
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(bytes) / 1'048'576.0);
  return std::string(text) + (_ru() ? " МБ" : " MB");
}

std::string AccountViewModel::trafficLabel() const {
  const bool ru = _ru();
  switch (trafficState()) {
    case ClientTrafficState::bounded: {
      const auto& state = *_subscription->subscriptionState;
      // A limit of exactly zero gets its own text, ahead of the general formatting that would
      // print it as "0 MB".
      if (state.limitBytes && *state.limitBytes == 0) {
        return pick(ru, "Traffic limit: 0", "Лимит трафика: 0");
      }
      if (!state.limitBytes || !state.usedBytes) {
        return pick(ru, "Traffic limit: ", "Лимит трафика: ") +
               _formatBytes(state.limitBytes.value_or(0));
      }
      // With 1,610,612,736 bytes used of 53,687,091,200 this reads "Traffic: 1.5 GB of 50 GB".
      return pick(ru, "Traffic: ", "Трафик: ") + _formatBytes(*state.usedBytes) +
             pick(ru, " of ", " из ") + _formatBytes(*state.limitBytes);
    }
    case ClientTrafficState::unlimited:
      return pick(ru, "Unlimited", "Безлимит");
    case ClientTrafficState::unknown:
    case ClientTrafficState::stale:
      break;
    case ClientTrafficState::expired:
      return pick(ru, "Access expired", "Доступ истёк");
  }
  return pick(ru, "Checking traffic…", "Уточняем трафик…");
}

std::optional<int64_t> AccountViewModel::daysRemaining() const {
  if (displayStatus() == AccountDisplayStatus::unknown || !_subscription->expiresAt) {
    return std::nullopt;
  }
  // Whole days only: 36 hours left count as 1 and 23 hours as 0. An expiry in the past is raised
  // to 0 below.
  const int64_t days = (*_subscription->expiresAt - _now()).count() / kMicrosPerDay;
  return std::max<int64_t>(days, 0);
}

// Can be zero or negative when the two dates are close or reversed; progressFraction guards its
// division against that.
std::optional<int64_t> AccountViewModel::totalDays() const {
  if (!_subscription || !_subscription->startedAt || !_subscription->expiresAt) {
    return std::nullopt;
  }
  return (*_subscription->expiresAt - *_subscription->startedAt).count() / kMicrosPerDay;
}

// 12 days left of 30 give 0.4, so the value falls as time passes. The clamp covers a start date in
// the future, where more days remain than the plan has in total.
double AccountViewModel::progressFraction() const {
  const auto remaining = daysRemaining();
  const auto total = totalDays();
  if (!remaining || !total || *total <= 0) return 0;
  return std::clamp(static_cast<double>(*remaining) / static_cast<double>(*total), 0.0, 1.0);
}

std::string AccountViewModel::remainingDaysLabel() const {
  const auto remaining = daysRemaining();
  const auto total = totalDays();
  if (!remaining || !total) return "—";
  return std::to_string(*remaining) + pick(_ru(), " of ", " из ") + std::to_string(*total) +
         pick(_ru(), " days", " дней");
}

// Works from the raw status rather than displayStatus, so cached data still counts down. Grace
// counts to its own deadline and falls back to the expiry when that is missing.
std::optional<std::chrono::microseconds> AccountViewModel::_rawRemaining() const {
  if (!_subscription || (_subscription->status != SubscriptionStatus::active &&
                         _subscription->status != SubscriptionStatus::grace)) {
    return std::nullopt;
  }
  const auto target =
      _subscription->status == SubscriptionStatus::grace && _subscription->graceUntil
          ? _subscription->graceUntil
          : _subscription->expiresAt;
  if (!target) return std::nullopt;
  const auto remaining = *target - _now();
  // Exactly zero still counts and shows as "0 min"; anything past the target gives no countdown.
  if (remaining.count() < 0) return std::nullopt;
  return remaining;
}

// Each part is cut, not rounded, and the smallest parts are dropped: 1 day 1 hour 59 minutes reads
// "1 d 1 h", 5 hours 7 minutes reads "5 h 07 min", and 42 minutes 59 seconds reads "42 min".
std::optional<std::string> AccountViewModel::countdownLabel() const {
  const auto remaining = _rawRemaining();
  if (!remaining) return std::nullopt;
  const bool ru = _ru();
  const int64_t d = std::chrono::duration_cast<std::chrono::hours>(*remaining).count() / 24;
  const int64_t h = std::chrono::duration_cast<std::chrono::hours>(*remaining).count() % 24;
  const int64_t m = std::chrono::duration_cast<std::chrono::minutes>(*remaining).count() % 60;
  if (d >= 1) {
    return std::to_string(d) + pick(ru, " d ", " дн ") + std::to_string(h) + pick(ru, " h", " ч");
  }
  if (h < 1) return std::to_string(m) + pick(ru, " min", " мин");
  char minutes[8];
  std::snprintf(minutes, sizeof minutes, "%02d", static_cast<int>(m));
  return std::to_string(h) + pick(ru, " h ", " ч ") + minutes + pick(ru, " min", " мин");
}

std::vector<DeviceSnapshot> AccountViewModel::activeDevices() const {
  return _account ? withoutRevoked(_account->devices) : std::vector<DeviceSnapshot>{};
}

std::vector<DeviceSnapshot> AccountViewModel::activeSessionDevices() const {
  return _account ? withoutRevoked(_account->sessionDevices) : std::vector<DeviceSnapshot>{};
}

// With a single unrevoked session there is no other device to sign out.
bool AccountViewModel::canLogoutAllDevices() const { return activeSessionDevices().size() > 1; }

std::string AccountViewModel::deviceUsageLabel() const {
  const bool ru = _ru();
  // When usage is degraded the count is left out, and only the limit is shown, as in "up to 5".
  if (_subscription && _subscription->usageDegraded == true) {
    if (!_subscription->deviceLimit) return pick(ru, "Checking devices…", "Уточняем устройства…");
    return pick(ru, "up to ", "до ") + std::to_string(*_subscription->deviceLimit);
  }
  // The subscription's own count wins over the device list, which is used only when that count is
  // absent.
  const int64_t count = _subscription && _subscription->activeDeviceCount
                            ? *_subscription->activeDeviceCount
                            : static_cast<int64_t>(activeDevices().size());
  if (!_subscription || !_subscription->deviceLimit) return std::to_string(count);
  return std::to_string(count) + pick(ru, " of ", " из ") +
         std::to_string(*_subscription->deviceLimit);
}

std::string AccountViewModel::helpUrl() const {
  if (_account && _account->helpUrl) {
    // Trimming first makes a blank address count as absent, so the recovery links supply the
    // support address instead.
    std::string url = trimmed(*_account->helpUrl);
    if (!url.empty()) return url;
  }
  return platform::ClientRecoveryLinks::fromWebBase("", std::nullopt).supportUrl();
}

bool AccountViewModel::hasManageUrl() const {
  return _account && _account->manageUrl && !_account->manageUrl->empty();
}

}  // namespace clientcore::account
