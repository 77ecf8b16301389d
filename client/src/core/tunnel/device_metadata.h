#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/async/future.h"

namespace clientcore::tunnel {

// What the client knows of the machine it runs on; each field absent when its source cannot be
// read.
struct DeviceMetadata {
  std::optional<std::string> hostName;
  std::optional<std::string> vendor;
  std::optional<std::string> productName;
  std::optional<std::string> osPrettyName;
  std::optional<std::string> continuityId;
  bool operator==(const DeviceMetadata&) const = default;
};

using DeviceMetadataReader = std::function<base::async::Future<DeviceMetadata>()>;

}  // namespace clientcore::tunnel
