#pragma once

// The home's view of the client-update verdict, and the status lines an update action shows
// while it starts and after it started.

#include <cstddef>
#include <optional>
#include <string>

#include "client/l10n/app_localizations.h"
#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::home {

struct HomeUpdateRequirementState {
  // An update is required before connecting.
  bool required = false;
  // An optional update is offered.
  bool available = false;
  std::optional<std::string> reason;
  std::optional<updates::UpdateCta> cta;
  std::optional<std::string> targetVersion;

  // Compares the flags, the reason, the version and what the screens show of the action.
  bool operator==(const HomeUpdateRequirementState& other) const;
  size_t hash() const;
};

// The line shown while an update action starts; none for a CTA of no known kind or no CTA.
std::optional<std::string> homeUpdateActionStatus(const l10n::AppLocalizations& l10n,
                                                  const std::optional<updates::UpdateCta>& cta);
// The line shown once the action started; none where opening a page says it all.
std::optional<std::string> homeUpdateSuccessStatus(const l10n::AppLocalizations& l10n,
                                                   const std::optional<updates::UpdateCta>& cta);

}  // namespace clientcore::home

template <>
struct std::hash<clientcore::home::HomeUpdateRequirementState> {
  size_t operator()(const clientcore::home::HomeUpdateRequirementState& s) const noexcept {
    return s.hash();
  }
};
