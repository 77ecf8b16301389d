/*
 * Keeps queues by operation name, which tests fill beforehand and enter consumes as calls arrive.
 * One call can take both a hold and a failure: it waits for its release first and then throws.
 */
#include "client/src/core/tunnel/testing/scripted_operations.h"

namespace clientcore::tunnel::testing {

using base::async::Future;

void ScriptedOperations::failNext(const std::string& operation, std::exception_ptr error) {
  failures_[operation].push_back(std::move(error));
}

void ScriptedOperations::holdNext(const std::string& operation) { ++holdsWanted_[operation]; }

bool ScriptedOperations::release(const std::string& operation) {
  auto it = held_.find(operation);
  if (it == held_.end() || it->second.empty()) return false;
  // Copied out and removed before completing, so code run by the completion finds the queue
  // already advanced.
  base::async::Completer<void> gate = it->second.front();
  it->second.pop_front();
  gate.complete();
  return true;
}

std::vector<std::string> ScriptedOperations::operations() const {
  std::vector<std::string> out;
  for (const Call& c : calls_) out.push_back(c.operation);
  return out;
}

void ScriptedOperations::record(std::string operation, std::optional<std::string> argument) {
  calls_.push_back(Call{std::move(operation), std::move(argument)});
}

Future<void> ScriptedOperations::enter(std::string operation, std::optional<std::string> argument) {
  calls_.push_back(Call{operation, std::move(argument)});
  std::optional<base::async::Completer<void>> gate;
  // operator[] adds a zero count for a name not seen before, which means no hold.
  if (int& wanted = holdsWanted_[operation]; wanted > 0) {
    --wanted;
    gate.emplace();
    // The queued copy and gate share one completion, which is how release wakes this call.
    held_[operation].push_back(*gate);
  }
  std::exception_ptr failure;
  // Taken before the wait, so a failure queued while this call is held goes to a later call.
  if (auto& queued = failures_[operation]; !queued.empty()) {
    failure = queued.front();
    queued.pop_front();
  }
  if (gate) {
    Future<void> waiting = gate->future();
    co_await waiting;
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace clientcore::tunnel::testing
