// Fuzz target for the private-server import (WireGuard and AmneziaWG configuration text, vless://
// links): any text is imported or refused with PrivateServerImportException alone, and a profile
// it gives is stored and read back as the same profile.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/async/clock.h"
#include "base/json/tokens.h"
#include "client/src/features/private_servers/domain/private_server_parser.h"

namespace {

using clientcore::private_servers::PrivateServerImportException;
using clientcore::private_servers::PrivateServerParser;
using clientcore::private_servers::PrivateServerProfile;

const PrivateServerParser& parser() {
  static const PrivateServerParser instance(
      [] { return std::string("00010203-0405-4607-8809-0a0b0c0d0e0f"); },
      std::make_shared<base::async::FakeClock>(std::chrono::system_clock::time_point{}));
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const PrivateServerProfile profile = parser().parse(text);
    const std::string stored = base::json::writeLiteral(profile.toJson());
    auto again = base::json::readValue(stored);
    if (!again.ok()) std::abort();
    if (base::json::writeLiteral(PrivateServerProfile::fromJson(*again).toJson()) != stored) {
      std::abort();
    }
  } catch (const PrivateServerImportException&) {
  }
  return 0;
}
