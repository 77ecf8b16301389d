#pragma once

// The signed-in session's access token as the diagnostics reporters read it.

#include <functional>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/provider_container.h"

namespace clientcore::diagnostics {

using AccessTokenReader = std::function<base::async::Future<std::optional<std::string>>()>;

// The session controller's current state, or its first one while none has loaded; the access
// token trimmed, and nothing unless the state is authenticated and the token is not empty.
AccessTokenReader sessionAccessTokenReader(base::state::ProviderContainer& container);

}  // namespace clientcore::diagnostics
