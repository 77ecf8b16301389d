#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace base {

// A failure as a value: one English message, optionally wrapping the failure that caused it.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps cause: the message is the caller's text with the cause's message already inserted.
  static Error wrap(std::string message, const Error& cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<Error>(cause);
    e.notFound_ = cause.notFound_;
    return e;
  }

  // Marks an error that stands for a missing file or object, so callers can tell it apart.
  static Error notFound(std::string message) {
    Error e(std::move(message));
    e.notFound_ = true;
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }
  bool isNotFound() const { return notFound_; }

 private:
  std::string message_;
  std::shared_ptr<Error> cause_;
  bool notFound_ = false;
};

// Either a value or an Error.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success or an Error, for operations without a value.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  static Status success() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

}  // namespace base
