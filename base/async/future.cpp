/*
 * Keeps the one process-wide handler for unobserved errors and falls back to standard error when
 * it is empty.
 */
#include "base/async/future.h"

#include <cstdio>

namespace base::async {

namespace {

UncaughtErrorHandler& handlerSlot() {
  static UncaughtErrorHandler handler;
  return handler;
}

void printToStandardError(std::exception_ptr error) {
  try {
    // An exception_ptr gives no direct access to its object, so it is rethrown to reach what().
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Unhandled error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "Unhandled error of unknown type\n");
  }
}

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) { handlerSlot() = std::move(handler); }

void reportUncaughtError(std::exception_ptr error) {
  if (handlerSlot()) {
    handlerSlot()(std::move(error));
  } else {
    printToStandardError(std::move(error));
  }
}

// Each scope holds the handler it displaced, so nested scopes must end in reverse order to restore
// the right one.
ScopedUncaughtErrorHandler::ScopedUncaughtErrorHandler(UncaughtErrorHandler handler)
    : previous_(std::move(handlerSlot())) {
  handlerSlot() = std::move(handler);
}

ScopedUncaughtErrorHandler::~ScopedUncaughtErrorHandler() { handlerSlot() = std::move(previous_); }

}  // namespace base::async
