#include "client/src/features/updates/application/update_requirement_controller.h"

namespace clientcore::updates {

const base::state::Provider<std::shared_ptr<UpdateRequirementController>>
    updateRequirementControllerProvider("updateRequirementControllerProvider",
                                        [](base::state::Ref&) {
                                          return std::make_shared<UpdateRequirementController>();
                                        });

}  // namespace clientcore::updates
