#include "client/src/features/session/data/browser_auth_broker.h"

#include <stdexcept>

#include "base/crypto/crypto.h"

namespace clientcore::session::browser_auth_broker {

std::string generatePkceVerifier() {
  auto bytes = base::crypto::randomBytes(32);
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return base::crypto::base64UrlEncode(bytes->data(), bytes->size(), false);
}

}  // namespace clientcore::session::browser_auth_broker
