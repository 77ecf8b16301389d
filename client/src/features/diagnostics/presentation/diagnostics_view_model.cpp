/*
 * Builds and maintains the diagnostics state, and connects the bundle assembly and the upload flow
 * to the provider container. build() loads the settings, protocol preference and notification
 * permission, while a listener copies later tunnel changes into the state. Asynchronous work is
 * tied to a Scope made by each build: once its live flag is false, stateValue() gives nothing and
 * publish() drops what it gets. generation_ additionally lets a newer refresh, a rebuild or a
 * disposal make a running refresh stale. The helpers hold the view model weakly and ask for it
 * again when they run.
 */
#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"

#include <exception>

#include "base/async/combinators.h"
#include "client/src/core/platform/console_print.h"
#include "client/src/core/platform/error_text.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/diagnostics/application/session_access_token.h"
#include "client/src/features/diagnostics/data/diagnostics_file_exporter.h"
#include "client/src/features/diagnostics/presentation/diagnostics_bundle_assembly.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_model_metadata.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/subscription/application/subscription_refresh_scheduler.h"
#include "client/src/features/vpn/application/foreground_notification_permission.h"
#include "client/src/features/vpn/data/vpn_catalog_repository.h"

namespace clientcore::diagnostics {

using base::async::Future;
using base::state::AsyncValue;
using base::state::ProviderContainer;

const base::state::AsyncNotifierProvider<DiagnosticsViewModel> diagnosticsViewModelProvider(
    "diagnosticsViewModelProvider");

namespace {

// Any failure to restore the selection, thrown directly or through the future, becomes automatic,
// so build() does not fail over it. The catalog is taken by value so that it lives in the
// coroutine across the wait.
Future<vpn::VpnProtocolPreference> readLiveProtocolPreference(
    std::shared_ptr<vpn::VpnCatalogRepository> catalog) {
  try {
    Future<vpn::VpnSelection> restoring = catalog->restoreSelection();
    vpn::VpnSelection selection = co_await restoring;
    co_return selection.protocolPreference;
  } catch (...) {
  }
  co_return vpn::VpnProtocolPreference::automatic;
}

// Drops the snapshot and keeps the completion, because the assembly just needs to know that the
// tunnel state has arrived. An error passes through to the caller.
Future<void> firstSnapshot(Future<tunnel::TunnelSnapshot> first) { co_await first; }

}  // namespace

// Used by build() and refresh(). The call itself is inside the try, so a requester that throws at
// once is treated like one whose future fails.
Future<vpn::ForegroundNotificationPermissionStatus> _readLiveNotificationStatus(
    std::shared_ptr<vpn::ForegroundNotificationPermissionRequester> requester) {
  try {
    Future<vpn::ForegroundNotificationPermissionStatus> reading = requester->currentStatus();
    co_return co_await reading;
  } catch (...) {
  }
  // The coordinator keeps no status of its own on this platform: nothing is known.
  co_return vpn::ForegroundNotificationPermissionStatus{};
}

// All container reads happen before the first co_await; after it the coroutine works with locals,
// so it doesn't touch ref or the container once it has been suspended.
Future<DiagnosticsViewState> DiagnosticsViewModel::build(base::state::Ref& ref) {
  ++generation_;
  // Switches off callbacks of the previous build at once; they captured that scope and test its
  // flag.
  if (scope_) scope_->live = false;
  auto scope = std::make_shared<Scope>();
  scope->container = &ref.container();
  scope_ = scope;
  std::weak_ptr<DiagnosticsViewModel> weak = weak_from_this();
  ref.onDispose([weak, scope] {
    scope->live = false;
    // Makes a refresh that is still waiting fail its generation check when it resumes.
    if (auto self = weak.lock()) ++self->generation_;
  });

  ref.listen(vpn::tunnelControllerProvider,
             [weak, scope](const std::optional<AsyncValue<tunnel::TunnelSnapshot>>&,
                           const AsyncValue<tunnel::TunnelSnapshot>& next) {
               const tunnel::TunnelSnapshot* snapshot = next.valueOrNull();
               auto self = weak.lock();
               // A controller that is loading or failed may have no value; the last known snapshot
               // then stays in the state.
               if (snapshot == nullptr || !self || !scope->live) return;
               std::optional<DiagnosticsViewState> now = self->stateValue();
               if (!now) return;
               // The records are read again with the snapshot and published together with it, so
               // listeners don't see a new snapshot beside older records. The other fields come
               // from the state as it is now.
               LiveTunnelRecords live = readLiveTunnelRecords(*scope->container);
               self->publish(now->copyWith({.tunnelSnapshot = *snapshot,
                                            .subscriptionRefresh = live.subscriptionRefresh,
                                            .runtimeRefresh = live.runtimeRefresh,
                                            .connectTelemetry = live.connectTelemetry,
                                            .connectivityProbe = live.connectivityProbe}));
             });

  ProviderContainer& c = ref.container();
  Future<settings::SettingsSnapshot> loading =
      ref.watch(settings::settingsRepositoryProvider)->load();
  auto catalog = c.read(vpn::vpnCatalogRepositoryProvider);
  auto requester = c.read(vpn::foregroundNotificationPermissionRequesterProvider);
  std::optional<tunnel::TunnelSnapshot> snapshot = currentTunnelSnapshot(c);
  LiveTunnelRecords live = readLiveTunnelRecords(c);

  DiagnosticsViewState state;
  state.settings = co_await loading;
  Future<vpn::VpnProtocolPreference> preference = readLiveProtocolPreference(catalog);
  state.protocolPreference = co_await preference;
  Future<vpn::ForegroundNotificationPermissionStatus> permission =
      _readLiveNotificationStatus(requester);
  state.foregroundNotificationPermission = co_await permission;
  // Without a tunnel value yet, the state starts from the idle snapshot.
  state.tunnelSnapshot = snapshot ? *snapshot : tunnel::idleTunnelSnapshot();
  state.subscriptionRefresh = live.subscriptionRefresh;
  state.runtimeRefresh = live.runtimeRefresh;
  state.connectTelemetry = live.connectTelemetry;
  state.connectivityProbe = live.connectivityProbe;
  co_return state;
}

// Returns a copy, or nothing before the first build, after disposal and while the provider holds
// no value.
std::optional<DiagnosticsViewState> DiagnosticsViewModel::stateValue() const {
  if (!scope_ || !scope_->live) return std::nullopt;
  // Kept in a local because value points into it.
  AsyncValue<DiagnosticsViewState> current = state();
  const DiagnosticsViewState* value = current.valueOrNull();
  if (value == nullptr) return std::nullopt;
  return *value;
}

DiagnosticsViewState DiagnosticsViewModel::stateOrDefault() const {
  return stateValue().value_or(DiagnosticsViewState{});
}

// The check comes before setState, so late results of asynchronous work are dropped here even if
// the caller did not ask first.
void DiagnosticsViewModel::publish(DiagnosticsViewState next) {
  if (!scope_ || !scope_->live) return;
  setState(AsyncValue<DiagnosticsViewState>::data(std::move(next)));
}

// Ties the answer to the scope present at the time of this call. If work starts under scope A and
// a rebuild installs B, the check stays false although B is live. With no scope at all it is false
// too.
std::function<bool()> DiagnosticsViewModel::aliveCheck() const {
  return [weak = weak_from_this(), scope = scope_] {
    auto self = weak.lock();
    return self && scope && scope->live && self->scope_ == scope;
  };
}

// The stateValue() check also guarantees a scope, which refresh() dereferences. The shared pointer
// handed over keeps the view model alive during the waits.
Future<void> DiagnosticsViewModel::refreshSystemStatus() {
  if (!stateValue()) return Future<void>::ready();
  return refresh(shared_from_this());
}

Future<void> DiagnosticsViewModel::refresh(std::shared_ptr<DiagnosticsViewModel> self) {
  const uint64_t generation = ++self->generation_;
  const std::function<bool()> alive = self->aliveCheck();
  // With two overlapping refreshes, say generations 4 and 5, the first finds 5 when it resumes and
  // leaves without publishing. It is asked after each wait, as the view model may have changed
  // meanwhile.
  auto current = [&] { return alive() && self->generation_ == generation; };
  std::exception_ptr failure;
  try {
    ProviderContainer& c = *self->scope_->container;
    auto requester = c.read(vpn::foregroundNotificationPermissionRequesterProvider);
    Future<settings::SettingsSnapshot> loading =
        c.read(settings::settingsRepositoryProvider)->load();
    settings::SettingsSnapshot loaded = co_await loading;
    if (!current()) co_return;
    Future<vpn::ForegroundNotificationPermissionStatus> reading =
        _readLiveNotificationStatus(requester);
    vpn::ForegroundNotificationPermissionStatus permission = co_await reading;
    if (!current()) co_return;
    // Reads the state again instead of using one from before the waits, so tunnel changes that
    // came in between are kept.
    if (std::optional<DiagnosticsViewState> now = self->stateValue()) {
      self->publish(now->copyWith(
          {.settings = std::move(loaded), .foregroundNotificationPermission = permission}));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // A failed refresh leaves the state untouched, and the log names the error's class without its
  // message.
  if (failure) {
    platform::consolePrint("[DIAGNOSTICS] System status refresh unavailable: " +
                           platform::errorClassName(failure));
  }
}

// Wires the assembly to the live providers and starts it from a copy of the current state. Without
// a live scope it completes at once and publishes nothing.
Future<void> DiagnosticsViewModel::assembleBundle(SupportPacketIntake intake) {
  const DiagnosticsViewState base = stateOrDefault();
  if (!scope_ || !scope_->live) return Future<void>::ready();
  ProviderContainer* c = scope_->container;
  std::weak_ptr<DiagnosticsViewModel> weak = weak_from_this();
  auto deps = std::make_shared<DiagnosticsAssemblyDependencies>();
  const std::function<bool()> alive = aliveCheck();
  // The metadata blocks need live providers and awaits; they are gathered right after the
  // export, so the adder over them stays synchronous.
  auto blocks = std::make_shared<ShellMetadataBlocks>();
  deps->tunnelReady = [c]() -> Future<void> {
    return firstSnapshot(base::state::readFuture(*c, vpn::tunnelControllerProvider));
  };
  deps->exportDiagnostics = [c, alive, blocks, weak]() -> Future<std::string> {
    // The state is fetched through this callback when it is asked for, not captured now, so the
    // export can see changes made since the start.
    return exportAndGather(c, alive, blocks, [weak] {
      auto self = weak.lock();
      return self ? self->stateValue() : std::nullopt;
    });
  };
  // Reads the shared blocks at the moment of the call, so it has to run after exportDiagnostics.
  deps->addShellMetadata = [blocks](base::json::Json host) {
    return _mergeShellMetadata(std::move(host), currentShellBuildMetadata(), *blocks);
  };
  deps->persistNetworkDiagnosis = [c, alive](const std::string& report) {
    _persistNetworkDiagnosis(c, alive, report);
  };
  // Read now and captured, so writing the bundle later needs no access to the container.
  auto exporter = c->read(diagnosticsFileExporterProvider);
  deps->writeBundle = [exporter](DiagnosticsReportText report, SupportPacketIntake in) {
    return exporter->writeDiagnosticsBundle(std::move(report), std::move(in));
  };
  deps->alive = alive;
  deps->publish = [weak](DiagnosticsViewState next) {
    if (auto self = weak.lock()) self->publish(std::move(next));
  };
  return assembleDiagnosticsBundle(std::move(deps), base, std::move(intake));
}

// Creates the flow once and returns the same one afterwards. Its running flags live in the object,
// so a new flow per call would let a second upload start beside the first.
std::shared_ptr<DiagnosticsUploadFlow> DiagnosticsViewModel::uploadFlow() {
  if (uploadFlow_) return uploadFlow_;
  // The view model owns the flow through uploadFlow_; a strong pointer in the flow's callbacks
  // would form a cycle and neither would be freed.
  std::weak_ptr<DiagnosticsViewModel> weak = weak_from_this();
  auto live = [weak]() -> std::shared_ptr<DiagnosticsViewModel> {
    auto self = weak.lock();
    return self && self->scope_ && self->scope_->live ? self : nullptr;
  };
  DiagnosticsUploadDependencies d;
  d.state = [live]() -> std::optional<DiagnosticsViewState> {
    auto self = live();
    return self ? self->stateValue() : std::nullopt;
  };
  d.publish = [live](DiagnosticsViewState next) {
    if (auto self = live()) self->publish(std::move(next));
  };
  d.alive = [live] { return live() != nullptr; };
  d.accessToken = [live]() -> Future<std::optional<std::string>> {
    auto self = live();
    // After disposal this gives no token, the same value as for a signed-out user, so the flow has
    // nothing to send with.
    if (!self) return Future<std::optional<std::string>>::ready(std::nullopt);
    return sessionAccessTokenReader(*self->scope_->container)();
  };
  // Goes through the provider, so the loader can be replaced there. It throws after disposal
  // because an empty string could be taken for file content.
  d.loadArchive = [live](const std::string& path) {
    auto self = live();
    if (!self) throw std::runtime_error("diagnostics view model disposed");
    return self->scope_->container->read(diagnosticsArchiveBytesLoaderProvider)(path);
  };
  d.transport = [live]() -> std::shared_ptr<network::ClientDiagnosticsTransport> {
    auto self = live();
    if (!self) throw std::runtime_error("diagnostics view model disposed");
    auto transport = self->scope_->container->read(clientDiagnosticsTransportProvider);
    // A missing transport is turned into an exception here, so the flow gets a usable pointer or
    // an error, not null.
    if (!transport) throw std::runtime_error("diagnostics transport unavailable");
    return transport;
  };
  uploadFlow_ = std::make_shared<DiagnosticsUploadFlow>(std::move(d));
  return uploadFlow_;
}

}  // namespace clientcore::diagnostics
