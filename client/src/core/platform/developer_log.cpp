#include "client/src/core/platform/developer_log.h"

#include <glib.h>

#include <string>

namespace clientcore::platform {

namespace {

void glibSink(std::string_view name, std::string_view message) {
  std::string domain(name);
  std::string text(message);
  g_log(domain.c_str(), G_LOG_LEVEL_DEBUG, "%s", text.c_str());
}

DeveloperLogSink& sinkSlot() {
  static DeveloperLogSink sink = glibSink;
  return sink;
}

}  // namespace

void developerLog(std::string_view name, std::string_view message) { sinkSlot()(name, message); }

ScopedDeveloperLogSink::ScopedDeveloperLogSink(DeveloperLogSink sink)
    : previous_(std::move(sinkSlot())) {
  sinkSlot() = std::move(sink);
}

ScopedDeveloperLogSink::~ScopedDeveloperLogSink() { sinkSlot() = std::move(previous_); }

}  // namespace clientcore::platform
