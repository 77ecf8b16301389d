/*
 * Ends scopes through a flag and an eventfd: cancel() sets the one and writes to the other, while
 * done() and fds() recurse through the parents, which the shared pointers keep alive.
 */
#include "native/shared/desktopruntime/dnsforwarder/context.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace dnsforwarder {

Context::Context() : Context(std::vector<std::shared_ptr<const Context>>{}) {}

Context::Context(std::vector<std::shared_ptr<const Context>> parents)
    : parents_(std::move(parents)), eventFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Context::~Context() {
  if (eventFd_ >= 0) ::close(eventFd_);
}

void Context::cancel() {
  // Only the first call goes on to write, and the flag is set before the write, so a poller woken
  // by the descriptor finds done() true.
  if (cancelled_.exchange(true)) return;
  if (eventFd_ < 0) return;
  const uint64_t one = 1;
  // The counter cannot overflow from a single write, so the write cannot fail.
  [[maybe_unused]] auto n = ::write(eventFd_, &one, sizeof one);
}

bool Context::done() const {
  if (cancelled_.load()) return true;
  for (const auto& p : parents_) {
    if (p->done()) return true;
  }
  return false;
}

// The contexts keep ownership of these descriptors, so this one must outlive any poll on them.
std::vector<int> Context::fds() const {
  std::vector<int> out;
  if (eventFd_ >= 0) out.push_back(eventFd_);
  for (const auto& p : parents_) {
    auto more = p->fds();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

}  // namespace dnsforwarder
