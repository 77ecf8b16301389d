/*
 * Keeps the state of the list, add and config sheets in three models of one shape. A public call
 * checks disposal, its own conditions and, where it makes a request, the access token; it then
 * passes a shared_ptr to itself into a static coroutine. The coroutine awaits the repository or a
 * dialog, checks disposal again, stores the outcome and fires an event. Adding and removing both
 * end in a fresh load, so rows always come from the service. Because of shared_from_this, the
 * models must be owned by a shared_ptr.
 */
#include "client/src/features/native_configs/presentation/native_configs_sheet_model.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "base/async/errors.h"
#include "base/crypto/crypto.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/session/application/session_controller.h"

namespace clientcore::native_configs {

using base::async::Future;

namespace native_configs_texts {
std::string title(bool ru) { return ru ? "Роутер и ТВ" : "Router & TV"; }
std::string retry(bool ru) { return ru ? "Повторить" : "Try again"; }
std::string empty(bool ru) {
  return ru ? "Каждый роутер или телевизор занимает одно место в тарифе"
            : "Each router or TV uses one device slot";
}
std::string add(bool ru) { return ru ? "Добавить" : "Add"; }
std::string preparing(bool ru) { return ru ? "Готовится…" : "Preparing…"; }
std::string remove(bool ru) { return ru ? "Отключить" : "Remove"; }
std::string cancel(bool ru) { return ru ? "Отмена" : "Cancel"; }
std::string removeQuestion(const std::string& label, bool ru) {
  return ru ? "Отключить «" + label + "»?" : "Remove “" + label + "”?";
}
std::string somethingWrong(bool ru) {
  return ru ? "Не получилось. Попробуйте ещё раз" : "Something went wrong. Try again";
}
std::string router(bool ru) { return ru ? "Роутер" : "Router"; }
std::string tvAndBoxes(bool ru) { return ru ? "ТВ и приставки" : "TV & boxes"; }
std::string name(bool ru) { return ru ? "Название" : "Name"; }
std::string create(bool ru) { return ru ? "Создать" : "Create"; }
std::string scanOrCopy(bool ru) {
  return ru ? "Отсканируйте камерой устройства или скопируйте"
            : "Scan with the device's camera or copy";
}
std::string copy(bool ru) { return ru ? "Скопировать" : "Copy"; }
std::string copied(bool ru) { return ru ? "Скопировано" : "Copied"; }
}  // namespace native_configs_texts

namespace texts = native_configs_texts;

// The repository is read once here, but the token is looked up at each call, so a model made
// earlier picks up a later sign-in or token change. The lambda keeps a reference to the container.
NativeConfigsServices nativeConfigsServicesOf(base::state::ProviderContainer& container) {
  NativeConfigsServices services;
  services.repository = container.read(nativeConfigRepositoryProvider);
  services.accessToken = [&container]() -> std::optional<std::string> {
    auto state = container.read(session::sessionControllerProvider);
    // A session state that holds no value gives no token, and the models then send nothing.
    if (const auto* value = state.valueOrNull()) return value->accessToken;
    return std::nullopt;
  };
  return services;
}

// Throws rather than fall back to a weaker source. AddNativeConfigModel calls its key maker in the
// constructor, so a failure there comes out of building the model.
std::string newIdempotencyKey() {
  auto bytes = base::crypto::randomBytes(24);
  if (!bytes.ok()) throw std::runtime_error("secure random source unavailable");
  return base::crypto::hexEncode(bytes->data(), bytes->size());
}

// ---- list ----------------------------------------------------------------------------------

NativeConfigsListModel::NativeConfigsListModel(NativeConfigsServices services, bool russian,
                                               Events events)
    : services_(std::move(services)), russian_(russian), events_(std::move(events)) {}

// The disposal check keeps `changed` from reaching a sheet that is already gone.
void NativeConfigsListModel::notify() {
  if (!disposed_ && events_.changed) events_.changed();
}

void NativeConfigsListModel::dispose() { disposed_ = true; }

// Without a token the future is already complete and neither the rows nor the failed flag is
// touched.
Future<void> NativeConfigsListModel::load() {
  if (disposed_) return Future<void>::ready();
  auto token = services_.accessToken();
  if (!token) return Future<void>::ready();
  return loadFrom(shared_from_this(), std::move(*token));
}

// The arguments are taken by value so they live in the coroutine frame: `self` keeps the model
// alive while the request is pending. Overlapping loads are not ordered, so the reply that arrives
// last sets the rows.
Future<void> NativeConfigsListModel::loadFrom(std::shared_ptr<NativeConfigsListModel> self,
                                              std::string token) {
  std::optional<std::vector<NativeConfig>> loaded;
  try {
    loaded = co_await self->services_.repository->list(std::move(token));
  } catch (...) {
    // Shown as the retry control only; the old rows stay.
  }
  // Checked after the await because the sheet may have closed while the coroutine was suspended.
  if (self->disposed_) co_return;
  // An engaged optional means success even when the list is empty; only an exception leaves it
  // unset.
  if (loaded) {
    std::vector<NativeConfig> shown;
    // Drops ended configs and keeps the service's order: revoked, active, expired, reserving
    // becomes active, reserving.
    for (auto& config : *loaded) {
      if (config.status != NativeConfigStatus::revoked &&
          config.status != NativeConfigStatus::expired) {
        shown.push_back(std::move(config));
      }
    }
    self->configs_ = std::move(shown);
    self->failed_ = false;
  } else {
    self->failed_ = true;
  }
  self->notify();
}

// Clears the flag and notifies before the request goes out, so the failure disappears at once and
// not when the reply comes.
Future<void> NativeConfigsListModel::retry() {
  if (disposed_) return Future<void>::ready();
  failed_ = false;
  notify();
  return load();
}

void NativeConfigsListModel::tap(const NativeConfig& config) {
  if (disposed_ || !opens(config) || !events_.openConfig) return;
  events_.openConfig(config);
}

// Refused until a first load has succeeded, because addEnabled needs configs_ to hold a list, if
// only an empty one.
Future<void> NativeConfigsListModel::add() {
  if (disposed_ || !addEnabled() || !events_.openAdd) return Future<void>::ready();
  return addFrom(shared_from_this());
}

Future<void> NativeConfigsListModel::addFrom(std::shared_ptr<NativeConfigsListModel> self) {
  std::optional<NativeConfig> issued = co_await self->events_.openAdd();
  if (!issued || self->disposed_) co_return;
  // The reload is started first and awaited last, so the config sheet opens without waiting for
  // the list's reply.
  Future<void> reloading = self->load();
  // Calls the event directly and not through tap, which would refuse a new config that is not
  // active yet.
  if (self->events_.openConfig) self->events_.openConfig(*issued);
  co_await reloading;
}

// The config is copied into the coroutine: a load finishing while the dialog is open replaces
// configs_, and a reference to a row would then dangle.
Future<void> NativeConfigsListModel::remove(const NativeConfig& config) {
  if (disposed_ || !removable(config) || !events_.confirmRemove) return Future<void>::ready();
  return removeFrom(shared_from_this(), config);
}

Future<void> NativeConfigsListModel::removeFrom(std::shared_ptr<NativeConfigsListModel> self,
                                                NativeConfig config) {
  bool yes = false;
  // A dialog that fails counts as a no, so nothing is revoked without a clear yes.
  try {
    yes = co_await self->events_.confirmRemove(config);
  } catch (...) {
    yes = false;
  }
  if (!yes || self->disposed_) co_return;
  // Read only after the answer, since the session may have changed or ended while the dialog was
  // open.
  auto token = self->services_.accessToken();
  if (!token) co_return;
  bool failed = false;
  try {
    co_await self->services_.repository->revoke(std::move(*token), config.slotRef);
  } catch (...) {
    failed = true;
  }
  if (self->disposed_) co_return;
  if (failed && self->events_.snack) self->events_.snack(texts::somethingWrong(self->russian_));
  // Reloads after a failure too, so the row shows the state the service holds. The config returned
  // by revoke is not used.
  co_await self->load();
}

// ---- add -----------------------------------------------------------------------------------

std::string nativeConfigIssueErrorText(std::string_view message, bool ru) {
  // The quota code matches as a prefix and "limit_reached" anywhere, so
  // "native_config_quota_exceeded" and "device_limit_reached_now" give the same text.
  if (message.starts_with("native_config_quota") ||
      message.find("limit_reached") != std::string_view::npos) {
    return ru ? "Свободных мест в тарифе нет" : "No free device slots on your plan";
  }
  // Matched whole: the same code with a suffix falls through to the general text.
  if (message == "native_config_traffic_limited_subscription") {
    return ru ? "Недоступно на тарифе с лимитом трафика"
              : "Not available on plans with a traffic limit";
  }
  return texts::somethingWrong(ru);
}

// key_ is made by calling newKey_, which works because newKey_ is declared before key_ in the
// class. Members are initialised in declaration order, so that order must stay.
AddNativeConfigModel::AddNativeConfigModel(NativeConfigsServices services, bool russian,
                                           Events events, std::function<std::string()> newKey)
    : services_(std::move(services)),
      russian_(russian),
      events_(std::move(events)),
      newKey_(std::move(newKey)),
      key_(newKey_()) {}

void AddNativeConfigModel::notify() {
  if (!disposed_ && events_.changed) events_.changed();
}

void AddNativeConfigModel::dispose() { disposed_ = true; }

void AddNativeConfigModel::setProtocol(NativeConfigProtocol protocol) {
  if (disposed_ || protocol == protocol_) return;
  protocol_ = protocol;
  notify();
}

std::string AddNativeConfigModel::defaultName() const {
  if (protocol_ == NativeConfigProtocol::awg) return russian_ ? "Роутер дома" : "Home router";
  return russian_ ? "Телевизор" : "TV";
}

// Both the busy flag and the key are settled before the coroutine starts, so a second call made
// right after the first returns without a request.
Future<void> AddNativeConfigModel::create(const std::string& nameFieldText) {
  if (disposed_ || busy_) return Future<void>::ready();
  auto token = services_.accessToken();
  if (!token) return Future<void>::ready();
  busy_ = true;
  error_.reset();
  std::string name(base::text::trimSpace(nameFieldText));
  if (name.empty()) name = defaultName();
  // Built from the trimmed or default name, so a blank field and the typed default name count as
  // the same request.
  const std::string signature = std::string(nativeConfigProtocolName(protocol_)) + "|" + name;
  // The same protocol and name repeat the request under its key; any change is a new request.
  if (signature_ && *signature_ != signature) key_ = newKey_();
  // On the first call there is no earlier signature, so the key from the constructor is used. Only
  // the last signature is kept: going from one name to another and back makes two new keys.
  signature_ = signature;
  notify();
  return createFrom(shared_from_this(), std::move(*token), std::move(name));
}

Future<void> AddNativeConfigModel::createFrom(std::shared_ptr<AddNativeConfigModel> self,
                                              std::string token, std::string name) {
  std::optional<NativeConfig> issued;
  std::optional<std::string> error;
  try {
    issued = co_await self->services_.repository->issue(std::move(token), self->key_,
                                                        std::move(name), self->protocol_);
  } catch (const network::ControlPlaneException& e) {
    // Stays empty when the body is not a JSON object or its "message" is not a string, which leads
    // to the general text.
    std::string message;
    if (auto body = e.jsonBody();
        body && body->is_object() && body->contains("message") && (*body)["message"].is_string()) {
      message = (*body)["message"].get<std::string>();
    }
    error = nativeConfigIssueErrorText(message, self->russian_);
  } catch (...) {
    error = texts::somethingWrong(self->russian_);
  }
  if (self->disposed_) co_return;
  self->busy_ = false;
  if (issued) {
    // Success ends with `close` and no `changed` event; a failure does the reverse and leaves the
    // sheet open for another try.
    if (self->events_.close) self->events_.close(*issued);
    co_return;
  }
  self->error_ = std::move(error);
  self->notify();
}

// ---- config --------------------------------------------------------------------------------

NativeConfigQrModel::NativeConfigQrModel(NativeConfigsServices services, NativeConfig config,
                                         Events events)
    : services_(std::move(services)), config_(std::move(config)), events_(std::move(events)) {}

void NativeConfigQrModel::notify() {
  if (!disposed_ && events_.changed) events_.changed();
}

// With the payload gone, textToCopy gives none and supportedTargets falls back to the standard
// one.
void NativeConfigQrModel::dispose() {
  disposed_ = true;
  payload_.reset();
}

Future<void> NativeConfigQrModel::fetch() {
  if (disposed_) return Future<void>::ready();
  auto token = services_.accessToken();
  if (!token) return Future<void>::ready();
  return fetchFrom(shared_from_this(), std::move(*token));
}

// A failure is kept apart from the payload, so loading() ends either way: one of the two is set.
Future<void> NativeConfigQrModel::fetchFrom(std::shared_ptr<NativeConfigQrModel> self,
                                            std::string token) {
  std::optional<std::string> payload;
  try {
    payload =
        co_await self->services_.repository->download(std::move(token), self->config_.slotRef);
  } catch (...) {
    // Shown as the retry control only.
  }
  if (self->disposed_) co_return;
  if (payload) {
    self->payload_ = std::move(payload);
  } else {
    self->failed_ = true;
  }
  self->notify();
}

Future<void> NativeConfigQrModel::retry() {
  if (disposed_) return Future<void>::ready();
  // With no payload, clearing this makes loading() true again before the new request starts.
  failed_ = false;
  notify();
  return fetch();
}

std::vector<RouterExportTarget> NativeConfigQrModel::supportedTargets() const {
  if (!payload_) return {RouterExportTarget::standardConf};
  return RouterConfigExporter::supportedTargets(*payload_);
}

// An unsupported choice is passed over but not erased, so chosen_ may differ from what is shown
// and exported.
RouterExportTarget NativeConfigQrModel::currentTarget() const {
  const auto supported = supportedTargets();
  return std::find(supported.begin(), supported.end(), chosen_) != supported.end()
             ? chosen_
             : RouterExportTarget::standardConf;
}

bool NativeConfigQrModel::showsTargets() const {
  return config_.protocol == NativeConfigProtocol::awg && payload_ && supportedTargets().size() > 1;
}

// Takes a target without checking that the payload supports it; currentTarget does that on
// reading.
void NativeConfigQrModel::choose(RouterExportTarget target) {
  if (disposed_ || target == chosen_) return;
  chosen_ = target;
  notify();
}

// A vless payload is copied as received, while an awg one goes through the exporter even for
// `standardConf`.
std::optional<std::string> NativeConfigQrModel::textToCopy() const {
  if (!payload_) return std::nullopt;
  if (config_.protocol == NativeConfigProtocol::vless) return payload_;
  return RouterConfigExporter::exportConfig(*payload_, currentTarget());
}

}  // namespace clientcore::native_configs
