// libFuzzer entry for the strict decoders and the parsers under them. The first byte picks the
// reader (the digits '0' to '8' pick them in order; other bytes wrap around), the rest is the
// input.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/net/ip.h"
#include "base/net/url.h"
#include "base/time/rfc3339_parse.h"
#include "native/shared/desktopruntime/awg_config.h"
#include "native/shared/desktopruntime/dns_filtering.h"
#include "native/shared/desktopruntime/json_binding.h"
#include "native/shared/desktopruntime/private_profile.h"
#include "native/shared/desktopruntime/validation.h"

namespace {

using namespace desktopruntime;

// A canonical text must read back as the same value and print the same way again.
void checkAddressRoundTrip(std::string_view text) {
  auto a = base::net::IpAddress::parse(text);
  if (a.ok()) {
    auto again = base::net::IpAddress::parse(a->toString());
    // The trap makes a mismatch end the process, which the fuzzer records as a finding. The ok()
    // test comes first because the second value may only be dereferenced when parsing succeeded.
    if (!again.ok() || !(*again == *a) || again->toString() != a->toString()) __builtin_trap();
  }
  auto p = base::net::IpPrefix::parse(text);
  if (p.ok()) {
    auto again = base::net::IpPrefix::parse(p->toString());
    if (!again.ok() || !(*again == *p)) __builtin_trap();
  }
  auto ap = base::net::IpAddressPort::parse(text);
  if (ap.ok()) {
    auto again = base::net::IpAddressPort::parse(ap->toString());
    if (!again.ok() || !(*again == *ap)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An empty input has no selector byte, and size - 1 below would wrap around.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The cast keeps the remainder from being negative. '8' gives 8, '9' gives 9 % 9 = 0, and a zero
  // byte gives 208 % 9 = 1. A new reader needs both a new case and a larger divisor.
  switch (static_cast<uint8_t>(data[0] - '0') % 9) {
    case 0: {
      RuntimeConfig cfg;
      // The validators run only on a configuration that decoded, and their verdicts are ignored:
      // either result is fine as long as nothing crashes.
      if (cfg.UnmarshalJSON(text).ok()) {
        (void)ValidateForXray(cfg);
        (void)ValidateForAWG(cfg);
      }
      break;
    }
    case 1:
      (void)uniqueJSONMembers(text);
      break;
    case 2: {
      AWGConfig awg;
      (void)unmarshalJSON(awg, text, AWGMode::kNormal);
      break;
    }
    case 3: {
      AWGConfig awg;
      (void)unmarshalJSON(awg, text, AWGMode::kPrivateProfile);
      break;
    }
    case 4: {
      auto filtering = ParseDNSFiltering(text);
      // The server list is fixed, so only the filtering side varies with the input.
      if (filtering.ok()) (void)ValidateBaselineServers(*filtering, {"https://a.example/q"});
      break;
    }
    case 5: {
      // Both types get the same text, whether or not the first decode succeeds.
      WireGuardConfig wg;
      (void)strictPrivateDecode(text, wg);
      XrayConfig xray;
      (void)strictPrivateDecode(text, xray);
      break;
    }
    case 6:
      (void)validateAWGInstruction("i1", text);
      (void)validateCanonicalNumericOrRange(text, 1, 1460, 9, "xray.fragment.length");
      break;
    case 7:
      // This is the reader that also checks results; the calls after it only have to return.
      checkAddressRoundTrip(text);
      (void)base::net::Url::parse(text);
      (void)base::time::parseRfc3339(text);
      (void)NormalizeWindowsExecutablePath(text);
      (void)isSafeEncryptedDNSResolverURL(text);
      break;
    case 8: {
      // Unlike reader 0, this one gets its configuration from the private profile parser before
      // running the same two validators.
      auto cfg = ParsePrivateProfile(text);
      if (cfg.ok()) {
        (void)ValidateForXray(*cfg);
        (void)ValidateForAWG(*cfg);
      }
      break;
    }
  }
  return 0;
}
