#pragma once

// The provider container: global, lazily created, overridable state for the client.
#include "base/state/async_value.h"
#include "base/state/provider_container.h"
#include "base/state/providers.h"
