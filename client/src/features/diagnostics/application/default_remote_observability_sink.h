#pragma once

// The consent-gated, persistent and bounded queue of observability events: each event is kept
// in the vault and sent, oldest first, while the user consents and a session is signed in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/async/serial_queue.h"
#include "base/state/providers.h"
#include "base/time/time.h"
#include "client/src/core/network/client_diagnostics_records.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/diagnostics/remote_observability_sink.h"
#include "client/src/features/session/data/session_record.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "packages/secure_storage/src/secure_vault.h"

namespace clientcore::diagnostics {

inline constexpr char kClientObservabilityQueueKey[] = "vt_client_observability_queue";
inline constexpr size_t kClientObservabilityQueueLimit = 20;
inline constexpr std::chrono::seconds kClientObservabilityMaxAge{604800};
inline constexpr std::chrono::seconds kClientObservabilityRefreshLead{300};

// The stored session the sink sends with, and its single-flight refresh (stored afterwards).
class ObservabilitySessionSource {
 public:
  virtual ~ObservabilitySessionSource() = default;
  virtual base::async::Future<std::optional<session::SessionRecord>> restore() = 0;
  virtual base::async::Future<session::SessionRecord> refreshAndPersist() = 0;
};

class DefaultRemoteObservabilitySink final
    : public RemoteObservabilitySink,
      public std::enable_shared_from_this<DefaultRemoteObservabilitySink> {
 public:
  struct Dependencies {
    std::shared_ptr<network::ClientObservabilityTransport> transport;
    std::shared_ptr<ObservabilitySessionSource> sessions;
    std::shared_ptr<settings::SettingsRepository> settings;
    std::shared_ptr<secure_storage::SecureVault> vault;
    std::shared_ptr<const base::time::Clock> clock;
    // A new event id: 32 lower-case hexadecimal digits.
    std::function<std::string()> eventId;
  };
  explicit DefaultRemoteObservabilitySink(Dependencies dependencies);

  base::async::Future<bool> record(network::ClientObservabilityFailureClass failureClass,
                                   network::ClientObservabilityEventKind kind,
                                   network::ClientObservabilityPhase phase) override;
  base::async::Future<void> flush() override;
  base::async::Future<void> clearPending() override;

 private:
  static base::async::Future<bool> recordStep(std::shared_ptr<DefaultRemoteObservabilitySink> self,
                                              network::ClientObservabilityFailureClass failureClass,
                                              network::ClientObservabilityEventKind kind,
                                              network::ClientObservabilityPhase phase);
  static base::async::Future<void> flushSwallowing(
      std::shared_ptr<DefaultRemoteObservabilitySink> self);
  static base::async::Future<void> flushQueue(std::shared_ptr<DefaultRemoteObservabilitySink> self);
  static base::async::Future<std::vector<network::ClientObservabilityEvent>> loadQueue(
      std::shared_ptr<DefaultRemoteObservabilitySink> self);
  static base::async::Future<std::optional<session::SessionRecord>> authenticatedSessionOrNull(
      std::shared_ptr<DefaultRemoteObservabilitySink> self);
  base::async::Future<void> persistQueue(
      const std::vector<network::ClientObservabilityEvent>& events);
  base::async::Future<void> clearQueue();

  Dependencies d_;
  base::async::SerialQueue chain_;
};

// A version-4 UUID from the secure random source, lower case, without its dashes.
std::string newObservabilityEventId();

// The control-plane client as the sink's transport.
extern const base::state::Provider<std::shared_ptr<network::ClientObservabilityTransport>>
    clientObservabilityTransportProvider;

}  // namespace clientcore::diagnostics
