#pragma once

// The account route's state without a widget: it owns the page's view model (created once,
// updated by value, disposed with the route), decides which account actions the page offers
// under the product contract and the service's commerce authority, and carries each action out
// (refresh, renewal, the no-plan hand-off, management and support links, account deletion). It
// reads the application through one seam and shows things through a small host.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/time/time.h"
#include "client/l10n/app_localizations.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/features/account/data/account_repository.h"
#include "client/src/features/account/presentation/account_view_model.h"
#include "client/src/features/plans/application/account_activation_handoff.h"
#include "client/src/features/product_truth/client_commerce_authority.h"
#include "client/src/features/session/application/session_state.h"
#include "client/src/features/subscription/data/subscription_snapshot.h"

namespace clientcore::account {

inline constexpr std::chrono::milliseconds kAccountLinkCopiedSnackBar{3000};
inline constexpr std::chrono::seconds kAccountStalenessPeriod{900};

enum class AccountUrlKind { manage, support };

// What the router hands the route, in its order.
struct AccountRoutePageInputs {
  std::function<base::async::Future<void>()> onLogout;
  std::function<base::async::Future<void>()> onLogoutAllDevices;
  // Only while the session is signed in with a session id.
  std::function<base::async::Future<void>()> onRefreshSession;
  std::optional<AccountSnapshot> account;
  std::optional<subscription::SubscriptionSnapshot> subscription;
  bool isCached = false;
  std::optional<std::string> referralCode;
  std::optional<std::string> referralLink;
  session::AuthMethod authMethod = session::AuthMethod::unknown;
  std::optional<base::time::UtcMicros> subscriptionFetchedAt;
  std::chrono::seconds stalenessPeriod = kAccountStalenessPeriod;
};

// Everything the page is built with; the actions that are absent are not offered.
struct AccountPageInputs {
  std::shared_ptr<AccountViewModel> viewModel;
  std::function<void()> onRefresh;
  std::function<void()> onRenew;
  std::function<void()> onOpenNews;
  int64_t unreadNewsCount = 0;
  std::function<void()> onRestoreAccess;
  std::string handoffTitle;
  std::string handoffBody;
  std::string handoffButtonLabel;
  std::function<void()> onNoSubscriptionHandoff;
  std::function<void()> onManageSubscription;
  std::function<void()> onSupport;
  std::function<void()> onDeleteAccount;
  std::function<void()> onHome;
  std::function<void()> onSettings;
  bool showRenewButton = false;
  bool canRestoreAccess = false;
  bool canManageSubscription = false;
  bool isRefreshing = false;
  std::optional<base::time::UtcMicros> lastUpdatedAt;
  std::chrono::seconds stalenessPeriod = kAccountStalenessPeriod;
  // The sheets the page hosts: devices (with the device-limit flag and the change-plan action)
  // and "Router & TV".
  std::function<void(bool deviceLimit, std::function<void()> onChangePlan)> onOpenDevices;
  std::function<void()> onOpenRouters;
  // The page's own message area (empty: none), clipboard and deletion dialog (true for
  // "Continue"); the route page lends them.
  std::function<void(const std::string&)> showMessage;
  std::shared_ptr<AccountClipboard> clipboard;
  std::function<base::async::Future<bool>()> confirmDeletion;
};

// What the route reads and runs outside itself.
class AccountRouteSources {
 public:
  template <typename T>
  using Future = base::async::Future<T>;
  virtual ~AccountRouteSources() = default;

  virtual std::string webBase() = 0;
  virtual std::string platform() = 0;
  virtual std::optional<product_truth::CompiledClientProductContract> productContract() = 0;
  virtual std::optional<session::SessionState> session() = 0;
  virtual Future<std::optional<AccountSnapshot>> readCachedAccount(
      std::optional<std::string> sessionId) = 0;
  virtual Future<AccountSnapshot> refreshAccount(std::string accessToken,
                                                 std::string sessionId) = 0;
  virtual int64_t unreadCount() = 0;
  virtual plans::AccountActivationHandoff noSubscriptionHandoff(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations& l10n) = 0;
  virtual std::optional<std::string> approvedNoSubscriptionHandoffUri(
      const product_truth::ResolvedClientCommerceAuthority& authority,
      const l10n::AppLocalizations& l10n) = 0;
  // The plan flow over the page; false when it offered nothing.
  virtual Future<bool> openPlanCheckout(std::optional<std::string> currency,
                                        product_truth::ResolvedClientCommerceAuthority authority,
                                        std::optional<std::string> currentPlanCode) = 0;
};

// What the page lends the route while it is shown.
class AccountRouteHost {
 public:
  virtual ~AccountRouteHost() = default;
  virtual bool mounted() const = 0;
  // False without a message area.
  virtual bool showSnackBar(const std::string& text, std::chrono::milliseconds duration) = 0;
  virtual base::async::Future<void> copyToClipboard(const std::string& text) = 0;
  // Whether the browser took the address.
  virtual base::async::Future<bool> openExternalUrl(const std::string& url) = 0;
  virtual void go(const std::string& location) = 0;
  virtual void showNewsSheet() = 0;
  virtual void showDevicesSheet(bool deviceLimit, std::function<void()> onChangePlan) = 0;
  virtual void showNativeConfigsSheet() = 0;
  // The page takes new inputs (the refreshing flag changed).
  virtual void rebuild() = 0;
};

class AccountRouteController : public std::enable_shared_from_this<AccountRouteController> {
 public:
  template <typename T>
  using Future = base::async::Future<T>;

  // Creates the view model from the inputs. `clock` and `localOffset` go to the view model.
  static std::shared_ptr<AccountRouteController> create(
      std::shared_ptr<AccountRouteSources> sources, AccountRoutePageInputs inputs,
      std::shared_ptr<const l10n::AppLocalizations> l10n,
      std::shared_ptr<const base::time::Clock> clock = nullptr,
      std::function<std::chrono::seconds(base::time::UtcMicros)> localOffset = {});
  ~AccountRouteController();

  void attachHost(std::weak_ptr<AccountRouteHost> host) { host_ = std::move(host); }
  // New inputs from the router: the view model takes what differs by value.
  void update(AccountRoutePageInputs inputs);
  void setLocalizations(std::shared_ptr<const l10n::AppLocalizations> l10n);
  // The route went: the view model is disposed and nothing more is shown.
  void dispose();

  const std::shared_ptr<AccountViewModel>& viewModel() const { return viewModel_; }
  const AccountRoutePageInputs& inputs() const { return inputs_; }
  bool refreshing() const { return refreshing_; }

  // The page's authority: the contract's against the account's, none while cached or without
  // an account.
  product_truth::ResolvedClientCommerceAuthority _commerceAuthority() const;
  AccountPageInputs build();

  Future<void> _refreshNow();
  Future<void> _openRenewal();
  Future<void> _openNoSubscriptionHandoff();
  Future<void> _openManageUrl();
  Future<void> _openSupportUrl();
  Future<void> _openAccountUrl(AccountUrlKind kind);
  Future<void> _openDeletionContinuation();
  Future<void> _openUri(std::string url);
  Future<void> _copyUriFallback(std::string url);
  void _showAccountActionUnavailable();

 private:
  AccountRouteController(std::shared_ptr<AccountRouteSources> sources,
                         AccountRoutePageInputs inputs,
                         std::shared_ptr<const l10n::AppLocalizations> l10n,
                         std::shared_ptr<const base::time::Clock> clock,
                         std::function<std::chrono::seconds(base::time::UtcMicros)> localOffset);
  std::shared_ptr<AccountRouteHost> host() const;
  bool mounted() const;
  // Runs an action of the page and reports a failure it lets through.
  std::function<void()> action(Future<void> (AccountRouteController::*run)());

  std::shared_ptr<AccountRouteSources> sources_;
  AccountRoutePageInputs inputs_;
  std::shared_ptr<const l10n::AppLocalizations> l10n_;
  std::weak_ptr<AccountRouteHost> host_;
  std::shared_ptr<AccountViewModel> viewModel_;
  bool refreshing_ = false;
  bool disposed_ = false;
};

// "[ACCOUNT-URL] " lines name an address by scheme, host and path, never its query.
std::string _accountUrlForLog(const std::string& url);

}  // namespace clientcore::account
