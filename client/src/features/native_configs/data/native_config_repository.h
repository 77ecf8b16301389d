#pragma once

// The account's router and TV configs at the service: listed, issued, revoked and downloaded
// through the control-plane client, with the caller's access token. Nothing is kept here.

#include <memory>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/network/native_config.h"

namespace clientcore::native_configs {

class NativeConfigRepository {
 public:
  // `client` may be null for a subclass that answers on its own (tests).
  explicit NativeConfigRepository(std::shared_ptr<network::ControlPlaneClient> client)
      : client_(std::move(client)) {}
  virtual ~NativeConfigRepository() = default;

  virtual base::async::Future<std::vector<NativeConfig>> list(std::string accessToken);
  virtual base::async::Future<NativeConfig> issue(std::string accessToken,
                                                  std::string idempotencyKey, std::string label,
                                                  NativeConfigProtocol protocol);
  virtual base::async::Future<NativeConfig> revoke(std::string accessToken, std::string slotRef);
  // The payload: a "vless://" link or a configuration text. It holds a private key: never log it.
  virtual base::async::Future<std::string> download(std::string accessToken, std::string slotRef);

 private:
  std::shared_ptr<network::ControlPlaneClient> client_;
};

extern const base::state::Provider<std::shared_ptr<NativeConfigRepository>>
    nativeConfigRepositoryProvider;

}  // namespace clientcore::native_configs
