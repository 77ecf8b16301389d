#include "client/src/features/home/route/home_update_reactions.h"

#include <vector>

#include "base/text/text.h"

namespace clientcore::home {

HomeShellMenuUpdateCheck::Answer HomeShellMenuUpdateCheck::react(
    const updates::UpdateRequirementState& state, bool mounted) {
  if (state.source != "shell_menu_update" || !state.manifestFetchedAt ||
      state.manifestFetchedAt == lastCheckAt_ || !mounted) {
    return Answer::none;
  }
  lastCheckAt_ = state.manifestFetchedAt;
  if (state.updateRequired || state.updateAvailable) return Answer::showUpdatePrompt;
  // An old or missing manifest cannot vouch that nothing newer exists.
  if (state.metadataUnavailable || state.stale) return Answer::none;
  return Answer::showNoUpdates;
}

std::string homeNoUpdatesText(const l10n::AppLocalizations& l10n) {
  return l10n.isRussian() ? "Нет обновлений" : "No updates";
}

std::string trustedUpdateDetailLines(const l10n::AppLocalizations& l10n,
                                     const std::optional<std::string>& expectedPublisher,
                                     const std::optional<std::string>& sha256,
                                     const std::optional<std::string>& sourceHost) {
  const bool ru = l10n.isRussian();
  std::vector<std::string> lines;
  if (expectedPublisher) {
    const std::string_view publisher = base::text::trimSpace(*expectedPublisher);
    if (!publisher.empty())
      lines.push_back((ru ? "Издатель: " : "Publisher: ") + std::string(publisher));
  }
  if (sha256) {
    const std::string sha = base::text::asciiLower(base::text::trimSpace(*sha256));
    if (!sha.empty()) lines.push_back("SHA-256: " + sha.substr(0, 12) + "…");
  }
  if (sourceHost) lines.push_back((ru ? "Источник: " : "Source: ") + *sourceHost);
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
  return joined;
}

}  // namespace clientcore::home
