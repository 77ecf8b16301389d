#pragma once

// The control plane's base URL and its ladder of alternate origins: how a configured text
// becomes a base URL, which alternates may stand in for it, and the build's alternate list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace clientcore::network {

// A normalised base URL: lower-case scheme and host, no user information, query or fragment,
// the port as written and the normalised base path ("" or "/a/b").
struct ControlPlaneBaseUri {
  std::string scheme;
  std::string host;  // without the brackets of an IPv6 literal
  std::optional<int> port;
  std::string path;

  // scheme://host[:port] (the default port of the scheme left out).
  std::string origin() const;
  std::string toString() const;
  bool operator==(const ControlPlaneBaseUri&) const = default;
};

// Every failure is an ArgumentError named "baseUrl" carrying the text.
ControlPlaneBaseUri _normalizeControlPlaneBaseUri(std::string_view text);
std::string _normalizeControlPlaneBasePath(std::string_view path, std::string_view invalidValue);
bool _isLoopbackHost(std::string_view host);
// Whether a non-empty "/"-separated segment is "." or "..".
bool _hasTraversalSegment(std::string_view path);
bool _usesDefaultHttpsPort(const ControlPlaneBaseUri& uri);

// The ladder in the order it is tried; fails with ArgumentError "alternateBaseUrls".
std::vector<ControlPlaneBaseUri> _normalizeControlPlaneAlternateBaseUris(
    const ControlPlaneBaseUri& base, const std::vector<std::string>& configured,
    std::string_view serviceDomain);
bool _shouldUseDefaultVantorellAlternate(const ControlPlaneBaseUri& base,
                                         std::string_view serviceDomain);
bool _isTrustedControlPlaneAlternate(const ControlPlaneBaseUri& base,
                                     const ControlPlaneBaseUri& alternate,
                                     std::string_view serviceDomain);

// A read-only view of the alternates, in order.
class RescueBootstrapLadder {
 public:
  explicit RescueBootstrapLadder(std::vector<ControlPlaneBaseUri> alternates)
      : alternates_(std::move(alternates)) {}
  const std::vector<ControlPlaneBaseUri>& alternates() const { return alternates_; }

  // The build's alternate list (a comma-separated setting): trimmed pieces, empty ones and later
  // repeats dropped.
  static std::vector<std::string> parseAlternateBaseUrls(std::string_view setting);
  static bool isTrustedVantorellHost(std::string_view host, std::string_view serviceDomain);
  // "^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$"
  static bool _subdomainLabelMatches(std::string_view label);

 private:
  std::vector<ControlPlaneBaseUri> alternates_;
};

}  // namespace clientcore::network
