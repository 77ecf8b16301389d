/*
 * Forwards the native config calls to the control-plane client and returns its futures unchanged,
 * so results and failures reach the caller as the client delivers them. The string arguments are
 * taken by value and moved on, which saves a second copy.
 */
#include "client/src/features/native_configs/data/native_config_repository.h"

#include <utility>

namespace clientcore::native_configs {

// Like the other three methods, this uses client_ without a null test, so a subclass built with a
// null client has to override whichever methods are called on it.
base::async::Future<std::vector<NativeConfig>> NativeConfigRepository::list(
    std::string accessToken) {
  return client_->listNativeConfigs(std::move(accessToken));
}

base::async::Future<NativeConfig> NativeConfigRepository::issue(std::string accessToken,
                                                                std::string idempotencyKey,
                                                                std::string label,
                                                                NativeConfigProtocol protocol) {
  return client_->issueNativeConfig(std::move(accessToken), std::move(idempotencyKey),
                                    std::move(label), protocol);
}

base::async::Future<NativeConfig> NativeConfigRepository::revoke(std::string accessToken,
                                                                 std::string slotRef) {
  return client_->revokeNativeConfig(std::move(accessToken), std::move(slotRef));
}

base::async::Future<std::string> NativeConfigRepository::download(std::string accessToken,
                                                                  std::string slotRef) {
  return client_->downloadNativeConfig(std::move(accessToken), std::move(slotRef));
}

// The repository shares ownership of the client it gets from controlPlaneClientProvider.
const base::state::Provider<std::shared_ptr<NativeConfigRepository>> nativeConfigRepositoryProvider(
    "nativeConfigRepositoryProvider", [](base::state::Ref& ref) {
      return std::make_shared<NativeConfigRepository>(
          ref.watch(network::controlPlaneClientProvider));
    });

}  // namespace clientcore::native_configs
