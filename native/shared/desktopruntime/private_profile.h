#pragma once

// Reader of the private-profile envelope ("vantorell.private-profile.v1") that describes a user's
// own server, and the rules every private-profile configuration must satisfy. Nothing is signed:
// a private profile is trusted only as far as these rules reach.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "native/shared/desktopruntime/runtime_config.h"

namespace desktopruntime {

inline constexpr std::string_view kPrivateProfileInvalid = "private_profile_invalid";
inline constexpr std::string_view kPrivateProfileProtocolUnsupported =
    "private_profile_protocol_unsupported";
inline constexpr std::string_view kPrivateProfileDNSOutsideRoutes =
    "private_profile_dns_outside_routes";

// Largest envelope accepted, in bytes.
inline constexpr size_t kMaxPrivateProfileBytes = 64 * 1024;

// The configuration an envelope describes, with the daemon's fixed defaults for private
// profiles. The error's whole text is one of the three codes above.
base::Result<RuntimeConfig> ParsePrivateProfile(std::string_view envelope);

// Everything a private-profile configuration for protocol must satisfy, checked in a fixed
// order; fails with "private_profile_invalid" or "private_profile_dns_outside_routes".
base::Status validatePrivateProfileRules(const RuntimeConfig& cfg, std::string_view protocol);

// Display name: not empty, no white space at either end, at most 80 code points, no control or
// bidirectional formatting characters.
bool privateProfileName(std::string_view name);
// An IP literal, or a DNS name of labels (one final "." allowed) that is not digits and dots.
bool privateEndpointHost(std::string_view host);
// 1 to maximum prefixes in CIDR notation (host bits may be set), each at most 49 bytes.
bool privateCIDRs(const std::vector<std::string>& list, size_t maximum);
// At most 16 IP literals, none unspecified or multicast.
bool privateDNS(const std::vector<std::string>& list);
// Every DNS address lies inside some allowed prefix of the same address family.
bool privateDNSCovered(const std::vector<std::string>& dns,
                       const std::vector<std::string>& allowedIPs);
// 44 characters of strict standard base64 for 32 bytes; all zeros only when zeroAllowed.
bool privateKey(std::string_view text, bool zeroAllowed);

}  // namespace desktopruntime
