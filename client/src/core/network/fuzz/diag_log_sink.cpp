// The diagnostics log for the clang fuzz binary: the real one sits on the event loop and the
// redaction, far from the answers' readers, and a line the reader logs is not what is checked.

#include <string_view>

#include "client/src/core/platform/diag_log.h"

namespace clientcore::platform {

void diagLog(std::string_view) {}

}  // namespace clientcore::platform
