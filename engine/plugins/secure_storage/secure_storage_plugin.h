#pragma once

#include "engine/plugin_registry.h"

namespace engine::plugins {

// Channel "vantorell/secure_storage": one text per key in the desktop's secret service.
//   "read"   {"key"}          -> the stored text, or null when there is none
//   "write"  {"key", "value"} -> null; replaces an earlier value
//   "delete" {"key"}          -> null; deleting a missing key is no error
// A failure of the secret service (not running, locked, refused) answers the error
// "secure-storage-unavailable" with the service's message.
inline constexpr char kSecureStorageChannel[] = "vantorell/secure_storage";

void registerSecureStoragePlugin(PluginRegistrar& registrar);

}  // namespace engine::plugins
