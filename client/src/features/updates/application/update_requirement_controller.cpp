#include "client/src/features/updates/application/update_requirement_controller.h"

namespace clientcore::updates {

base::async::Future<UpdateRequirementState> UpdateRequirementController::build(base::state::Ref&) {
  return base::async::Future<UpdateRequirementState>::ready(UpdateRequirementState{});
}

base::async::Future<void> UpdateRequirementController::evaluateForeground(std::string) {
  return base::async::Future<void>::ready();
}

base::async::Future<void> UpdateRequirementController::ignoreAvailableUpdate() {
  return base::async::Future<void>::ready();
}

const base::state::AsyncNotifierProvider<UpdateRequirementController>
    updateRequirementControllerProvider("updateRequirementControllerProvider");

}  // namespace clientcore::updates
