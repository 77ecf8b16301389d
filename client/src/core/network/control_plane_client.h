/*
 * Splits the service's operations over three abstract interfaces and implements them all in one
 * final class, HttpControlPlaneClient. A JSON call puts its inputs in SendJsonOptions, passes
 * through _sendJson to one or more _sendJsonOnce attempts, and returns as an HttpJsonResponse;
 * sendAndRead adds the step that turns its object into a typed result. The implementation must be
 * owned by a std::shared_ptr, because its coroutines hold a reference to it while they are
 * suspended. Settings are taken over at construction, so a new environment needs a new client, and
 * the owner has to call close() on the old one.
 */
#pragma once

// The client's one client of the service's control-plane API: base URL and alternate origins,
// request building, one attempt with its deadlines and 1 MiB answer cap, retries with back-off,
// failover, one log line per outcome, and closing.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/event_loop.h"
#include "base/async/future.h"
#include "base/json/json.h"
#include "base/net/http/http_client.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/ad_blocking_state.h"
#include "client/src/core/network/client_auth_session.h"
#include "client/src/core/network/client_catalog.h"
#include "client/src/core/network/client_diagnostics_records.h"
#include "client/src/core/network/client_identity.h"
#include "client/src/core/network/client_me_snapshot.h"
#include "client/src/core/network/client_referral.h"
#include "client/src/core/network/client_trial.h"
#include "client/src/core/network/client_update_manifest.h"
#include "client/src/core/network/control_plane_request.h"
#include "client/src/core/network/device_addons.h"
#include "client/src/core/network/native_config.h"
#include "client/src/core/network/news_inbox.h"
#include "client/src/core/network/plan_catalog.h"
#include "client/src/core/network/plan_change.h"
#include "client/src/core/network/rescue_bootstrap_ladder.h"
#include "client/src/core/network/runtime_bundle_response.h"
#include "client/src/core/network/sign_in_records.h"
#include "client/src/core/network/tunnel_http_proxy.h"

namespace clientcore::network {

// A declaration is enough for the reference parameter of _throwTrialRefusal; code that throws the
// exception or reads its members needs control_plane_errors.h.
class ControlPlaneException;

// Counts body bytes, without the head. A body of exactly 1,048,576 bytes passes; one byte more
// ends the transfer with ControlPlaneResponseTooLargeException.
inline constexpr size_t kControlPlaneResponseCap = 1048576;
// Serves as the default of ControlPlaneClientConfig::clientVersion. compiledControlPlaneConfig
// overwrites that field with the build's own version, so this value counts only for configs made
// by hand.
inline constexpr std::string_view kClientVersion = "0.3.11";

// The tunnel host's runtime capability ids; none counts as the empty set.
using RuntimeCapabilitiesCallback =
    std::function<base::async::Future<std::optional<std::set<std::string>>>()>;

// What the client is made from; the provider fills it from the build.
struct ControlPlaneClientConfig {
  // Must be a URL that the normalizer accepts, otherwise construction fails. Requests use the
  // normalized _baseUri, not this text.
  std::string baseUrl;
  // Handed to the normalizer of the alternates together with the base URI.
  std::string serviceDomain;
  // When empty, a failed request has no other origin to go to, and only retries on the base URL
  // remain.
  std::vector<std::string> alternateBaseUrls;
  // Trimmed and lowercased by the constructor, as channel is: " Linux " is kept as "linux".
  // Compare against the accessor's form, not against this text.
  std::string platform;
  std::string channel;
  // Unlike platform and channel it is uppercased, so "de" is kept as "DE".
  std::string territory;
  // Trimmed at construction, so text made only of blanks counts as no secret.
  std::string testLoginAuth;
  std::string clientVersion = std::string(kClientVersion);
  RuntimeCapabilitiesCallback runtimeCapabilities;
  // Receives every log line; the diagnostic log redacts and limits them.
  std::function<void(std::string_view)> log;
  // Supplies wall-clock time only. Deadlines, pauses and logged durations run on the event loop's
  // time, so a change to this clock does not move them.
  std::shared_ptr<const base::time::Clock> clock;
  // Null selects the loop that is current when the client is constructed. The client does not own
  // the loop, which must outlive it and its pending timers.
  base::async::EventLoop* loop = nullptr;
  // Required: the constructor throws StateError when it is empty. It is kept after construction
  // because each auxiliary client is made from it too.
  HttpClientFactory httpClientFactory;
  // A CA file used instead of the system roots (test builds only), or empty.
  std::string caFile;
  // Applies to the main client; createAuxiliaryClient takes its own value. The head deadline below
  // starts at sending, so time spent connecting counts against that one as well.
  std::chrono::milliseconds connectTimeout{10000};
  std::chrono::milliseconds headTimeout{15000};
  // Starts only when the head has arrived. With the defaults, one attempt can therefore last up to
  // 15 + 15 = 30 seconds.
  std::chrono::milliseconds bodyTimeout{15000};
  // Doubles after each failed attempt, and is used only for calls with retryTransientFailures set.
  std::chrono::milliseconds firstBackoff{250};
};

// One accepted answer. bodyText keeps the text as received, for readers that must keep the
// service's number forms (the signed runtime bundle).
struct HttpJsonResponse {
  // Zero until an answer fills it. On a response returned by _sendJsonOnce it is one of the call's
  // allowStatuses, so callers that allow several must look at it.
  int statusCode = 0;
  // A list and not a map, so a header name that occurs more than once can keep each of its values.
  std::vector<base::net::http::Header> headers;
  // Starts as an empty object and not as null, so a reader can look up keys even when the accepted
  // answer had no body.
  base::json::Json json = base::json::Json::object();
  std::string bodyText;
};

// Copied for every attempt, so retries and alternates all start from the same values. The copies
// share one requestClient, since only its pointer is copied.
struct SendJsonOptions {
  // Assigning a set replaces the default and does not add to it: a call that also accepts 304 must
  // list both 200 and 304. A status outside the set is raised as ControlPlaneException, even
  // another 2xx such as 201.
  std::set<int> allowStatuses{200};
  // Without a value no authorization header is set. A token that fails validation stops the call
  // before anything is sent.
  std::optional<std::string> bearerToken;
  // Being set is what counts, not the content: an empty object is still sent as {} with its
  // content type.
  std::optional<base::json::Json> body;
  std::optional<HeaderMap> headers;
  std::optional<QueryParameters> queryParameters;
  // Null means the client's main HTTP client. A given one serves the attempts on alternate origins
  // too, so it must stay open until the whole call has finished.
  std::shared_ptr<base::net::http::HttpClient> requestClient;
  // Governs only repeats on the base URL; failover is decided separately. Turn it on just for
  // requests that may take effect twice without harm, since a 5xx or a lost answer does not prove
  // that the service did nothing.
  bool retryTransientFailures = false;
};

// A request with its URL and headers set and no body yet, and the client that will send it.
struct OpenedControlPlaneRequest {
  // Kept with the request so that it is sent by the same client whose closed state was checked
  // when it was opened.
  std::shared_ptr<base::net::http::HttpClient> client;
  base::net::http::HttpRequest request;
};

// The defaults are the strict choice: a caller that sets neither flag asks for the kill switch and
// for no LAN access. The optional fields tell "not given" apart from an empty string.
struct RuntimeBundleRequest {
  std::string accessToken;
  bool allowLan = false;
  std::string clientPlatform;
  std::optional<std::string> clientPublicKey;
  std::string clientVersion;
  bool killSwitchRequested = true;
  std::string protocol;
  std::string routingMode;
  std::string serverId;
  std::optional<std::string> transportRescue;
};

// Every endpoint operation of the service.
class ControlPlaneClient {
 public:
  // Destroying a client does not close it, since no destructor here calls close(). The owner does
  // that first, as the provider does in its dispose callback.
  virtual ~ControlPlaneClient() = default;
  // POST "/client/vpn/session": the signed runtime bundle for one tunnel.
  virtual base::async::Future<ClientRuntimeBundleResponse> fetchRuntimeBundle(
      RuntimeBundleRequest request) = 0;

  // Sign-in and session.
  virtual base::async::Future<ClientAuthSession> refresh(
      ClientRefreshInfo info, std::optional<ClientRefreshRecovery> recovery,
      std::string refreshToken) = 0;
  // The caller must keep the verifier from the start of the sign-in until this call; the client
  // has no field that stores it.
  virtual base::async::Future<ClientAuthSession> exchangeMobileAuth(std::string code,
                                                                    std::string codeVerifier,
                                                                    ClientDeviceInfo device) = 0;
  // C++ takes a default argument from the static type, so the override repeats it. Change both
  // together, or a call through the interface and one through HttpControlPlaneClient would pass
  // different values.
  virtual base::async::Future<ClientAuthSession> activate(
      std::string activationCode, ClientDeviceInfo device,
      std::optional<std::string> replaceDeviceId = std::nullopt) = 0;
  // Three plain strings follow the device, and swapping them still compiles, so check the order at
  // each call.
  virtual base::async::Future<ClientAuthSession> testLogin(ClientDeviceInfo device,
                                                           std::string deviceId,
                                                           std::string externalRef,
                                                           std::string fixtureTag) = 0;
  virtual base::async::Future<DeviceAuthorization> createDeviceAuthorization(
      std::string deviceId, std::string platform) = 0;
  virtual base::async::Future<DeviceAuthorizationPoll> pollDeviceAuthorization(
      std::string selector) = 0;
  virtual base::async::Future<void> revoke(std::string accessToken, bool allDevices) = 0;
  // codeChallenge belongs with the codeVerifier given later to activateEmailTrial. The client
  // stores neither, so the caller has to keep the verifier across the two calls.
  virtual base::async::Future<void> requestTrialEmail(std::string codeChallenge,
                                                      ClientDeviceInfo device,
                                                      std::string email) = 0;
  // The activation code of a redeemed e-mail trial.
  virtual base::async::Future<std::string> activateEmailTrial(std::string codeVerifier,
                                                              ClientDeviceInfo device,
                                                              std::string idempotencyKey,
                                                              std::string trialToken) = 0;

  // Account and devices.
  virtual base::async::Future<ClientMeSnapshot> fetchMe(std::string accessToken) = 0;
  virtual base::async::Future<account::DevicesSnapshot> fetchDevices(std::string accessToken) = 0;
  // The caller chooses the idempotency key. Repeating the same action after a lost answer should
  // use the same key again, because a fresh one presents it as a new action.
  virtual base::async::Future<account::DeviceReleaseResult> releaseDevice(
      std::string accessToken, std::string deviceRef, std::string idempotencyKey) = 0;
  virtual base::async::Future<account::ClientReferral> fetchReferral(std::string accessToken) = 0;

  // Catalog, updates and settings.
  virtual base::async::Future<ClientCatalogResponse> fetchVpnCatalog(
      std::string accessToken, std::optional<std::string> etag = std::nullopt) = 0;
  // Takes no access token, so an update check does not need a signed-in session.
  virtual base::async::Future<ClientUpdateManifestResponse> fetchClientUpdateManifest(
      std::string channel, std::string platform) = 0;
  virtual base::async::Future<settings::AdBlockingState> fetchAdBlocking(
      std::string accessToken) = 0;
  // Returns the same type as fetchAdBlocking, so a caller can take its new state from the answer
  // without a second read.
  virtual base::async::Future<settings::AdBlockingState> setAdBlocking(std::string accessToken,
                                                                       bool enabled) = 0;

  // Commerce.
  virtual base::async::Future<plans::ClientTrialOffer> fetchTrialOffer(std::string accessToken) = 0;
  virtual base::async::Future<void> activateTrial(std::string accessToken,
                                                  std::string idempotencyKey) = 0;
  // Needs no access token, unlike the other commerce calls, so the plans can be shown before
  // sign-in.
  virtual base::async::Future<plans::PlanCatalog> fetchPlanCatalog() = 0;
  virtual base::async::Future<plans::ClientPlanChangeOptions> fetchPlanChangeOptions(
      std::string accessToken, std::string currencyCode,
      std::optional<std::string> retainedDeviceSlotId = std::nullopt) = 0;
  // Takes the same action type as executePlanChange. The two differ in their result, a pending
  // change here and an execution there, so the compiler catches a mix-up only where the result is
  // used.
  virtual base::async::Future<plans::ClientPendingPlanChange> schedulePlanChange(
      std::string accessToken, plans::ClientPlanChangeAction action) = 0;
  virtual base::async::Future<plans::ClientPlanChangeExecution> executePlanChange(
      std::string accessToken, plans::ClientPlanChangeAction action) = 0;
  virtual base::async::Future<std::vector<account::DeviceAddonPackage>> fetchDeviceAddonPackages(
      std::string accessToken) = 0;
  virtual base::async::Future<account::DeviceAddonQuote> quoteDeviceAddon(
      std::string accessToken, std::string currencyCode, std::string packageCode) = 0;
  // The idempotency key stands between currency and package, whereas quoteDeviceAddon has the
  // package straight after the currency. All four are strings, so a wrong order compiles.
  virtual base::async::Future<account::DeviceAddonPurchaseResult> purchaseDeviceAddon(
      std::string accessToken, std::string currencyCode, std::string idempotencyKey,
      std::string packageCode) = 0;

  // News, inbox and native configs.
  virtual base::async::Future<notifications::NewsPage> fetchNews(std::string accessToken,
                                                                 std::optional<std::string> cursor,
                                                                 int pageSize,
                                                                 std::string locale) = 0;
  // The locale comes before the article id here; both are strings, so swapping them is not caught
  // by the compiler.
  virtual base::async::Future<notifications::NewsArticle> fetchNewsArticle(
      std::string accessToken, std::string locale, std::string articleId) = 0;
  virtual base::async::Future<notifications::InboxPage> fetchInbox(
      std::string accessToken, int pageSize,
      notifications::InboxState state = notifications::InboxState::active) = 0;
  virtual base::async::Future<notifications::InboxNotice> markNoticeRead(std::string accessToken,
                                                                         std::string noticeId) = 0;
  virtual base::async::Future<std::vector<native_configs::NativeConfig>> listNativeConfigs(
      std::string accessToken) = 0;
  // As with the other calls that take an idempotency key, a repeat of the same issue should carry
  // the key of the first try, so that it is not presented as a second request.
  virtual base::async::Future<native_configs::NativeConfig> issueNativeConfig(
      std::string accessToken, std::string idempotencyKey, std::string label,
      native_configs::NativeConfigProtocol protocol) = 0;
  virtual base::async::Future<native_configs::NativeConfig> revokeNativeConfig(
      std::string accessToken, std::string slotRef) = 0;
  // The configuration text as served.
  virtual base::async::Future<std::string> downloadNativeConfig(std::string accessToken,
                                                                std::string slotRef) = 0;

  // Diagnosis records of the diagnostics subsystem.
  virtual base::async::Future<void> recordNetworkDiagnosis(std::string accessToken,
                                                           base::json::Json diagnosis) = 0;
  // occurredAt is given by the caller, so a diagnosis reported late can still carry the moment it
  // happened.
  virtual base::async::Future<void> recordManagedRecoveryDiagnosis(
      std::string accessToken, std::string diagnosisClass, base::time::UtcMicros occurredAt) = 0;

  virtual void close() = 0;
};

// Sending one observability event.
class ClientObservabilityTransport {
 public:
  // Apart from ControlPlaneClient, so code that only reports events can depend on this one method
  // and be given a small substitute.
  virtual ~ClientObservabilityTransport() = default;
  virtual base::async::Future<void> sendClientObservabilityEvent(
      std::string accessToken, ClientObservabilityEvent event) = 0;
};

// Support-bundle upload and delete.
class ClientDiagnosticsTransport {
 public:
  virtual ~ClientDiagnosticsTransport() = default;
  // The archive travels in a std::string used as a byte container; it may hold zero bytes, so pass
  // it with its length and never as a C string.
  virtual base::async::Future<ClientDiagnosticsUploadReceipt> uploadClientDiagnosticsBundle(
      std::string accessToken, std::string archive, std::string fileName) = 0;
  virtual base::async::Future<ClientDiagnosticsDeleteReceipt> deleteClientDiagnosticsBundle(
      std::string accessToken, std::string attachmentId) = 0;
};

// Create it with std::make_shared: the coroutines call shared_from_this, which throws
// std::bad_weak_ptr when no shared_ptr owns the object.
class HttpControlPlaneClient final : public ControlPlaneClient,
                                     public ClientObservabilityTransport,
                                     public ClientDiagnosticsTransport,
                                     public std::enable_shared_from_this<HttpControlPlaneClient> {
 public:
  // Throws ArgumentError for a base URL or alternate that breaks its rules.
  explicit HttpControlPlaneClient(ControlPlaneClientConfig config);

  // The reference is valid only as long as the client; copy the value to keep it longer.
  const ControlPlaneBaseUri& baseUri() const { return _baseUri; }
  // Builds a new ladder on each call from the alternates that were normalized at construction, not
  // from the raw config list.
  RescueBootstrapLadder rescueBootstrapLadder() const {
    return RescueBootstrapLadder(_alternateBaseUris);
  }
  const std::string& platform() const { return _platform; }
  const std::string& channel() const { return _channel; }
  const std::string& territory() const { return _territory; }
  // Tells only whether close() was called on this object. Requests are refused by the closed state
  // of the HTTP client that would send them.
  bool isClosed() const { return _closed; }

  base::async::Future<ClientRuntimeBundleResponse> fetchRuntimeBundle(
      RuntimeBundleRequest request) override;

  base::async::Future<ClientAuthSession> refresh(ClientRefreshInfo info,
                                                 std::optional<ClientRefreshRecovery> recovery,
                                                 std::string refreshToken) override;
  base::async::Future<ClientAuthSession> exchangeMobileAuth(std::string code,
                                                            std::string codeVerifier,
                                                            ClientDeviceInfo device) override;
  base::async::Future<ClientAuthSession> activate(
      std::string activationCode, ClientDeviceInfo device,
      std::optional<std::string> replaceDeviceId = std::nullopt) override;
  base::async::Future<ClientAuthSession> testLogin(ClientDeviceInfo device, std::string deviceId,
                                                   std::string externalRef,
                                                   std::string fixtureTag) override;
  base::async::Future<DeviceAuthorization> createDeviceAuthorization(std::string deviceId,
                                                                     std::string platform) override;
  base::async::Future<DeviceAuthorizationPoll> pollDeviceAuthorization(
      std::string selector) override;
  base::async::Future<void> revoke(std::string accessToken, bool allDevices) override;
  base::async::Future<void> requestTrialEmail(std::string codeChallenge, ClientDeviceInfo device,
                                              std::string email) override;
  base::async::Future<std::string> activateEmailTrial(std::string codeVerifier,
                                                      ClientDeviceInfo device,
                                                      std::string idempotencyKey,
                                                      std::string trialToken) override;

  base::async::Future<ClientMeSnapshot> fetchMe(std::string accessToken) override;
  base::async::Future<account::DevicesSnapshot> fetchDevices(std::string accessToken) override;
  base::async::Future<account::DeviceReleaseResult> releaseDevice(
      std::string accessToken, std::string deviceRef, std::string idempotencyKey) override;
  base::async::Future<account::ClientReferral> fetchReferral(std::string accessToken) override;
  // The etag stands for a catalog the caller already holds; without one there is no earlier
  // version for the service to compare with.
  base::async::Future<ClientCatalogResponse> fetchVpnCatalog(
      std::string accessToken, std::optional<std::string> etag = std::nullopt) override;
  base::async::Future<ClientUpdateManifestResponse> fetchClientUpdateManifest(
      std::string channel, std::string platform) override;
  base::async::Future<settings::AdBlockingState> fetchAdBlocking(std::string accessToken) override;
  base::async::Future<settings::AdBlockingState> setAdBlocking(std::string accessToken,
                                                               bool enabled) override;

  base::async::Future<plans::ClientTrialOffer> fetchTrialOffer(std::string accessToken) override;
  base::async::Future<void> activateTrial(std::string accessToken,
                                          std::string idempotencyKey) override;
  base::async::Future<plans::PlanCatalog> fetchPlanCatalog() override;
  base::async::Future<plans::ClientPlanChangeOptions> fetchPlanChangeOptions(
      std::string accessToken, std::string currencyCode,
      std::optional<std::string> retainedDeviceSlotId = std::nullopt) override;
  base::async::Future<plans::ClientPendingPlanChange> schedulePlanChange(
      std::string accessToken, plans::ClientPlanChangeAction action) override;
  base::async::Future<plans::ClientPlanChangeExecution> executePlanChange(
      std::string accessToken, plans::ClientPlanChangeAction action) override;
  base::async::Future<std::vector<account::DeviceAddonPackage>> fetchDeviceAddonPackages(
      std::string accessToken) override;
  base::async::Future<account::DeviceAddonQuote> quoteDeviceAddon(std::string accessToken,
                                                                  std::string currencyCode,
                                                                  std::string packageCode) override;
  base::async::Future<account::DeviceAddonPurchaseResult> purchaseDeviceAddon(
      std::string accessToken, std::string currencyCode, std::string idempotencyKey,
      std::string packageCode) override;

  // Without a cursor there is no earlier page to continue from, so the listing starts at its
  // beginning.
  base::async::Future<notifications::NewsPage> fetchNews(std::string accessToken,
                                                         std::optional<std::string> cursor,
                                                         int pageSize, std::string locale) override;
  base::async::Future<notifications::NewsArticle> fetchNewsArticle(std::string accessToken,
                                                                   std::string locale,
                                                                   std::string articleId) override;
  base::async::Future<notifications::InboxPage> fetchInbox(
      std::string accessToken, int pageSize,
      notifications::InboxState state = notifications::InboxState::active) override;
  base::async::Future<notifications::InboxNotice> markNoticeRead(std::string accessToken,
                                                                 std::string noticeId) override;
  base::async::Future<std::vector<native_configs::NativeConfig>> listNativeConfigs(
      std::string accessToken) override;
  base::async::Future<native_configs::NativeConfig> issueNativeConfig(
      std::string accessToken, std::string idempotencyKey, std::string label,
      native_configs::NativeConfigProtocol protocol) override;
  base::async::Future<native_configs::NativeConfig> revokeNativeConfig(
      std::string accessToken, std::string slotRef) override;
  base::async::Future<std::string> downloadNativeConfig(std::string accessToken,
                                                        std::string slotRef) override;

  base::async::Future<void> recordNetworkDiagnosis(std::string accessToken,
                                                   base::json::Json diagnosis) override;
  base::async::Future<void> recordManagedRecoveryDiagnosis(
      std::string accessToken, std::string diagnosisClass,
      base::time::UtcMicros occurredAt) override;
  base::async::Future<void> sendClientObservabilityEvent(std::string accessToken,
                                                         ClientObservabilityEvent event) override;
  base::async::Future<ClientDiagnosticsUploadReceipt> uploadClientDiagnosticsBundle(
      std::string accessToken, std::string archive, std::string fileName) override;
  base::async::Future<ClientDiagnosticsDeleteReceipt> deleteClientDiagnosticsBundle(
      std::string accessToken, std::string attachmentId) override;
  // The multipart upload: one attempt on the base URL, the answer object of a 201.
  base::async::Future<base::json::Json> _sendClientDiagnosticsMultipart(std::string accessToken,
                                                                        std::string archive,
                                                                        std::string fileName);

  // Covers the main client and every auxiliary client not yet released. Nothing here opens a
  // closed client again; the provider builds a new one instead.
  void close() override;

  // A trial refusal (409, 403, and 401 when it counts) as ClientTrialUnavailableException with
  // the service's reason; any other status raises the error again.
  [[noreturn]] static void _throwTrialRefusal(const ControlPlaneException& error,
                                              bool unauthorizedCounts);
  // "<present:N>" with the trimmed length, or "<empty>"; identifiers are never logged otherwise.
  static std::string _redactedIdentifier(const std::optional<std::string>& value);
  // A trial call with the commerce headers: the answer object, or the refusal made a trial error.
  base::async::Future<base::json::Json> _sendTrialRequest(std::string path, SendJsonOptions options,
                                                          bool unauthorizedCounts);
  // One attempt on the base URL with the bearer token and commerce headers; a refusal becomes
  // ClientPlanChangeException.
  base::async::Future<base::json::Json> _sendPlanChange(
      std::string accessToken, std::string action, std::string method,
      std::optional<base::json::Json> body = std::nullopt,
      std::optional<QueryParameters> query = std::nullopt);
  // A sign-in call whose session answer is logged as "OK sid=..." or "FAILED ...".
  base::async::Future<ClientAuthSession> _signInLogged(std::string name, std::string path,
                                                       SendJsonOptions options);
  // The current UTC time of the injected clock.
  base::time::UtcMicros _receivedAt() const;

  // Whether the error was raised before any byte of the request left the client.
  static bool _isPreSendFailure(const std::exception_ptr& error) {
    return base::net::http::isPreSendFailure(error);
  }

  // The identity headers of the commerce-related requests.
  HeaderMap _commerceHeaders() const;

  // Throws directly and returns no future, so a caller outside _sendJsonOnce has to add the
  // pre-send mark itself if it needs one.
  OpenedControlPlaneRequest _openRequest(
      const ControlPlaneBaseUri& base, const std::optional<std::string>& bearerToken,
      std::string_view method, std::string_view path,
      const std::optional<HeaderMap>& headers = std::nullopt,
      const std::optional<QueryParameters>& query = std::nullopt,
      std::shared_ptr<base::net::http::HttpClient> requestClient = nullptr);
  // base, method and path are taken by value because the coroutine frame must own them; a
  // reference could dangle after the first suspension.
  base::async::Future<HttpJsonResponse> _sendJsonOnce(ControlPlaneBaseUri base, std::string method,
                                                      std::string path, SendJsonOptions options);
  // The default options mean no token, no body, only status 200 accepted and no retries.
  base::async::Future<HttpJsonResponse> _sendJson(std::string method, std::string path,
                                                  SendJsonOptions options = {});
  // The body as strict UTF-8 within the cap and the body deadline.
  base::async::Future<std::string> _readUtf8ResponseBody(
      std::shared_ptr<base::net::http::HttpExchange> exchange);

  // A short-lived client for one call (token refresh); close() closes it too.
  std::shared_ptr<base::net::http::HttpClient> createAuxiliaryClient(
      std::chrono::milliseconds connectTimeout);
  // Erasing drops the set's reference, so the client is destroyed once the caller's pointer goes
  // too. Use it only for clients made by createAuxiliaryClient.
  void releaseAuxiliaryClient(const std::shared_ptr<base::net::http::HttpClient>& client);

 private:
  base::async::Future<std::optional<HttpJsonResponse>> _trySendJsonWithAlternateOrigins(
      std::string method, std::string path, SendJsonOptions options);
  base::async::Future<base::net::http::ResponseHead> headWithin(
      std::shared_ptr<base::net::http::HttpExchange> exchange);
  base::async::Future<std::set<std::string>> readRuntimeCapabilities();
  base::async::Future<ClientMeSnapshot> fetchMeOnce(std::string accessToken);
  // One bearer call through _sendJson whose answer object goes to read.
  template <typename T, typename Read>
  base::async::Future<T> sendAndRead(std::string method, std::string path, SendJsonOptions options,
                                     Read read);
  void log(const std::string& line) const;
  // start must come from loop_->now(); a time taken from another clock would give a meaningless
  // difference.
  int64_t elapsedMs(base::async::TimePoint start) const;

  // Declared first on purpose of order: members are initialized in declaration order, and those
  // below read from it. Moving it down would make them read an unconstructed object.
  ControlPlaneClientConfig config_;
  base::async::EventLoop* loop_;
  RuntimeCapabilitiesCallback _runtimeCapabilities;
  // Has to stay above _alternateBaseUris, whose initializer takes it as an argument.
  ControlPlaneBaseUri _baseUri;
  std::vector<ControlPlaneBaseUri> _alternateBaseUris;
  std::string _testLoginAuth;
  std::string _platform;
  std::string _channel;
  std::string _territory;
  // Assigned in the constructor body, after the factory has been checked, and kept for the
  // client's lifetime so that requests can share it.
  std::shared_ptr<base::net::http::HttpClient> _httpClient;
  // Owning pointers, compared by address. An entry that is never released keeps its HTTP client
  // alive as long as this object.
  std::set<std::shared_ptr<base::net::http::HttpClient>> _auxiliaryClients;
  bool _closed = false;
  // The account read in flight for each exact token text, only while it runs.
  std::map<std::string, base::async::Future<ClientMeSnapshot>> _meInFlight;
};

// read gets only the JSON object. A call that needs the status, a response header or the text as
// received must use _sendJson itself. Defined in the header because each T and Read pair is
// instantiated where it is used.
template <typename T, typename Read>
base::async::Future<T> HttpControlPlaneClient::sendAndRead(std::string method, std::string path,
                                                           SendJsonOptions options, Read read) {
  // Keeps the client alive until read has run, so a read that captured this can still use it after
  // the suspension.
  auto self = shared_from_this();
  base::async::Future<HttpJsonResponse> sending = _sendJson(method, path, options);
  HttpJsonResponse response = co_await sending;
  co_return read(response.json);
}

// The transport features the runtime session request announces for a platform.
std::vector<std::string> runtimeTransportFeatures(std::string_view platform,
                                                  const std::set<std::string>& hostCapabilities);

// The build's client, rebuilt (and the old one closed) when the environment or the platform
// changes.
extern const base::state::Provider<std::shared_ptr<ControlPlaneClient>> controlPlaneClientProvider;

// The settings the provider builds the client from.
ControlPlaneClientConfig compiledControlPlaneConfig();

}  // namespace clientcore::network
