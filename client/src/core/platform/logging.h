#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace clientcore::logging {

// Levels of the named-logger facility, ordered by severity.
enum class Level : int {
  all = 0,
  finest = 300,
  finer = 400,
  fine = 500,
  config = 700,
  info = 800,
  warning = 900,
  severe = 1000,
  shout = 1200,
  off = 2000,
};
std::string_view levelName(Level level);

struct LogRecord {
  Level level;
  std::string loggerName;
  std::string message;
};

// A named logger. Every record at or above the root level goes to the root's listeners, which
// hear it at once, in the caller's turn.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  void log(Level level, std::string_view message) const;
  void fine(std::string_view m) const { log(Level::fine, m); }
  void info(std::string_view m) const { log(Level::info, m); }
  void warning(std::string_view m) const { log(Level::warning, m); }
  void severe(std::string_view m) const { log(Level::severe, m); }

  static void setRootLevel(Level level);
  static Level rootLevel();
  static uint64_t addRootListener(std::function<void(const LogRecord&)> listener);
  static void removeRootListener(uint64_t id);

 private:
  std::string name_;
};

}  // namespace clientcore::logging
