#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace base::fs {

// Most a state file read returns; longer files are cut here.
inline constexpr size_t kStateFileReadLimit = 4096;

// Creates dir and its missing ancestors with mode; an existing directory keeps its mode.
Status makeDirs(const std::string& dir, mode_t mode);

// Writes a file through its directory without following a symbolic link in its place: mode 0600,
// created or truncated, mode reset to 0600 if it existed with another.
Status writePrivateStateFile(const std::string& path, std::string_view bytes);

// Reads at most kStateFileReadLimit bytes of a file without following a symbolic link. A missing
// file gives an error whose isNotFound() is true.
Result<std::string> readPrivateStateFile(const std::string& path);
// The same, but a file longer than limit is an error instead of being cut.
Result<std::string> readWholePrivateFile(const std::string& path, size_t limit);

// Reads at most maxBytes of a regular file without following a symbolic link in its place; a
// caller that must refuse longer files asks for one byte more than it accepts. A missing file
// gives an error whose isNotFound() is true; anything but a regular file is an error.
Result<std::string> readFileUpTo(const std::string& path, size_t maxBytes);

// Writes all of bytes to fd; path names it in the error.
Status writeAll(int fd, std::string_view bytes, const std::string& path);

// Writes through a temporary name in the same directory and renames it over path, so a reader
// never sees half a file.
Status writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode);

// Removes a file; a missing file is an error whose isNotFound() is true.
Status removeFile(const std::string& path);

}  // namespace base::fs
