#pragma once

// How the client describes the device it runs on to the service: display names cleaned from
// the host's labels, the OS version, and the continuity proof derived from the machine's own
// identity.

#include <optional>
#include <string>
#include <string_view>

#include "client/src/core/network/sign_in_records.h"
#include "client/src/core/platform/client_product_contract.h"
#include "client/src/core/tunnel/device_metadata.h"

namespace clientcore::session {

// Never changes: another prefix would give every device another continuity digest.
inline constexpr char kDeviceContinuityPrefix[] = "vantorell.device-continuity.v1|";

struct ClientDeviceProfile {
  std::string deviceName;
  std::optional<std::string> model;
  std::optional<std::string> osVersion;
  std::optional<network::DeviceContinuity> continuity;
};

bool isTechnicalClientDeviceLabel(std::string_view label);
// A display label, or none for a blank, technical or (on phones) Mac host label.
std::optional<std::string> cleanClientDeviceLabel(const std::optional<std::string>& label,
                                                  std::optional<std::string_view> platform = {});
std::string platformDeviceFallback(std::string_view platform);
// The proof for a raw platform id, or none when the contract, the platform or the id do not fit.
std::optional<network::DeviceContinuity> deriveDeviceContinuity(
    const std::optional<product_truth::CompiledClientProductContract>& contract,
    std::string_view platform, const std::optional<std::string>& rawId);
ClientDeviceProfile resolveClientDeviceProfileForPlatform(
    std::optional<network::DeviceContinuity> continuity, const tunnel::DeviceMetadata& metadata,
    std::string_view platform);

// The kernel's name and release ("Linux 6.1.0-13-amd64"), for an unknown OS pretty name.
std::string operatingSystemVersion();
// The locale the process runs in, as the C library names it.
std::string processLocaleName();

}  // namespace clientcore::session
