#pragma once

#include <memory>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/observability_enums.h"

namespace clientcore::diagnostics {

// The consent-gated queue of observability events that the client records into and sends.
class RemoteObservabilitySink {
 public:
  virtual ~RemoteObservabilitySink() = default;
  // Gives true when the event was accepted; never fails.
  virtual base::async::Future<bool> record(network::ClientObservabilityFailureClass failureClass,
                                           network::ClientObservabilityEventKind kind,
                                           network::ClientObservabilityPhase phase) = 0;
  // Sends what is queued; never fails.
  virtual base::async::Future<void> flush() = 0;
  // Deletes what is queued (consent withdrawn); fails only when the vault does.
  virtual base::async::Future<void> clearPending() = 0;
};

// The process's sink, created once per container. Its body lives with the diagnostics
// application, which reads the session and the settings this interface stays below.
extern const base::state::Provider<std::shared_ptr<RemoteObservabilitySink>>
    remoteObservabilitySinkProvider;

}  // namespace clientcore::diagnostics
