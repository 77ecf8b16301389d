#pragma once

// The router payload the accessibility program shows and its test expects exported.

namespace clientcore::native_configs::testing_support {

inline constexpr char kA11yRouterPayload[] =
    "[Interface]\nPrivateKey = O5qhQv76RKq4OrHAkJ9pKf1TZWuJXsL8DkfUEupiulQ=\n"
    "Address = 10.66.0.2/32\nDNS = 10.66.0.1\n[Peer]\n"
    "PublicKey = ABfep3cPfs/3qzwgUGVGEp6Wveui9US7jlQU63l4YSI=\n"
    "Endpoint = 192.0.2.1:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n";

}  // namespace clientcore::native_configs::testing_support
