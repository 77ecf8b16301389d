#include "client/src/features/session/data/browser_auth_broker.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/crypto/crypto.h"
#include "base/net/ip.h"
#include "base/text/text.h"

namespace clientcore::session::browser_auth_broker {

namespace {

std::string randomText(size_t bytes) {
  auto random = base::crypto::randomBytes(bytes);
  if (!random) throw std::runtime_error(random.error().message());
  return base::crypto::base64UrlEncode(random->data(), random->size(), false);
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool printableAscii(const std::string& text, size_t limit) {
  return !text.empty() && text.size() <= limit &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

bool urlSafeToken(const std::string& text, size_t limit) {
  return !text.empty() && text.size() <= limit && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
  });
}

[[noreturn]] void refuse(const char* message) {
  throw BrowserAuthInvalidCallbackException(message);
}

}  // namespace

std::string generatePkceVerifier() { return randomText(32); }

std::string generatePkceState() { return randomText(16); }

bool _isLoopbackHost(std::string_view host) {
  const std::string h = lower(base::text::trimSpace(host));
  if (h == "localhost" || h.ends_with(".localhost")) return true;
  // One to four dotted numbers of up to three digits, each at most 255, the first 127.
  std::vector<int> parts;
  bool dotted = !h.empty();
  std::string_view rest = h;
  while (dotted) {
    const size_t dot = std::min(rest.find('.'), rest.size());
    std::string_view part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      dotted = false;
      break;
    }
    parts.push_back(std::stoi(std::string(part)));
    if (dot == rest.size()) break;
    rest.remove_prefix(dot + 1);
  }
  if (dotted && parts.size() <= 4) {
    return parts[0] == 127 &&
           std::all_of(parts.begin(), parts.end(), [](int p) { return p <= 255; });
  }
  auto ip = base::net::IpAddress::parse(h);
  return ip && ip->isLoopback();
}

platform::Uri _validatedWebBaseUri(std::string_view webBaseUrl, bool prod,
                                   const std::function<void(std::string_view)>& log) {
  auto refuse = [&](const char* line) {
    if (log) log(line);
    throw BrowserAuthLaunchException();
  };
  const std::string text(base::text::trimSpace(webBaseUrl));
  // The path as written, before any decoding: what comes after scheme://authority.
  std::string rawPath;
  {
    std::string_view before = std::string_view(text).substr(0, text.find('#'));
    before = before.substr(0, before.find('?'));
    const size_t colon = before.find("://");
    const bool schemeOk =
        colon != std::string_view::npos && colon > 0 &&
        std::isalpha(static_cast<unsigned char>(before[0])) &&
        std::all_of(before.begin() + 1, before.begin() + colon, [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-';
        });
    if (schemeOk) {
      const size_t authorityEnd = before.find('/', colon + 3);
      rawPath =
          authorityEnd == std::string_view::npos ? "" : std::string(before.substr(authorityEnd));
    }
  }
  std::optional<platform::Uri> uri = platform::Uri::parse(text);
  if (!uri) refuse("browserAuth.start: invalid web base URL");
  const std::string scheme = lower(uri->scheme);
  const std::string host(base::text::trimSpace(uri->host));
  const bool loopback = _isLoopbackHost(host);
  const bool accepted = !host.empty() && ((scheme == "https" && !(prod && loopback)) ||
                                          (!prod && scheme == "http" && loopback));
  if (!accepted) refuse("browserAuth.start: rejected web base URL scheme/host");
  if (!uri->userInfo.empty() || uri->query || uri->fragment) {
    refuse("browserAuth.start: rejected web base URL authority/query");
  }
  bool traversal = false;
  for (std::string_view path = rawPath; !traversal;) {
    const size_t slash = std::min(path.find('/'), path.size());
    std::string_view segment = path.substr(0, slash);
    auto decoded = platform::decodePathSegment(segment);
    traversal =
        segment == "." || segment == ".." || (decoded && (*decoded == "." || *decoded == ".."));
    if (slash == path.size()) break;
    path.remove_prefix(slash + 1);
  }
  const std::string lowerPath = lower(rawPath);
  for (const char* escape : {"%2f", "%5c", "%2e"}) {
    traversal = traversal || lowerPath.find(escape) != std::string::npos;
  }
  if (traversal) refuse("browserAuth.start: rejected web base URL path traversal");
  uri->scheme = scheme;
  uri->host = lower(uri->host);
  uri->userInfo.clear();
  return *uri;
}

bool isBrowserAuthCallbackUri(const platform::Uri& uri) {
  return lower(uri.scheme) == "vantorell" && uri.hasAuthority && uri.userInfo.empty() &&
         !uri.port && lower(uri.host) == "auth" && uri.path == "/callback";
}

BrowserAuthCallback parseBrowserAuthCallback(const platform::Uri& uri) {
  if (!isBrowserAuthCallbackUri(uri)) refuse("URI is not a Vantorell auth callback");
  if (!uri.userInfo.empty() || uri.fragment) {
    refuse("Callback URI must not contain userinfo or fragment");
  }
  std::vector<std::string> codes;
  std::vector<std::string> states;
  const std::string queryText = uri.query.value_or("");
  std::string_view query = queryText;
  while (!query.empty()) {
    const size_t end = std::min(query.find('&'), query.size());
    std::string_view pair = query.substr(0, end);
    query.remove_prefix(std::min(end + 1, query.size()));
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    std::optional<std::string> key = platform::decodeQueryComponent(pair.substr(0, eq));
    std::optional<std::string> value = platform::decodeQueryComponent(
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (key != "code" && key != "state")
      refuse("Callback URI contains unexpected query parameters");
    // A value that does not decode is kept as nothing readable: the value rules refuse it.
    (*key == "code" ? codes : states).push_back(value.value_or(std::string(1, '\x01')));
  }
  if (codes.size() != 1) refuse("Callback URI must contain exactly one code query parameter");
  if (states.size() != 1) refuse("Callback URI must contain exactly one state query parameter");
  if (codes[0].empty()) refuse("Missing code query parameter");
  if (!printableAscii(codes[0], 512)) refuse("Invalid code query parameter");
  if (states[0].empty()) refuse("Missing state query parameter");
  if (!urlSafeToken(states[0], 256)) refuse("Invalid state query parameter");
  return {codes[0], states[0]};
}

}  // namespace clientcore::session::browser_auth_broker
