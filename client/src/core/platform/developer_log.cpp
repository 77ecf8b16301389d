/*
 * Hands each entry to one process-wide sink, which is GLib's structured log unless a scoped object
 * has swapped in another. Scoped sinks must end in reverse order of creation, since each puts back
 * the one it found.
 */
#include "client/src/core/platform/developer_log.h"

#include <glib.h>

#include <vector>

namespace clientcore::platform {

namespace {

void glibSink(const DeveloperLogEntry& e) {
  // A field length of -1 tells GLib to read up to a terminating nul, which a string_view does not
  // promise, hence the copy.
  std::string domain(e.name);
  std::vector<GLogField> fields = {
      {"GLIB_DOMAIN", domain.c_str(), -1},
      {"MESSAGE", e.message.data(), static_cast<gssize>(e.message.size())},
  };
  if (!e.error.empty()) {
    fields.push_back({"VANTORELL_ERROR", e.error.data(), static_cast<gssize>(e.error.size())});
  }
  if (!e.stackTrace.empty()) {
    fields.push_back(
        {"VANTORELL_STACK", e.stackTrace.data(), static_cast<gssize>(e.stackTrace.size())});
  }
  g_log_structured_array(G_LOG_LEVEL_DEBUG, fields.data(), fields.size());
}

DeveloperLogSink& sinkSlot() {
  static DeveloperLogSink sink = glibSink;
  return sink;
}

}  // namespace

void developerLog(std::string_view name, std::string_view message, std::string_view error,
                  std::string_view stackTrace) {
  sinkSlot()(DeveloperLogEntry{name, message, error, stackTrace});
}

ScopedDeveloperLogSink::ScopedDeveloperLogSink(DeveloperLogSink sink)
    : previous_(std::move(sinkSlot())) {
  sinkSlot() = std::move(sink);
}

ScopedDeveloperLogSink::~ScopedDeveloperLogSink() { sinkSlot() = std::move(previous_); }

}  // namespace clientcore::platform
