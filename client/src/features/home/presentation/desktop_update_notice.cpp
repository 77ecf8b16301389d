/*
 * Decides when a pending update appears as a dialog or a restart toast, and carries out the
 * answer. The scheduler listens to the view model, turns its state into a notice and compares the
 * notice's key with the last one recorded; a new key waits for the next frame before it is shown.
 * While a dialog is open, its session rebuilds the content on view-model changes and writes the
 * scheduler's keys. The session's closing future brings the chosen action back to the scheduler,
 * which passes it to the view model. Nothing is scheduled until both a view model and a string
 * table are set.
 */
#include "client/src/features/home/presentation/desktop_update_notice.h"

#include <utility>

#include "base/text/text.h"

namespace clientcore::home {

using base::async::Completer;
using base::async::Future;
using updates::DesktopUpdaterNoticeModel;

namespace {

// Blank text counts as missing so that callers fall back to their default reason; other text is
// returned as it came, without trimming.
std::optional<std::string> nonBlank(const std::optional<std::string>& text) {
  if (!text || base::text::trimSpace(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

// The reason is left out, so a reworded reason alone does not show the notice again, while a
// change of updater phase does. A missing hash leaves an empty field: an available update without
// version or hash starts with "available|latest|", then the address, "||" and the phase.
std::string DesktopUpdateNotice::key() const {
  std::string key = required ? "required" : "available";
  key += "|" + version.value_or("latest");
  key += "|" + cta.url;
  key += "|" + cta.sha256.value_or("");
  key += "|" + std::string(settings::desktopUpdaterPhaseWireName(updaterState.phase));
  return key;
}

// A required update takes precedence. If it has no call to action there is no notice at all, even
// when an update is also marked available, because the second branch demands that none is
// required.
std::optional<DesktopUpdateNotice> desktopUpdateNotice(const HomeViewModel& viewModel,
                                                       const l10n::AppLocalizations& l10n) {
  const HomeUpdateRequirementState& state = viewModel.updateRequirement();
  const bool ru = l10n.isRussian();
  if (state.required && state.cta) {
    return DesktopUpdateNotice{true,
                               nonBlank(viewModel.requiredUpdateReason())
                                   .value_or(ru ? "Нужно обновление" : "Update required"),
                               *state.cta, state.targetVersion, viewModel.desktopUpdaterState()};
  }
  if (!state.required && state.available) {
    if (auto cta = viewModel.availableUpdateCta()) {
      return DesktopUpdateNotice{false,
                                 nonBlank(viewModel.availableUpdateReason())
                                     .value_or(ru ? "Доступно обновление" : "Update available"),
                                 *cta, state.targetVersion, viewModel.desktopUpdaterState()};
    }
  }
  return std::nullopt;
}

DesktopUpdaterNoticeModel desktopUpdateNoticeModel(const DesktopUpdateNotice& notice,
                                                   const l10n::AppLocalizations& l10n) {
  return DesktopUpdaterNoticeModel::fromUpdateRequirement(
      notice.cta, l10n, notice.version, notice.reason, notice.required, notice.updaterState);
}

std::optional<DesktopUpdateToast> restartReadyToast(const DesktopUpdateNotice& notice,
                                                    const l10n::AppLocalizations& l10n) {
  DesktopUpdaterNoticeModel model = desktopUpdateNoticeModel(notice, l10n);
  if (!model.restartToast) return std::nullopt;
  return DesktopUpdateToast{notice.key() + "|toast", *model.restartToast};
}

// ---- The open dialog

class DesktopUpdateNoticeScheduler::Session final : public DesktopUpdateNoticeDialogSession {
 public:
  // The notice is moved into opened_ first and shown_ is then copied from it, which relies on
  // opened_ being declared before shown_.
  Session(std::weak_ptr<DesktopUpdateNoticeScheduler> scheduler,
          std::shared_ptr<HomeViewModel> viewModel, DesktopUpdateNotice notice)
      : scheduler_(std::move(scheduler)),
        viewModel_(std::move(viewModel)),
        opened_(std::move(notice)),
        shown_(opened_) {}
  ~Session() override { stopListening(); }

  // Separate from the constructor because the weak pointer to the session exists only once a
  // shared pointer owns it. Being weak, it lets the session die while the view model still holds
  // the listener.
  void start(std::weak_ptr<Session> self) {
    viewListener_ = viewModel_->addListener([self] {
      if (auto s = self.lock()) s->changed();
    });
  }

  // Returns the last model when the scheduler or its string table is gone. If the view model no
  // longer yields a notice, the one the dialog opened with is shown instead of an empty dialog.
  updates::DesktopUpdaterNoticeModel build() override {
    auto scheduler = scheduler_.lock();
    if (scheduler == nullptr || scheduler->_l10n == nullptr) {
      return model_.value_or(DesktopUpdaterNoticeModel{});
    }
    shown_ = scheduler->currentNotice().value_or(opened_);
    // What the dialog shows counts as seen, so it is not shown again once it closes.
    scheduler->_lastNoticeKey = shown_.key();
    // A restart-ready state already seen in the dialog uses up its toast as well.
    if (auto toast = restartReadyToast(shown_, *scheduler->_l10n)) {
      scheduler->_lastToastKey = toast->key;
    }
    model_ = desktopUpdateNoticeModel(shown_, *scheduler->_l10n);
    return *model_;
  }

  uint64_t addListener(std::function<void()> listener) override {
    // Ids start at 1, which leaves 0 free to mean "not listening" for the caller.
    const uint64_t id = ++nextListener_;
    listeners_.emplace(id, std::move(listener));
    return id;
  }
  void removeListener(uint64_t id) override { listeners_.erase(id); }

  void onPrimary() override {
    // The argument of value_or is evaluated even when model_ is set, so each press builds afresh
    // and the branches below use the current state, with shown_ updated too.
    const DesktopUpdaterNoticeModel model = model_.value_or(build());
    if (model.restartReady()) {
      finish(DesktopUpdateNoticeAction::restart);
    } else if (model.isError) {
      onRetry();
    } else if (shown_.cta.usesManagedInstaller()) {
      startManagedUpdate();
    } else {
      finish(DesktopUpdateNoticeAction::open);
    }
  }
  void onRetry() override {
    if (shown_.cta.usesManagedInstaller()) {
      startManagedUpdate();
    } else {
      finish(DesktopUpdateNoticeAction::retry);
    }
  }
  void onRemindLater() override { finish(DesktopUpdateNoticeAction::remindLater); }
  void onDownloadManually() override { finish(DesktopUpdateNoticeAction::fallbackDownload); }
  void onDismiss() override { finish(std::nullopt); }

  Future<std::optional<DesktopUpdateNoticeAction>> closed() override { return closed_.future(); }

  // The first answer closes the session and later ones are ignored. Listening stops before the
  // future completes, so view-model changes no longer reach a dialog that is closing.
  void finish(std::optional<DesktopUpdateNoticeAction> action) {
    if (closed_.isCompleted()) return;
    stopListening();
    closed_.complete(action);
  }

  // Tells the dialog to build again (a view-model change or a new string table).
  void changed() {
    if (closed_.isCompleted()) return;
    // Iterates over a copy because a listener may add or remove listeners while it runs; the
    // lookup skips those removed during the loop.
    auto listeners = listeners_;
    for (auto& [id, listener] : listeners) {
      if (listeners_.count(id) != 0) listener();
    }
  }

 private:
  // The dialog stays open and follows the download and installation.
  void startManagedUpdate() {
    viewModel_->markDesktopUpdateConfirmedInDialog();
    if (shown_.required) {
      viewModel_->openRequiredUpdate();
    } else {
      viewModel_->openAvailableUpdate();
    }
  }
  // Runs from both finish() and the destructor, so the id is zeroed to make a second call
  // harmless.
  void stopListening() {
    if (viewListener_ != 0) viewModel_->removeListener(viewListener_);
    viewListener_ = 0;
  }

  std::weak_ptr<DesktopUpdateNoticeScheduler> scheduler_;
  // Held strongly so that the listener can still be removed after the scheduler has moved on to
  // another view model.
  std::shared_ptr<HomeViewModel> viewModel_;
  DesktopUpdateNotice opened_;
  DesktopUpdateNotice shown_;
  std::optional<DesktopUpdaterNoticeModel> model_;
  uint64_t viewListener_ = 0;
  uint64_t nextListener_ = 0;
  std::map<uint64_t, std::function<void()>> listeners_;
  Completer<std::optional<DesktopUpdateNoticeAction>> closed_;
};

// ---- The scheduler

std::shared_ptr<DesktopUpdateNoticeScheduler> DesktopUpdateNoticeScheduler::create(
    DesktopUpdateNoticeHost& host) {
  // A shared pointer must own the scheduler: its callbacks use weak_from_this(), and showing a
  // dialog calls shared_from_this(), which throws without an owner.
  return std::make_shared<DesktopUpdateNoticeScheduler>(host);
}

DesktopUpdateNoticeScheduler::DesktopUpdateNoticeScheduler(DesktopUpdateNoticeHost& host)
    : _host(host) {}

DesktopUpdateNoticeScheduler::~DesktopUpdateNoticeScheduler() {
  if (_viewModel && _listener != 0) _viewModel->removeListener(_listener);
}

void DesktopUpdateNoticeScheduler::setViewModel(std::shared_ptr<HomeViewModel> viewModel) {
  if (_disposed || viewModel == _viewModel || viewModel == nullptr) return;
  const bool first = _viewModel == nullptr;
  if (_viewModel && _listener != 0) _viewModel->removeListener(_listener);
  _viewModel = std::move(viewModel);
  std::weak_ptr<DesktopUpdateNoticeScheduler> weak = weak_from_this();
  _listener = _viewModel->addListener([weak] {
    if (auto self = weak.lock()) self->onViewModelChanged();
  });
  // Earlier prompt requests are taken as handled: with a count of 3 here, the next request makes
  // it 4 and renews the notice. The recorded keys are kept, so a new view model with the same
  // notice does not show it again.
  _seenPromptRequests = _viewModel->desktopUpdatePromptRequests();
  if (!first) scheduleDesktopUpdateNotice();
}

void DesktopUpdateNoticeScheduler::didChangeDependencies(
    std::shared_ptr<const l10n::AppLocalizations> l10n) {
  if (_disposed || l10n == nullptr) return;
  _dependenciesReady = true;
  _l10n = std::move(l10n);
  // The stored name starts empty, so the first string table always enters this branch. An open
  // dialog is redrawn in the new language and records its keys again, so no second dialog follows
  // it.
  if (_l10n->localeName() != _localeName) {
    // Both are shown again in the new language.
    _localeName = _l10n->localeName();
    _lastNoticeKey.reset();
    _lastToastKey.reset();
    if (auto session = _openSession.lock()) session->changed();
  }
  scheduleDesktopUpdateNotice();
}

void DesktopUpdateNoticeScheduler::onViewModelChanged() { scheduleDesktopUpdateNotice(); }

std::optional<DesktopUpdateNotice> DesktopUpdateNoticeScheduler::currentNotice() const {
  if (_viewModel == nullptr || _l10n == nullptr) return std::nullopt;
  return desktopUpdateNotice(*_viewModel, *_l10n);
}

void DesktopUpdateNoticeScheduler::scheduleDesktopUpdateNotice() {
  // This build is always a desktop one.
  if (_disposed || !_dependenciesReady || _viewModel == nullptr) return;
  const int64_t prompts = _viewModel->desktopUpdatePromptRequests();
  if (prompts != _seenPromptRequests) {
    // A prompt request makes the current notice eligible again.
    _seenPromptRequests = prompts;
    _lastNoticeKey.reset();
  }
  const std::optional<DesktopUpdateNotice> notice = currentNotice();
  // The keys stay as they are, so a notice that disappears and comes back unchanged is not shown
  // twice.
  if (!notice) return;
  const std::optional<DesktopUpdateToast> toast = restartReadyToast(*notice, *_l10n);
  if (_noticeOpen) {
    // What changes under an open dialog never causes a second dialog or a toast afterwards.
    _lastNoticeKey = notice->key();
    if (toast) _lastToastKey = toast->key;
    return;
  }
  std::weak_ptr<DesktopUpdateNoticeScheduler> weak = weak_from_this();
  // A new toast goes first and ends this pass without recording the notice's key; a later pass
  // with the same toast key goes on to the dialog check below.
  if (toast && toast->key != _lastToastKey) {
    _lastToastKey = toast->key;
    _host.afterNextFrame([weak, toast = *toast] {
      if (auto self = weak.lock()) self->_showToastAfterFrame(toast);
    });
    return;
  }
  const std::string key = notice->key();
  if (key != _lastNoticeKey) {
    // Recorded before the frame, so several view-model changes in between queue a single task for
    // the same key.
    _lastNoticeKey = key;
    _host.afterNextFrame([weak, key] {
      if (auto self = weak.lock()) self->_showNoticeAfterFrame(key);
    });
  }
}

void DesktopUpdateNoticeScheduler::_showToastAfterFrame(DesktopUpdateToast toast) {
  if (_disposed || !_host.mounted() || _noticeOpen) return;
  const bool ru = _l10n != nullptr && _l10n->isRussian();
  // The snack bar may outlast the page, so its action must not keep the view model alive.
  std::weak_ptr<HomeViewModel> viewModel = _viewModel;
  _host.showPersistentSnackBar(toast.text, ru ? "Перезапустить" : "Restart", [viewModel] {
    if (auto vm = viewModel.lock()) vm->restartToUpdate();
  });
}

// The state may have changed since scheduling. If the phase moved on, the key differs and this
// task does nothing; the change has scheduled its own.
void DesktopUpdateNoticeScheduler::_showNoticeAfterFrame(std::string key) {
  if (_disposed || !_host.mounted() || _noticeOpen) return;
  std::optional<DesktopUpdateNotice> notice = currentNotice();
  if (notice && notice->key() == key) showDesktopUpdateNotice(std::move(*notice));
}

Future<void> DesktopUpdateNoticeScheduler::showDesktopUpdateNotice(DesktopUpdateNotice notice) {
  return _show(shared_from_this(), std::move(notice));
}

// Static with the owner passed by value: the coroutine frame keeps that shared pointer, so the
// scheduler survives the wait for the dialog's answer.
Future<void> DesktopUpdateNoticeScheduler::_show(std::shared_ptr<DesktopUpdateNoticeScheduler> self,
                                                 DesktopUpdateNotice notice) {
  if (self->_disposed || self->_noticeOpen || self->_viewModel == nullptr) co_return;
  self->_noticeOpen = true;
  auto session = std::make_shared<Session>(self, self->_viewModel, notice);
  session->start(session);
  self->_openSession = session;
  std::optional<DesktopUpdateNoticeAction> action;
  try {
    self->_host.showNoticeDialog(session, !notice.required);
    Future<std::optional<DesktopUpdateNoticeAction>> closing = session->closed();
    action = co_await closing;
  } catch (...) {
    // Without this reset a failed dialog would block every later notice, since an open one
    // suppresses them.
    self->_noticeOpen = false;
    session->finish(std::nullopt);
    throw;
  }
  self->_noticeOpen = false;
  if (self->_disposed || !self->_host.mounted() || !action) co_return;
  Future<void> running = self->carryOut(*action, notice);
  co_await running;
}

Future<void> DesktopUpdateNoticeScheduler::carryOut(DesktopUpdateNoticeAction action,
                                                    const DesktopUpdateNotice& notice) {
  if (_viewModel == nullptr) return Future<void>::ready();
  switch (action) {
    case DesktopUpdateNoticeAction::open:
    case DesktopUpdateNoticeAction::retry:
      return notice.required ? _viewModel->openRequiredUpdate() : _viewModel->openAvailableUpdate();
    case DesktopUpdateNoticeAction::unused:
      return _viewModel->dismissAvailableUpdate();
    case DesktopUpdateNoticeAction::remindLater:
      // Closing the dialog is all: the version is not ignored and the banner stays.
      return Future<void>::ready();
    case DesktopUpdateNoticeAction::fallbackDownload:
      return _viewModel->openFallbackUpdate();
    case DesktopUpdateNoticeAction::restart:
      return _viewModel->restartToUpdate();
  }
  // Reached only by a value outside the enumeration, as each case above returns.
  return Future<void>::ready();
}

// The flag is set before the open session is finished, so the waiting _show() resumes on a
// disposed scheduler and carries out nothing.
void DesktopUpdateNoticeScheduler::dispose() {
  if (_disposed) return;
  _disposed = true;
  if (_viewModel && _listener != 0) _viewModel->removeListener(_listener);
  _listener = 0;
  if (auto session = _openSession.lock()) session->finish(std::nullopt);
}

}  // namespace clientcore::home
