#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/async/call_as_future.h"
#include "base/async/future.h"
#include "base/async/stream.h"
#include "base/state/async_value.h"
#include "base/state/provider_container.h"

namespace base::state {

// The common shape of every provider kind: a body, an element type that holds its state, and
// overrides that swap the body inside one container.
template <typename V, typename E, typename Concrete, typename B>
class BasicProvider : public ProviderBase {
 public:
  using Value = V;
  using ElementType = E;
  using Body = B;

  BasicProvider(std::string name, Body body)
      : ProviderBase(std::move(name)), body_(std::move(body)) {}

  std::unique_ptr<ElementBase> createElement(ProviderContainer& c) const override {
    return std::make_unique<Concrete>(c, *this, body_);
  }
  Override overrideWith(Body body) const {
    Override o;
    o.provider = this;
    o.create = [this, body](ProviderContainer& c) {
      return std::make_unique<Concrete>(c, *this, body);
    };
    return o;
  }

 private:
  Body body_;
};

// ---- Value provider -------------------------------------------------------------------------

template <typename T>
class Provider;

template <typename T>
class ValueElement final : public Element<T> {
 public:
  using Body = std::function<T(Ref&)>;
  ValueElement(ProviderContainer& c, const ProviderBase& p, Body body)
      : Element<T>(c, p), body_(std::move(body)) {}

 protected:
  void build(Ref& ref) override {
    try {
      this->setValue(body_(ref));
      this->reportSuccess();
    } catch (...) {
      this->setError(std::current_exception());
    }
  }

 private:
  Body body_;
};

// A value computed from other providers. A body that throws leaves the provider failed: reading
// it rethrows the same error until it is invalidated.
template <typename T>
class Provider final
    : public BasicProvider<T, Element<T>, ValueElement<T>, std::function<T(Ref&)>> {
 public:
  using BasicProvider<T, Element<T>, ValueElement<T>, std::function<T(Ref&)>>::BasicProvider;
  Override overrideWithValue(T value) const {
    return this->overrideWith([value](Ref&) { return value; });
  }
};

// ---- Future provider ------------------------------------------------------------------------

namespace detail {

// Shared by the future provider and the async notifier: publishes loading (with the previous
// value) at each build, then the outcome of that build's future unless a newer build came since.
template <typename T>
class AsyncElement : public Element<AsyncValue<T>> {
 public:
  using Element<AsyncValue<T>>::Element;

  base::async::Future<T> future() {
    this->ensureBuilt();
    return *loaded_;
  }

  // Publishes a state set from outside a build (an async notifier's own operations, a stream's
  // events, the outcome of the build's future).
  // keepPrevious: a loading or error state takes the value before it (copyWithPrevious).
  void publish(AsyncValue<T> next, bool keepPrevious = true) {
    const auto& prev = this->current();
    if (keepPrevious && prev) next = next.copyWithPrevious(*prev);
    bool loading = next.isLoading();
    bool failed = next.hasError() && !loading;
    auto error = next.error();
    if (loading) {
      if (loaded_ && loaded_->isDone()) resetLoaded();
    } else {
      settleLoaded(next);
    }
    this->setValue(std::move(next));
    if (failed) {
      this->reportFailure(error);
    } else if (!loading) {
      this->reportSuccess();
    }
  }

 protected:
  // Enters loading for a new build, keeping the previous value.
  void beginLoading() {
    ++generation_;
    if (!loaded_ || loaded_->isDone()) resetLoaded();
    const auto& prev = this->current();
    auto loading = AsyncValue<T>::loading();
    this->setValue(prev ? loading.copyWithPrevious(*prev) : loading);
  }
  void startBuild(const std::function<base::async::Future<T>()>& body) {
    beginLoading();
    base::async::Future<T> f = base::async::callAsFuture(body);
    f.onComplete([alive = this->aliveToken(), gen = generation_, f, this] {
      if (alive.expired() || gen != generation_) return;
      if (auto e = f.error()) {
        publish(AsyncValue<T>::error(e));
      } else {
        publish(AsyncValue<T>::data(f.value()));
      }
    });
  }
  void releaseState() override { ++generation_; }

 private:
  void resetLoaded() {
    bool replacing = loaded_ && loaded_->isDone();
    pending_.emplace();
    loaded_ = pending_->future();
    loaded_->onComplete([] {});  // failures are reported through observers, not as uncaught
    if (replacing) this->futureReplaced();
  }
  void settleLoaded(const AsyncValue<T>& v) {
    if (!pending_ || pending_->isCompleted()) {
      resetLoaded();
    }
    if (v.hasError()) {
      pending_->completeError(v.error());
    } else {
      pending_->complete(v.requireValue());
    }
  }

  uint64_t generation_ = 0;
  std::optional<base::async::Completer<T>> pending_;
  std::optional<base::async::Future<T>> loaded_;
};

}  // namespace detail

template <typename T>
class FutureElement final : public detail::AsyncElement<T> {
 public:
  using Body = std::function<base::async::Future<T>(Ref&)>;
  FutureElement(ProviderContainer& c, const ProviderBase& p, Body body)
      : detail::AsyncElement<T>(c, p), body_(std::move(body)) {}

 protected:
  void build(Ref& ref) override {
    this->startBuild([&] { return body_(ref); });
  }

 private:
  Body body_;
};

// An asynchronous value: AsyncValue<T> while watched, and future() for its loaded value.
template <typename T>
class FutureProvider final
    : public BasicProvider<AsyncValue<T>, detail::AsyncElement<T>, FutureElement<T>,
                           std::function<base::async::Future<T>(Ref&)>> {
 public:
  using FutureProvider::BasicProvider::BasicProvider;
};

// ---- Stream provider ------------------------------------------------------------------------

template <typename T>
class StreamElement final : public detail::AsyncElement<T> {
 public:
  using Body = std::function<base::async::Stream<T>(Ref&)>;
  StreamElement(ProviderContainer& c, const ProviderBase& p, Body body)
      : detail::AsyncElement<T>(c, p), body_(std::move(body)) {}

 protected:
  void build(Ref& ref) override {
    this->beginLoading();
    try {
      subscription_ = body_(ref).listen(
          [this](const T& v) { this->publish(AsyncValue<T>::data(v)); },
          [this](std::exception_ptr e) { this->publish(AsyncValue<T>::error(e)); });
    } catch (...) {
      this->publish(AsyncValue<T>::error(std::current_exception()));
    }
  }
  void releaseState() override {
    subscription_.cancel();
    detail::AsyncElement<T>::releaseState();
  }

 private:
  Body body_;
  base::async::Subscription<T> subscription_;
};

// The latest event of a stream as an AsyncValue<T>; the subscription ends with the state.
template <typename T>
class StreamProvider final
    : public BasicProvider<AsyncValue<T>, detail::AsyncElement<T>, StreamElement<T>,
                           std::function<base::async::Stream<T>(Ref&)>> {
 public:
  using StreamProvider::BasicProvider::BasicProvider;
};

// ---- Notifiers ------------------------------------------------------------------------------

template <typename N>
class NotifierElement;
template <typename N>
class AsyncNotifierElement;

// Synchronous state with operations. One instance per provider state in a container; build()
// runs again after every invalidation.
template <typename S>
class Notifier {
 public:
  using StateType = S;
  virtual ~Notifier() = default;
  virtual S build(Ref& ref) = 0;

  const S& state() const { return setter_->get(); }
  void setState(S s) { setter_->set(std::move(s)); }
  Ref& ref() const { return setter_->ref(); }

 private:
  template <typename N>
  friend class NotifierElement;
  struct Access {
    virtual ~Access() = default;
    virtual const S& get() = 0;
    virtual void set(S s) = 0;
    virtual Ref& ref() = 0;
  };
  Access* setter_ = nullptr;
};

template <typename N>
class NotifierElement final : public Element<typename N::StateType>,
                              private Notifier<typename N::StateType>::Access {
 public:
  using S = typename N::StateType;
  using Factory = std::function<std::shared_ptr<N>()>;
  NotifierElement(ProviderContainer& c, const ProviderBase& p, Factory factory)
      : Element<S>(c, p), factory_(std::move(factory)) {}

  N& notifier() {
    this->ensureBuilt();
    return *notifier_;
  }

 protected:
  void build(Ref& ref) override {
    if (!notifier_) {
      notifier_ = factory_();
      notifier_->setter_ = this;
    }
    try {
      this->setValue(notifier_->build(ref));
      this->reportSuccess();
    } catch (...) {
      this->setError(std::current_exception());
    }
  }

 private:
  const S& get() override { return this->readValue(); }
  void set(S s) override { this->setValue(std::move(s)); }
  Ref& ref() override { return ElementBase::ref(); }

  Factory factory_;
  std::shared_ptr<N> notifier_;
};

template <typename N>
class NotifierProvider final
    : public BasicProvider<typename N::StateType, NotifierElement<N>, NotifierElement<N>,
                           std::function<std::shared_ptr<N>()>> {
 public:
  explicit NotifierProvider(
      std::string name,
      std::function<std::shared_ptr<N>()> factory = [] { return std::make_shared<N>(); })
      : NotifierProvider::BasicProvider(std::move(name), std::move(factory)) {}
};

// Asynchronous state with operations: build() gives a future; state is an AsyncValue.
template <typename S>
class AsyncNotifier {
 public:
  using StateType = S;
  virtual ~AsyncNotifier() = default;
  virtual base::async::Future<S> build(Ref& ref) = 0;

  AsyncValue<S> state() const { return access_->get(); }
  void setState(AsyncValue<S> s) { access_->set(std::move(s)); }
  // Sets s as it is: unlike setState, an error or loading state keeps no earlier value.
  void replaceState(AsyncValue<S> s) { access_->replace(std::move(s)); }
  // The loaded value: completes once the state is no longer loading.
  base::async::Future<S> future() const { return access_->loadedFuture(); }
  Ref& ref() const { return access_->ref(); }

 private:
  template <typename N>
  friend class AsyncNotifierElement;
  struct Access {
    virtual ~Access() = default;
    virtual AsyncValue<S> get() = 0;
    virtual void set(AsyncValue<S> s) = 0;
    virtual void replace(AsyncValue<S> s) = 0;
    virtual base::async::Future<S> loadedFuture() = 0;
    virtual Ref& ref() = 0;
  };
  Access* access_ = nullptr;
};

template <typename N>
class AsyncNotifierElement final : public detail::AsyncElement<typename N::StateType>,
                                   private AsyncNotifier<typename N::StateType>::Access {
 public:
  using S = typename N::StateType;
  using Factory = std::function<std::shared_ptr<N>()>;
  AsyncNotifierElement(ProviderContainer& c, const ProviderBase& p, Factory factory)
      : detail::AsyncElement<S>(c, p), factory_(std::move(factory)) {}

  N& notifier() {
    this->ensureBuilt();
    return *notifier_;
  }

 protected:
  void build(Ref& ref) override {
    if (!notifier_) {
      notifier_ = factory_();
      notifier_->access_ = this;
    }
    this->startBuild([&] { return notifier_->build(ref); });
  }

 private:
  AsyncValue<S> get() override { return this->readValue(); }
  void set(AsyncValue<S> s) override { this->publish(std::move(s)); }
  void replace(AsyncValue<S> s) override { this->publish(std::move(s), false); }
  base::async::Future<S> loadedFuture() override { return this->future(); }
  Ref& ref() override { return ElementBase::ref(); }

  Factory factory_;
  std::shared_ptr<N> notifier_;
};

template <typename N>
class AsyncNotifierProvider final
    : public BasicProvider<AsyncValue<typename N::StateType>, AsyncNotifierElement<N>,
                           AsyncNotifierElement<N>, std::function<std::shared_ptr<N>()>> {
 public:
  explicit AsyncNotifierProvider(
      std::string name,
      std::function<std::shared_ptr<N>()> factory = [] { return std::make_shared<N>(); })
      : AsyncNotifierProvider::BasicProvider(std::move(name), std::move(factory)) {}
};

// ---- Families -------------------------------------------------------------------------------

// Providers keyed by a value: family(arg) is the same provider object for equal arguments, so
// each argument has its own state in a container. P is any provider kind above.
template <typename P, typename Arg>
class Family {
 public:
  using Bind = std::function<typename P::Body(const Arg&)>;
  Family(std::string name, Bind bind) : name_(std::move(name)), bind_(std::move(bind)) {}
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  const P& operator()(const Arg& arg) const {
    auto it = members_.find(arg);
    if (it == members_.end()) {
      it = members_.emplace(arg, std::make_unique<P>(name_, bind_(arg))).first;
      it->second->family_ = this;
      args_.emplace(it->second.get(), arg);
    }
    return *it->second;
  }

  // Gives every member, in one container, the body bind makes for its argument.
  Override overrideWith(Bind bind) const {
    Override o;
    o.family = this;
    o.createMember = [this, bind](ProviderContainer& c, const ProviderBase& member) {
      const auto& p = static_cast<const P&>(member);
      return p.overrideWith(bind(args_.at(&member))).create(c);
    };
    return o;
  }

 private:
  std::string name_;
  Bind bind_;
  mutable std::map<Arg, std::unique_ptr<P>> members_;
  mutable std::map<const ProviderBase*, Arg> args_;
};

// The loaded value of a future, stream or async notifier provider.
template <typename P>
auto readFuture(ProviderContainer& c, const P& p) {
  return c.element(p).future();
}
template <typename P>
auto& readNotifier(ProviderContainer& c, const P& p) {
  return c.element(p).notifier();
}

}  // namespace base::state
