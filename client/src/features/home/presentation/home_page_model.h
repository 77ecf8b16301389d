#pragma once

// The home page's decisions, made without a display: which recovery action each of the column's
// five controls dispatches (none disables the control), and whether the window has room for the
// band layout with the location list.

#include <optional>

#include "client/src/features/home/presentation/home_operational_column.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/product_truth/customer_recovery_dispatcher.h"

namespace clientcore::home {

struct HomePageHandlerActions {
  std::optional<product_truth::CustomerRecoveryAction> primaryAction;
  std::optional<product_truth::CustomerRecoveryAction> orbAction;
  std::optional<product_truth::CustomerRecoveryAction> actionError;
  std::optional<product_truth::CustomerRecoveryAction> secondaryAction;
  std::optional<product_truth::CustomerRecoveryAction> stopAfterFailure;
  bool operator==(const HomePageHandlerActions&) const = default;
};

HomePageHandlerActions homePageHandlerActions(
    const HomeViewModel& viewModel, const product_truth::CustomerRecoveryDispatcher& dispatcher);

enum class HomePageLayout { band, compact };

struct HomePageSpace {
  double width = 0;
  double height = 0;
  // The desktop's text scale (1 for the default size).
  double textScale = 1;
  bool hasDesktopListBuilder = false;
};

inline constexpr double kHomeBandMinWidth = 760;
inline constexpr double kHomeBandMinHeight = 560;
inline constexpr int kHomeBandMaxWidth = 880;
inline constexpr double kHomeBandColumnHeightShare = 0.55;
inline constexpr int kHomeCompactMaxWidth = 440;
// A TV's compact layout is as wide as the TV build of the other platforms makes it, so that its
// two columns have room to stand side by side.
inline constexpr int kHomeTvCompactMaxWidth = 980;

HomePageLayout chooseHomePageLayout(const HomePageSpace& space, const HomeViewModel& viewModel);

// The column's handlers and flags for this build of the page.
HomeColumnHandlers homeColumnHandlers(const HomePageHandlerActions& actions, bool locationPicker,
                                      bool privateServers, bool systemSettings, bool serviceStatus,
                                      bool support);
HomeColumnFlags homeColumnFlags(const HomeViewModel& viewModel, bool band, bool reduceMotion,
                                bool tvMode);

}  // namespace clientcore::home
