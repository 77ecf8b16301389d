#pragma once

// What the private-server list needs of the device's secure storage: one text value per key,
// read and written whole. Narrow on purpose, so the list can be kept over the app's vault
// through a small adapter and tested over an in-memory fake.

#include <optional>
#include <string>

#include "base/async/future.h"

namespace clientcore::private_servers {

class PrivateServerStore {
 public:
  virtual ~PrivateServerStore() = default;
  // The value, or none when the key was never written.
  virtual base::async::Future<std::optional<std::string>> read(std::string key) = 0;
  // Replaces the value as one write.
  virtual base::async::Future<void> write(std::string key, std::string value) = 0;
};

}  // namespace clientcore::private_servers
