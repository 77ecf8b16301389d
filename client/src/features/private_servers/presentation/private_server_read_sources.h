#pragma once

// Where the import sheet gets a configuration: the clipboard as text, or a file the user picks
// through the file-selector plug-in. A source answers none when nothing was chosen; it fails
// with PrivateServerImportException(tooLarge) for an oversized file and with another error for
// any other failed read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/async/future.h"
#include "engine/binary_messenger.h"
#include "engine/encodable_value.h"

namespace clientcore::private_servers {

struct PrivateServerReadResult {
  std::string text;
  std::optional<std::string> name;  // a suggestion that already passed the name check
};

using PrivateServerReadSource =
    std::function<base::async::Future<std::optional<PrivateServerReadResult>>()>;

// The desktop clipboard's text; an empty or missing text is a failure.
PrivateServerReadSource clipboardReadSource();

// The plug-in's "openFile" with the one type group of configurations; the chosen file is read on
// a worker. `messenger` must outlive every read.
PrivateServerReadSource fileReadSource(engine::BinaryMessenger& messenger, bool russian);

// The arguments of that "openFile" call.
engine::EncodableValue openConfigurationFileArguments(bool russian);

// Reads a configuration file: only a regular file, at most 65,536 bytes (checked before and
// while reading), strict UTF-8. Blocking; runs on a worker.
PrivateServerReadResult readConfigurationFile(const std::string& path);

// The file's name without a final ".conf" or ".txt" (any case), when it is a valid server name.
std::optional<std::string> suggestedServerName(std::string_view fileName);

}  // namespace clientcore::private_servers
