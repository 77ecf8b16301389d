#pragma once

// A cancellation scope for the forwarder's requests: it ends when it is cancelled or when any
// of its parents ends. A waiting request polls fds() so that the end wakes it at once; without a
// descriptor (the system refused one) a request still ends at its own time limit.

#include <atomic>
#include <memory>
#include <vector>

namespace dnsforwarder {

class Context {
 public:
  Context();
  // Ends when it is cancelled or when any of the parents ends.
  explicit Context(std::vector<std::shared_ptr<const Context>> parents);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  void cancel();
  bool done() const;
  // Descriptors that become readable when this context ends: its own and its parents'.
  std::vector<int> fds() const;

 private:
  std::vector<std::shared_ptr<const Context>> parents_;
  std::atomic<bool> cancelled_{false};
  int eventFd_ = -1;
};

}  // namespace dnsforwarder
