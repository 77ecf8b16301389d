#pragma once

#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/async/future.h"

namespace base::async {

namespace detail {
template <typename R>
struct CallResult {
  static_assert(std::is_void_v<R>, "callAsFuture takes an action that returns a Future or nothing");
  using Type = Future<void>;
};
template <typename T>
struct CallResult<Future<T>> {
  using Type = Future<T>;
};
}  // namespace detail

// Calls action(args...) now and hands back its future, so that an action which throws before
// it has a future to return fails the same way as one whose future fails later: the thrown
// object becomes the failed future's error. An action that returns nothing gives a completed
// Future<void>.
template <typename F, typename... Args>
auto callAsFuture(F&& action, Args&&... args) ->
    typename detail::CallResult<std::invoke_result_t<F, Args...>>::Type {
  using R = std::invoke_result_t<F, Args...>;
  using Out = typename detail::CallResult<R>::Type;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(std::forward<F>(action), std::forward<Args>(args)...);
      return Out::ready();
    } else {
      return std::invoke(std::forward<F>(action), std::forward<Args>(args)...);
    }
  } catch (...) {
    return Out::failed(std::current_exception());
  }
}

}  // namespace base::async
