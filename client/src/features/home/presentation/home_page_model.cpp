/*
 * Turns the view model's state into plain values that the page can compare and pass on, with no
 * widgets involved. The page first works out its handler actions with the dispatcher, then reduces
 * them to yes-or-no handlers for the column. The layout choice and the flags read the view model
 * separately. Nothing here keeps state, so the results hold only until the view model or the
 * dispatcher changes.
 */
#include "client/src/features/home/presentation/home_page_model.h"

namespace clientcore::home {

using product_truth::CustomerProtectionState;
using product_truth::CustomerRecoveryAction;
using tunnel::TunnelPhase;

HomePageHandlerActions homePageHandlerActions(
    const HomeViewModel& vm, const product_truth::CustomerRecoveryDispatcher& dispatcher) {
  const auto presentation = vm.customerPresentation();
  // Every action passes through this check, so a stored action is one the dispatcher accepted at
  // this moment.
  auto dispatchable = [&](CustomerRecoveryAction action) {
    return dispatcher.canDispatch(action) ? std::optional(action) : std::nullopt;
  };
  const TunnelPhase phase = vm.snapshot().phase;
  HomePageHandlerActions out;

  out.primaryAction = dispatchable(presentation.primaryAction);

  // While connected or degraded the orb can only disconnect; if that is not possible it stays
  // empty and does not fall back to the primary action.
  if (phase != TunnelPhase::connected && phase != TunnelPhase::degraded) {
    out.orbAction = out.primaryAction;
  } else if (vm.canDisconnect()) {
    out.orbAction = dispatchable(CustomerRecoveryAction::disconnect);
  }

  if (auto recovery = vm.actionErrorRecoveryAction()) out.actionError = dispatchable(*recovery);

  const auto secondary = presentation.secondaryAction;
  const bool errorShown = vm.actionError().has_value();
  // With no recovery offered, the last comparison sets an empty optional against a filled one, so
  // the secondary stays.
  if (presentation.protection == CustomerProtectionState::actionRequired && secondary &&
      *secondary != presentation.primaryAction &&
      (!errorShown || vm.actionErrorRecoveryAction() != secondary)) {
    out.secondaryAction = dispatchable(*secondary);
  }

  if (phase == TunnelPhase::error && vm.canDisconnect() &&
      presentation.primaryAction != CustomerRecoveryAction::disconnect) {
    out.stopAfterFailure = dispatchable(CustomerRecoveryAction::disconnect);
  }
  return out;
}

HomePageLayout chooseHomePageLayout(const HomePageSpace& space, const HomeViewModel& vm) {
  const bool room = space.width >= kHomeBandMinWidth && space.height >= kHomeBandMinHeight;
  // A scale of 1.4 gives 21 and passes; 1.5 gives 22.5 and forces the compact layout.
  const bool readableText = 15 * space.textScale <= 22;
  if (room && readableText && space.hasDesktopListBuilder && !vm.requiresAccountAttention() &&
      vm.supportsLocationChoice()) {
    return HomePageLayout::band;
  }
  return HomePageLayout::compact;
}

HomeColumnHandlers homeColumnHandlers(const HomePageHandlerActions& actions, bool locationPicker,
                                      bool privateServers, bool systemSettings, bool serviceStatus,
                                      bool support) {
  HomeColumnHandlers h;
  h.onPrimaryCta = actions.primaryAction.has_value();
  h.onHeroAction = actions.orbAction.has_value();
  h.onActionErrorAction = actions.actionError.has_value();
  h.onSecondaryAction = actions.secondaryAction.has_value();
  h.onStopAfterFailure = actions.stopAfterFailure.has_value();
  h.onOpenLocationPicker = locationPicker;
  h.onOpenPrivateServers = privateServers;
  h.onOpenSystemSettings = systemSettings;
  h.onOpenServiceStatus = serviceStatus;
  h.onOpenSupport = support;
  return h;
}

HomeColumnFlags homeColumnFlags(const HomeViewModel& vm, bool band, bool reduceMotion,
                                bool tvMode) {
  HomeColumnFlags f;
  f.band = band;
  f.reduceMotion = reduceMotion;
  f.tvMode = tvMode;
  f.isDesktop = true;
  // This follows the display phase, not the tunnel's own phase.
  f.showMaskedIp = vm.displayPhase() == HomeDisplayPhase::connected;
  return f;
}

}  // namespace clientcore::home
