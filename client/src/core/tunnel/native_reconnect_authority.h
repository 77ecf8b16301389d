#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/async/future.h"

namespace clientcore::tunnel {

// Ties what the tunnel daemon accepts for private servers to the signed-in session. The session
// repository authorises every stored or restored session and retires the binding at sign-out.
class NativeReconnectAuthority {
 public:
  virtual ~NativeReconnectAuthority() = default;

  // Whether the daemon binding for the session is established; sameSession reuses the binding
  // of a session that continues the current one.
  virtual base::async::Future<bool> authorize(std::string sessionId, bool sameSession) = 0;
  // Forgets the binding and withdraws it from the daemon.
  virtual base::async::Future<void> retire() = 0;

  // The generic authority, which binds nothing: authorize answers true at once and retire only
  // moves its generation.
  static std::shared_ptr<NativeReconnectAuthority> instance();
};

}  // namespace clientcore::tunnel
