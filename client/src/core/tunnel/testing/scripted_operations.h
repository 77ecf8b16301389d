#pragma once

#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"

namespace clientcore::tunnel::testing {

// The scripting that the tunnel-control fakes share: every operation is recorded by name (with
// its argument), may be held until the test releases it, and may fail with a queued error.
class ScriptedOperations {
 public:
  struct Call {
    std::string operation;
    std::optional<std::string> argument;
  };

  // The next call of operation fails with error (in order).
  void failNext(const std::string& operation, std::exception_ptr error);
  // The next call of operation waits until release(operation) (in order).
  void holdNext(const std::string& operation);
  // Lets the oldest held call of operation go on; false when none is held.
  bool release(const std::string& operation);

  // Records the call, then waits for a hold and raises a scripted failure.
  base::async::Future<void> enter(std::string operation, std::optional<std::string> argument);
  // Records a call that can be neither held nor failed.
  void record(std::string operation, std::optional<std::string> argument);

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> operations() const;

 private:
  std::vector<Call> calls_;
  std::map<std::string, std::deque<std::exception_ptr>> failures_;
  std::map<std::string, int> holdsWanted_;
  std::map<std::string, std::deque<base::async::Completer<void>>> held_;
};

}  // namespace clientcore::tunnel::testing
