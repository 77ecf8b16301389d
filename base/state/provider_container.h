#pragma once

#include <concepts>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/async/errors.h"
#include "base/async/event_loop.h"
#include "base/async/timer.h"

namespace base::state {

class ProviderContainer;
class Ref;
class ElementBase;

// A global, immutable description of a piece of state. Its identity is its address: the same
// provider read from two containers gives two independent states.
class ProviderBase {
 public:
  explicit ProviderBase(std::string name) : name_(std::move(name)) {}
  virtual ~ProviderBase() = default;
  ProviderBase(const ProviderBase&) = delete;
  ProviderBase& operator=(const ProviderBase&) = delete;

  const std::string& name() const { return name_; }
  virtual std::unique_ptr<ElementBase> createElement(ProviderContainer& c) const = 0;
  // The family this provider is a member of, or nullptr.
  const void* family() const { return family_; }

 private:
  template <typename P, typename Arg>
  friend class Family;
  std::string name_;
  const void* family_ = nullptr;
};

// Replaces a provider's body (or fixes its value) inside one container; or, with family set,
// the body of every member of that family.
struct Override {
  const ProviderBase* provider = nullptr;
  std::function<std::unique_ptr<ElementBase>(ProviderContainer&)> create;
  const void* family = nullptr;
  std::function<std::unique_ptr<ElementBase>(ProviderContainer&, const ProviderBase& member)>
      createMember;
};

// Sees every provider's life in a container. Values are not passed: observers log names.
class ProviderObserver {
 public:
  virtual ~ProviderObserver() = default;
  virtual void didAddProvider(const ProviderBase&, ProviderContainer&) {}
  virtual void didUpdateProvider(const ProviderBase&, ProviderContainer&) {}
  virtual void didDisposeProvider(const ProviderBase&, ProviderContainer&) {}
  virtual void providerDidFail(const ProviderBase&, std::exception_ptr, ProviderContainer&) {}
};

// Given how many retries already happened and the failure, how long to wait before the next one;
// none means the provider keeps its error until something invalidates or refreshes it.
using RetryPolicy =
    std::function<std::optional<base::async::Duration>(int retryCount, std::exception_ptr)>;
inline RetryPolicy neverRetry() {
  return [](int, std::exception_ptr) { return std::optional<base::async::Duration>(); };
}

// One provider's state inside one container.
class ElementBase {
 public:
  ElementBase(ProviderContainer& c, const ProviderBase& p);
  virtual ~ElementBase();
  ElementBase(const ElementBase&) = delete;
  ElementBase& operator=(const ElementBase&) = delete;

  const ProviderBase& provider() const { return provider_; }
  ProviderContainer& container() const { return container_; }
  Ref& ref() { return *ref_; }

  // Builds the state when it is missing or stale.
  void ensureBuilt();
  // Drops the state (running its disposal actions), marks dependents stale too, and rebuilds at
  // once on a later turn when someone listens; otherwise on the next read.
  void invalidate();
  bool isBuilt() const { return mounted_ && !dirty_; }

 protected:
  virtual void build(Ref& ref) = 0;
  // Kind-specific clean-up when the state is dropped (a stream subscription, a pending future).
  virtual void releaseState() {}
  // After the value changed: outside a build dependents go stale; observers hear of every change
  // after the first build.
  void afterChange();
  void reportFailure(std::exception_ptr e);
  void reportSuccess() { retryCount_ = 0; }
  bool building() const { return building_; }
  // The element's loaded-value future was replaced by a new one: those who await it go stale.
  void futureReplaced();
  // Whether callbacks captured with this token may still touch the element.
  std::weak_ptr<ElementBase*> aliveToken() const { return alive_; }
  // Runs a listener notification now, or, while any provider of the container is building, once
  // the outermost build is over: a listener may then read this provider or the one whose build
  // pulled this one in, instead of meeting a build in progress. Dropped if the element goes.
  void notifyOutsideBuilds(std::function<void()> notification);
  void addListenerCount(int delta);

 private:
  friend class Ref;
  friend class ProviderContainer;
  void disposeState();
  void scheduleRebuild();
  void dependOn(ElementBase& other);
  // A dependency on other's loaded-value future only: a value change that completes the same
  // future does not count, a new future (a rebuild, new data after data) does.
  void dependOnFuture(ElementBase& other);
  void unmount();

  ProviderContainer& container_;
  const ProviderBase& provider_;
  std::unique_ptr<Ref> ref_;
  std::shared_ptr<ElementBase*> alive_;
  bool dirty_ = true;
  bool building_ = false;
  bool mounted_ = false;
  bool rebuildScheduled_ = false;
  int listeners_ = 0;
  int retryCount_ = 0;
  base::async::Timer retryTimer_;
  std::vector<ElementBase*> dependencies_;
  std::vector<ElementBase*> dependents_;
  std::vector<ElementBase*> futureDependents_;
  std::vector<std::function<void()>> disposers_;
  // Run when the last listener leaves, and when one comes back after that; both end with the
  // state.
  std::vector<std::function<void()>> cancelActions_;
  std::vector<std::function<void()>> resumeActions_;
  bool cancelled_ = false;
};

// A listener's handle on a provider; closing it (or dropping it) ends the listening.
class [[nodiscard]] ProviderSubscription {
 public:
  ProviderSubscription() = default;
  explicit ProviderSubscription(std::function<void()> close) : close_(std::move(close)) {}
  ~ProviderSubscription() { close(); }
  ProviderSubscription(ProviderSubscription&& o) noexcept : close_(std::move(o.close_)) {
    o.close_ = nullptr;
  }
  ProviderSubscription& operator=(ProviderSubscription&& o) noexcept {
    if (this != &o) {
      close();
      close_ = std::exchange(o.close_, nullptr);
    }
    return *this;
  }
  ProviderSubscription(const ProviderSubscription&) = delete;
  ProviderSubscription& operator=(const ProviderSubscription&) = delete;
  void close() {
    if (auto c = std::exchange(close_, nullptr)) c();
  }

 private:
  std::function<void()> close_;
};

// An element that holds a value of type V and tells listeners when it changes.
template <typename V>
class Element : public ElementBase {
 public:
  using Listener = std::function<void(const std::optional<V>& previous, const V& next)>;
  using ElementBase::ElementBase;

  // The current value, building first; a failed build rethrows its error.
  const V& readValue() {
    ensureBuilt();
    if (error_ != nullptr) std::rethrow_exception(error_);
    if (!value_) throw base::async::StateError("Provider " + provider().name() + " has no value");
    return *value_;
  }

  ProviderSubscription addListener(Listener l, bool fireImmediately) {
    ensureBuilt();  // listening starts the provider, so later changes have a previous value
    uint64_t id = nextListener_++;
    listeners_.emplace(id, std::move(l));
    addListenerCount(1);
    if (fireImmediately) {
      const V& v = readValue();
      listeners_.at(id)(std::nullopt, v);
    }
    auto alive = aliveToken();
    return ProviderSubscription([this, alive, id] {
      if (alive.expired()) return;
      if (listeners_.erase(id) != 0) addListenerCount(-1);
    });
  }

 protected:
  // Stores a new value; listeners hear of it when it differs from the previous one (values
  // without equality always count as changed).
  void setValue(V next) {
    error_ = nullptr;
    std::optional<V> previous = std::move(value_);
    value_.emplace(std::move(next));
    bool changed = true;
    if constexpr (std::equality_comparable<V>) changed = !previous || !(*previous == *value_);
    if (!changed) return;
    if (previous || !building()) {
      auto change = std::make_shared<std::pair<std::optional<V>, V>>(std::move(previous), *value_);
      notifyOutsideBuilds([this, change] { notify(change->first, change->second); });
    }
    afterChange();
  }
  void setError(std::exception_ptr e) {
    error_ = e;
    reportFailure(e);
  }
  const std::optional<V>& current() const { return value_; }

 private:
  void notify(const std::optional<V>& previous, const V& next) {
    auto snapshot = listeners_;  // a listener may close itself or others
    for (auto& [id, l] : snapshot) {
      if (listeners_.count(id) != 0) l(previous, next);
    }
  }

  std::optional<V> value_;
  std::exception_ptr error_;
  std::map<uint64_t, Listener> listeners_;
  uint64_t nextListener_ = 1;
};

// What a provider body sees: its container, the providers it depends on, its disposal actions.
class Ref {
 public:
  explicit Ref(ElementBase& self) : self_(self) {}

  ProviderContainer& container() const { return self_.container(); }

  // The provider's value, and a rebuild of this provider whenever it changes.
  template <typename P>
  typename P::Value watch(const P& p);
  // The provider's value, without a dependency.
  template <typename P>
  typename P::Value read(const P& p);
  // Calls listener on every change of p until this provider's state is dropped.
  template <typename P>
  void listen(const P& p,
              std::function<void(const std::optional<typename P::Value>&, const typename P::Value&)>
                  listener,
              bool fireImmediately = false);
  // Runs fn when this provider's state is dropped (invalidated, rebuilt or disposed), in order.
  void onDispose(std::function<void()> fn) { self_.disposers_.push_back(std::move(fn)); }
  // Runs fn each time the last listener of this state leaves (watchers do not count).
  void onCancel(std::function<void()> fn) { self_.cancelActions_.push_back(std::move(fn)); }
  // Runs fn each time a listener arrives after the last one left; a state that was never
  // cancelled does not resume.
  void onResume(std::function<void()> fn) { self_.resumeActions_.push_back(std::move(fn)); }
  void invalidate(const ProviderBase& p);
  void invalidateSelf() { self_.invalidate(); }
  template <typename P>
  typename P::Value refresh(const P& p);
  // The loaded value of a future, stream or async notifier provider, with a dependency on it.
  template <typename P>
  auto watchFuture(const P& p);
  template <typename P>
  auto readFuture(const P& p);
  // The notifier object of a notifier provider (no dependency).
  template <typename P>
  auto& readNotifier(const P& p);

 private:
  ElementBase& self_;
};

class ProviderContainer {
 public:
  explicit ProviderContainer(std::vector<Override> overrides = {},
                             std::vector<std::shared_ptr<ProviderObserver>> observers = {},
                             RetryPolicy retryPolicy = neverRetry());
  ~ProviderContainer();
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;

  template <typename P>
  typename P::Value read(const P& p) {
    return element(p).readValue();
  }
  template <typename P>
  ProviderSubscription listen(
      const P& p,
      std::function<void(const std::optional<typename P::Value>&, const typename P::Value&)>
          listener,
      bool fireImmediately = false) {
    return element(p).addListener(std::move(listener), fireImmediately);
  }
  void invalidate(const ProviderBase& p);
  template <typename P>
  typename P::Value refresh(const P& p) {
    invalidate(p);
    return read(p);
  }
  // Whether the provider has a state in this container (it was read and not disposed).
  bool exists(const ProviderBase& p) const { return elements_.count(&p) != 0; }

  // Drops every state, dependents before what they depend on; the container stays usable.
  void dispose();

  // The provider's element in this container, made on first use (from its override if any).
  template <typename P>
  typename P::ElementType& element(const P& p) {
    return static_cast<typename P::ElementType&>(elementFor(p));
  }
  ElementBase& elementFor(const ProviderBase& p);

  const std::vector<std::shared_ptr<ProviderObserver>>& observers() const { return observers_; }
  const RetryPolicy& retryPolicy() const { return retryPolicy_; }

 private:
  friend class ElementBase;
  std::unordered_map<const ProviderBase*, Override> overrides_;
  std::unordered_map<const void*, Override> familyOverrides_;
  std::vector<std::shared_ptr<ProviderObserver>> observers_;
  RetryPolicy retryPolicy_;
  std::unordered_map<const ProviderBase*, std::unique_ptr<ElementBase>> elements_;
  std::vector<ElementBase*> mountOrder_;
  // Builds under way (a build can pull in others), and the notifications waiting for their end.
  int buildDepth_ = 0;
  std::deque<std::function<void()>> pendingNotifications_;
  void flushNotifications();
};

template <typename P>
typename P::Value Ref::watch(const P& p) {
  auto& e = container().element(p);
  self_.dependOn(e);
  return e.readValue();
}

template <typename P>
typename P::Value Ref::read(const P& p) {
  return container().element(p).readValue();
}

template <typename P>
void Ref::listen(
    const P& p,
    std::function<void(const std::optional<typename P::Value>&, const typename P::Value&)> listener,
    bool fireImmediately) {
  auto sub = std::make_shared<ProviderSubscription>(
      container().element(p).addListener(std::move(listener), fireImmediately));
  onDispose([sub] { sub->close(); });
}

template <typename P>
typename P::Value Ref::refresh(const P& p) {
  return container().refresh(p);
}

template <typename P>
auto Ref::watchFuture(const P& p) {
  auto& e = container().element(p);
  self_.dependOnFuture(e);
  return e.future();
}

template <typename P>
auto Ref::readFuture(const P& p) {
  return container().element(p).future();
}

template <typename P>
auto& Ref::readNotifier(const P& p) {
  return container().element(p).notifier();
}

}  // namespace base::state
