// Fuzz target for the client's links: the URI reader every "vantorell://" link goes through, the
// browser sign-in callback reader and the e-mail trial link reader. Each refuses with its own
// exception only, and what the callback reader accepts keeps its value rules.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "client/src/core/platform/uri.h"
#include "client/src/features/session/data/browser_auth_broker.h"

namespace {

using namespace clientcore;
namespace auth = clientcore::session::browser_auth_broker;

void readCallback(const platform::Uri& uri) {
  try {
    const auto callback = auth::parseBrowserAuthCallback(uri);
    if (!auth::isBrowserAuthCallbackUri(uri) || callback.code.empty() ||
        callback.code.size() > 512 || callback.state.empty() || callback.state.size() > 256) {
      std::abort();
    }
  } catch (const auth::BrowserAuthInvalidCallbackException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto uri = platform::Uri::parse(text)) {
    (void)uri->origin();
    readCallback(*uri);
  }
  if (const auto token = auth::tryParseEmailTrialTokenOrLink(text)) {
    if (!auth::_emailTrialTokenPattern(*token)) std::abort();
  }
  // A decoded query value encodes and decodes back to itself.
  if (const auto decoded = platform::decodeQueryComponent(text)) {
    if (platform::decodeQueryComponent(platform::encodeQueryComponent(*decoded)) != *decoded) {
      std::abort();
    }
  }
  return 0;
}
