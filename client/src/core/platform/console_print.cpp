#include "client/src/core/platform/console_print.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/event_loop.h"

namespace clientcore::platform {

namespace {

void printToStdout(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct ConsoleState {
  std::mutex mu;
  ConsolePrintSink sink = printToStdout;
  std::deque<std::string> queued;
  std::optional<base::async::TimePoint> windowStart;
  size_t windowBytes = 0;
  // The loop a drain is scheduled on; held so that its address cannot be taken by a later loop.
  std::shared_ptr<base::async::LoopInbox> drainInbox;
};

ConsoleState& state() {
  static ConsoleState s;
  return s;
}

size_t costOf(const std::string& line) { return line.size() + 1; }

// Under the lock: writes queued lines while the window has room; returns the lines to write.
std::deque<std::string> takeWritable(ConsoleState& s, base::async::TimePoint now) {
  if (!s.windowStart || now - *s.windowStart >= kConsolePrintWindow) {
    s.windowStart = now;
    s.windowBytes = 0;
  }
  std::deque<std::string> out;
  while (!s.queued.empty()) {
    size_t cost = costOf(s.queued.front());
    // A single line larger than a whole window still goes out, alone, in a fresh window.
    if (s.windowBytes + cost > kConsolePrintBytesPerWindow && s.windowBytes > 0) break;
    s.windowBytes += cost;
    out.push_back(std::move(s.queued.front()));
    s.queued.pop_front();
  }
  return out;
}

void drain();

void scheduleDrainLocked(ConsoleState& s, base::async::EventLoop& loop) {
  if (s.queued.empty() || s.drainInbox) return;
  s.drainInbox = loop.inbox();
  auto wait = kConsolePrintWindow - (loop.now() - *s.windowStart);
  loop.postAfter(std::chrono::duration_cast<base::async::Duration>(wait), drain);
}

void write(const ConsolePrintSink& sink, const std::deque<std::string>& lines) {
  for (const auto& line : lines) sink(line);
}

void drain() {
  auto& s = state();
  std::deque<std::string> lines;
  ConsolePrintSink sink;
  {
    std::lock_guard lock(s.mu);
    s.drainInbox.reset();
    auto* loop = base::async::EventLoop::currentOrNull();
    if (loop == nullptr) return;
    lines = takeWritable(s, loop->now());
    scheduleDrainLocked(s, *loop);
    sink = s.sink;
  }
  write(sink, lines);
}

}  // namespace

void consolePrint(std::string_view line) {
  auto& s = state();
  std::deque<std::string> lines;
  ConsolePrintSink sink;
  {
    std::lock_guard lock(s.mu);
    auto* loop = base::async::EventLoop::currentOrNull();
    // Without a loop, or when the loop that was to drain the queue is gone, nothing can wait:
    // everything queued goes out now.
    bool drainLost = s.drainInbox && (loop == nullptr || loop->inbox() != s.drainInbox);
    if (loop == nullptr || drainLost) {
      s.queued.emplace_back(line);
      lines = std::move(s.queued);
      s.queued.clear();
      s.drainInbox.reset();
      s.windowStart.reset();
      s.windowBytes = 0;
    } else {
      s.queued.emplace_back(line);
      if (!s.drainInbox) lines = takeWritable(s, loop->now());
      scheduleDrainLocked(s, *loop);
    }
    sink = s.sink;
  }
  write(sink, lines);
}

ScopedConsolePrintSink::ScopedConsolePrintSink(ConsolePrintSink sink) {
  auto& s = state();
  std::lock_guard lock(s.mu);
  previous_ = std::exchange(s.sink, std::move(sink));
  s.queued.clear();
  s.drainInbox.reset();
  s.windowStart.reset();
  s.windowBytes = 0;
}

ScopedConsolePrintSink::~ScopedConsolePrintSink() {
  auto& s = state();
  std::lock_guard lock(s.mu);
  s.sink = std::move(previous_);
  s.queued.clear();
  s.drainInbox.reset();
  s.windowStart.reset();
  s.windowBytes = 0;
}

}  // namespace clientcore::platform
