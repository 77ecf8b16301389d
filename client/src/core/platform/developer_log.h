#pragma once

#include <functional>
#include <string_view>

namespace clientcore::platform {

// The platform's developer log: named entries meant for a developer's tools, not the console.
// By default they go to GLib's structured log at debug level under the name as log domain
// (shown with G_MESSAGES_DEBUG); tests put their own sink in.
using DeveloperLogSink = std::function<void(std::string_view name, std::string_view message)>;

void developerLog(std::string_view name, std::string_view message);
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
