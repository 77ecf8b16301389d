/*
 * Keeps the provider states of a container as a graph of elements that build lazily and go stale
 * together. A read reaches elementFor(), which finds or makes the element, and ensureBuilt() runs
 * its body, during which watches record edges between elements. invalidate() walks those edges the
 * other way, dropping state at once and leaving the rebuild to the next read or, for a listened
 * element, to a later turn of the event loop. buildDepth_ and the notification queue are shared by
 * the elements of one container, so listeners run after the outermost build.
 */
#include "base/state/provider_container.h"

#include <algorithm>

#include "base/async/errors.h"

namespace base::state {

// Destroying the element destroys alive_, so the weak tokens held by posted tasks, timers and
// subscriptions expire and those callbacks do nothing.
ElementBase::ElementBase(ProviderContainer& c, const ProviderBase& p)
    : container_(c),
      provider_(p),
      ref_(std::make_unique<Ref>(*this)),
      alive_(std::make_shared<ElementBase*>(this)) {}

ElementBase::~ElementBase() = default;

void ElementBase::ensureBuilt() {
  // Tested before dirty_, which is already false while the body runs: in the other order a cycle
  // would return here as if built.
  if (building_) {
    throw base::async::StateError("Provider " + provider_.name() + " depends on itself");
  }
  if (!dirty_) return;
  dirty_ = false;
  building_ = true;
  ++container_.buildDepth_;
  try {
    build(*ref_);
  } catch (...) {
    // A kind that lets its body's failure escape stays stale, so the next read tries again.
    building_ = false;
    dirty_ = true;
    --container_.buildDepth_;
    container_.flushNotifications();
    throw;
  }
  building_ = false;
  --container_.buildDepth_;
  // Only the first successful build mounts the element; a provider first built from within the
  // body has finished by then, so it precedes this one in mountOrder_.
  if (!mounted_) {
    mounted_ = true;
    container_.mountOrder_.push_back(this);
    for (auto& o : container_.observers_) o->didAddProvider(provider_, container_);
  }
  container_.flushNotifications();
}

void ElementBase::notifyOutsideBuilds(std::function<void()> notification) {
  if (container_.buildDepth_ == 0) {
    notification();
    return;
  }
  container_.pendingNotifications_.push_back(
      [alive = aliveToken(), notification = std::move(notification)] {
        if (!alive.expired()) notification();
      });
}

// The disposers are moved out first, so one that registers another does not change the list being
// run. Leaving the dependencies' lists keeps a dropped element from being invalidated through
// edges of its old build.
void ElementBase::disposeState() {
  retryTimer_.cancel();
  cancelActions_.clear();
  resumeActions_.clear();
  cancelled_ = false;
  auto disposers = std::move(disposers_);
  disposers_.clear();
  for (auto& fn : disposers) fn();
  for (ElementBase* dep : dependencies_) {
    std::erase(dep->dependents_, this);
    std::erase(dep->futureDependents_, this);
  }
  dependencies_.clear();
  releaseState();
}

// Returning on dirty_ ends the recursion when two paths lead to the same dependent. dependents_ is
// moved out because each dependent erases itself from that list in its own disposeState().
void ElementBase::invalidate() {
  if (dirty_) return;
  dirty_ = true;
  disposeState();
  // Dependents drop their state after this one: they may still read it in their own disposal.
  auto dependents = std::move(dependents_);
  dependents_.clear();
  for (ElementBase* d : dependents) d->invalidate();
  futureReplaced();
  if (listeners_ > 0) scheduleRebuild();
}

void ElementBase::futureReplaced() {
  auto awaiting = std::move(futureDependents_);
  futureDependents_.clear();
  for (ElementBase* d : awaiting) d->invalidate();
}

// Repeated calls before the turn comes post one task. It checks again when it runs, as a read may
// have rebuilt the element or the last listener may have left.
void ElementBase::scheduleRebuild() {
  if (rebuildScheduled_) return;
  rebuildScheduled_ = true;
  base::async::EventLoop::current().post([alive = aliveToken()] {
    auto token = alive.lock();
    if (!token) return;
    ElementBase* self = *token;
    self->rebuildScheduled_ = false;
    if (self->dirty_ && self->listeners_ > 0) self->ensureBuilt();
  });
}

void ElementBase::dependOn(ElementBase& other) {
  if (std::find(dependencies_.begin(), dependencies_.end(), &other) != dependencies_.end()) {
    return;
  }
  dependencies_.push_back(&other);
  other.dependents_.push_back(this);
}

void ElementBase::dependOnFuture(ElementBase& other) {
  if (std::find(other.futureDependents_.begin(), other.futureDependents_.end(), this) !=
      other.futureDependents_.end()) {
    return;
  }
  if (std::find(dependencies_.begin(), dependencies_.end(), &other) == dependencies_.end()) {
    dependencies_.push_back(&other);
  }
  other.futureDependents_.push_back(this);
}

// listeners_ == delta means the count was zero before this call. A stale element runs no actions,
// since disposeState() has cleared them; the list is copied because an action may change it.
void ElementBase::addListenerCount(int delta) {
  listeners_ += delta;
  // Someone started listening to a stale state: bring it up to date for them.
  if (delta > 0 && dirty_ && mounted_) scheduleRebuild();
  if (dirty_) return;
  std::vector<std::function<void()>> actions;
  if (delta < 0 && listeners_ == 0) {
    cancelled_ = true;
    actions = cancelActions_;
  } else if (delta > 0 && listeners_ == delta && cancelled_) {
    cancelled_ = false;
    actions = resumeActions_;
  }
  for (auto& fn : actions) fn();
}

void ElementBase::afterChange() {
  if (!building_) {
    auto dependents = dependents_;
    for (ElementBase* d : dependents) d->invalidate();
  }
  if (mounted_) {
    for (auto& o : container_.observers_) o->didUpdateProvider(provider_, container_);
  }
}

// The policy gets 0 for the first failure, as the count goes up only when the timer fires.
// disposeState() cancels the timer, so an invalidation from elsewhere replaces a pending retry.
void ElementBase::reportFailure(std::exception_ptr e) {
  for (auto& o : container_.observers_) o->providerDidFail(provider_, e, container_);
  if (!container_.retryPolicy_) return;
  auto delay = container_.retryPolicy_(retryCount_, e);
  if (!delay) return;
  retryTimer_ = base::async::Timer::once(*delay, [alive = aliveToken()] {
    auto token = alive.lock();
    if (!token) return;
    ElementBase* self = *token;
    ++self->retryCount_;
    self->invalidate();
    self->ensureBuilt();
  });
}

void ElementBase::unmount() {
  disposeState();
  dirty_ = true;
  if (mounted_) {
    for (auto& o : container_.observers_) o->didDisposeProvider(provider_, container_);
  }
  mounted_ = false;
}

void Ref::invalidate(const ProviderBase& p) { container().invalidate(p); }

ProviderContainer::ProviderContainer(std::vector<Override> overrides,
                                     std::vector<std::shared_ptr<ProviderObserver>> observers,
                                     RetryPolicy retryPolicy)
    : observers_(std::move(observers)), retryPolicy_(std::move(retryPolicy)) {
  for (auto& o : overrides) {
    if (o.family != nullptr) {
      familyOverrides_.insert_or_assign(o.family, std::move(o));
    } else {
      overrides_.insert_or_assign(o.provider, std::move(o));
    }
  }
}

ProviderContainer::~ProviderContainer() { dispose(); }

void ProviderContainer::flushNotifications() {
  // In the order the changes came; a notification whose listener builds providers may drain the
  // rest of the queue itself, at the end of that build.
  if (buildDepth_ != 0) return;
  while (!pendingNotifications_.empty()) {
    auto next = std::move(pendingNotifications_.front());
    pendingNotifications_.pop_front();
    next();
  }
}

// A member's own override is looked up before its family's. The map holds pointers, so the
// returned reference stays valid when later insertions rehash it.
ElementBase& ProviderContainer::elementFor(const ProviderBase& p) {
  auto it = elements_.find(&p);
  if (it != elements_.end()) return *it->second;
  std::unique_ptr<ElementBase> element;
  if (auto o = overrides_.find(&p); o != overrides_.end()) {
    element = o->second.create(*this);
  } else if (auto f = familyOverrides_.find(p.family());
             p.family() != nullptr && f != familyOverrides_.end()) {
    element = f->second.createMember(*this, p);
  } else {
    element = p.createElement(*this);
  }
  return *elements_.emplace(&p, std::move(element)).first->second;
}

void ProviderContainer::invalidate(const ProviderBase& p) {
  auto it = elements_.find(&p);
  if (it != elements_.end()) it->second->invalidate();
}

void ProviderContainer::dispose() {
  // Reverse of mount order: a dependent finishes building after what it watches, so it goes first.
  auto order = std::move(mountOrder_);
  mountOrder_.clear();
  for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->unmount();
  elements_.clear();
}

}  // namespace base::state
