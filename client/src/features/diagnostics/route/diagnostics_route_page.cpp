/*
 * Binds a DiagnosticsScreen to the providers of a container. State flows down: a change of the
 * view model or of the update verdict calls show(), which reads both afresh and picks what the
 * screen displays. Presses flow up through Actions, which finds the view model and starts the
 * operation, dropping the result. The page keeps only a reference to the container, which
 * therefore has to outlive it, and the destructor drops the listeners and detaches Actions before
 * the members go.
 */
#include "client/src/features/diagnostics/route/diagnostics_route_page.h"

#include "client/src/features/diagnostics/presentation/diagnostics_view_model.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/updates/application/update_requirement_controller.h"

namespace clientcore::diagnostics {

// The view model's operations as the screen asks for them; each is started, never awaited, and
// nothing is asked once the page is gone.
class DiagnosticsRoutePage::Actions final : public DiagnosticsScreenActions {
 public:
  explicit Actions(base::state::ProviderContainer& container) : container_(&container) {}
  // The screen shares ownership of this object, so the page cannot rely on destroying it; a null
  // container turns later calls into no-ops.
  void detach() { container_ = nullptr; }

  void assembleBundle(SupportPacketIntake intake) override {
    if (auto* vm = viewModel()) (void)vm->assembleBundle(std::move(intake));
  }
  void uploadBundle() override {
    if (auto* vm = viewModel()) (void)vm->uploadBundle();
  }
  void deleteUploadedBundle() override {
    if (auto* vm = viewModel()) (void)vm->deleteUploadedBundle();
  }
  void runNetworkCheck() override {
    if (auto* vm = viewModel()) (void)vm->runNetworkCheck();
  }
  void applyRecommendedStableMode() override {
    if (auto* vm = viewModel()) (void)vm->applyRecommendedStableMode();
  }
  void repairLocalConnectionState() override {
    if (auto* vm = viewModel()) (void)vm->repairLocalConnectionState();
  }
  void refreshSystemStatus() override {
    if (auto* vm = viewModel()) (void)vm->refreshSystemStatus();
  }

 private:
  DiagnosticsViewModel* viewModel() {
    if (container_ == nullptr) return nullptr;
    // Looked up on each call, so no pointer to the view model is held between presses.
    return &base::state::readNotifier(*container_, diagnosticsViewModelProvider);
  }
  base::state::ProviderContainer* container_;
};

DiagnosticsRoutePage::DiagnosticsRoutePage(const brisel::BriselTheme& theme,
                                           base::state::ProviderContainer& container,
                                           DiagnosticsRoutePageInputs inputs,
                                           brisel::BriselAccessibilityPreferences prefs)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), container_(container) {
  actions_ = std::make_shared<Actions>(container_);
  DiagnosticsScreenInputs in;
  in.frame = std::move(inputs.frame);
  in.russian = inputs.russian;
  in.supportUrl = std::move(inputs.supportUrl);
  in.statusUrl = std::move(inputs.statusUrl);
  in.openExternalUrl = [this](std::string url) {
    return container_.read(session::browser_auth_broker::openExternalUrlProvider)(url);
  };
  screen_ = std::make_unique<DiagnosticsScreen>(theme, prefs, std::move(in), actions_);
  pack_start(*screen_, Gtk::PACK_EXPAND_WIDGET);
  // Subscribed only after screen_ exists, because show() dereferences it. Neither callback uses
  // its arguments, as show() needs both states whichever one changed.
  subscriptions_.push_back(container_.listen(diagnosticsViewModelProvider,
                                             [this](const auto&, const auto&) { show(); }));
  subscriptions_.push_back(container_.listen(updates::updateRequirementControllerProvider,
                                             [this](const auto&, const auto&) { show(); }));
  try {
    lifecycle_ = container_.read(settings::appLifecycleEventsProvider);
  } catch (...) {
    // A container without the engine's lifecycle (tests of parts of the app): nothing to follow.
  }
  if (lifecycle_) {
    lifecycleListener_ = lifecycle_->addListener([this](settings::AppLifecycleState state) {
      if (state == settings::AppLifecycleState::resumed) screen_->onResumed();
    });
  }
  // Draws the current state at once instead of waiting for the first change.
  show();
  show_all();
}

DiagnosticsRoutePage::~DiagnosticsRoutePage() {
  // The listener captures the raw page pointer and uses screen_, so it has to go first. lifecycle_
  // is null when the constructor's read threw, and then there is nothing to remove.
  if (lifecycle_) lifecycle_->removeListener(lifecycleListener_);
  subscriptions_.clear();
  actions_->detach();
}

void DiagnosticsRoutePage::show() {
  std::optional<updates::UpdateRequirementState> verdict;
  try {
    const auto update = container_.read(updates::updateRequirementControllerProvider);
    if (const auto* value = update.valueOrNull()) verdict = *value;
  } catch (...) {
    // A verdict that cannot be had reads as none yet.
  }
  // By reference: the state carries the report, which runs to megabytes.
  const auto& state = container_.element(diagnosticsViewModelProvider).readValue();
  // The value is tested before the error, so a state that holds both still draws its value;
  // loading is what remains when it has neither.
  if (const DiagnosticsViewState* value = state.valueOrNull()) {
    screen_->render(*value, verdict);
  } else if (state.hasError()) {
    screen_->showLoadError();
  } else {
    screen_->showLoading();
  }
}

}  // namespace clientcore::diagnostics
