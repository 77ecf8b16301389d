#pragma once

// Runtime bundles as the fake service hands them out: signed with the deterministic test key of
// tests/tools, which the daemon trusts when given signingKeysValue() in
// VANTORELL_RUNTIME_SIGNING_KEYS.

#include <string>
#include <string_view>

#include "tests/tools/runtime_signing.h"

namespace fakes::control_plane {

const testsigning::TestKey& bundleKey();

// The signing-keys variable value that makes the daemon trust bundleKey().
std::string signingKeysValue();

// A bundle object that passes the client's checks for a Linux request of protocol, valid for an
// hour from now, with extraMembers (",\"a\":1" style JSON text, possibly empty) added, signed.
std::string signedSampleBundle(std::string_view extraMembers = "",
                               std::string_view protocol = "xray.reality");

// The runtime session answer around a bundle text: {"bundle":<bundle>}.
std::string sessionAnswer(std::string_view bundle);

}  // namespace fakes::control_plane
