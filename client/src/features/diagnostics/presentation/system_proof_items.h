#pragma once

// The "System state" grid of the Diagnostics screen without a widget: nine tiles, each a label,
// a short value, a detail of up to three lines and a tone, from the view state and the update
// verdict; the small formats they use; and the grid's column rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/iso8601.h"
#include "client/src/features/diagnostics/presentation/diagnostics_view_state.h"
#include "client/src/features/updates/application/update_requirement_controller.h"

namespace clientcore::diagnostics {

enum class SystemProofTone { active, warning, danger, neutral };
// "_SystemProofTone.active", ...
std::string systemProofToneName(SystemProofTone tone);

struct SystemProofItem {
  // The tile's key suffix ("vpn", "mode", ...), so "diagnostics.proof." + id.
  std::string id;
  // A symbolic icon name of the desktop's icon theme.
  std::string icon;
  std::string label;
  std::string value;
  std::string detail;
  SystemProofTone tone = SystemProofTone::neutral;
  bool operator==(const SystemProofItem&) const = default;
};

std::vector<SystemProofItem> buildSystemProofItems(
    const DiagnosticsViewState& state,
    const std::optional<updates::UpdateRequirementState>& updateRequirement, bool russian);

// Two columns from this width on, one below it.
inline constexpr int kSystemProofTwoColumnWidth = 520;
inline constexpr int kSystemProofSpacing = 10;
int systemProofColumns(int availableWidth);
// Each tile's width in the two-column flow; the whole width in one column.
int systemProofTileWidth(int availableWidth);

// "16.12 08:05 UTC".
std::string shortUtcTimestamp(base::time::UtcMicros time);
// "1 234 567".
std::string formatMillis(int64_t millis);
// The first 8 characters and "…" for a longer text.
std::string shortHash(std::string_view text);
std::string formatRoutingModeLabel(std::string_view mode, bool russian);
// Hosts of the probe URLs (or short plain texts), without repeats, three at most and then
// "<n> more".
std::vector<std::string> connectivityProbeTargets(const std::vector<std::string>& urls,
                                                  bool russian);

}  // namespace clientcore::diagnostics
