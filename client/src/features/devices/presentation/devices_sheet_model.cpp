/*
 * Holds the logic of the devices sheet: it reads the device list, the session, the add-on packages
 * and the subscription from the container, reduces them to one plain state and tells the widget
 * when that state changes. Actions share one runner that sets the busy flag, clears the old
 * message, waits for the work and then shows a failure if the sheet is still open. Release and
 * purchase requests are remembered across failures, so a retry can send the same one. The model
 * must be owned by a shared pointer, started once its change callback is set, and disposed when
 * the sheet closes.
 */
#include "client/src/features/devices/presentation/devices_sheet_model.h"

#include <algorithm>

#include "base/async/event_loop.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/plans/application/plan_money.h"
#include "client/src/features/product_truth/providers/customer_state_providers.h"

namespace clientcore::devices {

using account::DeviceAddonPackage;
using account::DeviceAddonPrice;
using account::DevicesSnapshot;
using base::async::Future;

namespace {

const char* pick(bool russian, const char* en, const char* ru) { return russian ? ru : en; }

// A refusal the next try must not repeat with the same key: the service has judged the request
// itself. Time-outs, rate limits, server failures and transport errors keep the key.
bool refusesTheKey(std::exception_ptr error) {
  // Rethrowing is the way to reach the type inside an exception pointer.
  try {
    std::rethrow_exception(error);
  } catch (const network::ControlPlaneException& e) {
    const int status = e.statusCode();
    // So 409 and 422 refuse the key, while 408, 429 and 503 keep it.
    return status >= 400 && status <= 499 && status != 408 && status != 429;
  } catch (...) {
    return false;
  }
}

// A missing body, a body that is not an object, a missing member and a member that is not text all
// read as none, which lets the caller try the next place.
std::optional<std::string> textMember(const std::optional<base::json::Json>& body,
                                      const char* key) {
  if (!body || !body->is_object() || !body->contains(key) || !(*body)[key].is_string()) {
    return std::nullopt;
  }
  return (*body)[key].get<std::string>();
}

// The code is looked for in the parsed error first, then in the body's "code" and "error" members.
// The first one found decides, even when it names another error, and letter case does not matter.
bool isInsufficientFunds(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const network::ControlPlaneException& e) {
    const auto body = e.jsonBody();
    std::optional<std::string> code = e.apiErrorCode();
    if (!code) code = textMember(body, "code");
    if (!code) code = textMember(body, "error");
    return code && base::text::asciiLower(*code) == "insufficient_funds";
  } catch (...) {
    return false;
  }
}

std::string addPlaceErrorText(std::exception_ptr error, bool russian) {
  if (isInsufficientFunds(error)) {
    return pick(russian, "Not enough balance", "Не хватает средств на балансе");
  }
  return pick(russian, "Couldn’t add a place. Try again.",
              "Не удалось добавить место. Попробуйте ещё раз.");
}

// The first available price with an amount, in list order; no currency means that any will do. A
// price returned from here has its amount set, and render relies on that when it formats the
// label.
std::optional<DeviceAddonPrice> usablePrice(const DeviceAddonPackage& package,
                                            const std::optional<std::string>& currency) {
  for (const auto& price : package.prices) {
    if (!price.available || !price.amountMinor) continue;
    if (!currency || price.currencyCode == *currency) return price;
  }
  return std::nullopt;
}

// Separators are placed by position, so an empty part keeps its own: {"", "A"} gives ", A".
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// When other apps run on the device, the text names them, since they are what stops working;
// otherwise it speaks of signing in again. With one own app and "Router panel", just "Router
// panel" is named.
DevicesConfirmation releaseDialog(const account::Device& device, bool russian) {
  std::vector<std::string> otherApps;
  for (const auto& app : device.apps) {
    if (app.app != account::DeviceAppType::vantorell) otherApps.push_back(app.appLabel);
  }
  DevicesConfirmation d;
  d.title = pick(russian, "Free up this slot?", "Освободить место?");
  if (!otherApps.empty()) {
    d.body = std::string(pick(russian, "These apps on the device will stop working: ",
                              "На том устройстве перестанут работать: ")) +
             joined(otherApps, ", ") + ".";
  } else {
    d.body = pick(russian, "You’ll need to sign in again on that device.",
                  "На том устройстве придётся войти заново.");
  }
  d.cancelLabel = pick(russian, "Cancel", "Отмена");
  d.confirmLabel = pick(russian, "Free up", "Освободить");
  d.confirmKey = "devices.release.confirm";
  return d;
}

std::string languageOf(bool russian) { return russian ? "ru" : "en"; }

}  // namespace

std::optional<DevicesAddonOffer> _cheapestOffer(const std::vector<DeviceAddonPackage>& packages,
                                                const std::optional<std::string>& currency) {
  for (const auto& package : packages) {
    // The offer is for one more place, so packages of several slots are passed over.
    if (package.deviceSlots != 1) continue;
    std::optional<DeviceAddonPrice> price;
    // The subscription's currency is tried first, then roubles, then whatever is priced. For a GBP
    // subscription and prices in USD and EUR, the first two find nothing and USD, being first, is
    // taken.
    if (currency) price = usablePrice(package, currency);
    if (!price) price = usablePrice(package, std::string("RUB"));
    if (!price) price = usablePrice(package, std::nullopt);
    if (price) return DevicesAddonOffer{package, *price};
  }
  return std::nullopt;
}

// True when this device is listed, when the limit is exactly 0, or when a slot is free, so it also
// covers a place that could still be claimed. A missing limit is not equal to 0 and a missing free
// count reads as none: with 3 of 3 taken by other devices the answer is false.
bool thisDeviceHasPlace(const std::optional<DevicesSnapshot>& list) {
  if (!list) return false;
  const bool current = std::any_of(list->devices.begin(), list->devices.end(),
                                   [](const account::Device& d) { return d.isCurrent; });
  return current || list->deviceLimit == 0 || list->available.value_or(0) > 0;
}

DevicesSheetModel::DevicesSheetModel(base::state::ProviderContainer& container,
                                     DevicesSheetArgs args, std::shared_ptr<DevicesSheetHost> host)
    : container_(container), args_(std::move(args)), host_(std::move(host)) {}

// Shared ownership has to exist from the start, because start and the actions ask the object for
// pointers to itself.
std::shared_ptr<DevicesSheetModel> DevicesSheetModel::createState(
    base::state::ProviderContainer& container, DevicesSheetArgs args,
    std::shared_ptr<DevicesSheetHost> host) {
  return std::shared_ptr<DevicesSheetModel>(
      new DevicesSheetModel(container, std::move(args), std::move(host)));
}

// Covers a model that goes away without dispose; after dispose the list is already empty.
DevicesSheetModel::~DevicesSheetModel() { subscriptions_.clear(); }

// Kept apart from the constructor, where weak_from_this would still be empty. Listening begins
// before the first render, so a change in between is not missed.
void DevicesSheetModel::start() {
  std::weak_ptr<DevicesSheetModel> weak = weak_from_this();
  auto redraw = [weak](const auto&, const auto&) {
    if (auto self = weak.lock()) self->scheduleRender();
  };
  subscriptions_.push_back(container_.listen(devicesSessionProvider, redraw));
  subscriptions_.push_back(container_.listen(devicesProvider, redraw));
  subscriptions_.push_back(container_.listen(deviceAddonPackagesProvider, redraw));
  // In recovery the sheet has done its job once the subscription allows connecting, so it closes
  // itself then. The first two arguments of the listener are not equally used: the old value is
  // ignored.
  if (args_.deviceLimitRecovery) {
    subscriptions_.push_back(container_.listen(
        product_truth::canonicalSubscriptionSnapshotProvider,
        [weak](const auto&,
               const base::state::AsyncValue<std::optional<subscription::SubscriptionSnapshot>>&
                   next) {
          auto self = weak.lock();
          if (!self || !self->shown()) return;
          const auto* value = next.valueOrNull();
          // No value yet, or an empty snapshot, leaves the sheet open.
          if (value != nullptr && value->has_value() && (*value)->canConnect == true) {
            self->host_->close();
          }
        }));
  }
  render();
}

void DevicesSheetModel::dispose() {
  if (disposed_) return;
  disposed_ = true;
  // Listeners go first, so the invalidations below do not call back into a closed sheet.
  subscriptions_.clear();
  // Nothing else shows these lists: the next sheet loads them afresh.
  container_.invalidate(devicesProvider);
  container_.invalidate(deviceAddonPackagesProvider);
}

// Actions ask this after each wait that is followed by more work on the sheet, since it may have
// closed meanwhile.
bool DevicesSheetModel::shown() const { return !disposed_ && host_->shown(); }

// Folds two cases into none: the provider has no value, or its value is itself empty.
std::optional<DevicesSnapshot> DevicesSheetModel::list() const {
  const auto value = container_.read(devicesProvider);
  const auto* list = value.valueOrNull();
  return list == nullptr ? std::nullopt : *list;
}

// Worked out afresh on each call, so both the label and a press use the packages and currency held
// at that moment.
std::optional<DevicesAddonOffer> DevicesSheetModel::offer() const {
  const auto packages = container_.read(deviceAddonPackagesProvider);
  const auto subscription = container_.read(product_truth::canonicalSubscriptionSnapshotProvider);
  std::optional<std::string> currency;
  if (const auto* s = subscription.valueOrNull(); s != nullptr && s->has_value()) {
    currency = (*s)->currency;
  }
  const auto* list = packages.valueOrNull();
  return _cheapestOffer(list == nullptr ? std::vector<DeviceAddonPackage>{} : *list, currency);
}

// Builds the whole state anew from the providers and the action fields, then publishes it only if
// it differs. Callers can therefore render freely after a change without causing needless redraws.
void DevicesSheetModel::render() {
  if (disposed_) return;
  const bool ru = args_.russian;
  const auto devices = container_.read(devicesProvider);
  const std::optional<DevicesSnapshot> loaded = list();
  const bool sessionLoading = container_.read(devicesSessionProvider).loading;
  const bool hasPlace = thisDeviceHasPlace(loaded);

  DevicesSheetState s;
  s.busy = busy_;
  s.releasingRef = releasingRef_;
  s.message = message_;
  s.messageKey = messageKey_;
  s.title = pick(ru, "Devices", "Устройства");
  // Shown for a positive limit, as in "3 of 5"; a missing limit or a limit of 0 gives no count.
  if (loaded && loaded->deviceLimit.value_or(0) > 0) {
    s.count = std::to_string(loaded->occupied) + pick(ru, " of ", " из ") +
              std::to_string(*loaded->deviceLimit);
  }
  if (args_.deviceLimitRecovery && !hasPlace) {
    s.recoveryLine = pick(ru, "Free up a place to connect this device.",
                          "Освободите место, чтобы подключить это устройство.");
  }
  s.failedText = pick(ru, "Couldn’t load devices", "Не удалось загрузить устройства");
  s.retryLabel = pick(ru, "Try again", "Повторить");
  // A list already at hand stays on screen during a reload. Without one, busy also counts as
  // loading, so a retry shows progress and not the earlier failure.
  if (!loaded && (sessionLoading || devices.isLoading() || busy_)) {
    s.body = DevicesSheetBody::loading;
  } else if (!loaded) {
    s.body = DevicesSheetBody::failed;
  } else {
    s.body = DevicesSheetBody::list;
    if (args_.deviceLimitRecovery && hasPlace) {
      s.connectHereLabel = pick(ru, "Connect this device", "Подключить это устройство");
    }
    if (loaded->devices.empty()) s.emptyText = pick(ru, "No devices yet", "Устройств пока нет");
    for (const auto& device : loaded->devices) {
      // While any action runs, no row can be released. The releasing mark goes to the row whose
      // reference matches, and an unset reference matches none.
      s.rows.push_back(
          DeviceRowState{device, releasingRef_ == device.deviceRef, device.canRelease && !busy_});
    }
  }
  if (const auto o = offer()) {
    s.addonLabel =
        std::string(pick(ru, "Add a place · ", "Добавить место · ")) +
        plans::formatPlanMoney(languageOf(ru), o->price.currencyCode, *o->price.amountMinor);
  }
  if (args_.onChangePlan) s.changePlanLabel = pick(ru, "Change plan", "Сменить тариф");

  if (s == state_) return;
  // Stored before the callback, which reads the state back from the model.
  state_ = std::move(s);
  if (onChanged_) onChanged_();
}

// Several provider changes in one turn share a single posted render: if three lists change
// together, the first posts it and the other two return early.
void DevicesSheetModel::scheduleRender() {
  // A provider tells its listeners while it builds, when it may not be read yet.
  if (renderPosted_) return;
  renderPosted_ = true;
  std::weak_ptr<DevicesSheetModel> weak = weak_from_this();
  base::async::EventLoop::current().post([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Cleared before rendering, so a change that arrives during the render can post another.
    self->renderPosted_ = false;
    self->render();
  });
}

// The key rises even when the text is the same, which lets the widget tell a repeated failure from
// a message it has already shown.
void DevicesSheetModel::setMessage(std::string text) {
  message_ = std::move(text);
  ++messageKey_;
}

Future<void> DevicesSheetModel::_run(std::function<Future<void>()> action,
                                     std::function<std::string(std::exception_ptr)> errorText) {
  return runIn(shared_from_this(), std::move(action), std::move(errorText));
}

// The frame of the action each button starts. The model is passed as a shared pointer by value, so
// the coroutine keeps it alive across the wait even if the sheet closes.
Future<void> DevicesSheetModel::runIn(std::shared_ptr<DevicesSheetModel> self,
                                      std::function<Future<void>()> action,
                                      std::function<std::string(std::exception_ptr)> errorText) {
  self->busy_ = true;
  // Cleared before the action, not after it, so a message that the action itself sets remains when
  // it succeeds.
  self->message_.reset();
  self->render();
  std::exception_ptr failure;
  // Catches both an action that throws before it returns its future and a future that fails later.
  try {
    Future<void> running = action();
    co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  // After closing there is nobody to tell: the outcome is dropped and the fields stay as they are.
  if (!self->shown()) co_return;
  if (failure) self->setMessage(errorText(failure));
  self->busy_ = false;
  // The releasing mark and the busy flag are lifted together, so one render brings the row back to
  // rest.
  self->releasingRef_.reset();
  self->render();
}

// A press while another action runs, or after closing, completes at once without doing anything.
Future<void> DevicesSheetModel::_retryLoad() {
  if (busy_ || disposed_) return Future<void>::ready();
  return retryLoadIn(shared_from_this());
}

// Does not go through the common runner, because that would turn a failed load into a message.
Future<void> DevicesSheetModel::retryLoadIn(std::shared_ptr<DevicesSheetModel> self) {
  self->busy_ = true;
  self->message_.reset();
  self->render();
  // The list's own state shows a failure: nothing here becomes a message.
  try {
    // Invalidated before the read below, so that read waits for a new load and not for the failed
    // one.
    self->container_.invalidate(deviceAddonPackagesProvider);
    self->container_.invalidate(devicesProvider);
    Future<std::optional<DevicesSnapshot>> loading =
        base::state::readFuture(self->container_, devicesProvider);
    const std::optional<DevicesSnapshot> list = co_await loading;
    // In recovery a successful reload goes on to claim a place for this device, provided the new
    // list has one and the sheet is still open.
    if (self->args_.deviceLimitRecovery && list && thisDeviceHasPlace(list) && self->shown()) {
      Future<void> claiming = self->container_.read(devicesRepositoryProvider)->claimFreePlace();
      co_await claiming;
    }
  } catch (...) {
  }
  if (!self->shown()) co_return;
  self->busy_ = false;
  self->render();
}

Future<void> DevicesSheetModel::_connectHere() {
  if (busy_ || disposed_) return Future<void>::ready();
  auto self = shared_from_this();
  return _run(
      [self] { return connectStep(self); },
      [ru = args_.russian](std::exception_ptr) {
        return std::string(pick(ru, "Couldn’t load devices", "Не удалось загрузить устройства"));
      });
}

// The list is reloaded after the claim has succeeded. If the claim fails, the exception skips the
// reload and the runner turns it into a message.
Future<void> DevicesSheetModel::connectStep(std::shared_ptr<DevicesSheetModel> self) {
  Future<void> claiming = self->container_.read(devicesRepositoryProvider)->claimFreePlace();
  co_await claiming;
  self->container_.invalidate(devicesProvider);
}

// The device comes by value, since the rows may be replaced while the confirmation is open.
Future<void> DevicesSheetModel::_release(account::Device device) {
  if (busy_ || disposed_) return Future<void>::ready();
  return releaseIn(shared_from_this(), std::move(device));
}

// The question comes before the runner, so the sheet is not busy while it is open, and declining
// leaves an earlier message untouched.
Future<void> DevicesSheetModel::releaseIn(std::shared_ptr<DevicesSheetModel> self,
                                          account::Device device) {
  Future<bool> asking = self->host_->confirm(releaseDialog(device, self->args_.russian));
  const bool confirmed = co_await asking;
  if (!confirmed || !self->shown()) co_return;
  // Set before the runner starts, so its first render already marks the row; the runner clears it
  // at the end.
  self->releasingRef_ = device.deviceRef;
  const bool ru = self->args_.russian;
  Future<void> running =
      self->_run([self, ref = device.deviceRef] { return releaseStep(self, ref); },
                 [ru](std::exception_ptr) {
                   return std::string(
                       pick(ru, "Couldn’t free the slot. Refresh and try again.",
                            "Не удалось освободить место. Обновите данные и попробуйте снова."));
                 });
  co_await running;
}

Future<void> DevicesSheetModel::releaseStep(std::shared_ptr<DevicesSheetModel> self,
                                            std::string deviceRef) {
  auto repository = self->container_.read(devicesRepositoryProvider);
  // A release left over from a failed try is used again for the same device. Another device gets a
  // new one, which replaces it.
  if (!self->pendingRelease_ || self->pendingRelease_->deviceRef != deviceRef) {
    self->pendingRelease_ = repository->beginRelease(deviceRef);
  }
  std::optional<account::DeviceReleaseResult> result;
  std::exception_ptr failure;
  try {
    Future<account::DeviceReleaseResult> releasing = repository->release(*self->pendingRelease_);
    result = co_await releasing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A 409 drops the pending release, so the next try begins a new one; a 503 or a lost
    // connection keeps it, and the next try sends the same request. The exception then goes on to
    // the runner for the message.
    if (refusesTheKey(failure)) self->pendingRelease_.reset();
    std::rethrow_exception(failure);
  }
  self->pendingRelease_.reset();
  // The request was accepted but the slot is not free yet. The runner leaves this message in place
  // because nothing failed.
  if (!result->released && self->shown()) {
    self->setMessage(pick(self->args_.russian,
                          "Removing the device. The place will free up in a few minutes.",
                          "Устройство удаляется. Место освободится через несколько минут."));
  }
  self->container_.invalidate(devicesProvider);
}

Future<void> DevicesSheetModel::_addPlace() {
  if (busy_ || disposed_) return Future<void>::ready();
  // The offer is fixed at the press and carried through the steps, whatever the package list does
  // meanwhile. With no offer there is nothing to buy and the press ends here.
  const std::optional<DevicesAddonOffer> o = offer();
  if (!o) return Future<void>::ready();
  auto self = shared_from_this();
  const bool ru = args_.russian;
  return _run([self, offer = *o] { return addPlaceStep(self, offer); },
              [ru](std::exception_ptr error) { return addPlaceErrorText(error, ru); });
}

// Quotes, asks, then buys. All of it runs inside the common runner, so unlike a release the sheet
// is busy while the question is open.
Future<void> DevicesSheetModel::addPlaceStep(std::shared_ptr<DevicesSheetModel> self,
                                             DevicesAddonOffer offer) {
  // The price is shown in the language of the moment the action began.
  const bool ru = self->args_.russian;
  auto repository = self->container_.read(deviceAddonRepositoryProvider);
  Future<account::DeviceAddonQuote> quoting =
      repository->quote(offer.price.currencyCode, offer.package.packageCode);
  const account::DeviceAddonQuote quote = co_await quoting;
  if (!self->shown()) co_return;

  DevicesConfirmation dialog;
  dialog.title = pick(ru, "Add a place?", "Добавить место?");
  // The amount comes from the fresh quote and not from the button's label, so the customer
  // confirms the figure the service has just given.
  dialog.body = plans::formatPlanMoney(languageOf(ru), quote.currencyCode, quote.amountMinor) +
                pick(ru, " until your plan renews. Paid from your balance.",
                     " до конца подписки. Спишем с баланса.");
  dialog.cancelLabel = pick(ru, "Cancel", "Отмена");
  dialog.confirmLabel = pick(ru, "Add", "Добавить");
  dialog.confirmKey = "devices.addon.confirm";
  Future<bool> asking = self->host_->confirm(dialog);
  const bool confirmed = co_await asking;
  // Declining returns normally: the runner lifts the busy flag and shows no message.
  if (!confirmed || !self->shown()) co_return;

  // The pending purchase is reused when both package and currency match the quote; a difference in
  // either begins a new one.
  if (!self->pendingPurchase_ || self->pendingPurchase_->packageCode != quote.packageCode ||
      self->pendingPurchase_->currencyCode != quote.currencyCode) {
    self->pendingPurchase_ = repository->beginPurchase(quote.currencyCode, quote.packageCode);
  }
  std::exception_ptr failure;
  try {
    Future<account::DeviceAddonPurchaseResult> buying =
        repository->purchase(*self->pendingPurchase_);
    co_await buying;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // The same rule as for a release: a judged request is forgotten, while after a time-out the
    // next try repeats the same purchase.
    if (refusesTheKey(failure)) self->pendingPurchase_.reset();
    std::rethrow_exception(failure);
  }
  self->pendingPurchase_.reset();
  // The purchase changes the limit shown in the count, and the packages on offer may change with
  // it, so both are loaded again.
  self->container_.invalidate(devicesProvider);
  self->container_.invalidate(deviceAddonPackagesProvider);
}

Future<void> DevicesSheetModel::changePlan() {
  if (busy_ || disposed_ || !args_.onChangePlan) return Future<void>::ready();
  // Copied to a local first, because closing disposes this model and the call after it must not
  // depend on the model's fields. The sheet is closed before the plan change begins.
  auto onChangePlan = args_.onChangePlan;
  host_->close();
  return onChangePlan();
}

}  // namespace clientcore::devices
