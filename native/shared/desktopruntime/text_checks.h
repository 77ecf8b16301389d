#pragma once

// Small character and name checks shared by the model's validators; they live with the rules the
// client's import shares.

#include "native/shared/profilerules/profilerules.h"

namespace desktopruntime {

using profilerules::hasHostNameLabels;
using profilerules::isAsciiAlnum;
using profilerules::isHexDigit;

}  // namespace desktopruntime
