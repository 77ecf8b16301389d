#pragma once

// The selected private server for the rest of the client. The repository never refreshes it:
// whoever changes the selection or the list invalidates it.

#include <optional>

#include "base/state/providers.h"
#include "client/src/features/private_servers/domain/private_server_profile.h"

namespace clientcore::private_servers {

extern const base::state::FutureProvider<std::optional<PrivateServerProfile>>
    selectedPrivateServerProvider;

}  // namespace clientcore::private_servers
