/*
 * Turns an update verdict into what the home page shows: a requirement state, an answer to a check
 * started from the menu, and localized dialog texts. The mapping and text functions work from
 * their arguments alone, while HomeShellMenuUpdateCheck remembers the fetch time it last answered.
 * The dialog's content is built in trustedDesktopUpdateConfirmation, which takes its detail lines
 * from trustedUpdateDetailLines; both drop empty parts before joined puts the separators in. Texts
 * are Russian when isRussian() is true and English otherwise.
 */
#include "client/src/features/home/route/home_update_reactions.h"

#include <vector>

#include "base/text/text.h"
#include "client/src/features/updates/presentation/update_cta_localization.h"

namespace clientcore::home {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) text += separator;
    text += parts[i];
  }
  return text;
}

}  // namespace

HomeUpdateRequirementState mapHomeUpdateRequirement(const updates::UpdateRequirementState& state,
                                                    const l10n::AppLocalizations& l10n) {
  const bool ru = l10n.isRussian();
  HomeUpdateRequirementState home;
  if (!state.cta) return home;
  // Required is tested first, so a state with both flags set comes out as required, with available
  // left at its default.
  if (state.isRequired) {
    home.required = true;
    home.reason = ru ? "Обновите приложение, чтобы подключиться." : "Update the app to connect.";
  } else if (state.isAvailable) {
    home.available = true;
    if (state.latestVersion) {
      home.reason = ru ? "Доступна версия " + *state.latestVersion + "."
                       : "Version " + *state.latestVersion + " is available.";
    } else {
      home.reason = ru ? "Доступно обновление" : "Update available";
    }
  } else {
    // Leaves before the action and version are copied, so an action without a verdict still gives
    // the empty state.
    return home;
  }
  home.cta = state.cta;
  home.targetVersion = state.latestVersion;
  return home;
}

HomeShellMenuUpdateCheck::Answer HomeShellMenuUpdateCheck::react(
    const updates::UpdateRequirementState& state, bool mounted) {
  // These tests come before lastCheckAt_ is written, so a rejected state does not use up its
  // fetch: one that arrives while the page is unmounted is still answered if it comes again once
  // mounted.
  if (state.evaluationSource != "shell_menu_update" || !state.checkedAt ||
      state.checkedAt == lastCheckAt_ || !mounted) {
    return Answer::none;
  }
  lastCheckAt_ = state.checkedAt;
  // Tested before staleness, so an update that is already known is still offered from an old
  // manifest.
  if (state.isRequired || state.isAvailable) return Answer::showUpdatePrompt;
  // An old or missing manifest cannot vouch that nothing newer exists.
  if (state.metadataUnavailable || state.isStale) return Answer::none;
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
    // The shortening keeps 12 characters; substr takes what there is from a shorter digest, and
    // the ellipsis follows either way.
    const std::string sha = base::text::asciiLower(base::text::trimSpace(*sha256));
    if (!sha.empty()) lines.push_back("SHA-256: " + sha.substr(0, 12) + "…");
  }
  if (sourceHost) lines.push_back((ru ? "Источник: " : "Source: ") + *sourceHost);
  return joined(lines, "\n");
}

HomeUpdateConfirmation trustedDesktopUpdateConfirmation(const l10n::AppLocalizations& l10n,
                                                        const updates::UpdateCta& cta) {
  const bool ru = l10n.isRussian();
  std::vector<std::string> sections;
  const std::string description = updates::localizedUpdateCtaDescription(l10n, cta);
  if (!description.empty()) sections.push_back(description);
  const std::string details =
      trustedUpdateDetailLines(l10n, cta.expectedPublisher, cta.sha256, cta.sourceHost());
  if (!details.empty()) sections.push_back(details);
  // Added unconditionally, so the content has text even when the description and details are both
  // empty.
  sections.push_back(ru ? "Перед установкой файл будет проверен. Система запросит пароль "
                          "администратора."
                        : "The file is checked before it is installed. The system will ask for "
                          "the administrator’s password.");
  const std::string content = joined(sections, "\n\n");
  return HomeUpdateConfirmation{
      .title = ru ? "Установить обновление?" : "Install the update?",
      .content = content,
      .cancelLabel = ru ? "Отмена" : "Cancel",
      .confirmLabel = ru ? "Скачать и установить" : "Download and install",
  };
}

}  // namespace clientcore::home
