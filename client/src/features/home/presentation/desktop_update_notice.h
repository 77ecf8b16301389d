#pragma once

// When the desktop home puts a pending client update in front of the user: a modal dialog the
// first time a required or available update is seen (and again when the user asks for a check
// from the settings menu), and a lasting "Restart" snack bar once a downloaded update is ready.
// Each notice and each toast is shown once per key; a language switch shows both again. The
// answer of the dialog becomes the view model's update actions.
// It is the home's, in home/presentation beside the view model it reads.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/settings/data/desktop_updater_state.h"
#include "client/src/features/updates/application/update_cta.h"
#include "client/src/features/updates/presentation/desktop_updater_notice_model.h"

namespace clientcore::home {

struct DesktopUpdateNotice {
  bool required = false;
  std::string reason;
  updates::UpdateCta cta;
  // The update's target version.
  std::optional<std::string> version;
  settings::DesktopUpdaterUxState updaterState;

  // "required"/"available" | version or "latest" | address | SHA-256 or "" | updater phase.
  std::string key() const;

  bool operator==(const DesktopUpdateNotice&) const = default;
};

struct DesktopUpdateToast {
  // The notice's key followed by "|toast".
  std::string key;
  std::string text;

  bool operator==(const DesktopUpdateToast&) const = default;
};

// What the dialog closes with. `unused` is produced by no control (it would hide the available
// update); "Remind me later" only closes the dialog.
enum class DesktopUpdateNoticeAction {
  open,
  retry,
  unused,
  remindLater,
  fallbackDownload,
  restart
};

// The notice for the view model's current state, or none.
std::optional<DesktopUpdateNotice> desktopUpdateNotice(const HomeViewModel& viewModel,
                                                       const l10n::AppLocalizations& l10n);
updates::DesktopUpdaterNoticeModel desktopUpdateNoticeModel(const DesktopUpdateNotice& notice,
                                                            const l10n::AppLocalizations& l10n);
// The restart toast of a notice whose update is ready, else none.
std::optional<DesktopUpdateToast> restartReadyToast(const DesktopUpdateNotice& notice,
                                                    const l10n::AppLocalizations& l10n);

// One shown dialog: its content follows the view model, and its buttons answer through here.
class DesktopUpdateNoticeDialogSession {
 public:
  virtual ~DesktopUpdateNoticeDialogSession() = default;
  // The content now; records the notice it shows as seen.
  virtual updates::DesktopUpdaterNoticeModel build() = 0;
  // Told after each change of the view model while the dialog is open.
  virtual uint64_t addListener(std::function<void()> listener) = 0;
  virtual void removeListener(uint64_t id) = 0;
  virtual void onPrimary() = 0;
  virtual void onRetry() = 0;
  virtual void onRemindLater() = 0;
  virtual void onDownloadManually() = 0;
  // "Close" and a tap outside: closed without an action.
  virtual void onDismiss() = 0;
  // Completes once the dialog is to close, with its action or none.
  virtual base::async::Future<std::optional<DesktopUpdateNoticeAction>> closed() = 0;
};

// What the scheduler needs of the page and the window.
class DesktopUpdateNoticeHost {
 public:
  virtual ~DesktopUpdateNoticeHost() = default;
  virtual bool mounted() const = 0;
  // Runs `task` once after the next frame is drawn.
  virtual void afterNextFrame(std::function<void()> task) = 0;
  // Shows the modal dialog until the session's closed() completes (the host then takes it off);
  // a tap outside is offered only when `dismissible`.
  virtual void showNoticeDialog(std::shared_ptr<DesktopUpdateNoticeDialogSession> session,
                                bool dismissible) = 0;
  // A snack bar that stays until dismissed or replaced, with one action.
  virtual void showPersistentSnackBar(const std::string& text, const std::string& actionLabel,
                                      std::function<void()> onAction) = 0;
};

class DesktopUpdateNoticeScheduler
    : public std::enable_shared_from_this<DesktopUpdateNoticeScheduler> {
 public:
  // The host must outlive the scheduler or dispose it first.
  static std::shared_ptr<DesktopUpdateNoticeScheduler> create(DesktopUpdateNoticeHost& host);
  explicit DesktopUpdateNoticeScheduler(DesktopUpdateNoticeHost& host);
  ~DesktopUpdateNoticeScheduler();

  // The first view model, and any later one: listens to it, takes its prompt count and
  // schedules (the first one only once dependencies are known).
  void setViewModel(std::shared_ptr<HomeViewModel> viewModel);
  // The page's string table, on every change of the page's dependencies.
  void didChangeDependencies(std::shared_ptr<const l10n::AppLocalizations> l10n);
  void scheduleDesktopUpdateNotice();
  void dispose();

  // The view model's notification: the page rebuilt, then this.
  void onViewModelChanged();

  // ---- Read by tests and the page.
  const std::optional<std::string>& lastNoticeKey() const { return _lastNoticeKey; }
  const std::optional<std::string>& lastToastKey() const { return _lastToastKey; }
  int64_t seenPromptRequests() const { return _seenPromptRequests; }
  bool noticeOpen() const { return _noticeOpen; }
  bool dependenciesReady() const { return _dependenciesReady; }
  std::optional<DesktopUpdateNotice> currentNotice() const;

  // Shows the dialog for the notice and carries out its answer.
  base::async::Future<void> showDesktopUpdateNotice(DesktopUpdateNotice notice);
  // Carries out one answer of the dialog.
  base::async::Future<void> carryOut(DesktopUpdateNoticeAction action,
                                     const DesktopUpdateNotice& notice);

 private:
  class Session;
  static base::async::Future<void> _show(std::shared_ptr<DesktopUpdateNoticeScheduler> self,
                                         DesktopUpdateNotice notice);
  void _showToastAfterFrame(DesktopUpdateToast toast);
  void _showNoticeAfterFrame(std::string key);

  DesktopUpdateNoticeHost& _host;
  std::shared_ptr<HomeViewModel> _viewModel;
  uint64_t _listener = 0;
  std::shared_ptr<const l10n::AppLocalizations> _l10n;
  std::optional<std::string> _lastNoticeKey;
  std::optional<std::string> _lastToastKey;
  int64_t _seenPromptRequests = 0;
  bool _noticeOpen = false;
  bool _dependenciesReady = false;
  std::optional<std::string> _localeName;
  bool _disposed = false;
  std::weak_ptr<Session> _openSession;
};

}  // namespace clientcore::home
