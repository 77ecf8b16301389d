#pragma once

// The least of the release smoke runners that start-up calls.

#include <memory>

#include "base/state/providers.h"

namespace clientcore::vpn {

class ReleaseSmokeRunners {
 public:
  virtual ~ReleaseSmokeRunners() = default;
  // Throws when the process environment selects runners that cannot run together.
  virtual void validateSelection() {}
  // Each starts its runner when the environment selects it; true when started.
  virtual bool startStableIfSelected() { return false; }
  virtual bool startAmneziaWgIfSelected() { return false; }
};

// The runners the process environment selects ("VANTORELL_NATIVE_AWG_SMOKE",
// "VANTORELL_NATIVE_STABLE_SMOKE"); none without them.
extern const base::state::Provider<std::shared_ptr<ReleaseSmokeRunners>>
    releaseSmokeRunnersProvider;

}  // namespace clientcore::vpn
