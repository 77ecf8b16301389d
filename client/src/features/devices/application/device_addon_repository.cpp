/*
 * Fetches the extra-place packages, prices one and buys it, with each request tied to the sign-in
 * that began it. The work is done by free coroutines that take the client and the session by
 * value, so they keep both alive even if the repository is destroyed while a request is pending.
 * Each takes or receives a capacity action, gets a token through it, sends the request and checks
 * the action again before handing out the answer. The providers at the end build the repository
 * and load the packages for the signed-in user.
 */
#include "client/src/features/devices/application/device_addon_repository.h"

#include "base/state/provider_container.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/devices/application/devices_repository.h"

namespace clientcore::devices {

using account::DeviceAddonPackage;
using account::DeviceAddonPurchaseResult;
using account::DeviceAddonQuote;
using base::async::Future;
using Packages = std::vector<DeviceAddonPackage>;

namespace {

// Refusals travel through the returned future, including the one from beginAction when nobody is
// signed in.
Future<Packages> packagesWith(std::shared_ptr<network::ControlPlaneClient> client,
                              std::shared_ptr<DeviceCapacitySession> session) {
  const DeviceCapacityAction action = session->beginAction();
  Future<Packages> fetching = sendRetryingUnauthorizedOnce<Packages>(
      session, action,
      [client](std::string token) { return client->fetchDeviceAddonPackages(token); });
  Packages packages = co_await fetching;
  // The user may have signed out or switched while the request ran. This throws
  // SessionOperationCancelled then, so one account's packages never show up under another.
  session->checkCurrent(action);
  co_return packages;
}

Future<DeviceAddonQuote> quoteWith(std::shared_ptr<network::ControlPlaneClient> client,
                                   std::shared_ptr<DeviceCapacitySession> session,
                                   std::string currencyCode, std::string packageCode) {
  const DeviceCapacityAction action = session->beginAction();
  Future<std::string> token = session->accessToken(action);
  // The token is awaited before the request is built, so a cancelled or expired session ends here
  // and no quote is asked for.
  Future<DeviceAddonQuote> quoting =
      client->quoteDeviceAddon(co_await token, std::move(currencyCode), std::move(packageCode));
  DeviceAddonQuote quote = co_await quoting;
  session->checkCurrent(action);
  co_return quote;
}

// The action's id goes out with the order. Passing the same action again repeats that id, whereas
// a new beginPurchase draws a new one and so stands for a separate purchase.
Future<DeviceAddonPurchaseResult> purchaseWith(std::shared_ptr<network::ControlPlaneClient> client,
                                               std::shared_ptr<DeviceCapacitySession> session,
                                               std::function<void(std::string_view)> log,
                                               DeviceAddonPurchaseAction action) {
  Future<std::string> token = session->accessToken(action.capacityAction);
  Future<DeviceAddonPurchaseResult> buying = client->purchaseDeviceAddon(
      co_await token, action.currencyCode, action.capacityAction.id, action.packageCode);
  const DeviceAddonPurchaseResult result = co_await buying;
  session->checkCurrent(action.capacityAction);
  if (result.purchased) {
    // The failure is kept and judged after the handler. If promote fails on a network error and
    // the session is unchanged, the purchase is still returned; if the session was replaced
    // meanwhile, the check below throws.
    std::exception_ptr failure;
    try {
      Future<void> promoting = session->promote(action.capacityAction);
      co_await promoting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // A replaced session still cancels; any other failure leaves the purchase confirmed.
      session->checkCurrent(action.capacityAction);
      // Only the error's class name is logged, not its message.
      log("[DEVICE-ADDON] Purchase confirmed; admission refresh pending: " +
          platform::errorClassName(failure));
    }
  }
  co_return result;
}

}  // namespace

DeviceAddonRepository::DeviceAddonRepository(std::shared_ptr<network::ControlPlaneClient> client,
                                             std::shared_ptr<DeviceCapacitySession> session,
                                             std::function<void(std::string_view)> log)
    : client_(std::move(client)), session_(std::move(session)), log_(std::move(log)) {
  // Filled in once so that purchaseWith can call log without a test; calling an empty
  // std::function would throw.
  if (!log_) log_ = [](std::string_view line) { platform::diagLog(std::string(line)); };
}

Future<Packages> DeviceAddonRepository::packages() const { return packagesWith(client_, session_); }

Future<DeviceAddonQuote> DeviceAddonRepository::quote(std::string currencyCode,
                                                      std::string packageCode) const {
  return quoteWith(client_, session_, std::move(currencyCode), std::move(packageCode));
}

DeviceAddonPurchaseAction DeviceAddonRepository::beginPurchase(std::string currencyCode,
                                                               std::string packageCode) const {
  // The fields are in the opposite order to the parameters: package first, then currency. Both are
  // strings, so a swap would compile. beginAction runs right here, so a missing sign-in throws to
  // the caller directly and not through a future.
  return DeviceAddonPurchaseAction{std::move(packageCode), std::move(currencyCode),
                                   session_->beginAction()};
}

Future<DeviceAddonPurchaseResult> DeviceAddonRepository::purchase(
    DeviceAddonPurchaseAction action) const {
  return purchaseWith(client_, session_, log_, std::move(action));
}

const base::state::Provider<std::shared_ptr<DeviceAddonRepository>> deviceAddonRepositoryProvider(
    "deviceAddonRepositoryProvider", [](base::state::Ref& ref) {
      return std::make_shared<DeviceAddonRepository>(ref.watch(network::controlPlaneClientProvider),
                                                     ref.watch(deviceCapacitySessionProvider));
    });

const base::state::FutureProvider<Packages> deviceAddonPackagesProvider(
    "deviceAddonPackagesProvider", [](base::state::Ref& ref) -> Future<Packages> {
      // Watched before the early return, so signing in later runs this again and replaces the
      // empty list.
      if (!ref.watch(devicesSessionProvider).authenticated) {
        return Future<Packages>::ready(Packages{});
      }
      // The repository pointer may be dropped as soon as packages returns, because the coroutine
      // holds its own client and session.
      return ref.watch(deviceAddonRepositoryProvider)->packages();
    });

}  // namespace clientcore::devices
