#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "base/async/errors.h"
#include "base/async/future.h"

namespace base::async {

template <typename T>
class StreamController;

namespace detail {

template <typename T>
struct StreamListener {
  std::function<void(const T&)> onData;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  bool active = true;
};

struct StreamDone {};

template <typename T>
struct StreamCore {
  using Event = std::variant<T, std::exception_ptr, StreamDone>;

  explicit StreamCore(bool broadcast) : loop(&EventLoop::current()), broadcast(broadcast) {}

  EventLoop* loop;
  bool broadcast;
  bool closed = false;
  bool listenedOnce = false;
  std::vector<std::shared_ptr<StreamListener<T>>> listeners;
  std::deque<Event> buffered;  // single-subscriber events that came before the listener
  std::function<void()> onListen;
  std::function<void()> onCancel;

  void emit(Event ev) {
    if (!broadcast && listeners.empty() && !listenedOnce) {
      buffered.push_back(std::move(ev));
      return;
    }
    for (auto& l : listeners) deliverLater(l, ev);
    if (std::holds_alternative<StreamDone>(ev)) listeners.clear();
  }

  // Every event reaches a listener on its own later turn, in the order it was added, and never
  // inside the call that added it.
  void deliverLater(const std::shared_ptr<StreamListener<T>>& l, Event ev) {
    loop->post([l, ev = std::move(ev)] {
      if (!l->active) return;
      if (auto* v = std::get_if<T>(&ev)) {
        if (l->onData) l->onData(*v);
      } else if (auto* e = std::get_if<std::exception_ptr>(&ev)) {
        if (l->onError) {
          l->onError(*e);
        } else {
          reportUncaughtError(*e);
        }
      } else {
        l->active = false;
        if (l->onDone) l->onDone();
      }
    });
  }

  void remove(const std::shared_ptr<StreamListener<T>>& l) {
    l->active = false;
    std::erase(listeners, l);
    if (listeners.empty() && onCancel) onCancel();
  }
};

}  // namespace detail

// A listener's handle. Cancelling (or dropping it) stops delivery at once, also of events that
// were already added but not yet delivered.
template <typename T>
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::StreamCore<T>> core,
               std::shared_ptr<detail::StreamListener<T>> listener)
      : core_(std::move(core)), listener_(std::move(listener)) {}
  ~Subscription() { cancel(); }
  Subscription(Subscription&&) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      core_ = std::move(other.core_);
      listener_ = std::move(other.listener_);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  void cancel() {
    if (!listener_) return;
    auto listener = std::move(listener_);
    listener_.reset();
    if (!listener->active) return;
    if (auto core = core_.lock()) {
      core->remove(listener);
    } else {
      listener->active = false;
    }
  }
  bool isActive() const { return listener_ && listener_->active; }

 private:
  std::weak_ptr<detail::StreamCore<T>> core_;
  std::shared_ptr<detail::StreamListener<T>> listener_;
};

// The consuming side of a StreamController.
template <typename T>
class Stream {
 public:
  explicit Stream(std::shared_ptr<detail::StreamCore<T>> core) : core_(std::move(core)) {}

  // A stream that any number of listeners may listen to, each getting a run of its own: every
  // listen makes a fresh single-subscriber controller and hands it to onListen, which feeds that
  // listener alone (and may set the controller's cancel callback to stop its run).
  static Stream multi(std::function<void(StreamController<T>)> onListen);

  bool isBroadcast() const { return core_->broadcast; }

  // A single-subscriber stream takes one listener in its life (a second one is a StateError)
  // and keeps the events added before it; a broadcast stream gives each listener the events
  // added after it started listening.
  Subscription<T> listen(std::function<void(const T&)> onData,
                         std::function<void(std::exception_ptr)> onError = nullptr,
                         std::function<void()> onDone = nullptr) const {
    if (perListen_) {
      return perListen_().listen(std::move(onData), std::move(onError), std::move(onDone));
    }
    auto& core = *core_;
    if (!core.broadcast && core.listenedOnce) {
      throw StateError("Stream has already been listened to.");
    }
    auto l = std::make_shared<detail::StreamListener<T>>(
        detail::StreamListener<T>{std::move(onData), std::move(onError), std::move(onDone)});
    bool first = core.listeners.empty();
    core.listenedOnce = true;
    if (!(core.broadcast && core.closed)) core.listeners.push_back(l);
    for (auto& ev : core.buffered) core.deliverLater(l, ev);
    bool doneBuffered =
        !core.buffered.empty() && std::holds_alternative<detail::StreamDone>(core.buffered.back());
    core.buffered.clear();
    if (doneBuffered) core.listeners.clear();
    if (core.broadcast && core.closed) core.deliverLater(l, detail::StreamDone{});
    if (first && core.onListen) core.onListen();
    return Subscription<T>(core_, l);
  }

  friend bool operator==(const Stream& a, const Stream& b) { return a.core_ == b.core_; }

 private:
  std::shared_ptr<detail::StreamCore<T>> core_;
  std::function<Stream<T>()> perListen_;
};

template <typename T>
class StreamController {
 public:
  explicit StreamController(bool broadcast = false)
      : core_(std::make_shared<detail::StreamCore<T>>(broadcast)) {}

  static StreamController broadcast() { return StreamController(true); }

  Stream<T> stream() const { return Stream<T>(core_); }

  void add(T value) {
    ensureOpen();
    core_->emit(std::move(value));
  }
  void addError(std::exception_ptr error) {
    ensureOpen();
    core_->emit(std::move(error));
  }
  // Ends the stream after the events already added; closing twice does nothing.
  void close() {
    if (core_->closed) return;
    core_->closed = true;
    core_->emit(detail::StreamDone{});
  }

  bool isClosed() const { return core_->closed; }
  bool hasListener() const { return !core_->listeners.empty(); }
  void setOnListen(std::function<void()> fn) { core_->onListen = std::move(fn); }
  void setOnCancel(std::function<void()> fn) { core_->onCancel = std::move(fn); }

 private:
  void ensureOpen() const {
    if (core_->closed) throw StateError("Cannot add event after closing");
  }
  std::shared_ptr<detail::StreamCore<T>> core_;
};

template <typename T>
Stream<T> Stream<T>::multi(std::function<void(StreamController<T>)> onListen) {
  Stream<T> stream(std::make_shared<detail::StreamCore<T>>(false));
  stream.perListen_ = [onListen = std::move(onListen)] {
    StreamController<T> controller;
    Stream<T> own = controller.stream();
    onListen(controller);
    return own;
  };
  return stream;
}

}  // namespace base::async
