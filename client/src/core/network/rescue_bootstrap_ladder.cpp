/*
 * Turns configured texts into normalised base URLs and decides which other origins may stand in
 * for a base. _normalizeControlPlaneBaseUri checks and normalises one text.
 * _normalizeControlPlaneAlternateBaseUris sends the built-in alternate and the configured ones
 * through it, then checks trust and path and drops repeated origins. Hosts, schemes and paths are
 * compared as plain strings, so the checks count on values that have been normalised first. One
 * unacceptable alternate fails the whole list with an ArgumentError.
 */
#include "client/src/core/network/rescue_bootstrap_ladder.h"

#include <algorithm>
#include <set>

#include "base/async/errors.h"
#include "base/text/text.h"
#include "client/src/core/platform/uri.h"

namespace clientcore::network {

using base::async::ArgumentError;

namespace {

std::string lower(std::string_view s) { return base::text::asciiLower(s); }

std::string trim(std::string_view s) { return std::string(base::text::trimSpace(s)); }

// Empty pieces are kept: "/a/b" gives "", "a" and "b", and an empty path gives one empty piece.
// The views point into path, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// Any scheme but https counts as http, the only other one that normalisation lets through.
int defaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

}  // namespace

// Compares whole segments, so a name that merely contains two dots, such as "a..b", is not a
// traversal.
bool _hasTraversalSegment(std::string_view path) {
  for (auto s : segments(path)) {
    if (s == "." || s == "..") return true;
  }
  return false;
}

// Two URLs that differ only in a written default port, such as https with and without 443, get the
// same origin. The checks for repeats and for the base itself depend on that. A colon in host
// marks an IPv6 literal, which gets its brackets back here.
std::string ControlPlaneBaseUri::origin() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string out = scheme + "://" + h;
  if (port && *port != defaultPort(scheme)) out += ":" + std::to_string(*port);
  return out;
}

std::string ControlPlaneBaseUri::toString() const {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string out = scheme + "://" + h;
  // Unlike origin(), a written port is kept even when it is the scheme's default.
  if (port) out += ":" + std::to_string(*port);
  return out + path;
}

// Lowers and trims by itself and knows the bracketed IPv6 form, because it is also called with the
// host as parsed, before normalisation.
bool _isLoopbackHost(std::string_view host) {
  std::string h = lower(trim(host));
  return h == "localhost" || h == "127.0.0.1" || h == "::1" || h == "[::1]";
}

// Looks at the port alone; the callers check for https next to it.
bool _usesDefaultHttpsPort(const ControlPlaneBaseUri& uri) { return !uri.port || *uri.port == 443; }

// The root path becomes "", so a base with and without a final slash compare equal. For example,
// "api//v1/" gains a leading slash, collapses to "/api/v1/" and ends as "/api/v1". invalidValue is
// used only for the error.
std::string _normalizeControlPlaneBasePath(std::string_view rawPath,
                                           std::string_view invalidValue) {
  std::string path = trim(rawPath);
  if (path.empty() || path == "/") return "";
  if (path[0] != '/') path.insert(path.begin(), '/');
  std::string collapsed;
  for (char c : path) {
    if (c == '/' && !collapsed.empty() && collapsed.back() == '/') continue;
    collapsed += c;
  }
  if (collapsed.size() > 1 && collapsed.back() == '/') collapsed.pop_back();
  if (_hasTraversalSegment(collapsed)) {
    throw ArgumentError("baseUrl", std::string(invalidValue),
                        "must not contain traversal path segments");
  }
  // A path of slashes alone, such as "//", passes the early test and collapses to "/", so it is
  // turned into "" here.
  return collapsed == "/" ? "" : collapsed;
}

ControlPlaneBaseUri _normalizeControlPlaneBaseUri(std::string_view text) {
  std::string given(text);
  // Errors carry the text as given, before trimming. The order of the checks decides which message
  // a text with several faults gets.
  auto fail = [&](const char* message) { return ArgumentError("baseUrl", given, message); };
  std::string trimmed = trim(text);
  if (trimmed.empty()) throw fail("must not be blank");
  auto uri = platform::Uri::parse(trimmed);
  if (!uri) throw fail("must be a valid URL");
  std::string scheme = lower(uri->scheme);
  // Plain http is accepted for loopback hosts only.
  if (!(scheme == "https" || (scheme == "http" && _isLoopbackHost(uri->host)))) {
    throw fail("must use https");
  }
  std::string host = lower(trim(uri->host));
  if (host.empty()) throw fail("must include a host");
  if (!uri->userInfo.empty()) throw fail("must not include credentials");
  if (uri->query || uri->fragment) throw fail("must not include query or fragment");
  // The search runs over the lowered text so that "%2F" is found as well as "%2f". An encoded
  // slash would otherwise stay inside one segment, where the segment check does not see it as a
  // separator.
  std::string lowered = lower(trimmed);
  if (lowered.find("%2f") != std::string::npos || lowered.find("%5c") != std::string::npos) {
    throw fail("must not include encoded slashes or backslashes");
  }
  // The struct holds an IPv6 host without brackets. Left in place, they would be doubled by
  // origin() and toString().
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return ControlPlaneBaseUri{scheme, host, uri->port,
                             _normalizeControlPlaneBasePath(uri->path, given)};
}

bool RescueBootstrapLadder::_subdomainLabelMatches(std::string_view label) {
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // The empty check must come first, since front() and back() need at least one character. 63 is
  // the longest label DNS allows.
  if (label.empty() || label.size() > 63) return false;
  if (!alnum(label.front()) || !alnum(label.back())) return false;
  return std::all_of(label.begin(), label.end(), [&](char c) { return alnum(c) || c == '-'; });
}

// Accepts the service domain itself or a name below it. Only rawHost is lowered, so serviceDomain
// has to be given in lower case.
bool RescueBootstrapLadder::isTrustedVantorellHost(std::string_view rawHost,
                                                   std::string_view serviceDomain) {
  std::string host = lower(trim(rawHost));
  if (host == serviceDomain) return true;
  // The leading dot keeps out a host that merely ends in the same letters as the service domain.
  std::string suffix = "." + std::string(serviceDomain);
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return false;
  std::string_view prefix = std::string_view(host).substr(0, host.size() - suffix.size());
  size_t start = 0;
  // Checks each label before the suffix. For "eu.api" it takes "eu" and then "api", finds no
  // further dot and accepts; two dots in a row give an empty label, which is refused.
  while (true) {
    size_t dot = prefix.find('.', start);
    std::string_view label =
        prefix.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!_subdomainLabelMatches(label)) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Holds only for the service domain itself, so a base on one of its subdomains gets no built-in
// alternate.
bool _shouldUseDefaultVantorellAlternate(const ControlPlaneBaseUri& base,
                                         std::string_view serviceDomain) {
  return base.scheme == "https" && base.host == serviceDomain && _usesDefaultHttpsPort(base);
}

bool _isTrustedControlPlaneAlternate(const ControlPlaneBaseUri& base,
                                     const ControlPlaneBaseUri& alternate,
                                     std::string_view serviceDomain) {
  if (base.origin() == alternate.origin()) return false;
  bool baseLoopback = _isLoopbackHost(base.host);
  bool alternateLoopback = _isLoopbackHost(alternate.host);
  // Two loopback hosts need the same scheme but may differ in port, which allows a local setup
  // with several servers. A loopback host paired with any other is refused.
  if (baseLoopback && alternateLoopback) return base.scheme == alternate.scheme;
  if (baseLoopback != alternateLoopback) return false;
  return base.scheme == "https" && alternate.scheme == "https" && _usesDefaultHttpsPort(base) &&
         _usesDefaultHttpsPort(alternate) &&
         RescueBootstrapLadder::isTrustedVantorellHost(base.host, serviceDomain) &&
         RescueBootstrapLadder::isTrustedVantorellHost(alternate.host, serviceDomain);
}

std::vector<ControlPlaneBaseUri> _normalizeControlPlaneAlternateBaseUris(
    const ControlPlaneBaseUri& base, const std::vector<std::string>& configured,
    std::string_view serviceDomain) {
  std::vector<std::string> candidates;
  if (_shouldUseDefaultVantorellAlternate(base, serviceDomain)) {
    // Placed first, so it leads the ladder. It takes over the base's path and so meets the path
    // check below.
    candidates.push_back("https://api." + std::string(serviceDomain) + base.path);
  }
  candidates.insert(candidates.end(), configured.begin(), configured.end());
  std::set<std::string> seen{base.origin()};
  std::vector<ControlPlaneBaseUri> out;
  for (const auto& text : candidates) {
    ControlPlaneBaseUri alternate = _normalizeControlPlaneBaseUri(text);
    if (!_isTrustedControlPlaneAlternate(base, alternate, serviceDomain)) {
      throw ArgumentError("alternateBaseUrls", text,
                          "must be a trusted control-plane alternate origin");
    }
    // Both paths are normalised by now, so a final slash alone makes no difference.
    if (alternate.path != base.path) {
      throw ArgumentError("alternateBaseUrls", text, "must use the same API base path");
    }
    // A repeated origin is skipped without an error and the first one keeps its place, so a
    // setting may name the built-in alternate again.
    if (!seen.insert(alternate.origin()).second) continue;
    out.push_back(std::move(alternate));
  }
  return out;
}

// Repeats are found by comparing text: "a, ,b,a" gives "a" and "b". Pieces that differ only in
// case or in a written default port both stay here and are merged later by origin.
std::vector<std::string> RescueBootstrapLadder::parseAlternateBaseUrls(std::string_view setting) {
  std::vector<std::string> out;
  if (trim(setting).empty()) return out;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t comma = setting.find(',', start);
    if (comma == std::string_view::npos) comma = setting.size();
    std::string piece = trim(setting.substr(start, comma - start));
    if (!piece.empty() && std::find(out.begin(), out.end(), piece) == out.end()) {
      out.push_back(piece);
    }
    start = comma + 1;
  }
  return out;
}

}  // namespace clientcore::network
