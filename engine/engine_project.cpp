/*
 * Locates the library directory from the program's own path, using the working directory when that
 * cannot be read, and copies the entry arguments into strings it owns.
 */
#include "engine/engine_project.h"

#include <system_error>

namespace engine {

EngineProject::EngineProject() {
  std::error_code error;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  libraryDirectory_ = (error ? std::filesystem::current_path() : program.parent_path()) / "lib";
}

void EngineProject::setEntryArguments(char** arguments) {
  entryArguments_.clear();
  for (char** argument = arguments; argument != nullptr && *argument != nullptr; ++argument) {
    entryArguments_.emplace_back(*argument);
  }
}

}  // namespace engine
