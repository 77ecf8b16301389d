// The checks a managed connect runs before it asks for a runtime bundle, the bundle fetch with
// its cache, and the assembly of the handoff.

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/net/http/http_client.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/network/control_plane_request.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/updates/application/update_manifest_policy.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "client/src/features/vpn/application/managed_ingress_settings.h"
#include "client/src/features/vpn/data/routing_asset_repository.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn {

using base::async::FormatException;
using base::async::Future;
using runtime::RoutingMode;

namespace {

// Absent text and text made up of whitespace are treated alike, so a token of "  " counts as
// missing. The session checks below depend on this to turn away empty credentials.
bool nonBlank(const std::optional<std::string>& text) {
  return text && !base::text::trimSpace(*text).empty();
}

// Tests the form of the key without decoding it. The alphabet is standard base64, so the URL-safe
// characters "-" and "_" are refused, and so is a key without its padding.
bool isWireGuardPublicKey(std::string_view key) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // 32 bytes are 43 characters and one "=", the last character carrying two zero bits.
  if (key.size() != 44 || key[43] != '=') return false;
  for (size_t i = 0; i < 43; ++i) {
    if (kAlphabet.find(key[i]) == std::string_view::npos) return false;
  }
  // 43 characters carry 258 bits and a 32-byte key fills 256, so the last two bits must be zero.
  // "E" has index 4 and passes; "B" has index 1 and fails. The loop has already proved that
  // key[42] is in the alphabet, so find cannot return npos here.
  return (kAlphabet.find(key[42]) & 0x3) == 0;
}

// A config without an xray section counts as not xhttp. That lets _fetchRuntimeBundle apply one
// comparison to bundles of every protocol.
bool isXhttpRuntime(const runtime::RuntimeConfig& config) {
  return config.xray && config.xray->transport.network == "xhttp";
}

// Rethrows the stored error to learn its type, so the pointer must not be null. A control plane
// error without an API code, or with a code not listed here, is not pending and gets no second
// attempt.
bool isDeviceAllocationPending(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const network::ControlPlaneException& e) {
    auto code = e.apiErrorCode();
    return code && (*code == "RUNTIME_DEVICE_ALLOCATION_CLEANUP_PENDING" ||
                    *code == "RUNTIME_DEVICE_RECONCILIATION_PENDING" ||
                    *code == "RUNTIME_DEVICE_ALLOCATION_CONFIRMATION_UNAVAILABLE");
  } catch (...) {
    return false;
  }
}

}  // namespace

// ---- preflight ---------------------------------------------------------------------------------

void HostTunnelController::_ensurePlatformSupportsProtocol(const std::string& protocol) const {
  // The parse is run for its exception alone and its value is dropped. A FormatException becomes
  // the unsupported-protocol error, while other exception types pass through unchanged.
  try {
    (void)runtime::tunnelProtocolFromWire(protocol);
  } catch (const FormatException&) {
    throw PlatformProtocolUnsupportedException(
        "Vantorell managed tunnel protocol is not supported: " + protocol + ".");
  }
  // The comparison is exact and case-sensitive: "windows" is accepted, "Windows" is not.
  const std::string platform = clientPlatform();
  static const char* const kPlatforms[] = {"android", "ios", "macos", "windows", "linux"};
  for (const char* known : kPlatforms) {
    if (platform == known) return;
  }
  throw PlatformProtocolUnsupportedException("Vantorell managed tunnel is not supported on " +
                                             platform + ".");
}

void HostTunnelController::_ensureNativeHostSupportsConnect() const {
  // This build's host is the daemon behind the bridge; there is no placeholder bridge to refuse.
  (void)hostBridge();
}

// The shared test that lets a preflight step carry on after a failure. It needs the caller's
// permission, a transient transport error and a valid cached bundle for this protocol and server.
// The cheap conditions come first, so the cache is not read for an error that could not qualify.
// No routing mode is passed, whereas _fetchRuntimeBundle does name one when it reads the cache, so
// a true result is not a promise that the later read will succeed.
Future<bool> HostTunnelController::offlineFallbackApplies(bool allowOffline,
                                                          std::exception_ptr error,
                                                          std::string protocol,
                                                          std::string serverId) {
  if (!allowOffline || !network::_isTransientTransportError(error)) co_return false;
  Future<bool> cached = _hasValidCachedRuntimeBundleForTarget(protocol, serverId);
  co_return co_await cached;
}

// Takes the current session if it is already authenticated, otherwise the result of a refresh, and
// after a transient failure a session rebuilt by _restoreOfflineSessionFallback. All three routes
// end at the same credential check.
Future<session::SessionState> HostTunnelController::_ensureAuthenticatedSession(
    bool allowOffline, std::string protocol, std::string serverId) {
  // Holds a strong reference in the coroutine frame, so the controller cannot be destroyed while
  // this call is suspended. The other coroutines here that take self rely on the same thing.
  auto self = shared_from_this();
  if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
  auto& sessions = ref_->container().element(session::sessionControllerProvider).notifier();
  // Declared outside the try so that a session read before a failing refresh is still there for
  // the offline fallback.
  std::optional<session::SessionState> seen;
  session::SessionState state;
  std::exception_ptr failure;
  try {
    Future<std::optional<session::SessionState>> reading = sessions.currentOrRefreshingSession();
    seen = co_await reading;
    if (seen && seen->status == session::SessionStatus::authenticated) {
      state = *seen;
    } else {
      Future<session::SessionState> refreshing = sessions.refresh();
      state = co_await refreshing;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // C++ does not allow co_await inside a catch handler, so the error is stored there and dealt
  // with here. The subscription, catalog and bundle steps below follow the same pattern.
  if (failure) {
    Future<bool> offline = offlineFallbackApplies(allowOffline, failure, protocol, serverId);
    std::optional<session::SessionState> restored;
    if (co_await offline) {
      Future<std::optional<session::SessionState>> restoring = _restoreOfflineSessionFallback(seen);
      restored = co_await restoring;
    }
    // Empty when the fallback did not apply and also when no usable session was found. In both
    // cases the caller gets the original error, not one from the fallback.
    if (!restored) std::rethrow_exception(failure);
    log_.warning("Session refresh failed with transient transport error (" +
                 platform::errorClassName(failure) +
                 "); continuing with stored session for offline runtime bundle cache.");
    state = *restored;
  }
  // An authenticated status is not enough by itself: later steps send the access token and session
  // id, so a blank one ends the connect here as an expired session.
  if (state.status != session::SessionStatus::authenticated || !nonBlank(state.accessToken) ||
      !nonBlank(state.sessionId)) {
    throw session::SessionExpiredException("No authenticated session");
  }
  co_return state;
}

// Prefers the session already in memory and goes to the repository only if that one lacks a token
// or an id. An empty result means there is nothing to continue with; this coroutine reports
// storage errors the same way.
Future<std::optional<session::SessionState>> HostTunnelController::_restoreOfflineSessionFallback(
    std::optional<session::SessionState> session) {
  auto self = shared_from_this();
  if (session && nonBlank(session->accessToken) && nonBlank(session->sessionId)) {
    session::SessionState copy = *session;
    // The session may have been in another state when its refresh failed. Without this overwrite
    // the final check in _ensureAuthenticatedSession would reject the copy.
    copy.status = session::SessionStatus::authenticated;
    co_return copy;
  }
  try {
    if (!mounted_ || ref_ == nullptr) co_return std::nullopt;
    auto repository = ref_->read(session::sessionRepositoryProvider);
    if (!repository) co_return std::nullopt;
    Future<std::optional<session::SessionRecord>> restoring = repository->restore();
    std::optional<session::SessionRecord> record = co_await restoring;
    // A refresh expiry equal to the current time already counts as expired; the record must expire
    // strictly later than now.
    if (!record || record->refreshExpiresAt <= nowUtc() ||
        base::text::trimSpace(record->accessToken).empty() ||
        base::text::trimSpace(record->sessionId).empty()) {
      co_return std::nullopt;
    }
    co_return session::SessionState::authenticated(*record, session::AuthMethod::unknown);
  } catch (...) {
    // A storage error becomes "no session", so the caller rethrows the transport error that
    // started the fallback.
    co_return std::nullopt;
  }
}

// Returning normally means the connect may go on; a required update is reported by throwing. A
// disposed controller and a platform without enforcement both return at once, unlike the session
// and subscription steps, which throw on disposal.
Future<void> HostTunnelController::_ensureNoRequiredUpdate(bool allowOffline, std::string protocol,
                                                           std::string serverId) {
  auto self = shared_from_this();
  if (!mounted_ || ref_ == nullptr) co_return;
  if (!updates::isClientUpdateEnforcedPlatform(ref_->read(clientPlatformProvider))) co_return;
  Future<updates::UpdateRequirementState> evaluating =
      ref_->readNotifier(updates::updateRequirementControllerProvider)
          .evaluateNow("connect_preflight", false, true);
  const updates::UpdateRequirementState verdict = co_await evaluating;
  if (!verdict.isRequired) co_return;
  // The cached bundle excuses a required verdict only when the update metadata could not be
  // obtained. If the metadata was available, the update blocks the connect even with a valid
  // bundle in the cache.
  if (allowOffline && verdict.metadataUnavailable) {
    Future<bool> cached = _hasValidCachedRuntimeBundleForTarget(protocol, serverId);
    if (co_await cached) {
      log_.warning(
          "Update manifest check unavailable; continuing with valid cached runtime "
          "bundle for server=" +
          serverId + " protocol=" + protocol + ".");
      co_return;
    }
  }
  throw UpdateRequiredException(verdict.message.value_or(kUpdateRequiredMessage));
}

Future<void> HostTunnelController::_verifySubscriptionCanConnect(std::string accessToken,
                                                                 bool allowOffline,
                                                                 std::string protocol,
                                                                 std::string serverId,
                                                                 std::string sessionId) {
  auto self = shared_from_this();
  if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
  auto scheduler = ref_->read(subscription::subscriptionRefreshSchedulerProvider);
  std::optional<subscription::SubscriptionSnapshot> snapshot;
  std::exception_ptr failure;
  try {
    // The request is not forced and carries a 30 second ttl, so the gate does not insist on a new
    // answer for each connect attempt.
    Future<subscription::SubscriptionRefreshResult> refreshing =
        scheduler->refreshIfDue(accessToken, sessionId, "connect_subscription_gate",
                                {.force = false, .ttl = std::chrono::seconds(30)});
    snapshot = (co_await refreshing).snapshot;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    Future<bool> offline = offlineFallbackApplies(allowOffline, failure, protocol, serverId);
    if (!(co_await offline)) std::rethrow_exception(failure);
    log_.warning("Subscription check failed with transient transport error (" +
                 platform::errorClassName(failure) + "); continuing with cached runtime bundle.");
    co_return;
  }
  // Blocks only on a value equal to false. An empty std::optional compares unequal to false, so an
  // unknown answer would pass this line.
  if (snapshot->canConnect != false) co_return;
  const std::string statusName(subscription::subscriptionStatusName(snapshot->status));
  // This is a view, not a copy, so snapshot must stay alive and unchanged until the block reason
  // has been worked out.
  std::optional<std::string_view> accessReason;
  if (snapshot->runtimeAccess && snapshot->runtimeAccess->reasonCode) {
    accessReason = *snapshot->runtimeAccess->reasonCode;
  }
  auto reason = product_truth::customerSubscriptionBlockReason(
      snapshot->canConnect, snapshot->deviceLimitReached(), accessReason, statusName,
      snapshot->verified);
  // If the mapping finds no specific reason, the failure is reported as subscriptionUnavailable,
  // so the exception carries a reason either way.
  throw SubscriptionBlockedException(
      reason.value_or(product_truth::CustomerConnectFailureReason::subscriptionUnavailable),
      "Subscription does not allow connection (status=" + statusName + ")");
}

// Requests the catalog with a 300 second limit. An ordinary connect needs only that the fetch
// succeeds; the contents are inspected just for an xhttp rescue, which the chosen server must have
// been granted.
Future<void> HostTunnelController::_refreshCatalogIfStale(
    bool allowOffline, std::string protocol, std::string serverId,
    std::optional<std::string> transportRescue) {
  auto self = shared_from_this();
  if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
  auto repository = ref_->read(vpnCatalogRepositoryProvider);
  const bool rescueEnabled = ref_->read(managedXhttpRescueEnabledProvider);
  std::exception_ptr failure;
  try {
    Future<VpnCatalogSnapshot> fetching =
        repository->fetchForCurrentSession(std::chrono::seconds(300));
    VpnCatalogSnapshot catalog = co_await fetching;
    if (transportRescue == "xhttp") {
      // The grant needs the local switch, the xray.reality protocol and a true
      // xhttp_rescue_available on the matching server. An unknown server id leaves it false, as
      // does amneziawg even on a server that has the capability.
      bool granted = false;
      if (rescueEnabled && protocol == "xray.reality") {
        for (const auto& server : catalog.servers()) {
          if (server.id != serverId) continue;
          for (const auto& [name, value] : server.capabilities) {
            if (name == "xhttp_rescue_available" && value) granted = true;
          }
        }
      }
      if (!granted) throw FormatException("transport_rescue_not_granted");
    }
  } catch (const FormatException&) {
    // A refused rescue is a definite answer, not a transport problem, so it leaves here without
    // reaching the offline fallback. A FormatException from the fetch itself takes the same way
    // out.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // A rescue gets no offline fallback because _fetchRuntimeBundle neither stores nor reads cached
  // bundles for one. Going on would only put the failure off.
  if (!transportRescue) {
    Future<bool> offline = offlineFallbackApplies(allowOffline, failure, protocol, serverId);
    if (co_await offline) {
      log_.warning("Catalog refresh failed with transient transport error (" +
                   platform::errorClassName(failure) + "); continuing with cached runtime bundle.");
      co_return;
    }
  }
  std::rethrow_exception(failure);
}

// Changes the mode for one combination only: amneziawg with smartTunnel becomes fullTunnel unless
// the host reports awg_smart_core_v1. For example, xray.reality with smartTunnel comes back as
// requested.
RoutingMode HostTunnelController::_resolveEffectiveRoutingMode(const std::string& protocol,
                                                               RoutingMode requested) const {
  if (protocol != "amneziawg" || requested != RoutingMode::smartTunnel) return requested;
  if (!mounted_ || ref_ == nullptr) return RoutingMode::fullTunnel;
  try {
    auto capabilities = ref_->read(tunnel::tunnelRuntimeCapabilitiesProvider);
    const auto* loaded = capabilities.valueOrNull();
    if (loaded != nullptr && loaded->count("awg_smart_core_v1") > 0) {
      return RoutingMode::smartTunnel;
    }
  } catch (...) {
  }
  // Reached when the capability is absent, when the capabilities have not loaded yet and when
  // reading them threw. Doubt therefore resolves to full tunnel.
  return RoutingMode::fullTunnel;
}

// Protocols other than amneziawg get no key, and the host is not asked for one. For amneziawg a
// malformed key stops the connect here, before it can go into a bundle request.
Future<std::optional<std::string>> HostTunnelController::_resolveClientPublicKey(
    std::string protocol) {
  auto self = shared_from_this();
  if (protocol != "amneziawg") co_return std::nullopt;
  Future<std::string> asking = hostBridge()->getOrCreateAwgClientPublicKey();
  // Trimmed before the check because the length must be exactly 44; a trailing newline would make
  // a good key 45 characters long.
  std::string key(base::text::trimSpace(co_await asking));
  if (!isWireGuardPublicKey(key))
    throw PlatformProtocolUnsupportedException(kAwgKeyUnsupportedMessage);
  co_return key;
}

// ---- the runtime bundle ------------------------------------------------------------------------

RuntimeBundleCache& HostTunnelController::runtimeBundleCache() {
  // Built on first use, which needs a mounted controller and a vault. Once built it is returned
  // without consulting ref_ again.
  if (!bundleCache_) {
    std::shared_ptr<secure_storage::SecureVault> vault;
    if (mounted_ && ref_ != nullptr) vault = ref_->read(bootstrap::secureVaultProvider);
    if (!vault) throw base::async::StateError("TunnelController has no secure vault");
    // The controller owns the cache and the cache owns this clock. A strong capture would close
    // the loop and keep both alive for good, so the clock locks a weak pointer on each call and
    // gives a default time once the controller is gone.
    std::weak_ptr<HostTunnelController> weak = weak_from_this();
    bundleCache_ = std::make_shared<RuntimeBundleCache>(vault, [weak] {
      auto self = weak.lock();
      return self ? self->nowUtc() : base::time::UtcMicros{};
    });
  }
  return *bundleCache_;
}

// Errors, including a missing vault, count as "no cached bundle". Callers use this while handling
// another problem, and a cache error must not replace that one.
Future<bool> HostTunnelController::_hasValidCachedRuntimeBundleForTarget(std::string protocol,
                                                                         std::string serverId) {
  auto self = shared_from_this();
  try {
    Future<std::optional<std::string>> reading = runtimeBundleCache().readValid(protocol, serverId);
    co_return (co_await reading).has_value();
  } catch (...) {
    co_return false;
  }
}

std::optional<RoutingMode> HostTunnelController::_smartRuntimeFallbackTargetMode(
    const std::string& bundleText, RoutingMode requested) const {
  if (requested != RoutingMode::smartTunnel) return std::nullopt;
  runtime::RuntimeConfig config = _runtimeConfigFromBundleJson(bundleText);
  // A bundle in another mode fails the connect, so the user does not end up with routing that
  // differs from the smart tunnel that was asked for.
  if (config.routing.mode != RoutingMode::smartTunnel) {
    throw FormatException("requested smart_tunnel but runtime returned " +
                          std::string(runtime::wireName(config.routing.mode)));
  }
  // Only Android falls back to full tunnel and only the Apple hosts refuse: neither runs here.
  return std::nullopt;
}

Future<HostRuntimeBundleFetch> HostTunnelController::_fetchRuntimeBundleForHost(
    std::string accessToken, bool allowOffline, std::optional<std::string> clientPublicKey,
    std::string protocol, RoutingMode requested, std::string serverId,
    settings::SettingsSnapshot settings, std::optional<std::string> transportRescue) {
  auto self = shared_from_this();
  RoutingMode mode = _resolveEffectiveRoutingMode(protocol, requested);
  Future<network::ClientRuntimeBundleResponse> fetching =
      _fetchRuntimeBundle(accessToken, allowOffline, clientPublicKey, protocol, mode, serverId,
                          settings, transportRescue);
  network::ClientRuntimeBundleResponse response = co_await fetching;
  // Compares against the resolved mode, not the requested one. An amneziawg request already
  // lowered to full tunnel is therefore not rejected for returning a full tunnel bundle.
  if (auto fallback = _smartRuntimeFallbackTargetMode(response.bundleJson(), mode)) {
    log_.info("smart runtime unavailable for platform=" + clientPlatform() + " server=" + serverId +
              " protocol=" + protocol + "; retrying with " +
              std::string(runtime::wireName(*fallback)));
    mode = *fallback;
    Future<network::ClientRuntimeBundleResponse> again =
        _fetchRuntimeBundle(accessToken, allowOffline, clientPublicKey, protocol, mode, serverId,
                            settings, transportRescue);
    response = co_await again;
  }
  // Returns the mode that was actually sent with the request, which may differ from the one the
  // caller passed in.
  co_return HostRuntimeBundleFetch{.bundleResponse = response, .hostRoutingMode = mode};
}

// Makes at most two requests, the second only while a device allocation is pending, and then tries
// the cache if the failure was a transient transport error. A bundle is parsed and its transport
// checked before it is stored or returned.
Future<network::ClientRuntimeBundleResponse> HostTunnelController::_fetchRuntimeBundle(
    std::string accessToken, bool allowOffline, std::optional<std::string> clientPublicKey,
    std::string protocol, RoutingMode mode, std::string serverId,
    settings::SettingsSnapshot settings, std::optional<std::string> transportRescue) {
  auto self = shared_from_this();
  if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
  auto client = ref_->read(network::controlPlaneClientProvider);
  // Built once, so both attempts send identical values. The client key goes out only for
  // amneziawg, even if the caller supplies one for another protocol, and a kill switch setting
  // other than off counts as requested.
  network::RuntimeBundleRequest request{
      .accessToken = accessToken,
      .allowLan = settings.allowLanAccess,
      .clientPlatform = clientPlatform(),
      .clientPublicKey = protocol == "amneziawg" ? clientPublicKey : std::nullopt,
      .clientVersion = "0.3.11",
      .killSwitchRequested = settings.killSwitch != settings::KillSwitchMode::off,
      .protocol = protocol,
      .routingMode = std::string(runtime::wireName(mode)),
      .serverId = serverId,
      .transportRescue = transportRescue};
  std::exception_ptr failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    failure = nullptr;
    try {
      Future<network::ClientRuntimeBundleResponse> fetching = client->fetchRuntimeBundle(request);
      network::ClientRuntimeBundleResponse response = co_await fetching;
      runtime::RuntimeConfig config = _runtimeConfigFromBundleJson(response.bundleJson());
      // The match is required in both directions: a rescue that gets another transport is refused,
      // and so is an ordinary request that gets xhttp. Checking before the store keeps a
      // mismatched bundle out of the cache.
      if (isXhttpRuntime(config) != (transportRescue == "xhttp")) {
        throw FormatException("transport_rescue_not_granted");
      }
      // Rescue bundles stay out of the cache, where a later ordinary connect to the same protocol
      // and server could pick one up. The store is awaited inside the try, so an error from it is
      // handled like a failed fetch.
      if (!transportRescue) {
        Future<bool> storing =
            runtimeBundleCache().store(response.bundleJson(), protocol, mode, serverId);
        co_await storing;
      }
      co_return response;
    } catch (...) {
      failure = std::current_exception();
    }
    // Only the first attempt can lead to a retry. A second pending answer falls through to the
    // break and is rethrown below unless the cache can stand in.
    if (attempt == 0 && isDeviceAllocationPending(failure)) {
      try {
        std::rethrow_exception(failure);
      } catch (const network::ControlPlaneException& e) {
        log_.info("runtime device allocation pending (" + e.apiErrorCode().value_or("") +
                  "); retrying");
      }
      Future<void> pause = base::async::delayed(std::chrono::milliseconds(1500));
      co_await pause;
      continue;
    }
    break;
  }
  if (!transportRescue && allowOffline && network::_isTransientTransportError(failure)) {
    // Unlike the preflight checks, this read names the routing mode, so a bundle is asked for in
    // the mode this connect will use.
    Future<std::optional<std::string>> reading =
        runtimeBundleCache().readValid(protocol, serverId, mode);
    std::optional<std::string> cached = co_await reading;
    if (cached) {
      log_.warning("fetchRuntimeBundle failed with transient transport error (" +
                   platform::errorClassName(failure) +
                   "); falling back to cached runtime bundle for server=" + serverId +
                   " protocol=" + protocol);
      co_return network::ClientRuntimeBundleResponse(*cached);
    }
  }
  // Success returns from inside the loop, so failure is set here. A missing cached bundle also
  // ends in the original error.
  std::rethrow_exception(failure);
}

// ---- the handoff -------------------------------------------------------------------------------

Future<std::optional<RoutingAssetPrepareResult>>
HostTunnelController::_prepareRequiredRoutingAssets(runtime::RuntimeConfig config) {
  auto self = shared_from_this();
  // An empty result means no asset is required, and the handoff then keeps its text as it is. Past
  // this point the asset is mandatory, and problems with it are thrown.
  if (config.routing.mode != RoutingMode::smartTunnel ||
      !config.routing.geoAssets.isDownloadLaunchReady()) {
    co_return std::nullopt;
  }
  if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
  auto repository = ref_->read(routingAssetRepositoryProvider);
  Future<RoutingAssetPrepareResult> preparing = repository->prepareForRuntime(config, true);
  RoutingAssetPrepareResult result = co_await preparing;
  if (result.status == RoutingAssetPrepareStatus::unavailable ||
      result.status == RoutingAssetPrepareStatus::notConfigured) {
    throw FormatException("smart_tunnel routing asset is unavailable");
  }
  // Having an asset is not enough: without smart rules that carry domestic bypass selectors, smart
  // tunnel would have nothing to split traffic by. A non-empty result therefore has rules.
  if (!result.rules || result.rules->mode != RoutingMode::smartTunnel ||
      !result.rules->hasDomesticBypassSelectors()) {
    throw FormatException("smart_tunnel routing asset has no domestic selectors");
  }
  co_return result;
}

// Best effort, and the caller does not wait for it. It runs only when the config already carries
// inline bypass selectors, so a failed warm-up costs a log line and not the connection.
void HostTunnelController::_warmRoutingAssetCache(const runtime::RuntimeConfig& config) {
  if (config.routing.mode != RoutingMode::smartTunnel ||
      !config.routing.hasDomesticBypassSelectors() ||
      !config.routing.geoAssets.isDownloadLaunchReady() || !mounted_ || ref_ == nullptr) {
    return;
  }
  std::shared_ptr<RoutingAssetRepository> repository;
  try {
    repository = ref_->read(routingAssetRepositoryProvider);
  } catch (...) {
    return;
  }
  if (!repository) return;
  Future<RoutingAssetPrepareResult> warming = repository->prepareForRuntime(config, false);
  // The callback may run after the controller has gone, so it captures a copy of the logger and
  // not this.
  logging::Logger log = log_;
  warming.onComplete([warming, log]() mutable {
    if (auto error = warming.error()) {
      log.info("routing asset warm cache failed; inline smart rules remain active error=" +
               platform::errorClassName(error));
      return;
    }
    const RoutingAssetPrepareResult& result = warming.value();
    if (result.status == RoutingAssetPrepareStatus::unavailable) {
      log.info("routing asset warm cache unavailable; inline smart rules remain active asset=" +
               result.assetSetId.value_or("null") + " version=" +
               (result.version ? std::to_string(*result.version) : std::string("null")) +
               " error=" + result.errorType.value_or("null"));
    }
  });
}

// The order matters: local overrides come first, then normalisation, then the verified routing
// asset, then the signed-bundle form, and the finishing step last, each working on the text left
// by the one before.
Future<PreparedHostHandoff> HostTunnelController::_buildManagedHostHandoff(
    std::string bundleText, settings::SettingsSnapshot settings, base::time::UtcMicros admission) {
  auto self = shared_from_this();
  const std::string platform = clientPlatform();
  std::string wrapped = _normalizeRuntimeBundleForHost(
      _applyLocalRuntimeBundleOverrides(bundleText, settings, localRules_), admission, nowUtc());
  // Parsed after the overrides and normalisation but before the asset is merged in. This same
  // config goes to the finishing step and into the result.
  runtime::RuntimeConfig config = _runtimeConfigFromBundleJson(wrapped);
  Future<std::optional<RoutingAssetPrepareResult>> preparing =
      _prepareRequiredRoutingAssets(config);
  std::optional<RoutingAssetPrepareResult> asset = co_await preparing;
  if (asset && asset->rules) wrapped = _wrapVerifiedRoutingAssetForHost(wrapped, *asset, platform);
  // Reads the original text, not the rewritten one, to see whether the bundle arrived signed.
  // Exceptions are off, so bad text gives a discarded value, which must be ruled out before the
  // nested runtime object is looked up.
  base::json::Json root = base::json::Json::parse(bundleText, nullptr, false);
  const bool signedBundle =
      isSignedRuntimeBundle(root) ||
      (!root.is_discarded() && isSignedRuntimeBundle(_runtimeObjectFromRoot(root)));
  // Both conditions are needed: a signed bundle without local app or site rules keeps the text it
  // has, and so does an unsigned bundle with them.
  if ((localRules_.appRules || !settings.localSiteRules.rules().empty()) && signedBundle) {
    wrapped = _hostHandoffForSignedBundle(wrapped, admission, localRules_);
  }
  PreparedHostHandoff out{
      .text = _finishManagedHandoff(wrapped, config, settings, admission, platform),
      .config = config};
  // Runs after the text is complete, so a throw in the finishing step leaves the previously
  // retained presentation untouched.
  _retainPreparedServerPresentation(config);
  co_return out;
}

}  // namespace clientcore::vpn
