/*
 * Answers each update question with an already completed default verdict and publishes that gate
 * through a provider.
 */
#include "client/src/features/vpn/application/connect_neighbours.h"

namespace clientcore::vpn {

namespace {

class NoUpdateRequired final : public UpdateRequirementGate {
 public:
  // The reason and the freshness flag have no effect: the verdict has both flags false and no
  // message.
  base::async::Future<UpdateRequirementVerdict> evaluateNow(std::string, bool) override {
    return base::async::Future<UpdateRequirementVerdict>::ready(UpdateRequirementVerdict{});
  }
  void requireRuntimeUpdate() override {}
};

}  // namespace

const base::state::Provider<std::shared_ptr<UpdateRequirementGate>> updateRequirementGateProvider(
    "updateRequirementGateProvider",
    [](base::state::Ref&) -> std::shared_ptr<UpdateRequirementGate> {
      return std::make_shared<NoUpdateRequired>();
    });

}  // namespace clientcore::vpn
