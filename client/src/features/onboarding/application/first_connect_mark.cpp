#include "client/src/features/onboarding/application/first_connect_mark.h"

#include <memory>
#include <utility>

#include "client/src/features/onboarding/application/client_onboarding_state.h"
#include "client/src/features/vpn/application/auto_connect_hooks.h"

namespace clientcore::onboarding {

namespace {

class RepositoryFirstConnectMark final : public vpn::OnboardingFirstConnectMark {
 public:
  explicit RepositoryFirstConnectMark(std::shared_ptr<ClientOnboardingStateRepository> repository)
      : repository_(std::move(repository)) {}
  base::async::Future<void> markFirstRealConnectCompleted() override {
    return repository_->markFirstRealConnectCompleted();
  }

 private:
  std::shared_ptr<ClientOnboardingStateRepository> repository_;
};

}  // namespace

base::state::Override onboardingFirstConnectMarkOverride() {
  return vpn::onboardingFirstConnectMarkProvider.overrideWith(
      [](base::state::Ref& ref) -> std::shared_ptr<vpn::OnboardingFirstConnectMark> {
        return std::make_shared<RepositoryFirstConnectMark>(
            ref.watch(clientOnboardingStateRepositoryProvider));
      });
}

}  // namespace clientcore::onboarding
