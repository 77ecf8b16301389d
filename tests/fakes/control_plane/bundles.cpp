/*
 * Builds bundle JSON by joining strings, signs it with one shared key and wraps the result as a
 * session answer, parsing and checking nothing itself.
 */
#include "tests/fakes/control_plane/bundles.h"

#include <chrono>

#include "base/time/iso8601.h"

namespace fakes::control_plane {

const testsigning::TestKey& bundleKey() {
  // Made on the first call and kept, so returned references stay valid until program exit.
  static const testsigning::TestKey key = testsigning::testKey("fake-control-plane", 11);
  return key;
}

std::string signingKeysValue() { return testsigning::signingKeysJSON({bundleKey()}); }

std::string signedSampleBundle(std::string_view extraMembers, std::string_view protocol) {
  // At 12:00:00.7 this gives 12:00:00, hence issued 11:59:00 and expires 13:00:00.
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto issued = base::time::formatIso8601Utc(base::time::UtcMicros(now - std::chrono::minutes(1)));
  auto expires = base::time::formatIso8601Utc(base::time::UtcMicros(now + std::chrono::hours(1)));
  // Both arguments go in unescaped, before signing; non-empty extraMembers must begin with a
  // comma.
  std::string bundle =
      "{\"schema\":\"vantorell.runtime.v1\",\"session_id\":\"fake-session-1\","
      "\"issued_at\":\"" +
      issued + "\",\"expires_at\":\"" + expires + "\",\"protocol\":\"" + std::string(protocol) +
      "\",\"client_platform\":\"linux\","
      "\"server\":{\"server_id\":\"fake-1\",\"host\":\"198.51.100.10\",\"port\":443}" +
      std::string(extraMembers) + "}";
  return testsigning::signBundle(bundle, bundleKey());
}

std::string sessionAnswer(std::string_view bundle) {
  // An empty bundle would yield invalid JSON.
  return "{\"bundle\":" + std::string(bundle) + "}";
}

}  // namespace fakes::control_plane
