#pragma once

// The AmneziaWG 3.1 block: its strict decoder and its own rules.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "native/shared/desktopruntime/json_binding.h"
#include "native/shared/desktopruntime/runtime_config.h"
#include "native/shared/profilerules/profilerules.h"

namespace desktopruntime {

// Strict decoding of the block in the given mode; on any failure target is left as it was.
base::Status unmarshalJSON(AWGConfig& target, std::string_view text, AWGMode mode);
// The same in normal mode (DNS servers required).
base::Status UnmarshalJSON(AWGConfig& target, std::string_view text);

base::Status validate(const AWGConfig& awg, AWGMode mode);
base::Status validateV31(const AWGConfig& awg);
base::Status validateAWGJunkConfig(const AWGConfig& awg);
base::Status validateAWGInstructions(const AWGConfig& awg);
// The instruction rules are shared with the client's import.
using profilerules::parseAWGCPSSize;
using profilerules::parseAWGCPSTagBytes;
using profilerules::parseAWGStaticBytesTag;
using profilerules::validateAWGInstruction;
base::Status validateAWGHeaderRanges(const AWGConfig& awg);
base::Status validateBase64Key(std::string_view value, std::string_view name);

}  // namespace desktopruntime
