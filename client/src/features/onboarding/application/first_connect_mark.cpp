/*
 * Connects the VPN feature's first-connect interface to the onboarding repository: the provider
 * builds an adapter around the watched repository, and a call on the adapter goes straight to it.
 */
#include "client/src/features/onboarding/application/first_connect_mark.h"

#include <memory>
#include <utility>

#include "client/src/features/onboarding/application/client_onboarding_state.h"

namespace clientcore::onboarding {

namespace {

// Shares ownership of the repository, so the repository lives at least as long as the mark that
// uses it.
class RepositoryFirstConnectMark final : public vpn::OnboardingFirstConnectMark {
 public:
  explicit RepositoryFirstConnectMark(std::shared_ptr<ClientOnboardingStateRepository> repository)
      : repository_(std::move(repository)) {}
  // Hands back the repository's own future, so the caller waits for that operation and sees its
  // outcome.
  base::async::Future<void> markFirstRealConnectCompleted() override {
    return repository_->markFirstRealConnectCompleted();
  }

 private:
  std::shared_ptr<ClientOnboardingStateRepository> repository_;
};

}  // namespace

// Using watch makes the mark depend on the repository provider, so a replaced repository is not
// left behind in an old mark.
std::shared_ptr<vpn::OnboardingFirstConnectMark> repositoryFirstConnectMark(base::state::Ref& ref) {
  return std::make_shared<RepositoryFirstConnectMark>(
      ref.watch(clientOnboardingStateRepositoryProvider));
}

}  // namespace clientcore::onboarding

namespace clientcore::vpn {

// The coordinator's first-connect mark is the onboarding repository's: onboarding gives the
// body of the provider vpn declares.
const base::state::Provider<std::shared_ptr<OnboardingFirstConnectMark>>
    onboardingFirstConnectMarkProvider("onboardingFirstConnectMarkProvider",
                                       [](base::state::Ref& ref) {
                                         return onboarding::repositoryFirstConnectMark(ref);
                                       });

}  // namespace clientcore::vpn
