#include "client/src/features/session/data/browser_auth_broker.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/crypto/crypto.h"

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
