#pragma once

// The onboarding facts of this installation, kept in the secure vault: the data-use disclosure
// accepted, the introduction and the activation education seen, the permission primer
// acknowledged, the first real connection made, and the last observed VPN permission status.
// Flags only ever move from false to true; nothing here clears them.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/tunnel/tunnel_snapshot.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::onboarding {

inline constexpr char kVpnDisclosureAcceptanceKey[] = "vt_vpn_disclosure_acceptance";
inline constexpr char kOnboardingIntroSeenKey[] = "vt_onboarding_intro_seen";
inline constexpr char kActivationEducationSeenKey[] = "vt_activation_education_seen";
inline constexpr char kVpnPermissionPrimerAcknowledgedKey[] =
    "vt_vpn_permission_primer_acknowledged";
inline constexpr char kFirstRealConnectCompletedKey[] = "vt_first_real_connect_completed";
inline constexpr char kVpnPermissionStatusKey[] = "vt_vpn_permission_status";
// An earlier boolean form of the acceptance; only ever deleted.
inline constexpr char kLegacyVpnDisclosureAcceptedKey[] = "vt_vpn_disclosure_accepted";

enum class ClientVpnPermissionStatus { notDetermined, denied, granted };

// "not_determined", "denied", "granted".
std::string_view wireName(ClientVpnPermissionStatus status);
// Trimmed "denied" or "granted"; anything else (or nothing) is not determined.
ClientVpnPermissionStatus parseClientVpnPermissionStatus(const std::optional<std::string>& text);

struct ClientOnboardingState {
  bool introSeen = false;
  bool vpnDisclosureAccepted = false;
  bool activationEducationSeen = false;
  bool vpnPermissionPrimerAcknowledged = false;
  bool firstRealConnectCompleted = false;
  ClientVpnPermissionStatus vpnPermissionStatus = ClientVpnPermissionStatus::notDetermined;

  bool operator==(const ClientOnboardingState&) const = default;
};

struct ClientFirstRunState {
  ClientOnboardingState onboardingState;
  bool operator==(const ClientFirstRunState&) const = default;
};

// The steps of the onboarding route.
enum class ClientFirstRunStep { vpnDisclosure, access, complete };

class ClientOnboardingStateRepository {
 public:
  explicit ClientOnboardingStateRepository(std::shared_ptr<secure_storage::SecureVault> vault);

  // Six reads one after another; a vault failure fails the load, stored text of any shape reads
  // as the default.
  base::async::Future<ClientOnboardingState> load();

  base::async::Future<void> markIntroSeen();
  base::async::Future<void> markActivationEducationSeen();
  base::async::Future<void> markVpnPermissionPrimerAcknowledged();
  base::async::Future<void> markVpnPermissionStatus(ClientVpnPermissionStatus status);
  // The primer acknowledged, the first connect completed, then the status granted, each write
  // finished before the next.
  base::async::Future<void> markFirstRealConnectCompleted();
  // Stores an acceptance of the current inventory unless one already covers it, then deletes the
  // legacy flag (whose failure is ignored). Calls while one write runs share it.
  base::async::Future<void> markVpnDisclosureAccepted();

  base::async::Future<void> _writeBool(const char* key);

 private:
  static base::async::Future<ClientOnboardingState> loadFrom(
      std::shared_ptr<secure_storage::SecureVault> vault);
  static base::async::Future<void> markFirstConnectIn(
      std::shared_ptr<secure_storage::SecureVault> vault);
  static base::async::Future<void> acceptIn(std::shared_ptr<secure_storage::SecureVault> vault);

  std::shared_ptr<secure_storage::SecureVault> vault_;
  // The acceptance write in progress; shared so its completion step can clear it after the
  // repository is gone.
  std::shared_ptr<std::optional<base::async::Future<void>>> pendingAcceptance_;
};

class ClientOnboardingPreflightController {
 public:
  using StatusCallback = std::function<base::async::Future<ClientVpnPermissionStatus>()>;

  explicit ClientOnboardingPreflightController(
      std::shared_ptr<ClientOnboardingStateRepository> repository);

  // Stores the status the callback yields, then loads afresh.
  base::async::Future<ClientOnboardingState> refreshAfterAppActive(StatusCallback currentStatus);

  static ClientVpnPermissionStatus permissionStatusFromTunnelSnapshot(
      const tunnel::TunnelSnapshot& snapshot);

 private:
  static base::async::Future<ClientOnboardingState> refreshWith(
      std::shared_ptr<ClientOnboardingStateRepository> repository, StatusCallback currentStatus);

  std::shared_ptr<ClientOnboardingStateRepository> repository_;
};

class ClientFirstRunController : public base::state::AsyncNotifier<ClientFirstRunState>,
                                 public std::enable_shared_from_this<ClientFirstRunController> {
 public:
  using Action =
      std::function<base::async::Future<void>(std::shared_ptr<ClientOnboardingStateRepository>)>;

  base::async::Future<ClientFirstRunState> build(base::state::Ref& ref) override;

  // The disclosure accepted and the introduction seen, then the state reloaded and published.
  base::async::Future<void> acceptVpnDisclosure();
  base::async::Future<void> markAccessEducationSeen();

  // Waits for the first build when no value is there yet, runs the action, loads and publishes
  // the result. A failure goes to the caller and leaves the published state alone.
  base::async::Future<void> _persist(Action action);

 private:
  static base::async::Future<ClientFirstRunState> loadWith(
      std::shared_ptr<ClientOnboardingStateRepository> repository);
  static base::async::Future<void> persistFrom(std::weak_ptr<ClientFirstRunController> self,
                                               Action action);
  std::shared_ptr<ClientOnboardingStateRepository> repository() const;
};

// Over the vault of secureVaultProvider, which it watches: a new vault gives a new repository.
extern const base::state::Provider<std::shared_ptr<ClientOnboardingStateRepository>>
    clientOnboardingStateRepositoryProvider;
extern const base::state::Provider<std::shared_ptr<ClientOnboardingPreflightController>>
    clientOnboardingPreflightControllerProvider;
extern const base::state::AsyncNotifierProvider<ClientFirstRunController>
    clientFirstRunControllerProvider;

}  // namespace clientcore::onboarding
