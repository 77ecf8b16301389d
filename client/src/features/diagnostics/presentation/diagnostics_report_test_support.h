#pragma once

// The build the report tests stamp into their reports: fixed, so that the expected texts and
// digests hold on every machine.

#include <string>

#include "client/src/features/diagnostics/presentation/diagnostics_report_metadata.h"

namespace clientcore::diagnostics::testing {

inline const ShellBuildMetadata kBuild{"linux",  "3.4.0",
                                       "341",    "prod",
                                       "direct", std::string(40, 'a'),
                                       "run-7",  "2026-12-01T10:00:00Z"};

}  // namespace clientcore::diagnostics::testing
