#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace clientcore::platform {

// Console-only lines ("[CONNECT] ...", "[AUTO-CONNECT] ..."): never written to the diagnostic
// log file. At most kConsolePrintBytesPerWindow bytes go out per kConsolePrintWindow of the
// loop's time; later lines wait, in order, for the next window instead of being dropped, so a
// burst of lines cannot flood the terminal or the journal.
inline constexpr size_t kConsolePrintBytesPerWindow = 12 * 1024;
inline constexpr std::chrono::seconds kConsolePrintWindow{1};

void consolePrint(std::string_view line);

// Where printed lines go; standard output by default. Tests put their own sink in.
using ConsolePrintSink = std::function<void(std::string_view line)>;

// Replaces the sink for the life of the object and starts with an empty queue and a fresh
// window, so one test's burst does not hold back the next test's lines.
class ScopedConsolePrintSink {
 public:
  explicit ScopedConsolePrintSink(ConsolePrintSink sink);
  ~ScopedConsolePrintSink();
  ScopedConsolePrintSink(const ScopedConsolePrintSink&) = delete;
  ScopedConsolePrintSink& operator=(const ScopedConsolePrintSink&) = delete;

 private:
  ConsolePrintSink previous_;
};

}  // namespace clientcore::platform
