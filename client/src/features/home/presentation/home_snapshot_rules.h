#pragma once

// What the home reads from the tunnel's report before anything else: whether it carries an error,
// and whether that error is one a new connect may simply try again after.

#include "client/src/core/tunnel/tunnel_snapshot.h"

namespace clientcore::home {

// A mapped code, or a raw code or message that is not blank.
bool homeSnapshotHasError(const tunnel::TunnelSnapshot& snapshot);

// An error phase whose cause a retry cannot worsen: access, service, network, update and
// permission causes, by mapped code or, without one, by the raw customer failure code. Engine
// and handshake failures are not.
bool homeIsRetryConnectSafeError(const tunnel::TunnelSnapshot& snapshot);

}  // namespace clientcore::home
