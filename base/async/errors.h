#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

namespace base::async {

// An operation was used in a state that does not allow it (completing twice, a second listener
// on a single-subscriber stream, adding after close).
class StateError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A body that must be replaced before use (a provider meant to be overridden).
class UnimplementedError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Text or data that does not have the form a reader requires. what() is the message alone.
class FormatException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An argument that a function refuses: which one, its value as text, and why.
class ArgumentError : public std::invalid_argument {
 public:
  ArgumentError(std::string name, std::string invalidValue, const std::string& message)
      : std::invalid_argument(message),
        name_(std::move(name)),
        invalidValue_(std::move(invalidValue)) {}
  const std::string& name() const { return name_; }
  const std::string& invalidValue() const { return invalidValue_; }

 private:
  std::string name_;
  std::string invalidValue_;
};

// An operation this object or platform does not offer.
class UnsupportedOperationError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// A value read as one type held another (a reader's type check).
class TypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file-system step failed; what() is the message alone.
class FileSystemException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A future did not complete within its time limit.
class TimeoutException : public std::runtime_error {
 public:
  TimeoutException(const std::string& message, std::chrono::nanoseconds limit)
      : std::runtime_error(message), limit_(limit) {}
  std::chrono::nanoseconds limit() const { return limit_; }

 private:
  std::chrono::nanoseconds limit_;
};

}  // namespace base::async
