/*
 * Carries uncaught errors, framework errors, logger records and slow frames to the line log, and
 * reports the two kinds of error to the observability sink as well. The sink receives only a
 * failure class, while the error text stays with the log and the console. GlobalObservability gets
 * its sink from the container through install(); before that, record() yields false, so the hooks
 * can be installed ahead of the container.
 */
#include "client/bootstrap/error_hooks.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "client/src/core/platform/error_text.h"
#include "client/src/core/platform/logging.h"
#include "client/src/core/text/utf16.h"

namespace clientcore::bootstrap {

using network::ClientObservabilityEventKind;
using network::ClientObservabilityFailureClass;
using network::ClientObservabilityPhase;

void GlobalObservability::install(base::state::ProviderContainer& container) {
  // Cleared first, so a failed read leaves no sink of an earlier container behind.
  sink_.reset();
  try {
    sink_ = container.read(diagnostics::remoteObservabilitySinkProvider);
  } catch (...) {
    sink_.reset();
    return;
  }
  if (!sink_) return;
  try {
    sink_->flush().onComplete([] {});  // not awaited; flush never fails
  } catch (...) {
  }
}

base::async::Future<bool> GlobalObservability::record(
    ClientObservabilityFailureClass failureClass) const {
  // Works on a copy, so an install() that replaces sink_ during the await does not disturb this
  // call. A missing sink, a throw and a failed future all end as false, which lets the hooks
  // ignore the result.
  auto sink = sink_;
  if (!sink) co_return false;
  std::optional<base::async::Future<bool>> accepted;
  try {
    accepted = sink->record(failureClass, ClientObservabilityEventKind::appError,
                            ClientObservabilityPhase::idle);
  } catch (...) {
    co_return false;
  }
  try {
    co_return co_await *accepted;
  } catch (...) {
    co_return false;
  }
}

GlobalObservability& globalObservability() {
  static GlobalObservability instance;
  return instance;
}

// Always returns false, meaning not handled, so the installed handler also prints the error to
// stderr.
bool platformErrorHook(std::exception_ptr error, std::string_view stack, const LineLog& log,
                       const GlobalObservability& sink) {
  log(std::string(kPlatformErrorPrefix) + platform::errorText(error) +
      " stack=" + std::string(stack));
  sink.record(ClientObservabilityFailureClass::unhandledPlatformError).onComplete([] {});
  return false;
}

void installPlatformErrorHook(LineLog log) {
  base::async::setUncaughtErrorHandler([log](std::exception_ptr error) {
    // C++ exceptions carry no stack trace of their own.
    if (!platformErrorHook(error, "<unavailable>", log, globalObservability())) {
      std::string line = "Unhandled error: " + platform::errorText(error) + "\n";
      std::fputs(line.c_str(), stderr);
    }
  });
}

void frameworkErrorHook(std::string_view errorText, const LineLog& log,
                        const GlobalObservability& sink,
                        const std::function<void(std::string_view)>& console) {
  // Only the log line is cut to the limit; the console below gets the full text.
  log(std::string(kFrameworkErrorPrefix) +
      std::string(text::utf16Prefix(errorText, kFrameworkErrorTextLimit)));
  sink.record(ClientObservabilityFailureClass::unhandledFrameworkError).onComplete([] {});
  console(errorText);
}

uint64_t configureLogging(const platform::AppEnvironment& environment, LineLog log) {
  logging::Logger::setRootLevel(environment.isDev() ? logging::Level::all
                                                    : logging::Level::warning);
  return logging::Logger::addRootListener([log](const logging::LogRecord& r) {
    log("[" + std::string(logging::levelName(r.level)) + "] " + r.loggerName + ": " + r.message);
  });
}

void FrameTimingMonitor::install(const std::function<void(Callback)>& registerCallback) {
  if (installed_) return;
  installed_ = true;
  // The callback holds this monitor by pointer, so the monitor must outlive the registration.
  registerCallback([this](const std::vector<FrameTiming>& batch) { record(batch); });
  // The thresholds are written out in this text, not taken from kJankMicros and kHangMicros, so a
  // change to those needs one here too.
  log_("FrameTiming: monitor installed jank_ms=64 hang_ms=250");
}

void FrameTimingMonitor::record(const std::vector<FrameTiming>& batch) const {
  if (batch.empty()) return;
  int64_t worstTotal = 0, worstBuild = 0, worstRaster = 0;
  int jank = 0, hang = 0;
  // Times are in microseconds. A frame counts once per threshold even if several of its spans
  // exceed it, and each worst value may come from a different frame. A total of 70,500 is logged
  // as 70 ms, since the division drops the rest.
  for (const auto& f : batch) {
    int64_t total = f.rasterFinish - f.vsyncStart;
    int64_t build = f.buildFinish - f.buildStart;
    int64_t raster = f.rasterFinish - f.rasterStart;
    worstTotal = std::max(worstTotal, total);
    worstBuild = std::max(worstBuild, build);
    worstRaster = std::max(worstRaster, raster);
    if (total >= kJankMicros || build >= kJankMicros || raster >= kJankMicros) ++jank;
    if (total >= kHangMicros || build >= kHangMicros || raster >= kHangMicros) ++hang;
  }
  // Batches with no slow frame leave no line, which keeps the log short.
  if (jank == 0 && hang == 0) return;
  log_("FrameTiming: batch=" + std::to_string(batch.size()) +
       " jank_frames=" + std::to_string(jank) + " hang_frames=" + std::to_string(hang) +
       " worst_total_ms=" + std::to_string(worstTotal / 1000) +
       " worst_build_ms=" + std::to_string(worstBuild / 1000) +
       " worst_raster_ms=" + std::to_string(worstRaster / 1000));
}

}  // namespace clientcore::bootstrap
