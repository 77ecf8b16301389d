#pragma once

#include <functional>
#include <map>

namespace engine {

// Callbacks keyed by the id that add() returned; notify() tolerates removal while it runs.
template <typename... Args>
class ListenerList {
 public:
  using Listener = std::function<void(Args...)>;

  int add(Listener listener) {
    listeners_[++lastId_] = std::move(listener);
    return lastId_;
  }
  void remove(int id) { listeners_.erase(id); }
  bool empty() const { return listeners_.empty(); }

  void notify(Args... args) {
    auto snapshot = listeners_;
    for (auto& [id, listener] : snapshot) {
      if (listeners_.count(id) != 0) {
        listener(args...);
      }
    }
  }

 private:
  std::map<int, Listener> listeners_;
  int lastId_ = 0;
};

}  // namespace engine
