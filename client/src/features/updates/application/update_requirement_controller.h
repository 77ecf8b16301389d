#pragma once

// The least of the client-update check that start-up calls; until client updates land no
// update is ever required.

#include <memory>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"

namespace clientcore::updates {

class UpdateRequirementController {
 public:
  virtual ~UpdateRequirementController() = default;
  virtual base::async::Future<void> evaluateForeground(std::string /*reason*/) {
    return base::async::Future<void>::ready();
  }
};

extern const base::state::Provider<std::shared_ptr<UpdateRequirementController>>
    updateRequirementControllerProvider;

}  // namespace clientcore::updates
