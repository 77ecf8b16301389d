#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/async/future.h"
#include "base/state/provider_container.h"
#include "client/src/core/network/observability_enums.h"
#include "client/src/core/platform/app_environment.h"
#include "client/src/features/diagnostics/remote_observability_sink.h"

namespace clientcore::bootstrap {

// Where the hooks write their lines (the diagnostic log in the program).
using LineLog = std::function<void(std::string_view)>;

inline constexpr std::string_view kPlatformErrorPrefix = "Unhandled platform error: ";
inline constexpr std::string_view kFrameworkErrorPrefix = "Unhandled framework error: ";
inline constexpr size_t kFrameworkErrorTextLimit = 200;

// The reference from the error hooks to the remote observability sink; none until start-up
// connects it, and none for good when the sink could not be read.
class GlobalObservability {
 public:
  // Reads the sink from the container and starts a flush of what an earlier run queued.
  void install(base::state::ProviderContainer& container);
  // Reports an "app_error" in phase "idle"; false without a sink or on any failure.
  base::async::Future<bool> record(network::ClientObservabilityFailureClass failureClass) const;
  bool connected() const { return sink_ != nullptr; }

 private:
  std::shared_ptr<diagnostics::RemoteObservabilitySink> sink_;
};

// The process's reference, set once by start-up.
GlobalObservability& globalObservability();

// For a failure nothing caught: logs it with its stack, reports it (not awaited) and answers
// false so that the default reporting also happens.
bool platformErrorHook(std::exception_ptr error, std::string_view stack, const LineLog& log,
                       const GlobalObservability& sink);
// Routes every uncaught failure of the async core to platformErrorHook, then to standard error.
void installPlatformErrorHook(LineLog log);

// For a failure the view toolkit caught: logs its first 200 characters, reports it, and leaves
// the full text to the toolkit's own console report (printed by console).
void frameworkErrorHook(std::string_view errorText, const LineLog& log,
                        const GlobalObservability& sink,
                        const std::function<void(std::string_view)>& console);

// Sets the root logger's level (everything in a dev build, warnings and worse otherwise) and
// forwards every record to log as "[LEVEL] name: message". Gives the forwarder's listener id.
uint64_t configureLogging(const platform::AppEnvironment& environment, LineLog log);

// Phase time stamps of one frame, in microseconds.
struct FrameTiming {
  int64_t vsyncStart = 0;
  int64_t buildStart = 0;
  int64_t buildFinish = 0;
  int64_t rasterStart = 0;
  int64_t rasterFinish = 0;
};

// Logs batches of frames that contained slow (janky: 64 ms or more) or hung (250 ms or more)
// frames.
class FrameTimingMonitor {
 public:
  static constexpr int64_t kJankMicros = 64000;
  static constexpr int64_t kHangMicros = 250000;
  using Callback = std::function<void(const std::vector<FrameTiming>&)>;

  explicit FrameTimingMonitor(LineLog log) : log_(std::move(log)) {}
  // Registers with the frame-timing source once; later calls do nothing.
  void install(const std::function<void(Callback)>& registerCallback);
  void record(const std::vector<FrameTiming>& batch) const;
  bool installed() const { return installed_; }

 private:
  LineLog log_;
  bool installed_ = false;
};

}  // namespace clientcore::bootstrap
