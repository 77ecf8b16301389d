#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace engine {

// What the engine runs: the entry arguments handed to the client library, and where its
// libraries live.
class EngineProject {
 public:
  EngineProject();

  // A null-terminated vector of texts; null means no arguments.
  void setEntryArguments(char** arguments);
  const std::vector<std::string>& entryArguments() const { return entryArguments_; }

  // The "lib" directory beside the running program.
  const std::filesystem::path& libraryDirectory() const { return libraryDirectory_; }
  std::filesystem::path clientLibraryPath() const { return libraryDirectory_ / kClientLibrary; }

  static constexpr const char* kClientLibrary = "libclientcore.so";

 private:
  std::vector<std::string> entryArguments_;
  std::filesystem::path libraryDirectory_;
};

}  // namespace engine
