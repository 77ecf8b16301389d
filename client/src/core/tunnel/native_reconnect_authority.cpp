#include "client/src/core/tunnel/native_reconnect_authority.h"

#include "base/async/generation.h"

namespace clientcore::tunnel {
namespace {

class GenericReconnectAuthority final : public NativeReconnectAuthority {
 public:
  base::async::Future<bool> authorize(std::string, bool sameSession) override {
    if (!sameSession) generation_.advance();
    return base::async::Future<bool>::ready(true);
  }
  base::async::Future<void> retire() override {
    generation_.advance();
    return base::async::Future<void>::ready();
  }

 private:
  base::async::Generation generation_;
};

}  // namespace

std::shared_ptr<NativeReconnectAuthority> NativeReconnectAuthority::instance() {
  static const auto generic = std::make_shared<GenericReconnectAuthority>();
  return generic;
}

}  // namespace clientcore::tunnel
