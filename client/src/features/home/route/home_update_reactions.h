#pragma once

// The route page's part of client updates that needs no update action: the home's view of the
// verdict, the answer to the settings menu's "check for updates", and the content of the install
// confirmation.

#include <chrono>
#include <optional>
#include <string>

#include "base/time/iso8601.h"
#include "client/l10n/app_localizations.h"
#include "client/src/features/home/presentation/home_update_state.h"
#include "client/src/features/updates/application/update_cta.h"
#include "client/src/features/updates/application/update_requirement_controller.h"

namespace clientcore::home {

inline constexpr std::chrono::milliseconds kNoUpdatesSnackBar{3000};

// A required or available verdict counts only with an update action; anything else is the empty
// state.
HomeUpdateRequirementState mapHomeUpdateRequirement(const updates::UpdateRequirementState& state,
                                                    const l10n::AppLocalizations& l10n);

// Answers each settings-menu check once per manifest fetch.
class HomeShellMenuUpdateCheck {
 public:
  enum class Answer { none, showUpdatePrompt, showNoUpdates };

  // For a new value of the update requirement while the page is shown.
  Answer react(const updates::UpdateRequirementState& state, bool mounted);

 private:
  std::optional<base::time::UtcMicros> lastCheckAt_;
};

// "No updates" in the current language.
std::string homeNoUpdatesText(const l10n::AppLocalizations& l10n);

// Publisher, a shortened SHA-256 and the source host, one a line, each only when given.
std::string trustedUpdateDetailLines(const l10n::AppLocalizations& l10n,
                                     const std::optional<std::string>& expectedPublisher,
                                     const std::optional<std::string>& sha256,
                                     const std::optional<std::string>& sourceHost);

// The dialog shown before a verified installer runs.
struct HomeUpdateConfirmation {
  std::string title;
  // The action's description, the detail lines and a closing note, separated by empty lines.
  std::string content;
  std::string cancelLabel;
  std::string confirmLabel;
  bool operator==(const HomeUpdateConfirmation&) const = default;
};

HomeUpdateConfirmation trustedDesktopUpdateConfirmation(const l10n::AppLocalizations& l10n,
                                                        const updates::UpdateCta& cta);

}  // namespace clientcore::home
