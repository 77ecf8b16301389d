/*
 * Hosts the account page in a GTK widget and connects it to the application's providers, sheets,
 * clipboard and browser. Data goes from the sources through the controller's build() to
 * pageInputs(), which adds the message, clipboard and deletion hooks before the inner page
 * receives it. Actions come back through the Host, which serves both the controller and the plan
 * flow and loses its page pointer when the widget is destroyed. Provider changes and new route
 * inputs are gathered into a single rebuild on the next idle turn.
 */
#include "client/src/features/account/presentation/account_route_page.h"

#include <glibmm/main.h>
#include <gtkmm/clipboard.h>

#include <stdexcept>

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/devices/presentation/devices_sheet.h"
#include "client/src/features/native_configs/presentation/shell_native_configs_sheet_presenter.h"
#include "client/src/features/notifications/application/news_inbox_providers.h"
#include "client/src/features/notifications/presentation/news_sheet.h"
#include "client/src/features/plans/application/plan_checkout.h"
#include "client/src/features/plans/application/plan_flow_host.h"
#include "client/src/features/plans/presentation/plan_sheets.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace clientcore::account {
namespace {

using base::async::Future;

// Logs a sheet that failed; the page stays as it is.
void whenSheetEnds(Future<void> sheet, const char* which) {
  // The callback keeps its own copy of the future so that the error can be read when the sheet
  // ends. Only the pointer to the name is kept, so it has to be a string literal or something that
  // lives as long.
  sheet.onComplete([sheet, which] {
    if (auto e = sheet.error()) {
      platform::diagLog(std::string("[ACCOUNT] ") + which +
                        " sheet failed: " + platform::errorClassName(e));
    }
  });
}

// The route's reads over the application's providers.
class ContainerSources final : public AccountRouteSources {
 public:
  // The container is held by reference and must outlive this object. The plan host is passed as a
  // function, so that it is looked up when a checkout starts.
  ContainerSources(base::state::ProviderContainer& container,
                   std::function<std::shared_ptr<plans::PlanFlowHost>()> planHost)
      : container_(container), planHost_(std::move(planHost)) {}

  // None of these reads may take the page down: a missing value gives the built-in origin, no
  // contract, no count or no hand-off address.
  std::string webBase() override {
    try {
      return container_.read(bootstrap::appEnvironmentProvider).effectiveWebBaseUrl();
    } catch (const std::logic_error&) {
      // Logic errors mark wrong use of the code rather than a missing value, so they pass through
      // here and in the other guarded reads instead of turning into a fallback.
      throw;
    } catch (...) {
      return "";
    }
  }
  std::string platform() override { return container_.read(clientPlatformProvider); }
  std::optional<product_truth::CompiledClientProductContract> productContract() override {
    try {
      return container_.read(product_truth::compiledClientProductContractProvider);
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      return std::nullopt;
    }
  }
  std::optional<session::SessionState> session() override {
    // The read answers a copy: keep it while its value is taken.
    const auto value = container_.read(session::sessionControllerProvider);
    if (const auto* s = value.valueOrNull()) return *s;
    return std::nullopt;
  }
  Future<std::optional<AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) override {
    return container_.read(accountRepositoryProvider)->readCache(std::move(sessionId));
  }
  Future<AccountSnapshot> refreshAccount(std::string accessToken, std::string sessionId) override {
    return container_.read(accountRepositoryProvider)
        ->refresh(std::move(accessToken), std::move(sessionId));
  }
  int64_t unreadCount() override {
    try {
      return container_.read(notifications::inboxUnreadCountProvider);
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      return 0;
    }
  }
  plans::AccountActivationHandoff noSubscriptionHandoff(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations& l10n) override {
    // The contract is taken through productContract(), so a failed contract read arrives as no
    // contract and the hand-off is still resolved.
    return plans::resolveNoSubscriptionHandoff(platform(), authority,
                                               container_.read(bootstrap::appEnvironmentProvider),
                                               &l10n, productContract());
  }
  std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations& l10n) override {
    // Covers the environment read as well as the approval. Either failure gives no address, which
    // the controller treats as not approved: it logs that and goes on to the management path.
    try {
      return plans::approvedNoSubscriptionHandoffUri(
          platform(), authority, container_.read(bootstrap::appEnvironmentProvider),
          productContract(), std::nullopt, &l10n, std::nullopt);
    } catch (const std::logic_error&) {
      throw;
    } catch (...) {
      return std::nullopt;
    }
  }
  Future<bool> openPlanCheckout(std::optional<std::string> currency,
                                product_truth::ResolvedClientCommerceAuthority authority,
                                std::optional<std::string> currentPlanCode) override {
    return plans::openPlanCheckout(planHost_(), &container_, std::move(currency), authority,
                                   std::move(currentPlanCode));
  }

 private:
  base::state::ProviderContainer& container_;
  std::function<std::shared_ptr<plans::PlanFlowHost>()> planHost_;
};

class SystemClipboard final : public AccountClipboard {
 public:
  bool setText(const std::string& text) override {
    auto clipboard = Gtk::Clipboard::get();
    // Reports a missing clipboard to the caller. True means only that the text was handed over, as
    // set_text returns no result.
    if (!clipboard) return false;
    clipboard->set_text(text);
    return true;
  }
};

}  // namespace

// What the route state and the plan flow ask of the page while it is there.
class AccountRoutePage::Host final : public AccountRouteHost, public plans::PlanFlowHost {
 public:
  explicit Host(AccountRoutePage& page) : page_(&page) {}
  // A running plan flow can hold a shared pointer and so outlive the page. From here on the
  // methods do nothing or answer with false, null, an empty choice or a failed copy.
  void detach() { page_ = nullptr; }

  bool mounted() const override { return page_ != nullptr; }
  bool stillShown() const override { return page_ != nullptr; }
  std::shared_ptr<const l10n::AppLocalizations> localizations() const override {
    return page_ ? page_->l10n_ : nullptr;
  }
  bool hasMessenger() const override { return page_ != nullptr; }
  void showSnackBar(const std::string& text) override {
    if (page_) page_->snackBars_.show(text);
  }
  // Unlike the overload above, tells the caller whether there was a page to show the text.
  bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) override {
    if (!page_) return false;
    page_->snackBars_.show(text, duration);
    return true;
  }
  // Both parameter forms are virtual in the base interfaces. They forward to one helper, so the
  // route and the plan flow get the same behaviour.
  Future<void> copyToClipboard(std::string text) override { return copyText(text); }
  Future<void> copyToClipboard(const std::string& text) override { return copyText(text); }
  Future<bool> openExternalUrl(std::string url) override { return openUrl(url); }
  Future<bool> openExternalUrl(const std::string& url) override { return openUrl(url); }
  Future<std::optional<plans::PlanChoice>> presentPlanPicker(
      plans::PlanPickerRequest request) override {
    // Without a page the answer is a completed future with no choice, so a flow waiting on it ends
    // instead of hanging.
    if (!page_) return Future<std::optional<plans::PlanChoice>>::ready(std::nullopt);
    return plans::presentPlanPickerSheet(page_->modals_, page_->container_, look(),
                                         std::move(request));
  }
  Future<std::optional<plans::PlanChangeOutcome>> presentPlanChange(
      plans::PlanChangeRequest request) override {
    if (!page_) return Future<std::optional<plans::PlanChangeOutcome>>::ready(std::nullopt);
    return plans::presentPlanChangeSheet(page_->modals_, page_->container_, look(),
                                         std::move(request));
  }
  void go(const std::string& location) override {
    // The navigation function is optional; when it is empty the request is dropped.
    if (page_ && page_->options_.go) page_->options_.go(location);
  }
  void showNewsSheet() override {
    if (!page_) return;
    whenSheetEnds(notifications::showNewsSheet(page_->modals_, page_->theme_, page_->container_,
                                               page_->options_.russian, page_->prefs_),
                  "News");
  }
  void showDevicesSheet(bool deviceLimit, std::function<void()> onChangePlan) override {
    if (!page_) return;
    // The sheet takes a callback that returns a future, so the plain one is wrapped with an
    // already completed result. It stays empty when the caller gave none.
    std::function<Future<void>()> changePlan;
    if (onChangePlan) {
      changePlan = [onChangePlan] {
        onChangePlan();
        return Future<void>::ready();
      };
    }
    whenSheetEnds(devices::showDevicesSheet(
                      devices::DevicesSheetContext{page_->modals_, page_->container_, page_->theme_,
                                                   page_->prefs_, page_->options_.russian},
                      deviceLimit, std::move(changePlan)),
                  "Devices");
  }
  void showNativeConfigsSheet() override {
    if (!page_) return;
    auto presenter = std::make_shared<native_configs::ShellNativeConfigsSheetPresenter>(
        page_->modals_, &page_->snackBars_, page_->container_, page_->theme_,
        page_->options_.russian, page_->prefs_);
    // Keeps the presenter alive after this method returns. Opening the sheet again replaces the
    // earlier one.
    page_->nativeConfigs_ = presenter;
    whenSheetEnds(presenter->showNativeConfigsSheet(), "Router & TV");
  }
  void rebuild() override {
    if (page_) page_->rebuild();
  }

 private:
  Future<void> copyText(const std::string& text) {
    auto clipboard = Gtk::Clipboard::get();
    // A missing page or clipboard gives a failed future and not a throw, which lets the controller
    // leave out the notice that the link was copied.
    if (!page_ || !clipboard) {
      return Future<void>::failed(std::make_exception_ptr(std::runtime_error("no clipboard")));
    }
    clipboard->set_text(text);
    return Future<void>::ready();
  }
  Future<bool> openUrl(const std::string& url) {
    if (!page_) return Future<bool>::ready(false);
    // The provider yields the opener function itself, which is then called with the address.
    return page_->container_.read(session::browser_auth_broker::openExternalUrlProvider)(url);
  }
  // Uses the page without checking it, so callers must test page_ first, as both plan sheets do.
  plans::PlanSheetLook look() const {
    return plans::PlanSheetLook{page_->l10n_, page_->theme_, page_->prefs_,
                                page_->l10n_->localeName()};
  }

  // Not owned; null once detach() has run.
  AccountRoutePage* page_;
};

// The steps depend on each other: the controller needs the texts and the sources, and pageInputs()
// needs both the controller and the host, so the inner page is created only after all of them.
AccountRoutePage::AccountRoutePage(const brisel::BriselTheme& theme,
                                   base::state::ProviderContainer& container,
                                   AccountRoutePageInputs inputs, AccountRoutePageOptions options,
                                   brisel::BriselAccessibilityPreferences prefs)
    : theme_(theme),
      container_(container),
      options_(std::move(options)),
      prefs_(prefs),
      snackBars_(*this, theme, prefs),
      modals_(*this, theme, prefs) {
  if (options_.russian) {
    l10n_ = std::make_shared<l10n::AppLocalizationsRu>();
  } else {
    l10n_ = std::make_shared<l10n::AppLocalizationsEn>();
  }
  // The page's language setting overrides whatever the caller put into the frame options.
  options_.frame.russian = options_.russian;
  host_ = std::make_shared<Host>(*this);
  std::shared_ptr<AccountRouteSources> sources = options_.sources;
  // Sources passed in the options replace the provider-backed ones entirely.
  if (!sources) {
    // The sources are handed to the controller, so a strong pointer here would let them keep the
    // host alive after the page has gone.
    std::weak_ptr<Host> weak = host_;
    sources = std::make_shared<ContainerSources>(
        container_, [weak]() -> std::shared_ptr<plans::PlanFlowHost> { return weak.lock(); });
  }
  controller_ = AccountRouteController::create(std::move(sources), std::move(inputs), l10n_);
  controller_->attachHost(host_);
  page_ = std::make_unique<AccountPage>(theme_, pageInputs(), options_.frame, prefs_);
  add(*page_);
  // A provider may not be read again from inside its own notification: the page takes the new
  // value on the next turn.
  auto watch = [this](const auto& provider) {
    // The subscriptions are stored because they carry the listening; the destructor clears them to
    // end it. The lambda is generic because the two providers have different value types.
    subscriptions_.push_back(
        container_.listen(provider, [this](const auto&, const auto&) { scheduleRebuild(); }));
  };
  // A provider that cannot be watched does not stop the page from opening. If the first call
  // throws, the second is skipped and the failure is logged by type name.
  try {
    watch(product_truth::compiledClientProductContractProvider);
    watch(notifications::inboxUnreadCountProvider);
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    platform::diagLog("[ACCOUNT] Page sources unavailable: " +
                      platform::errorClassName(std::current_exception()));
  }
  show_all();
}

// Order matters. Stopping the idle call and the subscriptions first means no rebuild can start
// during teardown. The host is then detached, so late callbacks find no page, and the dialog and
// inner page go before the controller whose view model they use is disposed.
AccountRoutePage::~AccountRoutePage() {
  rebuild_.disconnect();
  subscriptions_.clear();
  host_->detach();
  dialogShown_.reset();
  page_.reset();
  controller_->dispose();
}

void AccountRoutePage::update(AccountRoutePageInputs inputs) {
  // The view model takes the values now; the page reads the rest on the next turn, outside the
  // router's notification.
  controller_->update(std::move(inputs));
  scheduleRebuild();
}

void AccountRoutePage::scheduleRebuild() {
  // Several changes in one turn share a rebuild: if the contract and the unread count both change
  // before the loop is idle, the second call returns here.
  if (rebuild_.connected()) return;
  rebuild_ = Glib::signal_idle().connect([this] {
    rebuild();
    // Returning false makes the idle handler run once and ends the connection, so a later change
    // can schedule again.
    return false;
  });
}

void AccountRoutePage::rebuild() {
  // The host is attached before the inner page exists, so a rebuild request may arrive when there
  // is nothing to update yet.
  if (page_) page_->setInputs(pageInputs());
}

AccountPageInputs AccountRoutePage::pageInputs() {
  AccountPageInputs in = controller_->build();
  // The inner page keeps these callbacks, and a weak pointer stops them from prolonging the host's
  // life.
  std::weak_ptr<Host> weak = host_;
  in.showMessage = [weak](const std::string& text) {
    if (auto h = weak.lock()) h->showSnackBar(text);
  };
  in.clipboard = std::make_shared<SystemClipboard>();
  in.confirmDeletion = [this, weak] {
    auto h = weak.lock();
    // This check guards the use of the raw page pointer below: the destructor detaches the host,
    // so mounted() is true only while the page exists. Otherwise the answer is false and deletion
    // does not go on.
    if (!h || !h->mounted()) return Future<bool>::ready(false);
    return confirmDeletion();
  };
  return in;
}

Future<bool> AccountRoutePage::confirmDeletion() {
  const bool ru = options_.russian;
  auto shown = modals_.presentConfirmation({
      .title = ru ? "Удалить аккаунт?" : "Delete your account?",
      .body =
          ru ? "Откроем защищённую страницу, где можно подтвердить удаление персональных данных."
             : "We’ll open a secure page where you can confirm deleting your personal data.",
      .cancel = ru ? "Отмена" : "Cancel",
      .confirm = ru ? "Продолжить" : "Continue",
      .cancelKey = "account.delete.cancel",
      .confirmKey = "account.delete.confirm",
      .confirmStyle = "destructive-action",
      .titleStyle = "brisel-title-large",
      .startAligned = true,
  });
  // Both parts move into members because the dialog has to outlast this call; a new request
  // replaces the earlier pair. The answer is a separate field and remains valid after these moves.
  dialogShown_ = std::move(shown.presentation);
  dialog_ = std::move(shown.content);
  return shown.answer;
}

}  // namespace clientcore::account
