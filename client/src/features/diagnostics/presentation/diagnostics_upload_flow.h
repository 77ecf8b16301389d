#pragma once

// Sending the exported bundle to support and deleting it there again. Each operation runs once
// at a time (a second call while one runs returns at once) and ends in a state field.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/future.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"

namespace clientcore::diagnostics {

// The whole bundle at path: a regular file, not a link, 1 to 10485760 bytes; anything else
// throws, so no request is made with a file that changed after the export.
std::string readDiagnosticsArchive(const std::string& path);
using DiagnosticsArchiveBytesLoader = std::function<std::string(const std::string& path)>;

struct DiagnosticsUploadDependencies {
  // The state's value, none while it has none.
  std::function<std::optional<DiagnosticsViewState>()> state;
  std::function<void(DiagnosticsViewState)> publish;
  // False once the view model was disposed or rebuilt: nothing is published after that.
  std::function<bool()> alive;
  std::function<base::async::Future<std::optional<std::string>>()> accessToken;
  DiagnosticsArchiveBytesLoader loadArchive = readDiagnosticsArchive;
  std::function<std::shared_ptr<network::ClientDiagnosticsTransport>()> transport;
};

class DiagnosticsUploadFlow : public std::enable_shared_from_this<DiagnosticsUploadFlow> {
 public:
  explicit DiagnosticsUploadFlow(DiagnosticsUploadDependencies deps) : d_(std::move(deps)) {}

  // Never fail.
  base::async::Future<void> uploadBundle();
  base::async::Future<void> deleteUploadedBundle();

 private:
  static base::async::Future<void> upload(std::shared_ptr<DiagnosticsUploadFlow> self);
  static base::async::Future<void> remove(std::shared_ptr<DiagnosticsUploadFlow> self);
  DiagnosticsViewState current(const DiagnosticsViewState& base) const;

  DiagnosticsUploadDependencies d_;
  bool uploading_ = false;
  bool deleting_ = false;
};

}  // namespace clientcore::diagnostics
