/*
 * Keeps the client's first-run progress in a key-value vault and publishes it as state. The
 * repository turns stored texts into a ClientOnboardingState and writes single steps back; the
 * preflight controller stores a fresh permission status and reloads; the first-run controller runs
 * a write, reloads and then publishes the result. Published state thus comes from reading the
 * vault, not from patching fields in memory. The longer operations are coroutines that receive the
 * vault, the repository or a weak pointer by value, so they do not rely on the object that started
 * them staying alive.
 */
#include "client/src/features/onboarding/application/client_onboarding_state.h"

#include <string>
#include <utility>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"

namespace clientcore::onboarding {

using base::async::Future;
using secure_storage::SecureVault;

// These texts go into the vault, and parseClientVpnPermissionStatus must know the same spellings;
// "denied" or "granted" changed on one side only would read back as notDetermined.
std::string_view wireName(ClientVpnPermissionStatus status) {
  switch (status) {
    case ClientVpnPermissionStatus::notDetermined:
      return "not_determined";
    case ClientVpnPermissionStatus::denied:
      return "denied";
    case ClientVpnPermissionStatus::granted:
      return "granted";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers that
  // check enum coverage can report a status added later.
  return "not_determined";
}

// Blanks around the text are forgiven but case is not: " granted\n" gives granted, while "Granted"
// gives notDetermined, just like missing or unknown text.
ClientVpnPermissionStatus parseClientVpnPermissionStatus(const std::optional<std::string>& text) {
  if (!text) return ClientVpnPermissionStatus::notDetermined;
  std::string_view trimmed = base::text::trimSpace(*text);
  if (trimmed == "denied") return ClientVpnPermissionStatus::denied;
  if (trimmed == "granted") return ClientVpnPermissionStatus::granted;
  return ClientVpnPermissionStatus::notDetermined;
}

namespace {

// Shared by the writers and storedFlag, so that a flag reads back as set exactly as it was
// written.
constexpr char kTrue[] = "true";

// Only the exact text "true": no trimming, no other spelling.
bool storedFlag(const std::optional<std::string>& text) { return text && *text == kTrue; }

}  // namespace

// The slot for a running acceptance sits in its own shared object, so the completion callback can
// watch it through a weak pointer without holding the repository.
ClientOnboardingStateRepository::ClientOnboardingStateRepository(std::shared_ptr<SecureVault> vault)
    : vault_(std::move(vault)),
      pendingAcceptance_(std::make_shared<std::optional<Future<void>>>()) {}

Future<ClientOnboardingState> ClientOnboardingStateRepository::load() { return loadFrom(vault_); }

// The vault is a by-value parameter and lives in the coroutine frame, so the reads can go on after
// the repository is gone. Keys are read one after another, not as a snapshot: a write that lands
// in between may show in the later fields only.
Future<ClientOnboardingState> ClientOnboardingStateRepository::loadFrom(
    std::shared_ptr<SecureVault> vault) {
  ClientOnboardingState state;
  auto acceptance =
      ClientVpnDisclosureAcceptance::tryParse(co_await vault->read(kVpnDisclosureAcceptanceKey));
  // Judged anew at each load, so a stored acceptance lapses as soon as it no longer accepts the
  // current inventory.
  state.vpnDisclosureAccepted =
      acceptance && acceptance->accepts(currentClientVpnDisclosureInventory());
  state.introSeen = storedFlag(co_await vault->read(kOnboardingIntroSeenKey));
  state.activationEducationSeen = storedFlag(co_await vault->read(kActivationEducationSeenKey));
  state.vpnPermissionPrimerAcknowledged =
      storedFlag(co_await vault->read(kVpnPermissionPrimerAcknowledgedKey));
  state.firstRealConnectCompleted = storedFlag(co_await vault->read(kFirstRealConnectCompletedKey));
  state.vpnPermissionStatus =
      parseClientVpnPermissionStatus(co_await vault->read(kVpnPermissionStatusKey));
  co_return state;
}

// Can only set a flag; a key that was never written already reads as false.
Future<void> ClientOnboardingStateRepository::_writeBool(const char* key) {
  return vault_->write(key, kTrue);
}

Future<void> ClientOnboardingStateRepository::markIntroSeen() {
  return _writeBool(kOnboardingIntroSeenKey);
}

Future<void> ClientOnboardingStateRepository::markActivationEducationSeen() {
  return _writeBool(kActivationEducationSeenKey);
}

Future<void> ClientOnboardingStateRepository::markVpnPermissionPrimerAcknowledged() {
  return _writeBool(kVpnPermissionPrimerAcknowledgedKey);
}

Future<void> ClientOnboardingStateRepository::markVpnPermissionStatus(
    ClientVpnPermissionStatus status) {
  return vault_->write(kVpnPermissionStatusKey, std::string(wireName(status)));
}

Future<void> ClientOnboardingStateRepository::markFirstRealConnectCompleted() {
  return markFirstConnectIn(vault_);
}

// Also sets the primer flag and the granted status, so neither reads as open after a connection.
// The writes run in turn: if the second fails, the first stays and the third is not tried. Calling
// again writes all three.
Future<void> ClientOnboardingStateRepository::markFirstConnectIn(
    std::shared_ptr<SecureVault> vault) {
  co_await vault->write(kVpnPermissionPrimerAcknowledgedKey, kTrue);
  co_await vault->write(kFirstRealConnectCompletedKey, kTrue);
  co_await vault->write(kVpnPermissionStatusKey,
                        std::string(wireName(ClientVpnPermissionStatus::granted)));
}

// Calls made while an acceptance is still being written share its future, so a double tap starts
// one write and both callers see the same outcome.
Future<void> ClientOnboardingStateRepository::markVpnDisclosureAccepted() {
  if (*pendingAcceptance_) return **pendingAcceptance_;
  Future<void> write = acceptIn(vault_);
  *pendingAcceptance_ = write;
  // Registered after the slot is filled, so the callback would find the future even if it ran at
  // once. Emptying the slot lets the next call start a new write.
  write.onComplete([slot = std::weak_ptr(pendingAcceptance_), id = write.identity()] {
    auto pending = slot.lock();
    // The identity check keeps the callback of an older write from clearing a slot that already
    // holds a newer one.
    if (pending && *pending && (*pending)->identity() == id) pending->reset();
  });
  return write;
}

Future<void> ClientOnboardingStateRepository::acceptIn(std::shared_ptr<SecureVault> vault) {
  const ClientVpnDisclosureInventory& inventory = currentClientVpnDisclosureInventory();
  auto stored =
      ClientVpnDisclosureAcceptance::tryParse(co_await vault->read(kVpnDisclosureAcceptanceKey));
  // An acceptance that still accepts the inventory is left untouched; a missing, unparsable or no
  // longer matching one is replaced.
  if (!stored || !stored->accepts(inventory)) {
    co_await vault->write(kVpnDisclosureAcceptanceKey,
                          ClientVpnDisclosureAcceptance::forInventory(inventory).encode());
  }
  // By now the acceptance is stored, so a failed removal must not make the caller believe that
  // accepting failed.
  try {
    co_await vault->remove(kLegacyVpnDisclosureAcceptedKey);
  } catch (...) {
    // The legacy flag is read by nothing; a key left behind does no harm.
  }
}

ClientOnboardingPreflightController::ClientOnboardingPreflightController(
    std::shared_ptr<ClientOnboardingStateRepository> repository)
    : repository_(std::move(repository)) {}

Future<ClientOnboardingState> ClientOnboardingPreflightController::refreshAfterAppActive(
    StatusCallback currentStatus) {
  return refreshWith(repository_, std::move(currentStatus));
}

// The status is stored before load(), so the returned state already carries it. If currentStatus
// fails, nothing is written and the stored status stays.
Future<ClientOnboardingState> ClientOnboardingPreflightController::refreshWith(
    std::shared_ptr<ClientOnboardingStateRepository> repository, StatusCallback currentStatus) {
  ClientVpnPermissionStatus status = co_await currentStatus();
  co_await repository->markVpnPermissionStatus(status);
  co_return co_await repository->load();
}

// permissionRequired is read as a denial, and the four phases from connected to handshaking as a
// grant. The default gives notDetermined for the rest, and a phase added later lands there without
// a compiler hint.
ClientVpnPermissionStatus ClientOnboardingPreflightController::permissionStatusFromTunnelSnapshot(
    const tunnel::TunnelSnapshot& snapshot) {
  using tunnel::TunnelPhase;
  switch (snapshot.phase) {
    case TunnelPhase::permissionRequired:
      return ClientVpnPermissionStatus::denied;
    case TunnelPhase::connected:
    case TunnelPhase::degraded:
    case TunnelPhase::reconnecting:
    case TunnelPhase::handshaking:
      return ClientVpnPermissionStatus::granted;
    default:
      return ClientVpnPermissionStatus::notDetermined;
  }
}

Future<ClientFirstRunState> ClientFirstRunController::build(base::state::Ref& ref) {
  return loadWith(ref.read(clientOnboardingStateRepositoryProvider));
}

// Serves both the first build and persistFrom, so initial and later states are made in the same
// way.
Future<ClientFirstRunState> ClientFirstRunController::loadWith(
    std::shared_ptr<ClientOnboardingStateRepository> repository) {
  co_return ClientFirstRunState{co_await repository->load()};
}

std::shared_ptr<ClientOnboardingStateRepository> ClientFirstRunController::repository() const {
  return ref().read(clientOnboardingStateRepositoryProvider);
}

// The disclosure comes first: if storing it fails, the intro is not marked as seen. The repository
// is a parameter and not a capture because a coroutine copies its parameters into the frame, while
// captures stay in the closure object.
Future<void> ClientFirstRunController::acceptVpnDisclosure() {
  return _persist([](std::shared_ptr<ClientOnboardingStateRepository> repository) -> Future<void> {
    co_await repository->markVpnDisclosureAccepted();
    co_await repository->markIntroSeen();
  });
}

Future<void> ClientFirstRunController::markAccessEducationSeen() {
  return _persist([](std::shared_ptr<ClientOnboardingStateRepository> repository) {
    return repository->markActivationEducationSeen();
  });
}

// Passes a weak pointer so that a running operation does not keep the controller alive. The
// controller must be owned by a shared_ptr; otherwise the pointer is empty and persistFrom throws
// StateError.
Future<void> ClientFirstRunController::_persist(Action action) {
  return persistFrom(weak_from_this(), std::move(action));
}

// Holds the controller only between suspension points: the pointer is dropped before each
// co_await, and each new lock is checked, since the controller may have gone in the meantime.
Future<void> ClientFirstRunController::persistFrom(std::weak_ptr<ClientFirstRunController> self,
                                                   Action action) {
  auto controller = self.lock();
  if (!controller) throw base::async::StateError("The first-run controller is gone");
  // Without this wait a first load still running could finish later and bring back values older
  // than the write below.
  if (!controller->state().hasValue()) {
    // A failed first build fails here with its own error.
    Future<ClientFirstRunState> first = controller->future();
    controller.reset();
    co_await first;
    controller = self.lock();
    if (!controller) throw base::async::StateError("The first-run controller is gone");
  }
  auto repository = controller->repository();
  controller.reset();
  co_await action(repository);
  ClientFirstRunState next = co_await loadWith(repository);
  // If the controller is gone by now, the write stays in the vault; only the publishing is lost,
  // and the caller gets the StateError.
  controller = self.lock();
  if (!controller) throw base::async::StateError("The first-run controller is gone");
  // Comes last, so a failed action or reload leaves the published state as it was.
  controller->setState(base::state::AsyncValue<ClientFirstRunState>::data(std::move(next)));
}

// Running acceptances are joined per repository object: two repositories over one vault would not
// see each other's pending write, so users should share the one from here.
const base::state::Provider<std::shared_ptr<ClientOnboardingStateRepository>>
    clientOnboardingStateRepositoryProvider(
        "clientOnboardingStateRepositoryProvider", [](base::state::Ref& ref) {
          return std::make_shared<ClientOnboardingStateRepository>(
              ref.watch(bootstrap::secureVaultProvider));
        });

// Uses the same repository provider as the first-run controller, so both work on the same stored
// keys.
const base::state::Provider<std::shared_ptr<ClientOnboardingPreflightController>>
    clientOnboardingPreflightControllerProvider(
        "clientOnboardingPreflightControllerProvider", [](base::state::Ref& ref) {
          return std::make_shared<ClientOnboardingPreflightController>(
              ref.watch(clientOnboardingStateRepositoryProvider));
        });

const base::state::AsyncNotifierProvider<ClientFirstRunController> clientFirstRunControllerProvider(
    "clientFirstRunControllerProvider");

}  // namespace clientcore::onboarding
