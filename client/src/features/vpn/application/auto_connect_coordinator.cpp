/*
 * Decides when the VPN connects without being asked, once at launch and again as networks, policy
 * or session change. A launch pass and later network passes read session, settings, network and
 * host state in turn, then give the connection coordinator an admission callback that reads them
 * afresh. Network passes run one at a time and wait for the launch pass. Raising
 * _networkGeneration makes a running network pass give up at its next check, and writes of the
 * stored suppression share one queue. The provider at the end connects the listeners and ends them
 * on disposal.
 */
#include "client/src/features/vpn/application/auto_connect_coordinator.h"

#include <cstdlib>

#include "base/async/call_as_future.h"
#include "base/async/combinators.h"
#include "base/json/json.h"
#include "base/text/text.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/host_channel_tunnel_bridge.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/settings/application/network_trust.h"
#include "client/src/features/settings/application/physical_network_sampling.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/vpn/application/tunnel_controller.h"
#include "client/src/features/vpn/application/vpn_connection_coordinator.h"

namespace clientcore::vpn {

using base::async::Future;
using base::state::AsyncValue;
using base::state::ProviderContainer;
using base::state::Ref;
using network::NetworkTrustDecision;
using network::NetworkTrustPolicy;
using settings::NetworkAutoConnectSuppression;
using tunnel::PhysicalNetworkSnapshot;
using tunnel::TunnelPhase;
using tunnel::TunnelSnapshot;

namespace {

const std::string kDisableSwitch = "VANTORELL_DISABLE_AUTO_CONNECT";

// Empty when the provider holds no value at the moment. It doesn't wait for the session to load,
// unlike the passes, which await the provider's future.
std::optional<session::SessionState> sessionValue(ProviderContainer& container) {
  auto value = container.read(session::sessionControllerProvider);
  if (const auto* state = value.valueOrNull()) return *state;
  return std::nullopt;
}

bool authenticated(const std::optional<session::SessionState>& state) {
  return state && state->status == session::SessionStatus::authenticated;
}

// A network the host watches and reports as down or not yet validated.
bool monitoredAndUnusable(const PhysicalNetworkSnapshot& network) {
  // Lacking validation counts only where the host can validate. A network that is available but
  // not validated is usable when internetValidationSupported is false, and without monitoring the
  // answer is false whatever the other fields say.
  return network.capabilities.monitoringSupported &&
         (!network.available ||
          (network.capabilities.internetValidationSupported && !network.validated));
}

// A timed pause, always-on or lockdown rules out an automatic connect even in the idle phase. The
// launch admission also accepts permissionRequired, while network passes don't, so a mere network
// change doesn't lead to a permission request.
bool quietForAutomaticConnect(const TunnelSnapshot& host, bool permissionRequiredToo) {
  if (host.pauseResumesAtMs || host.alwaysOnEnabled || host.lockdownEnabled) return false;
  return host.phase == TunnelPhase::idle ||
         (permissionRequiredToo && host.phase == TunnelPhase::permissionRequired);
}

// The host-channel bridge answers the physical network; other hosts have none to read.
bool answersPhysicalNetwork(const std::shared_ptr<tunnel::TunnelHostBridge>& bridge) {
  // A null bridge gives false as well, since dynamic_cast of a null pointer is null.
  return dynamic_cast<tunnel::HostChannelTunnelBridge*>(bridge.get()) != nullptr;
}

}  // namespace

// Ignores case and surrounding spaces: " TRUE " turns the switch on, while "0", other words and an
// unset variable leave it off.
bool isAutoConnectDisableSwitchOn(const std::optional<std::string>& value) {
  if (!value) return false;
  const std::string lowered = base::text::asciiLower(base::text::trimSpace(*value));
  return lowered == "1" || lowered == "true" || lowered == "yes" || lowered == "on";
}

// Goes through a provider so that a container can supply another reader. The value is copied at
// once, because the pointer from getenv may stop being valid when the environment changes.
const base::state::Provider<EnvironmentVariableReader> autoConnectEnvironmentProvider(
    "autoConnectEnvironmentProvider", [](Ref&) -> EnvironmentVariableReader {
      return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      };
    });

AutoConnectCoordinator::AutoConnectCoordinator(ProviderContainer& container)
    : container_(container) {}

// The object must be owned by a shared_ptr from the start, as start() and other methods call
// shared_from_this().
std::shared_ptr<AutoConnectCoordinator> AutoConnectCoordinator::create(
    ProviderContainer& container) {
  return std::shared_ptr<AutoConnectCoordinator>(new AutoConnectCoordinator(container));
}

bool AutoConnectCoordinator::_isResumed() const {
  return container_.read(settings::networkTrustAppResumedProvider);
}

bool AutoConnectCoordinator::_isNetworkMonitoringAllowed() const {
  return container_.read(settings::networkTrustAppNetworkMonitoringProvider);
}

bool AutoConnectCoordinator::_shouldDisableLaunchAutoConnect() const {
  return isAutoConnectDisableSwitchOn(
      container_.read(autoConnectEnvironmentProvider)(kDisableSwitch));
}

bool AutoConnectCoordinator::hostChannelBridge() {
  return answersPhysicalNetwork(container_.read(tunnel::tunnelHostBridgeProvider));
}

Future<PhysicalNetworkSnapshot> AutoConnectCoordinator::readPhysicalNetwork() {
  return base::async::callAsFuture(
      [this] { return container_.read(settings::physicalNetworkReaderProvider)(); });
}

// ---- the launch pass

Future<void> AutoConnectCoordinator::start() {
  // Nothing is remembered in this case, so the call made when the app resumes can still run the
  // launch pass.
  if (_disposed || !_isResumed()) return Future<void>::ready();
  // Later calls share the first pass, whether it is running or finished. This keeps the launch
  // connect to a single attempt.
  if (_startFuture) return *_startFuture;
  // Tells _start() which pass it is. If pass 1 fails before _start() returns, the serial is
  // already 2 at the comparison below and the failed pass isn't stored.
  uint64_t serial = ++_startSerial;
  Future<void> pass = _start(shared_from_this(), serial);
  // A pass that already failed has given up its place, so the next call evaluates again.
  if (_startSerial == serial) _startFuture = pass;
  return pass;
}

// Takes Self by value so that the coroutine's frame keeps the coordinator alive across its awaits.
// It logs failures instead of passing them on, so a network pass waiting for it can continue.
Future<void> AutoConnectCoordinator::_start(Self self, uint64_t serial) {
  bool connect = false;
  std::exception_ptr failure;
  try {
    Future<bool> preflight = launchPreflight(self);
    connect = co_await preflight;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Gives up the place only if it is still this pass's own. Raising the serial covers a failure
    // that comes before start() has stored the future.
    if (self->_startSerial == serial) {
      self->_startFuture.reset();
      ++self->_startSerial;
    }
    platform::consolePrint("[AUTO-CONNECT] launch preflight failed: " +
                           platform::errorClassName(failure));
    co_return;
  }
  if (!connect || self->_disposed) co_return;
  // Set before connecting, because launchPreflight() refuses once it is true.
  self->_launchStarted = true;
  try {
    // The callback is handed to the connection coordinator, so it holds a weak pointer and doesn't
    // prolong this object's life. If the coordinator is gone, the answer is no.
    std::weak_ptr<AutoConnectCoordinator> weak = self;
    Future<void> connecting = connectAutomatically(self, [weak]() -> Future<bool> {
      auto c = weak.lock();
      if (!c) return Future<bool>::ready(false);
      return c->_launchAdmissionStillValid();
    });
    co_await connecting;
  } catch (...) {
    failure = std::current_exception();
  }
  // Unlike a failed preflight, a failed connect keeps its place in _startFuture, so the launch
  // isn't tried again.
  if (failure) {
    platform::consolePrint("[AUTO-CONNECT] launch intent failed: " +
                           platform::errorClassName(failure));
  }
}

// Asks the switch first, then the session, the settings, the network and last the host. State can
// change during each await, so the flags are tested again between the steps and once more at the
// end.
Future<bool> AutoConnectCoordinator::launchPreflight(Self self) {
  if (self->_shouldDisableLaunchAutoConnect()) {
    // Remembered as a flag too, which the launch admission reads.
    self->_launchDisabled = true;
    co_return false;
  }
  Future<session::SessionState> sessionLoading =
      self->container_.element(session::sessionControllerProvider).future();
  session::SessionState session = co_await sessionLoading;
  if (self->_disposed || session.status != session::SessionStatus::authenticated ||
      self->_launchDisabled) {
    co_return false;
  }

  auto store = self->container_.read(settings::settingsRepositoryProvider);
  Future<bool> enabledReading = store->readAutoConnectEnabled();
  bool enabled = co_await enabledReading;
  Future<NetworkTrustPolicy> policyReading = store->loadNetworkTrustPolicy();
  NetworkTrustPolicy policy = co_await policyReading;
  Future<bool> armedReading = store->isAutoConnectArmed();
  bool armed = co_await armedReading;
  // Both settings must be on: auto-connect enabled and armed. Armed is a condition of this launch
  // pass; the network passes don't read it.
  if (self->_disposed || !enabled || !armed) co_return false;
  if (!self->_isResumed()) co_return false;

  // Other hosts have no physical network to read, so for them the trust policy and the stored
  // suppression don't enter the launch decision.
  if (self->hostChannelBridge()) {
    Future<bool> blocking = networkBlocksLaunch(self, store, policy);
    if (co_await blocking || self->_disposed) co_return false;
  }

  Future<TunnelSnapshot> preflightReading = self->_readLaunchPreflightSnapshot();
  TunnelSnapshot snapshot = co_await preflightReading;
  if (self->_disposed || !self->_isResumed()) co_return false;
  if (snapshot.pauseResumesAtMs) co_return false;
  // permissionRequired is let through here, so a launch may go on to ask for it. An active or
  // failed tunnel is left alone.
  if (snapshot.phase != TunnelPhase::idle && snapshot.phase != TunnelPhase::permissionRequired) {
    co_return false;
  }
  // Reads the flags again, because a user's disconnect during the awaits sets _launchDisabled.
  co_return !self->_launchDisabled && !self->_launchStarted;
}

// True means don't connect. A suppression stored for this network settles it first; otherwise a
// trusted network, a captive portal or a watched network that is down or not validated blocks as
// well.
Future<bool> AutoConnectCoordinator::networkBlocksLaunch(
    Self self, std::shared_ptr<settings::SettingsRepository> store, NetworkTrustPolicy policy) {
  Future<PhysicalNetworkSnapshot> networkReading = self->readPhysicalNetwork();
  PhysicalNetworkSnapshot network = co_await networkReading;
  Future<std::optional<NetworkAutoConnectSuppression>> suppressionReading =
      store->loadNetworkAutoConnectSuppression();
  std::optional<NetworkAutoConnectSuppression> suppression = co_await suppressionReading;
  if (suppression && suppression->blocks(network)) co_return true;
  co_return policy.isTrusted(network) || network.captivePortal || monitoredAndUnusable(network);
}

// Not a coroutine, so a failing provider read throws straight to the caller. Both callers are
// coroutines whose failures end up in the log.
Future<void> AutoConnectCoordinator::connectAutomatically(Self self,
                                                          AutoConnectAdmission admission) {
  auto coordinator = self->container_.read(vpnConnectionCoordinatorProvider);
  VpnConnectionCoordinator::ConnectArgs args;
  args.initiator = VpnConnectInitiator::autoConnect;
  args.autoConnectAdmission = std::move(admission);
  return coordinator->connect(std::move(args));
}

// Combines the host's own report with the controller's last value. A host that is paused, active
// or in error wins. Otherwise the controller's value is used if there is one, except that a
// network change may trust an idle host. For example, with the host idle and the controller in
// error, the launch pass gets the error and stops, while a network pass gets idle and may connect.
Future<TunnelSnapshot> AutoConnectCoordinator::_readLaunchPreflightSnapshot(bool networkChange) {
  std::optional<TunnelSnapshot> controller;
  std::shared_ptr<tunnel::TunnelHostBridge> bridge;
  // The two reads are guarded separately, so a failure of one doesn't lose the other. A missing
  // bridge is turned into an error inside the coroutine.
  try {
    auto value = container_.read(tunnelControllerProvider);
    if (const auto* s = value.valueOrNull()) controller = *s;
  } catch (...) {
  }
  try {
    bridge = container_.read(tunnel::tunnelHostBridgeProvider);
  } catch (...) {
  }
  // The lambda captures nothing and takes its values as parameters, which are copied into the
  // coroutine's frame. The lambda object itself is gone after this statement, so captures would
  // dangle after the first await.
  return
      [](std::shared_ptr<tunnel::TunnelHostBridge> bridge, std::optional<TunnelSnapshot> controller,
         bool networkChange) -> Future<TunnelSnapshot> {
        std::exception_ptr failure;
        try {
          if (!bridge) throw base::async::StateError("no tunnel host bridge");
          Future<TunnelSnapshot> reading = tunnel::readHostSnapshot(*bridge);
          TunnelSnapshot host = co_await reading;
          if (host.pauseResumesAtMs) co_return host;
          if (tunnel::isActivePhase(host.phase) || host.phase == TunnelPhase::error) co_return host;
          // The exception for network changes covers a controller without a value or in a resting
          // phase. If the controller is active its value still wins, since a connect may be under
          // way that the host doesn't report yet.
          if (networkChange && host.phase == TunnelPhase::idle &&
              (!controller || controller->phase == TunnelPhase::idle ||
               controller->phase == TunnelPhase::error ||
               controller->phase == TunnelPhase::permissionRequired)) {
            co_return host;
          }
          co_return controller ? *controller : host;
        } catch (...) {
          failure = std::current_exception();
        }
        platform::consolePrint("[AUTO-CONNECT] Failed to read host preflight snapshot: " +
                               platform::errorText(failure));
        // When the host can't be read, the controller is believed only if it speaks against
        // connecting. In other cases an error snapshot is made up, and both passes refuse to
        // connect on it.
        if (controller &&
            (tunnel::isActivePhase(controller->phase) || controller->phase == TunnelPhase::error)) {
          co_return *controller;
        }
        co_return tunnel::idleTunnelSnapshot().copyWith({.phase = TunnelPhase::error});
      }(std::move(bridge), std::move(controller), networkChange);
}

// Reads the settings, the network and the host again when the connection coordinator asks, since
// the answers of the preflight may be old by then. A read that throws counts as a refusal. Self is
// passed as a parameter so that the frame owns it.
Future<bool> AutoConnectCoordinator::_launchAdmissionStillValid() {
  return [](Self self) -> Future<bool> {
    if (self->_disposed) co_return false;
    if (!self->_isResumed() || self->_launchDisabled) co_return false;
    std::exception_ptr failure;
    try {
      auto store = self->container_.read(settings::settingsRepositoryProvider);
      Future<bool> enabledReading = store->readAutoConnectEnabled();
      bool enabled = co_await enabledReading;
      if (!enabled) co_return false;
      Future<NetworkTrustPolicy> policyReading = store->loadNetworkTrustPolicy();
      NetworkTrustPolicy policy = co_await policyReading;
      if (self->_disposed) co_return false;
      // One bridge is used for both the type test and the host read, so the two can't refer to
      // different hosts.
      auto bridge = self->container_.read(tunnel::tunnelHostBridgeProvider);
      if (answersPhysicalNetwork(bridge)) {
        Future<bool> blocking = networkBlocksLaunch(self, store, policy);
        if (co_await blocking) co_return false;
      }
      Future<TunnelSnapshot> hostReading = tunnel::readHostSnapshot(*bridge);
      TunnelSnapshot host = co_await hostReading;
      co_return !self->_disposed && self->_isResumed() && !self->_launchDisabled &&
          quietForAutomaticConnect(host, true);
    } catch (...) {
      failure = std::current_exception();
    }
    platform::consolePrint("[AUTO-CONNECT] admission read failed: " +
                           platform::errorClassName(failure));
    co_return false;
  }(shared_from_this());
}

// ---- suppression

Future<void> AutoConnectCoordinator::_queueSuppressionMutation(
    std::function<Future<void>()> action) {
  // Stores and clears of the suppression record share this queue, and _evaluateNetwork() waits for
  // it to be idle before it reads the record.
  return _suppressionQueue.enqueue<void>(std::move(action));
}

Future<void> AutoConnectCoordinator::suppressForUserDisconnect() {
  // The flags and the generation change before anything is read or awaited. A network pass already
  // running therefore stops at its next check, even if storing the record takes long or fails.
  _networkSuppressed = true;
  _launchDisabled = true;
  ++_networkGeneration;
  // Started now and not when the queue gets to it, so that the record describes the network at the
  // time of the disconnect.
  Future<PhysicalNetworkSnapshot> network = readPhysicalNetwork();
  network.onComplete([] {});
  std::shared_ptr<settings::SettingsRepository> store;
  std::exception_ptr unreadable;
  // A failed read is carried along and logged by persistSuppression(), so the disconnect that
  // called this doesn't fail on it.
  try {
    store = container_.read(settings::settingsRepositoryProvider);
  } catch (...) {
    unreadable = std::current_exception();
  }
  return _queueSuppressionMutation(
      [network, store, unreadable] { return persistSuppression(network, store, unreadable); });
}

// Writes the record without checking generation or disposal, because a user's disconnect should
// hold whatever happens next. On failure only the flag in memory is left to keep this process from
// reconnecting.
Future<void> AutoConnectCoordinator::persistSuppression(
    Future<PhysicalNetworkSnapshot> network, std::shared_ptr<settings::SettingsRepository> store,
    std::exception_ptr unreadable) {
  std::exception_ptr failure;
  try {
    if (unreadable) std::rethrow_exception(unreadable);
    PhysicalNetworkSnapshot current = co_await network;
    // The attachment key may be absent. Such a record is bound to a network later, in
    // _evaluateNetwork().
    NetworkAutoConnectSuppression record{current.attachmentKey(), current.identity};
    Future<void> storing = store->setNetworkAutoConnectSuppression(record);
    co_await storing;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    platform::consolePrint("[AUTO-CONNECT] suppression persist failed: " +
                           platform::errorClassName(failure));
  }
}

Future<void> AutoConnectCoordinator::clearSuppressionAfterManualSuccess() {
  Self self = shared_from_this();
  // Taken at the call and not when the queued action runs. If it is 4 here and a disconnect raises
  // it to 5 before the queue gets there, the reset does nothing and the new suppression stays.
  uint64_t generation = _networkGeneration;
  return _queueSuppressionMutation(
      [self, generation] { return resetSuppression(self, generation); });
}

Future<void> AutoConnectCoordinator::resetSuppression(Self self, uint64_t generation) {
  std::exception_ptr failure;
  try {
    if (self->_disposed || self->_networkGeneration != generation) co_return;
    auto store = self->container_.read(settings::settingsRepositoryProvider);
    Future<void> clearing = store->clearNetworkAutoConnectSuppression();
    co_await clearing;
    // Checked again, as the generation may have moved while the record was being cleared.
    // Forgetting the admitted key lets the same network start an automatic connect again later.
    if (self->_networkGeneration == generation) {
      self->_networkSuppressed = false;
      self->_lastAdmittedNetworkKey.reset();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    platform::consolePrint("[AUTO-CONNECT] manual suppression reset failed: " +
                           platform::errorClassName(failure));
  }
}

// Replaces a record without a network by one for the given network. The generation test keeps a
// late bind from overwriting a newer decision.
Future<void> AutoConnectCoordinator::bindSuppression(Self self, uint64_t generation,
                                                     PhysicalNetworkSnapshot network) {
  if (self->_disposed || self->_networkGeneration != generation) co_return;
  auto store = self->container_.read(settings::settingsRepositoryProvider);
  Future<void> storing = store->setNetworkAutoConnectSuppression(
      NetworkAutoConnectSuppression{network.attachmentKey(), network.identity});
  co_await storing;
}

Future<void> AutoConnectCoordinator::dropObsoleteSuppression(Self self, uint64_t generation) {
  if (self->_disposed || self->_networkGeneration != generation) co_return;
  auto store = self->container_.read(settings::settingsRepositoryProvider);
  Future<void> clearing = store->clearNetworkAutoConnectSuppression();
  co_await clearing;
  // The record is already gone at this point, but a suppression set during the clearing has raised
  // the generation and must keep its flag.
  if (self->_networkGeneration == generation) self->_networkSuppressed = false;
}

// Works in memory only and stores nothing, so a new process doesn't inherit it.
void AutoConnectCoordinator::suppressForProcess() {
  _networkSuppressed = true;
  ++_networkGeneration;
  _launchDisabled = true;
}

// Raising the generation stops the running pass, and forgetting the key lets the current network
// be judged afresh. The provider also calls this when the session changes.
void AutoConnectCoordinator::policyChanged() {
  ++_networkGeneration;
  _lastAdmittedNetworkKey.reset();
  _requestNetworkPass().onComplete([] {});
}

// Without a latest network a pass has nothing to judge and returns early. Raising the generation
// stops one that already has its copy.
void AutoConnectCoordinator::samplingStopped() {
  _latestNetwork.reset();
  ++_networkGeneration;
}

// Running coroutines aren't cancelled. They find the flag or the new generation at their next
// check and end there.
void AutoConnectCoordinator::dispose() {
  _disposed = true;
  ++_networkGeneration;
}

// ---- network passes

Future<void> AutoConnectCoordinator::observeNetwork(PhysicalNetworkSnapshot snapshot) {
  if (std::optional<std::string> key = snapshot.attachmentKey()) {
    // The network counts as changed when the attachment key differs, or when the key is the same
    // but both identities are known and don't match. Either way, results gathered for the old
    // network are dropped.
    bool otherAttachment = _lastAttachmentKey && *_lastAttachmentKey != *key;
    bool otherNetwork =
        _lastIdentity && snapshot.identity && !_lastIdentity->sameNetwork(*snapshot.identity);
    if (otherAttachment || otherNetwork) {
      _lastAdmittedNetworkKey.reset();
      ++_networkGeneration;
    }
    // An identity belongs to its attachment, so it is forgotten when the key changes. A sample
    // without identity on the same attachment keeps the known one.
    if (_lastAttachmentKey != key) _lastIdentity.reset();
    _lastAttachmentKey = key;
    if (snapshot.identity) _lastIdentity = snapshot.identity;
  }
  // A network counts as unvalidated when the host can't monitor or when it can validate and has
  // not. With monitoring but no validation support, validated == false is accepted.
  bool unvalidated = !snapshot.validated && (!snapshot.capabilities.monitoringSupported ||
                                             snapshot.capabilities.internetValidationSupported);
  if (!snapshot.available || unvalidated || snapshot.captivePortal) {
    // An unusable network loses its admission, so it can start a connect again once it has
    // recovered.
    _lastAdmittedNetworkKey.reset();
  }
  _latestNetwork = std::move(snapshot);
  return _requestNetworkPass();
}

Future<void> AutoConnectCoordinator::_requestNetworkPass() {
  if (_disposed) return Future<void>::ready();
  // Set before the check for a running chain. That chain then makes one more round, so several
  // samples arriving during a pass lead to a single further pass over the latest one.
  _networkPassRequested = true;
  if (_networkPassInFlight) return *_networkPassInFlight;
  uint64_t serial = ++_networkPassSerial;
  Future<void> chain = _runNetworkPasses(shared_from_this());
  // A chain that ended at once isn't stored, so it can't be mistaken for one still running.
  if (chain.isDone()) return chain;
  _networkPassInFlight = chain;
  // The serial makes sure that a chain clears only its own entry. The weak pointer avoids keeping
  // the coordinator alive through its own future.
  chain.onComplete([weak = weak_from_this(), serial] {
    auto c = weak.lock();
    if (c && c->_networkPassSerial == serial) c->_networkPassInFlight.reset();
  });
  return chain;
}

Future<void> AutoConnectCoordinator::_runNetworkPasses(Self self) {
  // No network pass runs before the launch pass has ended.
  Future<void> launch = self->start();
  // While the app isn't resumed start() returns a finished future, so the network passes go on
  // without a launch pass.
  co_await launch;
  while (self->_networkPassRequested && !self->_disposed) {
    // Cleared before the pass, not after: a request made while the pass runs must survive and
    // cause another round.
    self->_networkPassRequested = false;
    std::exception_ptr failure;
    try {
      Future<void> pass = _evaluateNetwork(self);
      co_await pass;
    } catch (...) {
      failure = std::current_exception();
    }
    // A failed pass is logged and the loop goes on, so a request that came in meanwhile is still
    // served.
    if (failure) {
      platform::consolePrint("[AUTO-CONNECT] network preflight failed: " +
                             platform::errorClassName(failure));
    }
  }
}

// Goes through the stored suppression, the session, the policy and the host, cheapest refusals
// first, and connects only if all of them agree. It checks the generation after its awaits,
// because each one may have let a disconnect or a new network in.
Future<void> AutoConnectCoordinator::_evaluateNetwork(Self self) {
  if (self->_disposed || !self->_isNetworkMonitoringAllowed() || !self->_latestNetwork ||
      self->_shouldDisableLaunchAutoConnect()) {
    co_return;
  }
  const uint64_t generation = self->_networkGeneration;
  auto current = [&] { return !self->_disposed && self->_networkGeneration == generation; };
  // Waits for queued writes, so that the record read next includes a disconnect that has just been
  // made.
  Future<void> queued = self->_suppressionQueue.idle();
  co_await queued;
  if (!current()) co_return;

  auto store = self->container_.read(settings::settingsRepositoryProvider);
  Future<std::optional<NetworkAutoConnectSuppression>> suppressionReading =
      store->loadNetworkAutoConnectSuppression();
  std::optional<NetworkAutoConnectSuppression> suppression = co_await suppressionReading;
  if (!current() || !self->_latestNetwork) co_return;

  if (suppression) {
    // Copied, because _latestNetwork may be replaced or emptied during a later await.
    PhysicalNetworkSnapshot latest = *self->_latestNetwork;
    if (suppression->blocks(latest)) {
      self->_networkSuppressed = true;
      // A suppression stored without a network is bound to the first network it blocks.
      if (!suppression->attachmentKey && latest.attachmentKey()) {
        self->_queueSuppressionMutation(
                [self, generation, latest] { return bindSuppression(self, generation, latest); })
            .onComplete([] {});
      }
      co_return;
    }
    // The record belongs to another network, so it has served its purpose. The wait matters: the
    // next check reads _networkSuppressed, which this action resets.
    Future<void> dropping = self->_queueSuppressionMutation(
        [self, generation] { return dropObsoleteSuppression(self, generation); });
    co_await dropping;
  }
  // Also stops suppressions that exist only in memory, such as those of suppressForProcess() or of
  // a record that could not be stored.
  if (!current() || self->_networkSuppressed) co_return;

  Future<session::SessionState> sessionLoading =
      self->container_.element(session::sessionControllerProvider).future();
  session::SessionState session = co_await sessionLoading;
  if (!current() || session.status != session::SessionStatus::authenticated) co_return;

  Future<bool> enabledReading = store->readAutoConnectEnabled();
  bool enabled = co_await enabledReading;
  Future<NetworkTrustPolicy> policyReading = store->loadNetworkTrustPolicy();
  NetworkTrustPolicy policy = co_await policyReading;
  if (!current() || !self->_latestNetwork) co_return;
  PhysicalNetworkSnapshot latest = *self->_latestNetwork;
  if (policy.evaluate(latest, enabled) != NetworkTrustDecision::connect) co_return;

  std::optional<std::string> attachmentKey = latest.attachmentKey();
  // Joins the attachment, or the network type where there is none, with the session id and the
  // policy. Attachment "A" and session "7" give "A:7:" followed by the policy as JSON. A change in
  // one of the three makes a new key and so allows a new attempt.
  std::string key =
      attachmentKey.value_or(std::string(tunnel::physicalNetworkTypeName(latest.type))) + ":" +
      session.sessionId.value_or("") + ":" + base::json::writeCompact(policy.toJson());
  // Repeated samples of the same network end here, so a tunnel that the user or the host has since
  // stopped isn't started again by the next sample.
  if (self->_lastAdmittedNetworkKey == key) co_return;

  Future<TunnelSnapshot> preflightReading = self->_readLaunchPreflightSnapshot(true);
  TunnelSnapshot snapshot = co_await preflightReading;
  if (!quietForAutomaticConnect(snapshot, false) || !current() || self->_networkSuppressed) {
    co_return;
  }

  // Set before connecting, so a failed attempt isn't repeated for the same key until something
  // forgets the key.
  self->_lastAdmittedNetworkKey = key;
  // As at launch, the callback holds no strong reference. The values it compares are copied from
  // this pass.
  std::weak_ptr<AutoConnectCoordinator> weak = self;
  std::string sessionId = session.sessionId.value_or("");
  Future<void> connecting =
      connectAutomatically(self, [weak, generation, sessionId, attachmentKey]() -> Future<bool> {
        auto c = weak.lock();
        if (!c) return Future<bool>::ready(false);
        return networkAdmission(c, generation, sessionId, attachmentKey);
      });
  co_await connecting;
}

// Reads network, settings and host once more and compares them with what the pass saw. Generation,
// session and attachment must all be the same, and a read that throws counts as a refusal.
Future<bool> AutoConnectCoordinator::networkAdmission(Self self, uint64_t generation,
                                                      std::string sessionId,
                                                      std::optional<std::string> attachmentKey) {
  auto stillCurrent = [&] {
    return !self->_disposed && self->_isNetworkMonitoringAllowed() && !self->_networkSuppressed &&
           self->_networkGeneration == generation;
  };
  if (!stillCurrent()) co_return false;
  // Without a readable physical network the comparison below can't be made, so the answer is no.
  if (!self->hostChannelBridge()) co_return false;
  std::exception_ptr failure;
  try {
    auto store = self->container_.read(settings::settingsRepositoryProvider);
    Future<PhysicalNetworkSnapshot> networkReading = self->readPhysicalNetwork();
    PhysicalNetworkSnapshot network = co_await networkReading;
    Future<bool> enabledReading = store->readAutoConnectEnabled();
    bool enabled = co_await enabledReading;
    Future<NetworkTrustPolicy> policyReading = store->loadNetworkTrustPolicy();
    NetworkTrustPolicy policy = co_await policyReading;
    if (!stillCurrent()) co_return false;
    Future<TunnelSnapshot> hostReading =
        tunnel::readHostSnapshot(*self->container_.read(tunnel::tunnelHostBridgeProvider));
    TunnelSnapshot host = co_await hostReading;
    // Repeated after the host read, the last await here. What follows runs without a break, so
    // nothing can change between this check and the result.
    if (!stillCurrent()) co_return false;
    std::optional<session::SessionState> session = sessionValue(self->container_);
    co_return authenticated(session) &&
        session->sessionId == sessionId&& network.attachmentKey() ==
            attachmentKey&& policy.evaluate(network, enabled) ==
            NetworkTrustDecision::connect&& quietForAutomaticConnect(host, false);
  } catch (...) {
    failure = std::current_exception();
  }
  platform::consolePrint("[AUTO-CONNECT] admission read failed: " +
                         platform::errorClassName(failure));
  co_return false;
}

// ---- providers

namespace {

// Compares only whether someone is signed in and under which session id. A missing value counts as
// signed out without an id, so other updates to the same session don't set off a new pass.
bool sessionIdentityDiffers(const std::optional<AsyncValue<session::SessionState>>& previous,
                            const AsyncValue<session::SessionState>& next) {
  const session::SessionState* before = previous ? previous->valueOrNull() : nullptr;
  const session::SessionState* after = next.valueOrNull();
  auto signedIn = [](const session::SessionState* s) {
    return s != nullptr && s->status == session::SessionStatus::authenticated;
  };
  auto id = [](const session::SessionState* s) {
    return s != nullptr ? s->sessionId : std::optional<std::string>();
  };
  return signedIn(before) != signedIn(after) || id(before) != id(after);
}

}  // namespace

const base::state::Provider<std::shared_ptr<AutoConnectCoordinator>> autoConnectCoordinatorProvider(
    "autoConnectCoordinatorProvider", [](Ref& ref) {
      ProviderContainer& container = ref.container();
      auto coordinator = AutoConnectCoordinator::create(container);
      // The listeners hold weak pointers and do nothing once the coordinator is gone. The strong
      // reference in onDispose keeps it alive until then.
      std::weak_ptr<AutoConnectCoordinator> weak = coordinator;
      // Shared, because both the listener that replaces the subscription and the disposal that
      // closes it need the same one.
      auto networkSubscription = std::make_shared<base::state::ProviderSubscription>();

      ref.listen(
          settings::networkAutoConnectSamplingEnabledProvider,
          [weak, networkSubscription, &container](const std::optional<bool>&, const bool& enabled) {
            auto c = weak.lock();
            if (!c) return;
            // The old subscription is closed and the old network forgotten on each change, also
            // when sampling is switched on again, so two subscriptions never feed the coordinator
            // together.
            networkSubscription->close();
            c->samplingStopped();
            if (!enabled) return;
            *networkSubscription = container.listen(
                settings::physicalNetworkProvider,
                [weak](const std::optional<AsyncValue<PhysicalNetworkSnapshot>>&,
                       const AsyncValue<PhysicalNetworkSnapshot>& sample) {
                  auto c = weak.lock();
                  // A sample that is loading or failed is skipped, even if it still carries an
                  // earlier value.
                  if (!c || sample.isLoading() || sample.hasError()) return;
                  if (const auto* network = sample.valueOrNull()) {
                    c->observeNetwork(*network).onComplete([] {});
                  }
                },
                true);
          },
          true);
      ref.listen(settings::networkTrustAppResumedProvider,
                 [weak](const std::optional<bool>& previous, const bool& resumed) {
                   auto c = weak.lock();
                   // Reacts to the step into the resumed state. With no previous value the app
                   // counts as not resumed before, so the pass is started.
                   if (c && resumed && !previous.value_or(false)) c->start().onComplete([] {});
                 });
      ref.listen(settings::networkTrustAppNetworkMonitoringProvider,
                 [weak](const std::optional<bool>& previous, const bool& allowed) {
                   auto c = weak.lock();
                   // Here a missing previous value counts as allowed, so a first answer of "not
                   // allowed" clears the network as well.
                   if (c && !allowed && previous.value_or(true)) c->samplingStopped();
                 });
      ref.listen(settings::networkTrustPolicyProvider,
                 [weak](const std::optional<AsyncValue<NetworkTrustPolicy>>&,
                        const AsyncValue<NetworkTrustPolicy>&) {
                   if (auto c = weak.lock()) c->policyChanged();
                 });
      ref.listen(session::sessionControllerProvider,
                 [weak](const std::optional<AsyncValue<session::SessionState>>& previous,
                        const AsyncValue<session::SessionState>& next) {
                   auto c = weak.lock();
                   if (c && sessionIdentityDiffers(previous, next)) c->policyChanged();
                 });
      ref.onDispose([networkSubscription, coordinator] {
        // Closed first, so that no further sample arrives at a coordinator being disposed.
        networkSubscription->close();
        coordinator->dispose();
      });
      // Started after the listeners are in place, so a change during the launch pass isn't missed.
      coordinator->start().onComplete([] {});
      return coordinator;
    });

// The connection coordinator reaches auto-connect through its hooks.
const base::state::Provider<std::shared_ptr<AutoConnectSuppression>> autoConnectSuppressionProvider(
    "autoConnectSuppressionProvider", [](Ref& ref) -> std::shared_ptr<AutoConnectSuppression> {
      // Gives out the same coordinator under its narrower interface, so both providers act on one
      // set of flags and one queue.
      return ref.watch(autoConnectCoordinatorProvider);
    });

}  // namespace clientcore::vpn
