#pragma once

// The test a catch clause makes, as a value: for the code that keeps a failure and decides on it
// later.

#include <exception>

namespace clientcore::platform {

// Whether error holds an E (or a class derived from it).
template <typename E>
bool errorIs(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace clientcore::platform
