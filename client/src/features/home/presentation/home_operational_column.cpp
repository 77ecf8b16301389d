/*
 * Turns the home view model into a plain description of the operational column: hero, main button
 * label, banner, small buttons and location details. buildHomeOperationalColumn() makes a
 * short-lived Column, whose build() calls the helpers and fills the model. The model names actions
 * as enum values, and the handlers are consulted just to see whether an action is available.
 * Helpers share one stored customer presentation, and ctaOwns() and canonicalActionExposes() keep
 * the same recovery action from being offered in several places.
 */
#include "client/src/features/home/presentation/home_operational_column.h"

#include "client/src/features/home/presentation/home_texts.h"
#include "client/src/features/product_truth/canonical_customer_localization.h"
#include "client/src/features/updates/presentation/update_cta_localization.h"

namespace clientcore::home {
namespace {

using product_truth::CanonicalCustomerPresentation;
using product_truth::CustomerRecoveryAction;
using settings::DesktopUpdaterPhase;

// The column's view of one moment: the view model, the presentation it shows and the handlers.
class Column {
 public:
  // The view model, handlers and flags are kept by reference and must live until build() has
  // returned.
  Column(const HomeViewModel& vm, const HomeColumnHandlers& handlers, const HomeColumnFlags& flags)
      : vm_(vm),
        handlers_(handlers),
        flags_(flags),
        l10n_(vm.localizations()),
        presentation_(vm.customerPresentation()) {}

  HomeOperationalColumnModel build() const;

 private:
  std::string label(CustomerRecoveryAction action) const {
    return product_truth::localizedCustomerRecoveryAction(l10n_, action);
  }
  // True when the main button's action is this one and it has a handler. It does not promise a
  // visible label: for connect it can be true while primaryCtaLabel() returns nothing, because the
  // hero's button takes over.
  bool ctaOwns(CustomerRecoveryAction action) const {
    return handlers_.onPrimaryCta && presentation_.primaryAction == action;
  }
  // Looks at the three places where an action can already be offered: the main button, the
  // secondary button and the action error. A place without a handler does not count, so the
  // fallback buttons for status and support remain available in that case.
  bool canonicalActionExposes(CustomerRecoveryAction action) const {
    return ctaOwns(action) ||
           (handlers_.onSecondaryAction && presentation_.secondaryAction == action) ||
           (handlers_.onActionErrorAction && vm_.actionErrorRecoveryAction() == action);
  }
  bool showStatusRecovery() const {
    return !canonicalActionExposes(CustomerRecoveryAction::openStatus);
  }
  bool showSupportRecovery() const {
    return !canonicalActionExposes(CustomerRecoveryAction::contactSupport);
  }
  bool showsFirstPartyRecoveryActions() const;
  // Separates a user who never had a subscription from one whose subscription ran out. Both can be
  // in the expired state, but the second keeps the ordinary renewal texts.
  bool choosePlan() const {
    return vm_.isNeverSubscribed() && presentation_.stateCode == "access.expired";
  }
  bool offerTrial() const { return choosePlan() && vm_.freeTrialDays() > 0; }

  std::optional<std::string> primaryCtaLabel() const;
  std::optional<std::string> secondaryActionLabel() const;
  std::optional<std::string> actionErrorActionLabel() const;
  std::optional<HomeColumnBanner> primaryBanner() const;
  std::string heroTitle() const;
  std::string heroDetail() const;
  std::vector<HomeColumnButton> smallButtons() const;
  HomeColumnDetails details() const;
  // With no handler the result is empty, which leaves an item in the model without an action
  // instead of removing the item.
  std::optional<HomeColumnAction> given(bool handler, HomeColumnAction action) const {
    return handler ? std::optional<HomeColumnAction>(action) : std::nullopt;
  }

  const HomeViewModel& vm_;
  const HomeColumnHandlers& handlers_;
  const HomeColumnFlags& flags_;
  const l10n::AppLocalizations& l10n_;
  // Held by value, so the labels, banner and marker key of one build all come from the same
  // presentation.
  CanonicalCustomerPresentation presentation_;
};

// Decides whether the fallback status and support buttons are wanted at all. If both actions are
// already offered elsewhere the answer is no, whatever the phase. Otherwise one sign of trouble is
// enough, such as a degraded phase, a required update or a missing VPN permission.
bool Column::showsFirstPartyRecoveryActions() const {
  if (!showStatusRecovery() && !showSupportRecovery()) return false;
  const HomeDisplayPhase phase = vm_.displayPhase();
  return phase == HomeDisplayPhase::error || phase == HomeDisplayPhase::degraded ||
         vm_.updateRequirement().required || vm_.actionError().has_value() ||
         vm_.requiresVpnPermission() || vm_.requiresAccountAttention() ||
         vm_.productTruthSupportHint().has_value();
}

// An empty result means more than a missing caption: build() then leaves out the hero's action
// detail, may hide the action column and may mark the recovery slot visible.
std::optional<std::string> Column::primaryCtaLabel() const {
  if (!handlers_.onPrimaryCta) return std::nullopt;
  const CustomerRecoveryAction action = presentation_.primaryAction;
  switch (action) {
    case CustomerRecoveryAction::connect:
    case CustomerRecoveryAction::disconnect:
    case CustomerRecoveryAction::resume:
    case CustomerRecoveryAction::wait:
      // The hero's own button serves these.
      return std::nullopt;
    case CustomerRecoveryAction::signIn:
      return homeText(l10n_, "Sign in in your browser", "Войти через браузер");
    case CustomerRecoveryAction::renewAccess:
      // Tested before choosePlan(), which is also true whenever a trial is offered and would hide
      // this text.
      if (offerTrial()) return homeText(l10n_, "Try it free", "Попробовать бесплатно");
      if (choosePlan()) return homeText(l10n_, "Choose a plan", "Выбрать тариф");
      return label(action);
    case CustomerRecoveryAction::openSystemSettings:
    case CustomerRecoveryAction::repairProfile:
      // The permission's own wording is preferred to the general label for the action.
      if (auto permission = vm_.permissionRecoveryActionLabel()) return permission;
      return label(action);
    case CustomerRecoveryAction::openUpdate:
      // A required update takes precedence over one that is merely available, so the button names
      // the update the user cannot skip.
      if (const auto& cta = vm_.updateRequirement().cta) {
        return updates::localizedUpdateCtaLabel(l10n_, *cta);
      }
      if (auto cta = vm_.availableUpdateCta()) return updates::localizedUpdateCtaLabel(l10n_, *cta);
      return label(action);
    default:
      return label(action);
  }
}

// Needs both a handler and an action; smallButtons() adds no secondary button otherwise.
std::optional<std::string> Column::secondaryActionLabel() const {
  if (!handlers_.onSecondaryAction || !presentation_.secondaryAction) return std::nullopt;
  return label(*presentation_.secondaryAction);
}

std::optional<std::string> Column::actionErrorActionLabel() const {
  if (!handlers_.onActionErrorAction || !vm_.actionErrorRecoveryAction()) return std::nullopt;
  return label(*vm_.actionErrorRecoveryAction());
}

// Returns at most one banner. The numbered steps are in order of priority and the first that
// applies ends the search, so moving a step changes which message wins when several conditions
// hold.
std::optional<HomeColumnBanner> Column::primaryBanner() const {
  const auto& requirement = vm_.updateRequirement();
  const auto& status = vm_.updateStatusMessage();
  // 1.
  if (presentation_.stateCode.starts_with("update.") && status) {
    // Purely informative: it has no action, no label and no way to dismiss it.
    return HomeColumnBanner{
        HomeBannerKind::notice, HomeBannerTone::info, *status,     HomeColumnIcon::update,
        std::nullopt,           std::nullopt,         std::nullopt};
  }
  // 2.
  if (requirement.required && requirement.cta) {
    // True when the failed action is the update itself, in which case the error text matters more
    // than the general reason.
    const bool updateErrorShown =
        vm_.actionError() && vm_.actionErrorRecoveryAction() == CustomerRecoveryAction::openUpdate;
    // The main button already opens the update, so a banner would repeat it. Returning here
    // instead of going on also means that steps 3 to 5 are not tried while that holds.
    if (ctaOwns(CustomerRecoveryAction::openUpdate) && !updateErrorShown) return std::nullopt;
    // The text is the update error if there is one, then the stated reason, then a general
    // sentence.
    std::string text = updateErrorShown ? *vm_.actionError()
                       : requirement.reason
                           ? *requirement.reason
                           : homeText(l10n_, "Update required", "Нужно обновление");
    std::optional<std::string> actionLabel;
    // The banner gets a button label just when the main button does not serve the update. Its
    // action is set either way.
    if (!ctaOwns(CustomerRecoveryAction::openUpdate)) {
      actionLabel = updates::localizedUpdateCtaLabel(l10n_, *requirement.cta);
    }
    return HomeColumnBanner{HomeBannerKind::error,
                            HomeBannerTone::none,
                            std::move(text),
                            HomeColumnIcon::error,
                            HomeColumnAction::openRequiredUpdate,
                            std::move(actionLabel),
                            std::nullopt};
  }
  // 3.
  if (presentation_.stateCode.starts_with("permission.") && vm_.requiresVpnPermission() &&
      flags_.isDesktop) {
    std::optional<std::string> actionLabel;
    // Either of these two actions on the main button already leads to the permission, and
    // primaryCtaLabel() gives both the same permission wording, so the banner omits its label.
    if (!ctaOwns(CustomerRecoveryAction::openSystemSettings) &&
        !ctaOwns(CustomerRecoveryAction::repairProfile)) {
      actionLabel = vm_.permissionRecoveryActionLabel();
    }
    return HomeColumnBanner{
        HomeBannerKind::notice,
        HomeBannerTone::warning,
        vm_.permissionRecoveryTitle() + ". " + vm_.permissionRecoveryBody(),
        HomeColumnIcon::admin,
        given(handlers_.onOpenSystemSettings, HomeColumnAction::openSystemSettings),
        std::move(actionLabel),
        std::nullopt};
  }
  // 4.
  if (vm_.actionError()) {
    // Unlike the error banner of step 2, this one can be cleared by the user.
    return HomeColumnBanner{
        HomeBannerKind::error,
        HomeBannerTone::none,
        *vm_.actionError(),
        HomeColumnIcon::error,
        given(handlers_.onActionErrorAction, HomeColumnAction::actionErrorAction),
        actionErrorActionLabel(),
        HomeColumnAction::clearError};
  }
  // 5.
  if (auto cta = vm_.availableUpdateCta()) {
    const DesktopUpdaterPhase phase = vm_.desktopUpdaterState().phase;
    // A finished download waiting for a restart counts as in progress too, so the updater's status
    // text is still shown then.
    const bool inProgress =
        phase == DesktopUpdaterPhase::downloading || phase == DesktopUpdaterPhase::verifying ||
        phase == DesktopUpdaterPhase::installing || phase == DesktopUpdaterPhase::restartReady;
    // The status is used just while work is under way and a status exists. Before that, the
    // update's reason is shown, or the general text if it has none.
    std::string text = (inProgress && status) ? *status
                       : vm_.availableUpdateReason()
                           ? *vm_.availableUpdateReason()
                           : homeText(l10n_, "Update available", "Доступно обновление");
    // Once the update is ready, the button restarts the app instead of opening the update again.
    // For example, in the restartReady phase the label is "Restart" and the action
    // restartToUpdate.
    const bool restart = phase == DesktopUpdaterPhase::restartReady;
    return HomeColumnBanner{
        HomeBannerKind::notice,
        HomeBannerTone::info,
        std::move(text),
        HomeColumnIcon::update,
        restart ? HomeColumnAction::restartToUpdate : HomeColumnAction::openAvailableUpdate,
        restart ? homeText(l10n_, "Restart", "Перезапустить")
                : updates::localizedUpdateCtaLabel(l10n_, *cta),
        HomeColumnAction::dismissAvailableUpdate};
  }
  // 6.
  return std::nullopt;
}

// The trial has to be tested first, because choosePlan() is true for it as well.
std::string Column::heroTitle() const {
  if (offerTrial()) return homeText(l10n_, "Try Vantorell", "Попробуйте Vantorell");
  if (choosePlan()) return homeText(l10n_, "Get a plan", "Оформите подписку");
  return vm_.statusLabel();
}

std::string Column::heroDetail() const {
  // The same condition as offerTrial(), so the trial's title and detail appear together, and the
  // day count passed on is above zero.
  if (choosePlan() && vm_.freeTrialDays() > 0) {
    return homeTrialOfferDetail(l10n_, vm_.freeTrialDays());
  }
  if (choosePlan()) {
    return homeText(l10n_, "Choose a plan and protection turns on right away.",
                    "Выберите тариф — защита включится сразу.");
  }
  if (presentation_.primaryAction == CustomerRecoveryAction::connect) {
    return vm_.disconnectedHintLabel();
  }
  // The time a pause ends is never shown here: the desktop does not pause.
  return product_truth::localizedBody(presentation_, l10n_);
}

// The order of the pushes is the order in the model. The list is never empty, since the private
// servers button is added unconditionally, without an action if there is no handler.
std::vector<HomeColumnButton> Column::smallButtons() const {
  std::vector<HomeColumnButton> buttons;
  if (handlers_.onStopAfterFailure) {
    // Stopping after a failure reuses the wording of disconnect but has its own key and action.
    buttons.push_back({"home.stopAfterFailure", label(CustomerRecoveryAction::disconnect),
                       HomeColumnIcon::stop, HomeColumnAction::stopAfterFailure});
  }
  buttons.push_back({"home.privateServers", homeText(l10n_, "My servers", "Мои серверы"),
                     HomeColumnIcon::server,
                     given(handlers_.onOpenPrivateServers, HomeColumnAction::openPrivateServers)});
  if (auto secondary = secondaryActionLabel()) {
    buttons.push_back({"home.secondaryRecoveryAction", std::move(*secondary), HomeColumnIcon::none,
                       HomeColumnAction::secondaryAction});
  }
  // This says that at least one fallback is wanted, not which, so each button below repeats its
  // own test. If support is already the secondary action, for instance, just the status button is
  // added.
  const bool firstParty = showsFirstPartyRecoveryActions();
  if (firstParty && showStatusRecovery()) {
    buttons.push_back({"home.recovery.status", homeText(l10n_, "Service status", "Статус сервиса"),
                       HomeColumnIcon::none,
                       given(handlers_.onOpenServiceStatus, HomeColumnAction::openServiceStatus)});
  }
  if (firstParty && showSupportRecovery()) {
    buttons.push_back({"home.recovery.support",
                       homeText(l10n_, "Open support", "Открыть поддержку"), HomeColumnIcon::none,
                       given(handlers_.onOpenSupport, HomeColumnAction::openSupport)});
  }
  return buttons;
}

HomeColumnDetails Column::details() const {
  HomeColumnDetails out;
  if (vm_.showActiveTransportBadge()) out.transportBadge = vm_.activeTransportLabel();
  out.serverCard.countryName = vm_.locationCountryName();
  out.serverCard.cityName = vm_.locationCityName();
  out.serverCard.flagCode = vm_.locationCountryCode();
  // Without location choice the card still shows country, city and flag, but opens nothing.
  if (vm_.supportsLocationChoice()) {
    out.serverCard.action =
        given(handlers_.onOpenLocationPicker, HomeColumnAction::openLocationPicker);
  }
  out.quickLocations = vm_.quickLocations();
  return out;
}

// Order matters here: the main button's label is computed before the hero and the slot keys that
// depend on it, and the banner, small buttons and pause button before the keys derived from them.
HomeOperationalColumnModel Column::build() const {
  HomeOperationalColumnModel model;
  model.markerKey = "home.customerState." + presentation_.stateRecoverySignature();
  model.band = flags_.band;
  model.tvMode = flags_.tvMode;
  // Reduced motion shortens the animation from 220 to 120 milliseconds and does not switch it off.
  model.animationDuration = std::chrono::milliseconds(flags_.reduceMotion ? 120 : 220);
  model.primaryCtaLabel = primaryCtaLabel();

  HomeColumnHero& hero = model.hero;
  hero.phase = vm_.displayPhase();
  hero.title = heroTitle();
  hero.statusLine = vm_.statusDetail();
  hero.detail = heroDetail();
  // Copies the detail set just above, and only when a main button is there for it to accompany.
  if (model.primaryCtaLabel) hero.actionDetail = hero.detail;
  if (flags_.showMaskedIp) hero.maskedIp = vm_.maskedIp();
  hero.buttonAction = given(handlers_.onHeroAction, HomeColumnAction::heroAction);
  hero.horizontal = flags_.band;
  hero.isDesktop = flags_.isDesktop;
  hero.tvMode = flags_.tvMode;

  model.banner = primaryBanner();
  model.smallButtons = smallButtons();
  if (vm_.canPause()) {
    model.pauseButton = HomeColumnButton{"home.pauseAction", homeText(l10n_, "Pause", "Пауза"),
                                         HomeColumnIcon::pause, HomeColumnAction::pause};
  }
  // The key follows the presence of the button, so it changes exactly when the button appears or
  // goes.
  model.pauseSlotKey = model.pauseButton ? "home.pause.visible" : "home.pause.none";
  // A banner is enough by itself. Small buttons count just when there is no main button, so a main
  // button with no banner gives "home.recovery.none".
  const bool recoveryItems =
      model.banner.has_value() || (!model.primaryCtaLabel && !model.smallButtons.empty());
  model.recoverySlotKey = recoveryItems ? "home.recovery.visible" : "home.recovery.none";
  // The band and the desktop layout outside TV mode share one key. A desktop in TV mode without
  // the band gets the other one.
  model.statusLayoutAnimatorKey = (flags_.band || (flags_.isDesktop && !flags_.tvMode))
                                      ? std::string(kHomeBandAnimatorKey)
                                      : "home.statusLayoutAnimator";

  const bool accountAttention = vm_.requiresAccountAttention();
  // When the account needs attention, the column is kept only if it has a main button to offer,
  // and the location details are left out below. Otherwise the column is shown even without that
  // button.
  model.showActionColumn = model.primaryCtaLabel.has_value() || !accountAttention;
  if (!accountAttention) model.details = details();
  return model;
}

}  // namespace

// One day is worded as 24 hours, so the English plural is right for the counts above it: 1 gives
// "24 hours free, no payment." and 3 gives "3 days free, no payment." Russian counts other than
// one go through the localization, because the noun's form depends on the number.
std::string homeTrialOfferDetail(const l10n::AppLocalizations& l10n, int64_t days) {
  const std::string length =
      days == 1 ? homeText(l10n, "24 hours", "24 часа")
                : (l10n.isRussian() ? l10n.plansTrialDays(days) : std::to_string(days) + " days");
  return length + homeText(l10n, " free, no payment.", " бесплатно, без оплаты.");
}

// The minimum width itself qualifies. The band rules this layout out, and so does a hidden action
// column.
bool homeTvLandscape(const HomeOperationalColumnModel& model, int width) {
  return model.tvMode && !model.band && model.showActionColumn && width >= kHomeTvLandscapeMinWidth;
}

HomeOperationalColumnModel buildHomeOperationalColumn(const HomeViewModel& viewModel,
                                                      const HomeColumnHandlers& handlers,
                                                      const HomeColumnFlags& flags) {
  return Column(viewModel, handlers, flags).build();
}

}  // namespace clientcore::home
