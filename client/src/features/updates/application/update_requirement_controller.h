#pragma once

// Whether the client must or may update, as the rest of the client reads it. The controller that
// evaluates the update manifest fills it; until then it holds no requirement.

#include <optional>
#include <string>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "base/time/iso8601.h"
#include "client/src/features/updates/application/update_cta.h"

namespace clientcore::updates {

struct UpdateRequirementState {
  bool updateRequired = false;
  bool updateAvailable = false;
  // The update action the screens offer.
  std::optional<UpdateCta> cta;
  std::optional<std::string> latestVersion;
  std::optional<base::time::UtcMicros> manifestFetchedAt;
  // The evaluation's source tag ("shell_menu_update", "runtime_update_required", ...).
  std::optional<std::string> source;
  bool metadataUnavailable = false;
  bool stale = false;

  bool operator==(const UpdateRequirementState&) const = default;
};

class UpdateRequirementController : public base::state::AsyncNotifier<UpdateRequirementState> {
 public:
  // No requirement: nothing is evaluated yet.
  base::async::Future<UpdateRequirementState> build(base::state::Ref& ref) override;

  // Re-evaluates the requirement in the background; source tags the evaluation ("app_resumed",
  // "periodic_background"). Nothing to evaluate yet.
  base::async::Future<void> evaluateForeground(std::string source);
  // Records the offered version as ignored. No version is offered yet, so nothing is recorded.
  base::async::Future<void> ignoreAvailableUpdate();
};

extern const base::state::AsyncNotifierProvider<UpdateRequirementController>
    updateRequirementControllerProvider;

}  // namespace clientcore::updates
