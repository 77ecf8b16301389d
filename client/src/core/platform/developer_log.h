#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace clientcore::platform {

// One entry of the platform's developer log: named entries meant for a developer's tools, not
// the console. A failure's text and stack trace travel as fields of their own.
struct DeveloperLogEntry {
  std::string_view name;
  std::string_view message;
  std::string_view error;
  std::string_view stackTrace;
};

// By default entries go to GLib's structured log at debug level with the name as log domain
// (shown with G_MESSAGES_DEBUG); tests put their own sink in.
using DeveloperLogSink = std::function<void(const DeveloperLogEntry&)>;

void developerLog(std::string_view name, std::string_view message, std::string_view error = {},
                  std::string_view stackTrace = {});

// Replaces the sink for the life of the object.
class ScopedDeveloperLogSink {
 public:
  explicit ScopedDeveloperLogSink(DeveloperLogSink sink);
  ~ScopedDeveloperLogSink();
  ScopedDeveloperLogSink(const ScopedDeveloperLogSink&) = delete;
  ScopedDeveloperLogSink& operator=(const ScopedDeveloperLogSink&) = delete;

 private:
  DeveloperLogSink previous_;
};

}  // namespace clientcore::platform
