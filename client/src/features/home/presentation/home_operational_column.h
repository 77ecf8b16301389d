#pragma once

// What the body of the home tab draws, decided from the view model alone: the connection hero
// with its texts, the primary banner, the primary recovery button, the small recovery links, and
// under them the transport badge, the server card and the quick-location chips. The widgets lay
// it out; every choice of what to show, with which text and which action, is made here.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/home/presentation/home_display_phase.h"
#include "client/src/features/home/presentation/home_locations.h"
#include "client/src/features/home/presentation/home_view_model.h"

namespace clientcore::home {

// Which of the home page's handlers the column is given.
struct HomeColumnHandlers {
  bool onPrimaryCta = false;
  bool onHeroAction = false;
  bool onActionErrorAction = false;
  bool onSecondaryAction = false;
  bool onStopAfterFailure = false;
  bool onOpenLocationPicker = false;
  bool onOpenPrivateServers = false;
  bool onOpenSystemSettings = false;
  bool onOpenServiceStatus = false;
  bool onOpenSupport = false;
};

struct HomeColumnFlags {
  // The wide desktop band: the hero laid out horizontally with the recovery items beside it.
  bool band = false;
  bool reduceMotion = false;
  bool tvMode = false;
  // Always true on this build.
  bool isDesktop = true;
  // The page passes true while the display phase is connected.
  bool showMaskedIp = false;
};

// What pressing an element does: a page handler or a view-model operation.
enum class HomeColumnAction {
  primaryCta,
  heroAction,
  actionErrorAction,
  secondaryAction,
  stopAfterFailure,
  openLocationPicker,
  openPrivateServers,
  openSystemSettings,
  openServiceStatus,
  openSupport,
  openRequiredUpdate,
  openAvailableUpdate,
  restartToUpdate,
  dismissAvailableUpdate,
  clearError,
  pause,
};

enum class HomeColumnIcon { none, update, admin, error, stop, server, pause };

enum class HomeBannerKind { error, notice };
// The kit's notice tones the home uses; an error banner has no tone.
enum class HomeBannerTone { none, info, warning };

struct HomeColumnBanner {
  HomeBannerKind kind = HomeBannerKind::notice;
  HomeBannerTone tone = HomeBannerTone::none;
  std::string text;
  HomeColumnIcon icon = HomeColumnIcon::none;
  std::optional<HomeColumnAction> action;
  std::optional<std::string> actionLabel;
  std::optional<HomeColumnAction> dismiss;
  bool operator==(const HomeColumnBanner&) const = default;
};

struct HomeColumnButton {
  std::string key;
  std::string label;
  HomeColumnIcon icon = HomeColumnIcon::none;
  std::optional<HomeColumnAction> action;
  bool operator==(const HomeColumnButton&) const = default;
};

struct HomeColumnHero {
  std::string key = "home.connectionHero";
  HomeDisplayPhase phase = HomeDisplayPhase::disconnected;
  std::string title;
  std::string statusLine;
  std::string detail;
  // The detail again, under the primary call to action when there is one.
  std::optional<std::string> actionDetail;
  std::optional<std::string> maskedIp;
  std::string buttonKey = "home.primaryActionButton";
  std::optional<HomeColumnAction> buttonAction;
  bool horizontal = false;
  bool isDesktop = true;
  bool tvMode = false;
};

struct HomeColumnServerCard {
  std::string countryName;
  std::string cityName;
  // The flag's two-letter code, when there is one.
  std::optional<std::string> flagCode;
  // Absent: the card is not tappable.
  std::optional<HomeColumnAction> action;
};

struct HomeColumnDetails {
  std::optional<std::string> transportBadge;
  HomeColumnServerCard serverCard;
  std::vector<HomeQuickLocation> quickLocations;
};

struct HomeOperationalColumnModel {
  // Heads the column; changes whenever the customer state shown changes.
  std::string markerKey;
  HomeColumnHero hero;
  // With its key "home.primaryRecoveryCta", when there is one.
  std::optional<std::string> primaryCtaLabel;
  std::optional<HomeColumnBanner> banner;
  // In order, in one centred wrap.
  std::vector<HomeColumnButton> smallButtons;
  // Never on this build.
  std::optional<HomeColumnButton> pauseButton;
  // "home.pause.visible" or "home.pause.none".
  std::string pauseSlotKey;
  // "home.recovery.visible" or "home.recovery.none".
  std::string recoverySlotKey;
  std::string statusLayoutAnimatorKey;
  // The CTA and the wrap (when there is a CTA), then the details.
  bool showActionColumn = false;
  // Only without account attention.
  std::optional<HomeColumnDetails> details;
  bool band = false;
  bool tvMode = false;
  std::chrono::milliseconds animationDuration{220};
};

inline constexpr std::string_view kHomePrimaryCtaKey = "home.primaryRecoveryCta";
inline constexpr std::string_view kHomeBandAnimatorKey = "home.statusLayoutAnimator.desktop";
inline constexpr std::string_view kHomeTvLandscapeKey = "home.tvLandscapeLayout";
inline constexpr int kHomeTvLandscapeMinWidth = 680;

// Whether the ordinary layout sets its status and action columns side by side, with equal widths,
// at the given width of the column: only on a TV, with room, and when there is an action column.
bool homeTvLandscape(const HomeOperationalColumnModel& model, int width);

HomeOperationalColumnModel buildHomeOperationalColumn(const HomeViewModel& viewModel,
                                                      const HomeColumnHandlers& handlers,
                                                      const HomeColumnFlags& flags);

// The hero's line for a free trial: "3 days free, no payment.", "24 hours free, no payment.".
std::string homeTrialOfferDetail(const l10n::AppLocalizations& l10n, int64_t days);

}  // namespace clientcore::home
