#pragma once

#include <concepts>
#include <exception>
#include <optional>
#include <utility>

#include "base/async/errors.h"

namespace base::state {

// The state of an asynchronous provider: loading, data or error. Loading may keep the previous
// value (and error) so that a screen keeps showing it while a refresh runs; an error may keep the
// previous value too.
template <typename T>
class AsyncValue {
 public:
  static AsyncValue loading() { return AsyncValue(true, std::nullopt, nullptr); }
  static AsyncValue data(T value) { return AsyncValue(false, std::move(value), nullptr); }
  static AsyncValue error(std::exception_ptr e) { return AsyncValue(false, std::nullopt, e); }

  // This state carrying what prev knew: a loading state takes prev's value and error, an error
  // state takes prev's value; a data state stays as it is.
  AsyncValue copyWithPrevious(const AsyncValue& prev) const {
    if (loading_) return AsyncValue(true, prev.value_, prev.error_);
    if (error_ != nullptr && !value_ && prev.value_) return AsyncValue(false, prev.value_, error_);
    return *this;
  }

  bool isLoading() const { return loading_; }
  bool hasValue() const { return value_.has_value(); }
  bool hasError() const { return error_ != nullptr; }
  std::exception_ptr error() const { return error_; }
  const T* valueOrNull() const { return value_ ? &*value_ : nullptr; }
  // The value (also a previous one kept while loading or failed); else the error is rethrown;
  // a loading state without a value is a StateError.
  const T& requireValue() const {
    if (value_) return *value_;
    if (error_ != nullptr) std::rethrow_exception(error_);
    throw base::async::StateError("AsyncValue has no value yet");
  }

  friend bool operator==(const AsyncValue& a,
                         const AsyncValue& b) requires std::equality_comparable<T> {
    return a.loading_ == b.loading_ && a.value_ == b.value_ && a.error_ == b.error_;
  }

 private:
  AsyncValue(bool loading, std::optional<T> value, std::exception_ptr error)
      : loading_(loading), value_(std::move(value)), error_(std::move(error)) {}

  bool loading_;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace base::state
