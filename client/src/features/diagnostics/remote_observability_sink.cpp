/*
 * Builds a null sink by default, so a container has to override this provider before anything can
 * be recorded.
 */
#include "client/src/features/diagnostics/remote_observability_sink.h"

namespace clientcore::diagnostics {

const base::state::Provider<std::shared_ptr<RemoteObservabilitySink>>
    remoteObservabilitySinkProvider("remoteObservabilitySinkProvider", [](base::state::Ref&) {
      return std::shared_ptr<RemoteObservabilitySink>();
    });

}  // namespace clientcore::diagnostics
