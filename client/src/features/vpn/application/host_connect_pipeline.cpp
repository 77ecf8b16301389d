// The managed connect of the host tunnel controller: its checks, the runtime bundle, the
// handoff, the host start and what each failure publishes.

#include <algorithm>

#include "base/async/combinators.h"
#include "base/async/errors.h"
#include "base/net/http/http_client.h"
#include "base/text/text.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/client_platform.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_call_error.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/customer_connect_failure.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/updates/application/update_requirement_controller.h"
#include "client/src/features/vpn/application/connect_exceptions.h"
#include "client/src/features/vpn/application/host_tunnel_controller.h"
#include "client/src/features/vpn/application/managed_ingress_settings.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::vpn {

using base::async::Duration;
using base::async::FormatException;
using base::async::Future;
using product_truth::CustomerConnectFailureReason;
using runtime::RoutingMode;
using tunnel::TunnelErrorCode;
using tunnel::TunnelHostBridge;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

// Watches the snapshot fallback timeout, so the limit on the host call follows a change of that
// provider instead of having a number of its own.
const base::state::Provider<Duration> connectBridgeCallTimeoutProvider(
    "connectBridgeCallTimeoutProvider", [](base::state::Ref& ref) -> Duration {
      return ref.watch(connectSnapshotFallbackTimeoutProvider);
    });

const base::state::Provider<Duration> activeReprofileDisconnectPollIntervalProvider(
    "activeReprofileDisconnectPollIntervalProvider",
    [](base::state::Ref&) -> Duration { return std::chrono::milliseconds(100); });

const base::state::Provider<Duration> activeReprofileDisconnectTimeoutProvider(
    "activeReprofileDisconnectTimeoutProvider",
    [](base::state::Ref&) -> Duration { return std::chrono::seconds(10); });

namespace {

// A longer code is replaced as a whole by "unknown", not cut: 96 characters pass, 97 do not. This
// bounds the log line whatever the server sends.
constexpr size_t kMaxLoggedApiErrorCodeLength = 96;

// The error phase counts as live beside the active ones, so a re-profile that starts from a failed
// tunnel is staged and restored like one that starts from a running tunnel.
bool isLiveHostState(TunnelPhase phase) {
  return tunnel::isActivePhase(phase) || phase == TunnelPhase::error;
}

std::string phaseText(TunnelPhase phase) {
  return "TunnelPhase." + std::string(tunnel::tunnelPhaseName(phase));
}

// Cuts towards zero: 1500 microseconds are logged as 1 ms.
int64_t millisOf(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Tests for a type by rethrowing and catching, so it also matches types derived from E; callers
// that test for related types must ask for the narrower one first. The exception_ptr must not be
// null, and the caller has to hold it for as long as it reads through the returned pointer.
template <typename E>
const E* errorAs(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return &e;
  } catch (...) {
    return nullptr;
  }
}

std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

}  // namespace

std::string HostTunnelController::clientPlatform() const {
  // "linux" is passed as the fallback platform. It is on both platform lists below, so with it the
  // host-owned switch and the runtime refresh stay enabled.
  return normalizedClientPlatform(readProvider(clientPlatformProvider, std::string("linux")));
}

// ---- presentation and failure snapshots --------------------------------------------------------

void HostTunnelController::_retainPreparedServerPresentation(const runtime::RuntimeConfig& config) {
  // A missing or blank xray name leaves preparedServerName_ as it was; the id and display name are
  // held in either case.
  if (config.xray) {
    std::string name(base::text::trimSpace(config.xray->serverName));
    if (!name.empty()) preparedServerName_ = name;
  }
  _holdPreparedServerPresentation(config.server.serverId, config.server.displayName);
}

// Turns an error into the snapshot to publish. It is more than a mapping: a control-plane error is
// logged, and an update-required reason is passed on to the update controller. connectNow
// therefore calls it when the result is really needed, not ahead of a restore.
TunnelSnapshot HostTunnelController::_connectFailureSnapshot(std::exception_ptr error) {
  std::optional<std::string> message;
  if (const auto* cp = errorAs<network::ControlPlaneException>(error)) {
    std::string code = cp->apiErrorCode().value_or("unknown");
    if (code.size() > kMaxLoggedApiErrorCodeLength) code = "unknown";
    std::string line =
        "[TUNNEL-CONNECT] control_plane_failure status=" + std::to_string(cp->statusCode()) +
        " api_error_code=" + code;
    log_.warning(line);
    platform::diagLog(line);
    // The message carries just the status, such as "HTTP 403"; the API code goes to the log and
    // not into the snapshot.
    message = "HTTP " + std::to_string(cp->statusCode());
  } else if (const auto* blocked = errorAs<SubscriptionBlockedException>(error)) {
    message = blocked->message();
  }
  const CustomerConnectFailureReason reason =
      product_truth::customerConnectFailureReasonFromError(error);
  // A disposed controller has no usable ref_, so both are tested before the notifier is read. A
  // failure to notify is swallowed, because it must not take the place of the connect failure
  // being reported.
  if (reason == CustomerConnectFailureReason::updateRequired && mounted_ && ref_ != nullptr) {
    try {
      ref_->readNotifier(updates::updateRequirementControllerProvider).requireRuntimeUpdate();
    } catch (...) {
    }
  }
  // Reasons without a case below leave this empty. The snapshot then has the error phase and tells
  // the cause through rawLastErrorCode alone.
  std::optional<TunnelErrorCode> code;
  switch (reason) {
    case CustomerConnectFailureReason::subscriptionExpired:
    case CustomerConnectFailureReason::subscriptionSuspended:
    case CustomerConnectFailureReason::subscriptionUnavailable:
    case CustomerConnectFailureReason::deviceLimit:
      code = TunnelErrorCode::subscriptionBlocked;
      break;
    case CustomerConnectFailureReason::authenticationRequired:
      code = TunnelErrorCode::authenticationFailed;
      break;
    case CustomerConnectFailureReason::updateRequired:
      code = TunnelErrorCode::updateRequired;
      break;
    case CustomerConnectFailureReason::runtimeInvalid:
      code = TunnelErrorCode::runtimeBundleInvalid;
      break;
    case CustomerConnectFailureReason::protocolUnsupported:
      code = TunnelErrorCode::protocolUnsupported;
      break;
    default:
      break;
  }
  // These codes give the blocked phase and the rest give error. A device limit, for example, maps
  // to subscriptionBlocked and is blocked, while an invalid runtime bundle stays an error.
  const bool blocked = code == TunnelErrorCode::subscriptionBlocked ||
                       code == TunnelErrorCode::authenticationFailed ||
                       code == TunnelErrorCode::updateRequired ||
                       code == TunnelErrorCode::protocolUnsupported;
  // Built on the idle snapshot, so the server, times and counters of an earlier tunnel do not show
  // beside the new failure.
  TunnelSnapshot out = tunnel::idleTunnelSnapshot().copyWith(
      {.phase = blocked ? TunnelPhase::blocked : TunnelPhase::error,
       .lastErrorCode = code,
       .rawLastErrorCode = std::string(product_truth::code(reason)),
       .lastErrorMessage = message});
  return out;
}

// Asks the host to stop after a start that ran out of time, and does not make the caller wait. The
// stop has its own limit of five seconds, and its failure is merely logged, since the connect
// failure is published separately.
void HostTunnelController::_requestHostDisconnectAfterConnectTimeout(
    std::shared_ptr<TunnelHostBridge> bridge, Duration connectTimeout) {
  Future<void> stopping = base::async::timeout(bridge->disconnect(), std::chrono::seconds(5));
  // The callback gets its own copy of the logger and does not touch the controller, which may be
  // gone by the time the host answers.
  logging::Logger log = log_;
  const int64_t ms = millisOf(connectTimeout);
  stopping.onComplete([stopping, log, ms]() mutable {
    if (auto error = stopping.error()) {
      log.warning("best-effort host disconnect after connect timeout failed (connect_timeout=" +
                  std::to_string(ms) + "ms, error=" + platform::errorClassName(error) + ")");
    }
  });
}

// ---- re-profile --------------------------------------------------------------------------------

bool HostTunnelController::_shouldDelegateActiveRuntimeSwitchToHost() const {
  // android is absent here although the refresh list further down has it, so a re-profile there
  // does not publish the reconnecting snapshot of a host-owned switch.
  const std::string platform = clientPlatform();
  return platform == "linux" || platform == "windows" || platform == "macos" || platform == "ios";
}

// Prepares the shown state for a switch that the host carries out itself while the old tunnel is
// live. The suppression is staged from the previous snapshot before the new state is published, so
// it is in place by the time the host begins the switch.
void HostTunnelController::_stageHostOwnedActiveRuntimeSwitch(const std::string& protocol,
                                                              const std::string& routingMode,
                                                              const std::string& serverId,
                                                              const TunnelSnapshot& previous) {
  // With no live tunnel there is nothing to switch from, and the normal start states are enough.
  if (!isLiveHostState(previous.phase)) return;
  intake_._stageReconnectDisconnectTailSuppression(previous);
  log_.info(
      "Delegating active runtime switch to native host (platform=" + clientPlatform() +
      ", phase=" + phaseText(previous.phase) + ", serverId=" + orNull(previous.serverId) +
      ", protocol=" + orNull(previous.protocol ? previous.protocol : previous.selectedProtocol) +
      ", targetServerId=" + serverId + ", targetProtocol=" + protocol + ").");
  // Copies the previous snapshot and replaces the target identity, so the fields not named here
  // stay those of the tunnel that is still up.
  _publish(previous.copyWith({.phase = TunnelPhase::reconnecting,
                              .serverId = serverId,
                              .selectedProtocol = protocol,
                              .routingMode = routingMode,
                              .clearLastErrorCode = true,
                              .clearLastErrorMessage = true}));
}

// True for a re-profile of a live tunnel that was not stopped first. In that case the old tunnel
// may still be running, and showing a plain failure would misstate what the host does.
bool HostTunnelController::_shouldRestoreActiveReprofileSnapshotOnFailure(
    bool preDisconnected, bool allowWhileActive, const TunnelSnapshot& previous) {
  return allowWhileActive && !preDisconnected && isLiveHostState(previous.phase);
}

// Undoes the visible effects of a failed re-profile and shows the tunnel the host still has. The
// host is asked for its present state; the snapshot from before the attempt serves when there is
// no bridge or the read fails.
Future<void> HostTunnelController::_restoreActiveSnapshotAfterPreDisconnectReprofileFailure(
    TunnelSnapshot previous, std::string reason, std::optional<std::string> previousDisplayName,
    std::optional<std::string> previousServerId) {
  auto self = shared_from_this();
  _onConnectFailure();
  // The names held before the attempt win over those in the snapshot, because connectNow cleared
  // the held ones when it began.
  std::optional<std::string> id = previousServerId ? previousServerId : previous.serverId;
  std::optional<std::string> name =
      previousDisplayName ? previousDisplayName : previous.serverDisplayName;
  // The id and the name are held as a pair; with either missing or empty nothing is put back.
  if (id && !id->empty() && name && !name->empty()) _holdPreparedServerPresentation(id, name);
  // The switch is not going ahead, so suppression staged for it must not remain and act on later
  // snapshots of the surviving tunnel.
  intake_._clearReconnectDisconnectTailSuppression();
  TunnelSnapshot host = previous;
  std::shared_ptr<TunnelHostBridge> bridge = bridge_;
  if (bridge) {
    try {
      Future<TunnelSnapshot> reading = bridge->getSnapshot();
      host = co_await reading;
    } catch (...) {
      log_.warning("Host snapshot preflight failed before reprofile: " +
                   platform::errorText(std::current_exception()));
    }
  }
  // Errors on a live host are cleared because they would be read as the state of the tunnel being
  // kept. A rollback made by the host's own engine keeps its error, which tells what happened to
  // that tunnel.
  if (isLiveHostState(host.phase) && !host.isHostOwnedEngineRollback()) {
    host = host.copyWith({.clearLastErrorCode = true, .clearLastErrorMessage = true});
  }
  host = _withPreparedServerDisplayName(host);
  log_.warning(
      "Fresh runtime preflight failed before the active tunnel was stopped; preserving "
      "host-owned tunnel snapshot (" +
      reason + ").");
  _publish(host);
  // Polling is matched to the snapshot just published, and needs a bridge to ask.
  if (bridge) _syncStatsPolling(bridge, host);
}

// ---- the refresh lease -------------------------------------------------------------------------

std::optional<RuntimeRefreshLease> HostTunnelController::_runtimeRefreshLeaseFrom(
    const runtime::RuntimeConfig& config, const std::string& protocol, const std::string& serverId,
    const std::optional<std::string>& transportRescue) {
  // A bundle without refresh data yields no lease. Through _rememberRuntimeRefreshLease that also
  // removes the lease of the runtime before it.
  if (!config.refresh) return std::nullopt;
  // An explicit rescue wins. Without one, an xray bundle that uses the xhttp network records
  // "xhttp", so a later refresh asks for the same transport again.
  std::optional<std::string> rescue = transportRescue;
  if (!rescue && config.xray && config.xray->transport.network == "xhttp") rescue = "xhttp";
  return RuntimeRefreshLease{.refresh = *config.refresh,
                             .expiresAt = config.expiresAt,
                             .serverId = serverId,
                             .protocol = protocol,
                             .routingMode = config.routing.mode,
                             .transportRescue = rescue};
}

// Makes the lease of a started runtime the active one, and drops the wait left by failed
// refreshes, which belonged to the lease before it. connectNow calls this after the host start has
// returned and while its operation is still current.
void HostTunnelController::_rememberRuntimeRefreshLease(
    const runtime::RuntimeConfig& config, const std::string& protocol, const std::string& serverId,
    const std::optional<std::string>& transportRescue) {
  intake_.runtimeRefreshLease =
      _runtimeRefreshLeaseFrom(config, protocol, serverId, transportRescue);
  refreshRetryAfter_.reset();
}

// ---- runtime refresh ---------------------------------------------------------------------------

bool HostTunnelController::_supportsShellScheduledRuntimeRefresh() const {
  const std::string platform = clientPlatform();
  return platform == "linux" || platform == "android" || platform == "windows" ||
         platform == "macos" || platform == "ios";
}

// Assembles the status at the moment of the call. Without a lease the fields that describe one
// keep their defaults, and due is computed against the current time rather than stored.
RuntimeRefreshStatus HostTunnelController::runtimeRefreshStatus() const {
  RuntimeRefreshStatus s;
  s.supported = _supportsShellScheduledRuntimeRefresh();
  s.hasLease = intake_.runtimeRefreshLease.has_value();
  s.inFlight = refreshInFlight_.has_value();
  if (intake_.runtimeRefreshLease) {
    s.due = intake_.runtimeRefreshLease->isRefreshDue(nowUtc());
    s.serverId = intake_.runtimeRefreshLease->serverId;
    s.protocol = intake_.runtimeRefreshLease->protocol;
    s.recommendedAfter = intake_.runtimeRefreshLease->refresh.recommendedAfter;
    s.expiresAt = intake_.runtimeRefreshLease->expiresAt;
  }
  s.retryAfter = refreshRetryAfter_;
  s.lastCheckedAt = refreshLastCheckedAt_;
  s.lastAttemptedAt = refreshLastAttemptedAt_;
  s.lastSucceededAt = refreshLastSucceededAt_;
  s.lastFailedAt = refreshLastFailedAt_;
  s.lastFailureType = refreshLastFailureType_;
  s.lastSource = refreshLastSource_;
  return s;
}

Future<bool> HostTunnelController::refreshActiveRuntimeIfDue(std::string source) {
  // Callers that arrive during a refresh share its future, so two refreshes do not run side by
  // side. The source of the later caller is dropped; the status keeps the one that started the
  // run.
  if (refreshInFlight_) return *refreshInFlight_;
  Future<bool> running = _refreshActiveRuntimeIfDue(std::move(source));
  // The slot is filled before the callback is registered, so the callback finds its own future
  // there even if the run has already ended.
  refreshInFlight_ = running;
  // A weak reference keeps the callback from holding the controller alive. The comparison with
  // running makes sure that a finished run clears its own slot and not that of a later one.
  std::weak_ptr<HostTunnelController> weak = weak_from_this();
  running.onComplete([weak, running] {
    auto self = weak.lock();
    if (self && self->refreshInFlight_ && *self->refreshInFlight_ == running) {
      self->refreshInFlight_.reset();
    }
  });
  return running;
}

// Passes cheap local checks first, then asks the host, and reconnects with the lease's own server,
// protocol, mode and transport if host and lease agree. True means that a different lease that is
// not stale has been accepted; the other outcomes, failures included, give false. The check time
// and source are recorded even when nothing is due, the attempt time just before the reconnect.
Future<bool> HostTunnelController::_refreshActiveRuntimeIfDue(std::string source) {
  auto self = shared_from_this();
  const base::time::UtcMicros now = nowUtc();
  refreshLastCheckedAt_ = now;
  refreshLastSource_ = source;
  if (!_supportsShellScheduledRuntimeRefresh() || !intake_.runtimeRefreshLease) co_return false;
  // A refresh is allowed again at the retry time itself, not one tick after it.
  if (refreshRetryAfter_ && now < *refreshRetryAfter_) co_return false;
  if (!intake_.runtimeRefreshLease->isRefreshDue(now)) co_return false;
  // A copy, because connect replaces the lease held by the intake, and the old one is needed
  // afterwards to tell whether it changed.
  const RuntimeRefreshLease lease = *intake_.runtimeRefreshLease;
  // Counts from the start of this run, not from the failure: with a wait of 60 s and a connect
  // that fails after 20 s, the next try opens 40 s later.
  const auto retryAt = [&] { return now + lease.refresh.retryAfterSec; };
  // Keeps the host's identity and other fields but shows the tunnel as blocked, for the cases
  // where the bundle behind it has become stale.
  auto staleSnapshot = [](const TunnelSnapshot& host, const char* message) {
    return host.copyWith({.phase = TunnelPhase::blocked,
                          .lastErrorCode = TunnelErrorCode::runtimeBundleInvalid,
                          .lastErrorMessage = std::string(message)});
  };

  TunnelSnapshot host;
  try {
    Future<TunnelSnapshot> reading = hostBridge()->getSnapshot();
    host = co_await reading;
  } catch (...) {
    const std::string type = platform::errorClassName(std::current_exception());
    log_.warning("Runtime refresh skipped: host snapshot unavailable (source=" + source +
                 ", error=" + type + ").");
    // No retry time is set here, so the next call may ask the host again at once.
    refreshLastFailedAt_ = now;
    refreshLastFailureType_ = "snapshot_unavailable:" + type;
    co_return false;
  }
  // The intake gives back an altered snapshot when a connected host lacks its proof. Comparing
  // phase, code and message finds out whether it did; an unproven host is published as such and
  // not refreshed.
  TunnelSnapshot guarded = intake_._failClosedConnectedSnapshotWithoutProof(host, false);
  if (guarded.phase != host.phase || guarded.lastErrorCode != host.lastErrorCode ||
      guarded.lastErrorMessage != host.lastErrorMessage) {
    // A stale lease that still belongs to this host is the stronger finding and replaces the
    // intake's own wording.
    if (lease.isStale(now) && lease.matches(host)) {
      guarded = staleSnapshot(
          host,
          "Active runtime bundle is stale; refusing connected tunnel without fresh runtime proof.");
    }
    _publishWithSource("runtime_refresh_host_proof_guard", guarded);
    refreshLastFailedAt_ = now;
    refreshLastFailureType_ =
        guarded.phase == TunnelPhase::blocked ? "stale_runtime_proof" : "missing_connected_proof";
    co_return false;
  }
  // Other phases have no settled runtime to renew. This is not recorded as a failure and sets no
  // wait.
  if (host.phase != TunnelPhase::connected && host.phase != TunnelPhase::degraded) co_return false;
  if (!lease.matches(host)) {
    // The host runs something other than the lease describes, so reconnecting by the lease would
    // replace a tunnel it knows nothing about. The tunnel is left alone and the check waits,
    // unless the lease is stale too; then the state is also shown as blocked.
    refreshRetryAfter_ = retryAt();
    refreshLastFailedAt_ = now;
    refreshLastFailureType_ = "runtime_identity_mismatch";
    if (lease.isStale(now)) {
      _publish(staleSnapshot(
          host, "Active runtime bundle is stale and no longer matches the refresh lease."));
    }
    log_.warning(
        "Runtime refresh skipped because active host identity no longer matches the "
        "refresh lease (source=" +
        source + ", retryAt=" + base::time::formatIso8601Utc(*refreshRetryAfter_) + ").");
    co_return false;
  }

  log_.info("Refreshing active runtime at safe boundary (source=" + source +
            ", platform=" + clientPlatform() + ", serverId=" + lease.serverId +
            ", protocol=" + lease.protocol + ").");
  refreshLastAttemptedAt_ = now;
  std::exception_ptr failure;
  try {
    // The first failure is carried out of its handler because C++ does not allow co_await inside a
    // catch block, and the second attempt has to be awaited.
    std::exception_ptr first;
    try {
      // allowWhileActive is true because the tunnel being renewed is itself active; without it
      // connectNow would ignore the call.
      Future<void> reconnecting =
          connect(true, lease.protocol, lease.routingMode, lease.serverId, true,
                  TunnelConnectOptions{.transportRescue = lease.transportRescue,
                                       .connectAdmissionTime = std::nullopt,
                                       .initialAttemptId = std::nullopt,
                                       .beforeHostConnect = nullptr});
      co_await reconnecting;
    } catch (const FormatException& e) {
      // One case earns a second attempt: the lease asked for xhttp and the rescue was not granted.
      // The retry goes without a rescue, and other format errors count as a failed refresh.
      if (std::string_view(e.what()) != "transport_rescue_not_granted" ||
          lease.transportRescue != "xhttp") {
        throw;
      }
      first = std::current_exception();
    }
    if (first) {
      Future<void> again =
          connect(true, lease.protocol, lease.routingMode, lease.serverId, true, {});
      co_await again;
    }
    // connect can return normally although nothing new was started, for example after a host
    // timeout that restored the old tunnel or when a newer operation took over. Success is
    // therefore judged by the lease: it must exist, differ from the old one and not be stale.
    if (!intake_.runtimeRefreshLease || *intake_.runtimeRefreshLease == lease ||
        intake_.runtimeRefreshLease->isStale(nowUtc())) {
      throw base::async::StateError("No fresh runtime lease was accepted by the host");
    }
    refreshRetryAfter_.reset();
    refreshLastSucceededAt_ = nowUtc();
    refreshLastFailureType_.reset();
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed run waits before the next try, which keeps a caller that polls often from starting a
  // reconnect on each poll.
  refreshRetryAfter_ = retryAt();
  refreshLastFailedAt_ = nowUtc();
  const std::string type = platform::errorClassName(failure);
  refreshLastFailureType_ = type;
  // While the old lease is not stale, the running tunnel keeps its state and a later run tries
  // again. Once it is stale, the snapshot read before the attempt is published as blocked.
  if (lease.isStale(now)) {
    _publish(
        staleSnapshot(host, "Active runtime bundle is stale and refresh failed at safe boundary."));
  }
  log_.warning(
      "Runtime refresh failed at safe boundary; preserving active tunnel until "
      "retry_after (source=" +
      source + ", retryAt=" + base::time::formatIso8601Utc(*refreshRetryAfter_) +
      ", error=" + type + ").");
  co_return false;
}

// ---- connect -----------------------------------------------------------------------------------

Future<void> HostTunnelController::connect(bool allowWhileActive, std::string protocol,
                                           RoutingMode routingMode, std::string serverId,
                                           bool suppressDisconnectTailSnapshots,
                                           TunnelConnectOptions options) {
  return connectNow(allowWhileActive, std::move(protocol), routingMode, std::move(serverId),
                    suppressDisconnectTailSnapshots, std::move(options));
}

// Runs a managed connect from the first check to the host start. Errors leave the try block
// through failure and are handled after it. With a live tunnel to restore, most of them are
// rethrown; otherwise they are published and the future completes normally, so a caller has to
// read the state to learn the outcome.
Future<void> HostTunnelController::connectNow(bool allowWhileActive, std::string protocol,
                                              RoutingMode routingMode, std::string serverId,
                                              bool suppressDisconnectTailSnapshots,
                                              TunnelConnectOptions options) {
  auto self = shared_from_this();
  const TunnelSnapshot previous = currentOrIdle();
  // Good for a single connect: the mark is taken and cleared before the active check, so even a
  // connect that stops early uses it up.
  const bool preparedForFailover = preparedForFailover_;
  preparedForFailover_ = false;
  if (!allowWhileActive && !preparedForFailover && previous.isActive()) {
    log_.warning("connect() called while tunnel is active (phase=" + phaseText(previous.phase) +
                 "). Ignoring.");
    co_return;
  }
  // Read before the presentation is cleared below; a restore needs the names that belonged to the
  // tunnel being kept.
  const std::optional<std::string> previousServerId =
      preparedServerId_ ? preparedServerId_ : previous.serverId;
  const std::optional<std::string> previousDisplayName =
      preparedServerDisplayName_ ? preparedServerDisplayName_ : previous.serverDisplayName;

  // From here on this operation owns the shown state until a newer one begins. Later steps compare
  // against this number to find out whether they were replaced during a wait.
  const uint64_t generation = _beginOperationGeneration();
  _clearPreparedServerPresentation();
  const base::time::UtcMicros startedAt = nowUtc();
  intake_.connectStartedAt = startedAt;
  connectTelemetry_ = ConnectTelemetryStatus{};
  connectivityProbe_ = ConnectivityProbeStatus{};
  // The else branch matters as well: suppression left by an earlier attempt must not act on the
  // snapshots of this one.
  if (suppressDisconnectTailSnapshots) {
    intake_._stageReconnectDisconnectTailSuppression(previous);
  } else {
    intake_._clearReconnectDisconnectTailSuppression();
  }
  _publishWithSource("connect_request_resolving_runtime_bundle",
                     previous.copyWith({.phase = TunnelPhase::resolvingRuntimeBundle,
                                        .serverId = serverId,
                                        .selectedProtocol = protocol,
                                        .clearServerDisplayName = true,
                                        .clearLastErrorCode = true,
                                        .clearLastErrorMessage = true}));

  // When the caller supplies an earlier admission time, telemetry and the handoff are given that
  // one, while the intake keeps the moment this method began.
  const base::time::UtcMicros admission = options.connectAdmissionTime.value_or(startedAt);
  // The recorder's callback holds the controller weakly, so a late report finds it gone instead of
  // keeping it alive.
  std::weak_ptr<HostTunnelController> weak = self;
  ConnectTelemetryRecorder telemetry(
      admission, serverId, protocol, allowWhileActive, [this] { return nowUtc(); },
      [weak](const ConnectTelemetryStatus& status, const std::string& line) {
        auto controller = weak.lock();
        if (!controller) return;
        controller->connectTelemetry_ = status;
        controller->log_.info(line);
        platform::diagLog(line);
      });
  // False after disposal as well as after a newer operation, so one test covers both reasons to
  // stop touching the state.
  auto current = [this, generation] { return mounted_ && operationGeneration_ == generation; };
  const std::optional<std::string> rescue = options.transportRescue;

  bool preDisconnected = false;
  std::shared_ptr<TunnelHostBridge> bridge;
  base::time::UtcMicros bridgeStart = startedAt;
  Duration bridgeTimeout = readProvider(connectBridgeCallTimeoutProvider, Duration::zero());
  std::exception_ptr failure;
  try {
    _ensurePlatformSupportsProtocol(protocol);
    _ensureNativeHostSupportsConnect();
    // An idle start gives true and a refresh of an active tunnel gives false. An active tunnel
    // prepared for failover gives true if allowWhileActive is false, because the preparation
    // cancels the first condition.
    const bool allowOffline =
        (previous.isActive() && !preparedForFailover) ? false : !allowWhileActive;

    base::time::UtcMicros stage = nowUtc();
    Future<session::SessionState> firstSession =
        _ensureAuthenticatedSession(allowOffline, protocol, serverId);
    co_await firstSession;
    telemetry.recordStage("ensure_authenticated_session_ms", stage);

    stage = nowUtc();
    Future<void> update = _ensureNoRequiredUpdate(allowOffline, protocol, serverId);
    co_await update;
    telemetry.recordStage("ensure_no_required_update_ms", stage);

    // A transport rescue withdraws the offline allowance for the second session read, the
    // subscription check and the catalog. The last session read and the bundle fetch keep the
    // first value, and the fetch is told of the rescue itself.
    const bool allowOffline2 = rescue ? false : allowOffline;
    // Asked for again because the update check waited in between; the subscription check should
    // get the token and session id valid now, not those from before the wait.
    Future<session::SessionState> secondSession =
        _ensureAuthenticatedSession(allowOffline2, protocol, serverId);
    session::SessionState session = co_await secondSession;
    stage = nowUtc();
    Future<void> subscription =
        _verifySubscriptionCanConnect(session.accessToken.value_or(""), allowOffline2, protocol,
                                      serverId, session.sessionId.value_or(""));
    co_await subscription;
    telemetry.recordStage("verify_subscription_can_connect_ms", stage);

    stage = nowUtc();
    Future<void> catalog = _refreshCatalogIfStale(allowOffline2, protocol, serverId, rescue);
    co_await catalog;
    telemetry.recordStage("refresh_catalog_if_stale_ms", stage);

    stage = nowUtc();
    // The waits above leave time for disposal, so ref_ is tested right before it is used.
    if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
    Future<settings::SettingsSnapshot> loading =
        ref_->read(settings::settingsRepositoryProvider)->load();
    const settings::SettingsSnapshot settingsSnapshot = co_await loading;
    telemetry.recordStage("load_settings_ms", stage);

    // The loaded set is not used here. Waiting for it gives the provider its value before
    // _resolveEffectiveRoutingMode chooses between smart and full tunnel.
    if (protocol == "amneziawg" && routingMode == RoutingMode::smartTunnel && mounted_) {
      try {
        Future<std::set<std::string>> capabilities =
            base::state::readFuture(ref_->container(), tunnel::tunnelRuntimeCapabilitiesProvider);
        co_await capabilities;
      } catch (...) {
        // Unloadable capabilities leave the mode at full tunnel below.
      }
    }
    const RoutingMode effective = _resolveEffectiveRoutingMode(protocol, routingMode);
    _publish(currentOrIdle().copyWith({.serverId = serverId,
                                       .selectedProtocol = protocol,
                                       .routingMode = std::string(runtime::wireName(effective)),
                                       .clearServerDisplayName = true,
                                       .clearLastErrorCode = true,
                                       .clearLastErrorMessage = true}));

    stage = nowUtc();
    Future<std::optional<std::string>> keying = _resolveClientPublicKey(protocol);
    const std::optional<std::string> publicKey = co_await keying;
    telemetry.recordStage("resolve_client_public_key_ms", stage);

    // Read a third time for the same reason: settings, capabilities and the key were waited for,
    // and the fetch needs the present access token.
    Future<session::SessionState> thirdSession =
        _ensureAuthenticatedSession(allowOffline, protocol, serverId);
    session::SessionState fetchSession = co_await thirdSession;
    stage = nowUtc();
    std::optional<HostRuntimeBundleFetch> fetched;
    std::exception_ptr fetchFailure;
    try {
      // Gets the mode the user asked for, not the effective one published above. The fetch returns
      // the mode the host is to run, and that one counts from here on.
      Future<HostRuntimeBundleFetch> fetching =
          _fetchRuntimeBundleForHost(fetchSession.accessToken.value_or(""), allowOffline, publicKey,
                                     protocol, routingMode, serverId, settingsSnapshot, rescue);
      fetched = co_await fetching;
    } catch (const network::ControlPlaneException&) {
      // Other error types are not caught here and go to the general handling at the end.
      fetchFailure = std::current_exception();
    }
    if (fetchFailure) {
      // With a live tunnel to keep, the error goes to the common restore path. In the other case
      // it is published here and the connect ends without throwing.
      if (_shouldRestoreActiveReprofileSnapshotOnFailure(false, allowWhileActive, previous)) {
        std::rethrow_exception(fetchFailure);
      }
      if (current()) {
        _onConnectFailure();
        _publishWithSource("runtime_bundle_fetch_failed", _connectFailureSnapshot(fetchFailure));
      }
      telemetry.logConnectSummary("runtime_bundle_fetch_failed");
      co_return;
    }
    telemetry.recordStage("fetch_runtime_bundle_ms", stage);
    const std::string bundleText = fetched->bundleResponse.bundleJson();
    const RoutingMode hostMode = fetched->hostRoutingMode;
    const std::string hostModeName(runtime::wireName(hostMode));
    // Publishes again just when the bundle's mode differs from the one shown, for instance full
    // tunnel after smart tunnel had been announced.
    if (currentOrIdle().routingMode != hostModeName) {
      _publishWithSource("connect_runtime_bundle_routing_mode",
                         currentOrIdle().copyWith({.routingMode = hostModeName}));
    }

    stage = nowUtc();
    bridge = hostBridge();
    Future<PreparedHostHandoff> assembling =
        _buildManagedHostHandoff(bundleText, settingsSnapshot, admission);
    const PreparedHostHandoff prepared = co_await assembling;
    const std::string& handoff = prepared.text;
    const runtime::RuntimeConfig& config = prepared.config;
    telemetry.recordStage("prepare_host_runtime_bundle_ms", stage);

    if (allowWhileActive && _shouldDelegateActiveRuntimeSwitchToHost()) {
      _stageHostOwnedActiveRuntimeSwitch(protocol, hostModeName, serverId, previous);
    }

    // The waits above may have let a newer operation begin; publishing after that would overwrite
    // its state.
    if (!current()) {
      telemetry.logConnectSummary("superseded_before_host_start");
      co_return;
    }
    _publishWithSource("connect_starting_host",
                       currentOrIdle().copyWith({.phase = TunnelPhase::startingHost,
                                                 .serverId = serverId,
                                                 .selectedProtocol = protocol,
                                                 .routingMode = hostModeName,
                                                 .clearLastErrorCode = true,
                                                 .clearLastErrorMessage = true}));
    bridgeStart = nowUtc();
    // The lease stays pending while the host starts. It is dropped once the host call ends,
    // whether or not that worked, and the active lease is set after a start that succeeded, so a
    // refused start does not leave its own lease as the active one.
    intake_.pendingRuntimeRefreshLease =
        _runtimeRefreshLeaseFrom(config, protocol, serverId, rescue);

    if (!current()) {
      intake_.pendingRuntimeRefreshLease.reset();
      telemetry.logConnectSummary("superseded_before_host_start");
      co_return;
    }
    // The last chance to call the connect off, placed right before the host is touched. On a
    // refusal the snapshot from before the connect is shown again, as the host has not been told
    // anything yet.
    if (options.beforeHostConnect) {
      Future<bool> admitted = options.beforeHostConnect();
      const bool proceed = co_await admitted;
      if (!proceed) {
        intake_.pendingRuntimeRefreshLease.reset();
        if (current()) {
          _onConnectFailure();
          _publish(previous);
        }
        telemetry.logConnectSummary("auto_connect_admission_withdrawn");
        co_return;
      }
      // The admission step was itself waited for, so ownership is tested once more before the host
      // call.
      if (!current()) {
        intake_.pendingRuntimeRefreshLease.reset();
        telemetry.logConnectSummary("superseded_before_host_start");
        co_return;
      }
    }

    std::exception_ptr bridgeFailure;
    try {
      const Duration limit = bridgeTimeout;
      // The limit throws a type of its own that carries the duration, which lets the handling
      // below tell a host that did not answer from one that refused.
      Future<void> starting = base::async::timeout<void>(
          bridge->connect(handoff), limit, [limit] { throw BridgeConnectTimeoutException(limit); });
      co_await starting;
    } catch (...) {
      bridgeFailure = std::current_exception();
    }
    // Cleared before the rethrow, so that both outcomes of the host call leave no pending lease.
    intake_.pendingRuntimeRefreshLease.reset();
    if (bridgeFailure) std::rethrow_exception(bridgeFailure);
    // The host has started, but a newer operation owns the controller; remembering this lease
    // would pair that operation with the wrong runtime.
    if (!current()) {
      telemetry.logConnectSummary("superseded_after_bridge_connect");
      co_return;
    }
    _rememberRuntimeRefreshLease(config, protocol, serverId, rescue);
    _warmRoutingAssetCache(config);
    telemetry.recordStage("bridge_connect_ms", bridgeStart);
    telemetry.logConnectSummary("bridge_connect_returned");
    // Not awaited: the connect ends once the host call has returned, and the reconciliation runs
    // on with the generation number to know whether it still applies. The callback takes its error
    // and drops it.
    Future<void> reconciling = _reconcileHostSnapshotAfterConnect(bridge, generation);
    reconciling.onComplete([reconciling] { (void)reconciling.error(); });
    co_return;
  } catch (...) {
    // Handled after the block because restoring the old tunnel needs co_await, which a catch
    // handler does not allow.
    failure = std::current_exception();
  }

  // ---- failure handling ----
  const bool restore =
      _shouldRestoreActiveReprofileSnapshotOnFailure(preDisconnected, allowWhileActive, previous);
  auto restoreWith = [&](std::string reason) {
    return _restoreActiveSnapshotAfterPreDisconnectReprofileFailure(
        previous, std::move(reason), previousDisplayName, previousServerId);
  };
  // A failure of a connect that a newer one replaced shows nothing: the newer one owns the state.
  const bool visible = current();
  // Starts from idle so that nothing of the old tunnel remains. Failures about the target carry
  // its server and protocol; an expired session or a required update concerns no particular server
  // and leaves them out.
  auto fresh = [&](TunnelPhase phase, TunnelErrorCode code, std::optional<std::string> message,
                   bool withTarget) {
    TunnelSnapshot::Changes changes{
        .phase = phase, .lastErrorCode = code, .lastErrorMessage = std::move(message)};
    if (withTarget) {
      changes.serverId = serverId;
      changes.selectedProtocol = protocol;
    }
    return tunnel::idleTunnelSnapshot().copyWith(changes);
  };
  // Tied to visible as it was when the failure was taken up, so a replaced connect neither runs
  // _onConnectFailure nor publishes.
  auto publishFailure = [&](std::string_view source, const TunnelSnapshot& snapshot) {
    if (!visible) return;
    _onConnectFailure();
    _publishWithSource(source, snapshot);
  };

  if (const auto* timeout = errorAs<BridgeConnectTimeoutException>(failure)) {
    // A replaced connect must stop before the disconnect below, because that request would reach
    // the host while the newer connect is using it.
    if (!visible) co_return;
    const Duration limit = timeout->timeout();
    telemetry.recordStage("bridge_connect_timeout_ms", bridgeStart);
    // The old tunnel may still be running, so the host is not told to stop. Unlike the other
    // restores further down, this one returns normally.
    if (restore) {
      Future<void> restoring =
          restoreWith("native bridge connect timed out before active tunnel reprofile (timeout=" +
                      std::to_string(millisOf(limit)) + "ms)");
      co_await restoring;
      telemetry.logConnectSummary("bridge_connect_timeout");
      co_return;
    }
    // There is no tunnel to keep here, and the start that timed out could still complete in the
    // host, so it is asked to disconnect before the failure is published.
    if (bridge) _requestHostDisconnectAfterConnectTimeout(bridge, limit);
    log_.severe("native bridge connect timed out (timeout=" + std::to_string(millisOf(limit)) +
                "ms)");
    publishFailure("bridge_connect_timeout",
                   fresh(TunnelPhase::error, TunnelErrorCode::hostStartFailed,
                         kBridgeConnectTimeoutMessage, true));
    telemetry.logConnectSummary("bridge_connect_timeout");
    co_return;
  }

  if (const auto* reprofile = errorAs<ActiveReprofileException>(failure)) {
    log_.severe(
        "active tunnel reprofile failed (" +
        (reprofile->cause() ? platform::errorClassName(reprofile->cause()) : std::string("null")) +
        ")");
    if (visible) {
      _onConnectFailure();
      // Based on the previous snapshot because this failure concerns the old tunnel. The
      // connection and handshake times are cleared so that they do not suggest a connection that
      // still holds.
      _publishWithSource("active_reprofile_failed",
                         previous.copyWith({.phase = TunnelPhase::error,
                                            .serverId = serverId,
                                            .selectedProtocol = protocol,
                                            .routingMode = currentOrIdle().routingMode,
                                            .lastErrorCode = TunnelErrorCode::disconnectFailed,
                                            .lastErrorMessage = reprofile->message(),
                                            .clearConnectedSince = true,
                                            .clearLastHandshakeAt = true}));
    }
    telemetry.logConnectSummary("active_reprofile_failed");
    co_return;
  }

  // Every other failure: the restore reason, what is published otherwise, and the outcome.
  std::string reason;
  std::string outcome;
  std::optional<TunnelSnapshot> snapshot;
  // The types are tried in turn and the first match decides. A branch that leaves snapshot empty,
  // as for a blocked subscription or a control-plane error, has it built by
  // _connectFailureSnapshot later on.
  if (const auto* e = errorAs<UpdateRequiredException>(failure)) {
    reason = "required update blocked active tunnel reprofile";
    outcome = "update_required";
    snapshot = fresh(TunnelPhase::blocked, TunnelErrorCode::updateRequired, e->message(), false);
  } else if (errorAs<SubscriptionBlockedException>(failure) != nullptr) {
    reason = "subscription blocked before active tunnel reprofile";
    outcome = "subscription_blocked";
  } else if (const auto* e = errorAs<PlatformProtocolUnsupportedException>(failure)) {
    reason = "platform protocol guard blocked active tunnel reprofile";
    outcome = "protocol_unsupported";
    snapshot =
        fresh(TunnelPhase::blocked, TunnelErrorCode::protocolUnsupported, e->message(), true);
  } else if (errorAs<session::SessionExpiredException>(failure) != nullptr) {
    reason = "session expired before active tunnel reprofile";
    outcome = "session_expired";
    snapshot = fresh(TunnelPhase::blocked, TunnelErrorCode::authenticationFailed,
                     kSessionExpiredMessage, false);
  } else if (const auto* e = errorAs<network::ControlPlaneException>(failure)) {
    reason = "control plane error before active tunnel reprofile (status=" +
             std::to_string(e->statusCode()) + ")";
    outcome = "control_plane_error";
  } else if (const auto* e = errorAs<FormatException>(failure)) {
    reason = "runtime bundle validation failed before active tunnel reprofile";
    outcome = "runtime_bundle_invalid";
    // Logged here when nothing is restored; the restore path writes a warning of its own that
    // contains the reason.
    if (!restore) log_.severe("runtime bundle validation failed (" + std::string(e->what()) + ")");
    snapshot = fresh(TunnelPhase::error, TunnelErrorCode::runtimeBundleInvalid,
                     kRuntimeInvalidMessage, true);
  } else if (errorAs<base::async::UnsupportedOperationError>(failure) != nullptr ||
             errorAs<base::async::UnimplementedError>(failure) != nullptr) {
    reason = "native host reported unsupported runtime before active tunnel reprofile";
    outcome = "runtime_unsupported";
    if (!restore) {
      log_.warning("connect() failed because runtime is unsupported (" +
                   platform::errorText(failure) + ")");
    }
    snapshot = fresh(TunnelPhase::blocked, TunnelErrorCode::protocolUnsupported,
                     platform::errorText(failure), true);
  } else {
    const std::string type = platform::errorClassName(failure);
    reason = "unexpected error before active tunnel reprofile (" + type + ")";
    outcome = "unexpected_error";
    if (!restore) log_.severe("connect() failed (" + type + ")");
    // A start the host refused keeps the code the host showed for it (an engine that did not
    // start): failover decides by that code whether another server is worth a try.
    std::optional<TunnelErrorCode> hostCode;
    // Read before publishFailure replaces the state. The code is taken over when the host call
    // itself failed and the state already shows an error; otherwise it stays empty and the raw
    // code tells the cause.
    const TunnelSnapshot shown = currentOrIdle();
    if (errorAs<tunnel::HostCallError>(failure) != nullptr && shown.phase == TunnelPhase::error) {
      hostCode = shown.lastErrorCode;
    }
    snapshot = tunnel::idleTunnelSnapshot().copyWith(
        {.phase = TunnelPhase::error,
         .lastErrorCode = hostCode,
         .rawLastErrorCode = std::string(
             product_truth::code(product_truth::customerConnectFailureReasonFromError(failure))),
         .lastErrorMessage = std::string(kConnectFailedMessage)});
  }
  // After a restore the shown state looks like the old tunnel, so the exception is what tells the
  // caller that the re-profile failed. It is rethrown for a replaced connect too, just without the
  // restore.
  if (restore) {
    if (visible) {
      Future<void> restoring = restoreWith(reason);
      co_await restoring;
    }
    std::rethrow_exception(failure);
  }
  // Built this late because building it logs and may raise the update requirement, which a
  // restored tunnel should not trigger from here.
  if (!snapshot) snapshot = _connectFailureSnapshot(failure);
  publishFailure(outcome, *snapshot);
  telemetry.logConnectSummary(outcome);
}

}  // namespace clientcore::vpn

namespace clientcore::vpn {

// ---- private-profile connect -------------------------------------------------------------------

static std::string privateProfileHandoff(const private_servers::PrivateServerProfile& profile,
                                         base::time::UtcMicros startedAt, uint64_t generation) {
  // The generation keeps two starts of one profile apart even at the same instant: profile "p1"
  // started at 5000000 microseconds in generation 3 gives "private-p1-5000000-3".
  const std::string sessionId = "private-" + profile.id() + "-" +
                                std::to_string(startedAt.time_since_epoch().count()) + "-" +
                                std::to_string(generation);
  base::json::Json handoff = base::json::Json::object();
  handoff["schema"] = kHostRuntimeHandoffSchema;
  handoff["runtime_bundle_json"] = profile.toHostEnvelopeJson(sessionId);
  // Rounds down to whole milliseconds, so 5000999 microseconds become 5000 and the start does not
  // appear later than it was.
  handoff["_vantorell_client_connect_started_at_ms"] = epochMillisFloor(startedAt);
  return handoff.dump();
}

// Starts a private profile without the control-plane steps of the managed connect. True means that
// the host accepted the start and it is still current. False means that it was withdrawn, a tunnel
// was already active or a newer operation took over. Failures are thrown, also after they have
// been published.
Future<bool> HostTunnelController::connectPrivateProfile(
    private_servers::PrivateServerProfile profile, bool allowWhileActive,
    BeforeHostConnect beforeHostConnect, std::optional<tunnel::UtcTime> connectStartedAt) {
  auto self = shared_from_this();
  // This check and the session checks below throw before a generation begins, so a refusal here
  // leaves the shown state as it was.
  _ensureNativeHostSupportsConnect();
  if (!mounted_ || ref_ == nullptr) throw base::async::StateError("TunnelController disposed");
  {
    auto& element = ref_->container().element(session::sessionControllerProvider);
    Future<session::SessionState> loaded = element.future();
    const session::SessionState session = co_await loaded;
    // The profile needs no access token for its handoff, yet an authenticated session is still a
    // condition for starting it.
    if (session.status != session::SessionStatus::authenticated) {
      throw session::SessionExpiredException("No authenticated session");
    }
  }
  // Comes before the generation and the first publish, so a withdrawn start has nothing to undo.
  if (beforeHostConnect) {
    Future<bool> admitted = beforeHostConnect();
    if (!(co_await admitted)) co_return false;
  }
  // Read after the waits above, so that the active check and the later comparison use the present
  // tunnel and not an older one.
  const TunnelSnapshot previous = currentOrIdle();
  if (!allowWhileActive && previous.isActive()) co_return false;

  const uint64_t generation = _beginOperationGeneration();
  const base::time::UtcMicros startedAt = connectStartedAt.value_or(nowUtc());
  // Kept aside because the block below overwrites these fields; they are put back if the previous
  // tunnel turns out to have survived.
  const auto rememberedLease = intake_.runtimeRefreshLease;
  const auto rememberedPending = intake_.pendingRuntimeRefreshLease;
  const auto rememberedId = preparedServerId_;
  const auto rememberedName = preparedServerDisplayName_;
  const auto rememberedServerName = preparedServerName_;
  // Obtained before the try block along with the handoff: if either throws, the lease and the
  // names have not been touched yet.
  std::shared_ptr<TunnelHostBridge> bridge = hostBridge();
  const std::string handoff = privateProfileHandoff(profile, startedAt, generation);
  auto current = [this, generation] { return mounted_ && operationGeneration_ == generation; };
  if (!current()) co_return false;

  const std::string serverId = "private:" + profile.id();
  const std::string protocol(private_servers::wireName(profile.protocol()));
  std::exception_ptr failure;
  try {
    // A private runtime has no managed lease. With the old one left in place,
    // refreshActiveRuntimeIfDue would go on checking the host against a tunnel that is being
    // replaced.
    intake_.runtimeRefreshLease.reset();
    intake_.pendingRuntimeRefreshLease.reset();
    intake_._clearReconnectDisconnectTailSuppression();
    preparedServerId_ = serverId;
    preparedServerDisplayName_ = profile.name();
    preparedServerName_.reset();
    for (const auto& [key, value] : profile.config()) {
      // A server_name that is not a string is skipped, which leaves the prepared name empty.
      if (key == "server_name" && std::holds_alternative<std::string>(value)) {
        preparedServerName_ = std::get<std::string>(value);
      }
    }
    intake_.connectStartedAt = startedAt;
    connectTelemetry_ = ConnectTelemetryStatus{};
    connectivityProbe_ = ConnectivityProbeStatus{};
    // Starts from idle rather than from the previous snapshot, so no managed counters, times or
    // DNS proof are shown for the private tunnel.
    _publishWithSource(
        "private_profile_starting_host",
        tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::startingHost,
                                               .serverId = serverId,
                                               .serverDisplayName = profile.name(),
                                               .selectedProtocol = protocol,
                                               .routingMode = std::string("private_profile")}));
    const Duration limit = readProvider(connectBridgeCallTimeoutProvider, Duration::zero());
    Future<void> starting = base::async::timeout<void>(
        bridge->connect(handoff), limit, [limit] { throw BridgeConnectTimeoutException(limit); });
    co_await starting;
    // A newer operation owns the state now, so this start reports false and leaves the state
    // alone.
    if (!current()) co_return false;
    Future<void> reconciling = _reconcileHostSnapshotAfterConnect(bridge, generation);
    reconciling.onComplete([reconciling] { (void)reconciling.error(); });
    co_return true;
  } catch (...) {
    failure = std::current_exception();
  }
  if (const auto* timeout = errorAs<BridgeConnectTimeoutException>(failure)) {
    // The host is asked to stop and the timeout is published if this operation is still the
    // current one; a stop sent later would hit its successor. The caller gets the exception either
    // way.
    if (current()) {
      _onConnectFailure();
      _requestHostDisconnectAfterConnectTimeout(bridge, timeout->timeout());
      _publishWithSource("private_profile_bridge_timeout",
                         tunnel::idleTunnelSnapshot().copyWith(
                             {.phase = TunnelPhase::error,
                              .serverId = serverId,
                              .selectedProtocol = protocol,
                              .routingMode = std::string("private_profile"),
                              .lastErrorCode = TunnelErrorCode::hostStartFailed,
                              .lastErrorMessage = std::string(kBridgeConnectTimeoutMessage)}));
    }
    std::rethrow_exception(failure);
  }
  if (current()) {
    std::optional<TunnelSnapshot> host;
    try {
      // Asks the host what is really running, since a refused start may have left the previous
      // tunnel up. A failed read is swallowed so that the caller still receives the original
      // error.
      Future<TunnelSnapshot> refreshing =
          refreshHostSnapshot("private_profile_connect_failed", false);
      host = co_await refreshing;
    } catch (...) {
    }
    // The host is connected to the same server as before, so the old tunnel survived. Its lease
    // and names return, and with them the runtime refresh can continue.
    if (host && host->phase == TunnelPhase::connected && host->serverId == previous.serverId) {
      intake_.runtimeRefreshLease = rememberedLease;
      intake_.pendingRuntimeRefreshLease = rememberedPending;
      preparedServerId_ = rememberedId;
      preparedServerDisplayName_ = rememberedName;
      preparedServerName_ = rememberedServerName;
    }
    // Nothing of the host moved the state on from this start (it could not be read, or it is
    // idle, which the start time would keep hidden): the start is over, and an idle state
    // carrying the failure lets the next connect begin.
    if (current() && currentOrIdle().phase == TunnelPhase::startingHost) {
      _onConnectFailure();
      // No typed code is set, just the raw reason. Ownership was tested again right before this
      // because the refresh was waited for.
      _publishWithSource("private_profile_connect_failed",
                         tunnel::idleTunnelSnapshot().copyWith(
                             {.serverId = serverId,
                              .selectedProtocol = protocol,
                              .routingMode = std::string("private_profile"),
                              .rawLastErrorCode = std::string(product_truth::code(
                                  product_truth::customerConnectFailureReasonFromError(failure))),
                              .lastErrorMessage = std::string(kConnectFailedMessage)}));
    }
  }
  // Thrown whether or not something was published or restored, which keeps a failed start apart
  // from the false of one that did not go ahead.
  std::rethrow_exception(failure);
}

}  // namespace clientcore::vpn
