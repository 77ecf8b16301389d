#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"

namespace clientcore::tunnel {

// What the client knows of the machine it runs on; each field absent when its source cannot be
// read.
struct DeviceMetadata {
  std::optional<std::string> hostName;
  std::optional<std::string> vendor;
  std::optional<std::string> productName;
  std::optional<std::string> osPrettyName;
  // The machine id and the real user id joined by ":": one id per user and machine.
  std::optional<std::string> continuityId;

  bool operator==(const DeviceMetadata&) const = default;
};

// Where the facts come from; tests set a root of their own and the ids.
struct DeviceMetadataSources {
  std::string root = "/";
  std::optional<std::string> hostName;  // none: the machine's host name
  std::optional<uid_t> uid;             // none: the process's real user id
};

// Reads the system files on a worker. Missing, unreadable, oversized or non-UTF-8 files leave
// their fields absent; the read itself never fails.
base::async::Future<DeviceMetadata> readDeviceMetadata(DeviceMetadataSources sources = {});

// The same, synchronously (what the worker runs).
DeviceMetadata readDeviceMetadataNow(const DeviceMetadataSources& sources);

// The PRETTY_NAME value of an os-release text: the first line that starts with "PRETTY_NAME=",
// without an opening quote, up to a quote or the end of the line; none when empty.
std::optional<std::string> osReleasePrettyName(std::string_view osRelease);

// What the session repository calls to describe the device.
using DeviceMetadataReader = std::function<base::async::Future<DeviceMetadata>()>;

}  // namespace clientcore::tunnel
