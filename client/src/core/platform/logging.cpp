/*
 * Keeps one root for the whole process, with a level and a set of listeners, which the Logger
 * objects share. Logger::log filters by that level and calls the listeners directly.
 */
#include "client/src/core/platform/logging.h"

#include <map>

namespace clientcore::logging {

namespace {

struct Root {
  Level level = Level::info;
  std::map<uint64_t, std::function<void(const LogRecord&)>> listeners;
  uint64_t next = 1;
};

// Built on first use, so a logger used during another file's static initialization finds it ready.
Root& root() {
  static Root r;
  return r;
}

}  // namespace

std::string_view levelName(Level level) {
  switch (level) {
    case Level::all:
      return "ALL";
    case Level::finest:
      return "FINEST";
    case Level::finer:
      return "FINER";
    case Level::fine:
      return "FINE";
    case Level::config:
      return "CONFIG";
    case Level::info:
      return "INFO";
    case Level::warning:
      return "WARNING";
    case Level::severe:
      return "SEVERE";
    case Level::shout:
      return "SHOUT";
    case Level::off:
      return "OFF";
  }
  // Reached by a value that is no enumerator, such as 850 cast to Level.
  return "LEVEL";
}

void Logger::log(Level level, std::string_view message) const {
  // With the root at info (800), a fine record (500) is dropped and an info record passes.
  if (static_cast<int>(level) < static_cast<int>(root().level)) return;
  LogRecord record{level, name_, std::string(message)};
  // Because of the copy, a listener added or removed during the loop changes only later records.
  auto listeners = root().listeners;  // a listener may remove itself
  for (auto& [id, l] : listeners) l(record);
}

void Logger::setRootLevel(Level level) { root().level = level; }
Level Logger::rootLevel() { return root().level; }

uint64_t Logger::addRootListener(std::function<void(const LogRecord&)> listener) {
  // Ids count up from 1 and are not reused after a removal; the map is ordered by id, so listeners
  // are called in the order they were added.
  uint64_t id = root().next++;
  root().listeners.emplace(id, std::move(listener));
  return id;
}

void Logger::removeRootListener(uint64_t id) { root().listeners.erase(id); }

}  // namespace clientcore::logging
