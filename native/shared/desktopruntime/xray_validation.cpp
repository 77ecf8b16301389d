/*
 * Decides whether a RuntimeConfig is acceptable for the xray engine and returns the first broken
 * rule as an error, or an ok Status when none is broken. ValidateForXray runs the whole sequence:
 * private profiles leave at once for their own rules, while other configs pass source, tunnel,
 * filtering, schema, server, policy and DNS checks before the Reality block. That block ends with
 * its transport and then its fragment settings. Nothing here changes the config or keeps state, so
 * the order of the checks alone decides which message a caller sees when several rules are broken.
 */
#include "base/net/ip.h"
#include "base/text/text.h"
#include "native/shared/desktopruntime/dns_filtering.h"
#include "native/shared/desktopruntime/engine_checks.h"
#include "native/shared/desktopruntime/text_checks.h"
#include "native/shared/desktopruntime/validation.h"

namespace desktopruntime {
namespace {

using base::Error;
using base::Status;
using base::text::asciiLower;
using base::text::quote;
using base::text::trimSpace;

// Wants the 8-4-4-4-12 layout: dashes at indexes 8, 13, 18 and 23, hex digits of either case
// elsewhere. The version and variant digits are not looked at.
bool isUUID(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !isHexDigit(s[i])) return false;
  }
  return true;
}

// The flow, transport and fragment checks all compare this form, so " GRPC " takes the grpc branch
// in each of them.
std::string transportNetwork(const XrayTransportConfig& transport) {
  return asciiLower(trimSpace(transport.Network));
}

bool isBlank(std::string_view s) { return trimSpace(s).empty(); }

constexpr std::string_view kVisionFlow = "xtls-rprx-vision";

}  // namespace

Status ValidateForXray(const RuntimeConfig& cfg) {
  // 1.
  if (cfg.Source == kRuntimeSourcePrivateProfile) {
    return validatePrivateProfile(cfg, "xray.reality");
  }
  // 2.
  if (Status s = validateManagedSource(cfg); !s.ok()) return s;
  // 3.
  if (cfg.WindowsNativeTUN) {
    if (!cfg.Policy.KillSwitch) return Error("Windows native TUN requires kill switch enabled");
    auto endpoint = base::net::IpAddress::parse(cfg.SelectedEndpointHost());
    if (endpoint.ok() && !endpoint->unmap().is4()) {
      return Error("Windows native TUN requires an IPv4 selected endpoint");
    }
    // With the native TUN, filtering is refused outright, so step 4 only ever judges filtering for
    // configs without it.
    if (cfg.DNS.Filtering) {
      return Error("Windows native TUN does not yet support DNS filtering without SOCKS");
    }
    if (Status s = ValidateNativeTUNDNS(cfg.DNS.Servers); !s.ok()) return s;
  }
  // 4.
  if (cfg.DNS.Filtering) {
    if (Status s = Validate(cfg.DNS.Filtering); !s.ok()) return s;
  }
  // 5.
  if (cfg.Schema != kRuntimeSchemaV1) return Error("unsupported runtime schema: " + cfg.Schema);
  // 6.
  if (cfg.Protocol != "xray.reality") {
    return Error("runtime protocol " + quote(cfg.Protocol) +
                 " is not supported by xray supervisor");
  }
  // 7.
  if (!cfg.Xray) return Error("xray configuration is required");
  if (cfg.AWG) return Error("awg configuration must not be present for xray runtime");
  // 8.
  if (Status s = validateSharedServer(cfg); !s.ok()) return s;
  // 9.
  if (Status s = validateRoutingPolicy(cfg); !s.ok()) return s;
  // 10.
  if (Status s = validatePolicyMTU(cfg); !s.ok()) return s;
  // 11.
  if (Status s = validateDNSLeakDefense(cfg); !s.ok()) return s;
  // 12.
  if (cfg.DNS.XrayServerEntries().empty())
    return Error("dns servers are required for xray runtime");
  // 13.
  for (const auto& server : cfg.DNS.Servers) {
    // Surrounding blanks are tolerated in DNS entries, but the error below quotes the entry as it
    // was written.
    const std::string_view entry = trimSpace(server);
    if (entry.empty()) return Error("dns.servers must not contain empty entries");
    if (base::text::memberNameMatches(entry, "local")) continue;
    if (!base::net::isIpLiteral(entry)) return Error("invalid dns ip " + quote(server));
  }
  // 14.
  return validateXrayRealityConfig(cfg.Xray);
}

// Reads nothing but cfg.Server, so it can be called on a config whose other parts are unset.
Status validateSharedServer(const RuntimeConfig& cfg) {
  const ServerConfig& server = cfg.Server;
  // 1.
  if (server.ServerID.empty() || server.Host.empty() || server.Port == 0) {
    return Error("server configuration is incomplete");
  }
  // 2.
  if (server.Port < 1 || server.Port > 65535) {
    return Error("server port must be between 1 and 65535");
  }
  // 3.
  for (const auto& ip : server.BootstrapIPs) {
    if (!base::net::isIpLiteral(ip)) return Error("invalid bootstrap ip " + quote(ip));
  }
  return {};
}

// Takes the optional itself so that a direct call with no block gets the same message as
// ValidateForXray gives. Presence is tested before shape, and the block's own fields before its
// transport and fragment.
Status validateXrayRealityConfig(const std::optional<XrayConfig>& block) {
  // 1.
  if (!block) return Error("xray configuration is required");
  const XrayConfig& x = *block;
  // 2.
  const std::string network = transportNetwork(x.Transport);
  const bool xhttpOrGrpc = network == "xhttp" || network == "grpc";
  // Flow is required only when the network is neither xhttp nor grpc. ShortID is left out of this
  // list because an empty one is valid.
  if (x.UUID.empty() || x.Security.empty() || x.ServerName.empty() || x.PublicKey.empty() ||
      x.Fingerprint.empty() || (!xhttpOrGrpc && x.Flow.empty())) {
    return Error("xray configuration is incomplete");
  }
  // 3.
  if (!isUUID(x.UUID)) return Error("xray uuid " + quote(x.UUID) + " is not a valid UUID");
  // 4.
  if (xhttpOrGrpc) {
    if (!x.Flow.empty()) return Error("xray flow must be empty for xhttp and grpc");
  } else if (x.Flow != kVisionFlow) {
    return Error("xray flow " + quote(x.Flow) + " is unsupported; expected xtls-rprx-vision");
  }
  // 5.
  if (!base::text::memberNameMatches(x.Security, "reality")) {
    return Error("xray security " + quote(x.Security) + " is unsupported; expected reality");
  }
  // 6.
  if (!isSafeRealityServerName(x.ServerName)) {
    return Error("xray server_name " + quote(x.ServerName) + " is not a valid single hostname");
  }
  // 7. The base64url form of a 32-byte key without padding; not decoded here.
  if (!profilerules::isRealityPublicKeyText(x.PublicKey)) {
    return Error("xray public_key must be a 43-character base64url X25519 public key");
  }
  // 8.
  bool shortIDShape = x.ShortID.size() <= 16 && x.ShortID.size() % 2 == 0;
  for (char c : x.ShortID) shortIDShape = shortIDShape && isHexDigit(c);
  if (!shortIDShape) {
    return Error("xray short_id must be even-length hex between 0 and 16 characters");
  }
  // 9.
  if (!isSupportedXrayFingerprint(x.Fingerprint)) {
    return Error("xray fingerprint " + quote(x.Fingerprint) + " is unsupported");
  }
  // 10.
  for (const auto& alpn : x.ALPN) {
    const std::string_view entry = trimSpace(alpn);
    if (entry != "h2" && entry != "http/1.1")
      return Error("xray alpn " + quote(alpn) + " is unsupported");
  }
  // 11.
  if (!x.SpiderX.empty() && (x.SpiderX[0] != '/' || x.SpiderX.size() > 128 ||
                             x.SpiderX.find_first_of("\r\n\t ") != std::string::npos)) {
    return Error("xray spider_x must be an absolute single-line path <= 128 characters");
  }
  // 12.
  if (Status s = validateXrayRealityTransport(x.Transport); !s.ok()) return s;
  // 13.
  return validateXrayFragment(x.Fragment, x.Flow, x.Transport);
}

bool isSupportedXrayFingerprint(std::string_view text) {
  const std::string fingerprint = asciiLower(trimSpace(text));
  for (std::string_view known : {"chrome", "firefox", "safari", "ios", "android", "edge", "360",
                                 "qq", "random", "randomized"}) {
    if (fingerprint == known) return true;
  }
  return false;
}

// Each network accepts only its own settings and refuses those of the others, so that a leftover
// value is reported instead of being ignored. Strings holding only blanks count as unset.
Status validateXrayRealityTransport(const XrayTransportConfig& t) {
  const std::string network = transportNetwork(t);
  // 1.
  if (network.empty() || network == "tcp" || network == "raw") {
    if (!isBlank(t.Mode) || !isBlank(t.Path) || !isBlank(t.ServiceName) || t.MultiMode) {
      return Error("xray transport tcp/raw must not carry fallback transport settings");
    }
    return {};
  }
  // 2.
  if (network == "grpc") {
    // MultiMode is not tested here because it is a grpc setting; the other two branches refuse it.
    if (!isBlank(t.Mode) || !isBlank(t.Path)) {
      return Error("xray transport grpc must not carry xhttp settings");
    }
    if (!isSafeRoutingAssetToken(t.ServiceName)) {
      return Error("xray transport service_name must be a safe token");
    }
    return {};
  }
  // 3.
  if (network == "xhttp") {
    std::string mode = asciiLower(trimSpace(t.Mode));
    // The default exists only in this local copy for the comparison; the config keeps its blank
    // mode.
    if (mode.empty()) mode = "packet-up";
    if (mode != "packet-up" && mode != "stream-up" && mode != "stream-one") {
      return Error("xray transport mode " + quote(t.Mode) + " is unsupported for xhttp");
    }
    const std::string_view path = trimSpace(t.Path);
    if (path.find("//") != std::string_view::npos || path.size() > 256 ||
        !matchesSafeURLPath(path)) {
      return Error("xray transport path must be a safe absolute path");
    }
    if (!isBlank(t.ServiceName) || t.MultiMode) {
      return Error("xray transport xhttp must not carry grpc settings");
    }
    return {};
  }
  // 4.
  return Error("xray transport network " + quote(t.Network) + " is unsupported");
}

// An absent fragment passes whatever the network and flow are. When present it needs tcp or raw,
// where an empty network counts as tcp, and the vision flow.
Status validateXrayFragment(const std::optional<XrayFragmentConfig>& fragment,
                            std::string_view flow, const XrayTransportConfig& transport) {
  if (!fragment) return {};
  // 1.
  const std::string network = transportNetwork(transport);
  if (!network.empty() && network != "tcp" && network != "raw") {
    return Error("xray fragment is supported only on tcp/raw reality transport");
  }
  // 2.
  if (flow != kVisionFlow) return Error("xray fragment requires xtls-rprx-vision flow");
  // 3.
  if (fragment->Packets != "1-3" && fragment->Packets != "tlshello") {
    return Error("xray fragment packets " + quote(fragment->Packets) + " is unsupported");
  }
  // 4.
  if (Status s =
          validateCanonicalNumericOrRange(fragment->Length, 1, 1460, 9, "xray.fragment.length");
      !s.ok()) {
    return s;
  }
  // 5.
  return validateCanonicalNumericOrRange(fragment->Interval, 0, 100, 7, "xray.fragment.interval");
}

// Accepts one integer or two joined by a dash, with both ends inside lowest..highest. For example
// "10-5" splits into 10 and 5, both within 1..1460, and is then refused because the end is below
// the start. Equal ends pass.
Status validateCanonicalNumericOrRange(std::string_view value, int64_t lowest, int64_t highest,
                                       size_t longest, std::string_view name) {
  const std::string field(name);
  // 1.
  if (value.empty() || value.size() > longest) {
    return Error(field + " must be between 1 and " + std::to_string(longest) + " characters");
  }
  // 2.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dash = value.find('-', start);
    // Without a further dash the count is npos and the rest of the text is taken. A trailing dash
    // yields an empty last part, so "5-" becomes "5" and "".
    parts.push_back(value.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() > 2) return Error(field + " must be a canonical integer or range");
  // 3.
  std::vector<int64_t> numbers;
  for (auto part : parts) {
    const CanonicalInt n = parseCanonicalDecimalInt(part);
    // Text that is not canonical shares the bounds message, so "01" is reported as out of bounds
    // although 1 is allowed.
    if (!n.canonical || n.value < lowest || n.value > highest) {
      return Error(field + " value " + quote(value) + " is out of bounds [" +
                   std::to_string(lowest) + ", " + std::to_string(highest) + "]");
    }
    numbers.push_back(n.value);
  }
  // 4.
  if (numbers.size() == 2 && numbers[1] < numbers[0]) {
    return Error(field + " range " + quote(value) + " start must be <= end");
  }
  return {};
}

// Accepts digits only, so signs and blanks are refused. The default result marks the text as not
// canonical, and callers must look at that flag before using the value.
CanonicalInt parseCanonicalDecimalInt(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return {};
  // Keeps a single spelling per number: "0" passes, while "00" and "07" do not.
  if (text.size() > 1 && text[0] == '0') return {};
  auto n = base::text::parseDecimal(text);
  // Digits alone can still be too large: 9223372036854775808 is one above the int64_t maximum and
  // ends here.
  if (!n) return {};
  return {*n, true};
}

}  // namespace desktopruntime
