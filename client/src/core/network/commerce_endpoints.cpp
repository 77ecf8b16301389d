// The trial offer and activation, the plan catalog, plan changes and device add-ons.

#include "base/async/errors.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_readers.h"

namespace clientcore::network {

using base::async::FormatException;
using base::async::Future;
using base::json::Json;

namespace {

// Shared options for the calls that carry an access token. The retry argument is true for the
// trial offer, the trial activation and the package list, and false for plan changes, add-on
// quotes and add-on purchases, which are not to be sent again automatically.
SendJsonOptions commerceCall(std::string accessToken, HeaderMap headers, bool retry) {
  SendJsonOptions options;
  options.bearerToken = std::move(accessToken);
  options.headers = std::move(headers);
  options.retryTransientFailures = retry;
  return options;
}

// The refusal's code: "code", or "message" when "code" is absent or null; none unless text.
std::optional<std::string> planChangeCode(const ControlPlaneException& error) {
  // The pointers below lead into this local body, so it must outlive them; the code is returned as
  // a copy. A code of another type, such as 7, does not fall back to "message" and gives no code.
  auto body = error.jsonBody();
  if (!body) return std::nullopt;
  const Json* code = _memberOf(*body, "code");
  if (code == nullptr || code->is_null()) code = _memberOf(*body, "message");
  if (code == nullptr || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

}  // namespace

Future<plans::ClientTrialOffer> HttpControlPlaneClient::fetchTrialOffer(std::string accessToken) {
  return sendAndRead<plans::ClientTrialOffer>(
      "GET", "/client/trial", commerceCall(std::move(accessToken), _commerceHeaders(), true),
      plans::ClientTrialOffer::fromJson);
}

Future<void> HttpControlPlaneClient::activateTrial(std::string accessToken,
                                                   std::string idempotencyKey) {
  // Holds the client alive while the coroutine is suspended, as callers may drop theirs before the
  // answer comes.
  auto self = shared_from_this();
  // Retrying is allowed although this is a POST: a repeated send carries the same idempotency_key
  // in its body. The headers start empty, and the territory header is added further along the
  // request path.
  SendJsonOptions options = commerceCall(std::move(accessToken), {}, true);
  options.body = Json::object({{"idempotency_key", idempotencyKey}});
  Future<Json> sending = _sendTrialRequest("/client/trial/activate", options, false);
  Json answer = co_await sending;
  const Json* activated = _memberOf(answer, "activated");
  // A successful status is not enough. The answer must hold the boolean true, so a missing key,
  // false or the text "true" all fail the activation.
  if (activated == nullptr || !activated->is_boolean() || !activated->get<bool>()) {
    throw FormatException("trial activation response is invalid");
  }
}

Future<plans::PlanCatalog> HttpControlPlaneClient::fetchPlanCatalog() {
  // The catalog is requested without an access token.
  SendJsonOptions options;
  options.retryTransientFailures = true;
  return sendAndRead<plans::PlanCatalog>("GET", "/plans/availability", std::move(options),
                                         plans::PlanCatalog::fromJson);
}

Future<Json> HttpControlPlaneClient::_sendPlanChange(std::string accessToken, std::string action,
                                                     std::string method, std::optional<Json> body,
                                                     std::optional<QueryParameters> query) {
  auto self = shared_from_this();
  SendJsonOptions options = commerceCall(std::move(accessToken), _commerceHeaders(), false);
  options.body = std::move(body);
  options.queryParameters = std::move(query);
  std::optional<ControlPlaneException> refused;
  try {
    // A single attempt against _baseUri, so even a 503 comes straight back as a refusal. Only
    // ControlPlaneException is caught; other errors reach the caller unchanged.
    Future<HttpJsonResponse> sending =
        _sendJsonOnce(_baseUri, method, "/client/subscription/plan-change/" + action, options);
    HttpJsonResponse response = co_await sending;
    co_return std::move(response.json);
  } catch (const ControlPlaneException& e) {
    refused = e;
  }
  // Reached only after a refusal, because the success path has already returned, so refused is set
  // here. A refusal without a usable code still maps to a value, unavailable.
  auto refusal = plans::planChangeRefusalForCode(planChangeCode(*refused));
  std::optional<plans::ClientPlanChangeTopup> continuation;
  // Only a lack of funds can carry a top-up to continue with. A missing or non-object continuation
  // leaves the exception without one, but a malformed object makes its reader throw, and that
  // error replaces the refusal. errorBody stays in a local because next points into it.
  if (refusal == plans::ClientPlanChangeRefusal::insufficientFunds) {
    auto errorBody = refused->jsonBody();
    const Json* next = errorBody ? _memberOf(*errorBody, "continuation") : nullptr;
    if (next != nullptr && next->is_object()) {
      continuation = plans::ClientPlanChangeTopup::fromJson(*next);
    }
  }
  throw plans::ClientPlanChangeException(refusal, std::move(continuation));
}

Future<plans::ClientPlanChangeOptions> HttpControlPlaneClient::fetchPlanChangeOptions(
    std::string accessToken, std::string currencyCode,
    std::optional<std::string> retainedDeviceSlotId) {
  auto self = shared_from_this();
  QueryParameters query{{"currencyCode", currencyCode}};
  if (retainedDeviceSlotId) query.emplace_back("retainedDeviceSlotId", *retainedDeviceSlotId);
  Future<Json> sending = _sendPlanChange(accessToken, "quote", "GET", std::nullopt, query);
  Json answer = co_await sending;
  co_return plans::ClientPlanChangeOptions::fromJson(answer);
}

Future<plans::ClientPendingPlanChange> HttpControlPlaneClient::schedulePlanChange(
    std::string accessToken, plans::ClientPlanChangeAction action) {
  auto self = shared_from_this();
  // toJson checks the action first, so an idempotency key it refuses, such as "short", throws
  // before a request is made.
  Future<Json> sending = _sendPlanChange(accessToken, "schedule", "POST", action.toJson());
  Json answer = co_await sending;
  co_return plans::ClientPendingPlanChange::fromJson(answer);
}

Future<plans::ClientPlanChangeExecution> HttpControlPlaneClient::executePlanChange(
    std::string accessToken, plans::ClientPlanChangeAction action) {
  auto self = shared_from_this();
  Future<Json> sending = _sendPlanChange(accessToken, "execute", "POST", action.toJson());
  Json answer = co_await sending;
  co_return plans::ClientPlanChangeExecution::fromJson(answer);
}

Future<std::vector<account::DeviceAddonPackage>> HttpControlPlaneClient::fetchDeviceAddonPackages(
    std::string accessToken) {
  return sendAndRead<std::vector<account::DeviceAddonPackage>>(
      "GET", "/client/subscription/device-addon/packages",
      commerceCall(std::move(accessToken), _commerceHeaders(), true), [](const Json& answer) {
        std::vector<account::DeviceAddonPackage> packages;
        // Anything but a list under "packages" throws a TypeError, and a package that cannot be
        // read fails the whole call instead of being skipped.
        for (const auto& p : _readTypedList(answer, "packages")) {
          packages.push_back(account::DeviceAddonPackage::fromJson(p));
        }
        return packages;
      });
}

Future<account::DeviceAddonQuote> HttpControlPlaneClient::quoteDeviceAddon(
    std::string accessToken, std::string currencyCode, std::string packageCode) {
  SendJsonOptions options = commerceCall(std::move(accessToken), _commerceHeaders(), false);
  options.body = Json::object({{"packageCode", packageCode}, {"currencyCode", currencyCode}});
  return sendAndRead<account::DeviceAddonQuote>("POST", "/client/subscription/device-addon/quote",
                                                std::move(options),
                                                account::DeviceAddonQuote::fromJson);
}

Future<account::DeviceAddonPurchaseResult> HttpControlPlaneClient::purchaseDeviceAddon(
    std::string accessToken, std::string currencyCode, std::string idempotencyKey,
    std::string packageCode) {
  // The purchase is not resent after a transient failure. A caller that tries again has to pass
  // the same idempotencyKey for the repeat to be recognizable. The key is spelled in camel case
  // here, unlike the trial's idempotency_key.
  SendJsonOptions options = commerceCall(std::move(accessToken), _commerceHeaders(), false);
  options.body = Json::object({{"packageCode", packageCode},
                               {"currencyCode", currencyCode},
                               {"idempotencyKey", idempotencyKey}});
  return sendAndRead<account::DeviceAddonPurchaseResult>(
      "POST", "/client/subscription/device-addon", std::move(options),
      account::DeviceAddonPurchaseResult::fromJson);
}

}  // namespace clientcore::network
