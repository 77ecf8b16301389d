#pragma once

#include <memory>
#include <optional>

#include "base/async/future.h"

namespace clientcore::notifications {

// Registers operation in the owner's slot and clears the slot when it completes, only if the
// slot still names this operation: a newer one may have taken its place by then.
template <typename Owner, typename T>
void holdWhileRunning(const std::shared_ptr<Owner>& owner,
                      std::optional<base::async::Future<T>> Owner::*slot,
                      base::async::Future<T> operation) {
  (owner.get()->*slot) = operation;
  std::weak_ptr<Owner> weak = owner;
  operation.onComplete([weak, slot, id = operation.identity()] {
    auto held = weak.lock();
    if (!held) return;
    auto& current = held.get()->*slot;
    if (current && current->identity() == id) current.reset();
  });
}

}  // namespace clientcore::notifications
