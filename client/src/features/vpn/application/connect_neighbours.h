#pragma once

// What the connect pipeline asks of a neighbour that arrives later: the update requirement
// gate. Until then the default answers "no update required".

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/json/json.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "client/src/core/runtime/runtime_config.h"

namespace clientcore::vpn {

struct UpdateRequirementVerdict {
  bool updateRequired = false;
  // The verdict rests on update metadata that could not be fetched.
  bool metadataUnavailable = false;
  std::optional<std::string> message;
};

class UpdateRequirementGate {
 public:
  virtual ~UpdateRequirementGate() = default;
  virtual base::async::Future<UpdateRequirementVerdict> evaluateNow(std::string reason,
                                                                    bool requireFreshPositive) = 0;
  // The service said the runtime needs a newer client.
  virtual void requireRuntimeUpdate() = 0;
};

extern const base::state::Provider<std::shared_ptr<UpdateRequirementGate>>
    updateRequirementGateProvider;

}  // namespace clientcore::vpn
