#pragma once

// The body of the home tab as widgets: it draws the operational column's model (the hero, the
// banner, the call to action, the small buttons, the pause and recovery slots and the location
// controls) in the ordinary or the band layout, and updates in place from each new model.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/stack.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/src/features/home/presentation/home_connection_hero.h"
#include "client/src/features/home/presentation/home_location_controls.h"
#include "client/src/features/home/presentation/home_operational_column.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/notice_banner.h"

namespace clientcore::home {

// Everything the column draws besides its model.
struct HomeColumnView {
  HomeOperationalColumnModel model;
  BandLocationLineModel bandLine;
  bool russian = false;
};

class HomeOperationalColumn : public Gtk::Box {
 public:
  using OnAction = std::function<void(HomeColumnAction)>;
  using OnQuickLocation = std::function<void(std::string)>;

  // The layout (band or not) is fixed when made.
  HomeOperationalColumn(const brisel::BriselTheme& theme,
                        brisel::BriselAccessibilityPreferences prefs, bool band, OnAction onAction,
                        OnQuickLocation onQuickLocation);
  ~HomeOperationalColumn() override;
  void render(const HomeColumnView& view);

  HomeConnectionHero& hero() { return *hero_; }
  Gtk::Widget& marker() { return marker_; }
  Gtk::Stack& recoverySlot() { return recoverySlot_; }
  Gtk::Widget& pauseSlot() { return pauseSlot_; }
  brisel::BriselPrimaryButton* primaryCta() { return cta_.get(); }
  brisel::BriselNoticeBanner* banner() { return banner_.get(); }
  const std::vector<std::unique_ptr<Gtk::Button>>& smallButtons() const { return smallButtons_; }
  ServerCard& serverCard() { return serverCard_; }
  QuickLocationsBar& quickLocations() { return quick_; }
  ActiveTransportBadge& transportBadge() { return badge_; }
  BandLocationLine& bandLocationLine() { return bandLine_; }
  bool band() const { return band_; }
  // Whether the action column is shown (ordinary layout).
  bool actionColumnShown() const { return actionColumn_.get_visible(); }
  // Whether the status and action columns stand side by side (a TV with room for it).
  bool tvLandscape() const { return landscape_; }

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  // Puts the status and action columns over one another or side by side.
  void placeColumns(bool landscape);
  void renderBanner(const std::optional<HomeColumnBanner>& banner);
  void renderCta(const std::optional<std::string>& label);
  void renderSmallButtons(const std::vector<HomeColumnButton>& buttons);
  void placeRecoveryItems(const HomeOperationalColumnModel& model);
  HomeConnectionHeroInputs heroInputs(const HomeOperationalColumnModel& model, bool russian);
  void act(HomeColumnAction action) {
    if (auto on = onAction_) on(action);
  }

  const brisel::BriselTheme& theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  bool band_;
  OnAction onAction_;
  OnQuickLocation onQuickLocation_;

  Gtk::Box marker_;
  std::unique_ptr<HomeConnectionHero> hero_;
  Gtk::Box statusColumn_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box actionColumn_{Gtk::ORIENTATION_VERTICAL, 12};
  // Band: the hero's trailing column.
  Gtk::Box trailing_{Gtk::ORIENTATION_VERTICAL, 12};
  // The pause button never shows on this build; the slot stays an empty, inert box.
  Gtk::Box pauseSlot_;
  Gtk::Stack recoverySlot_;
  Gtk::Box recoveryItems_{Gtk::ORIENTATION_VERTICAL, 12};
  Gtk::Box recoveryNone_;
  Gtk::Box bannerSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::Box ctaSlot_{Gtk::ORIENTATION_VERTICAL, 0};
  Gtk::FlowBox wrap_;
  Gtk::Box details_{Gtk::ORIENTATION_VERTICAL, 12};
  std::unique_ptr<brisel::BriselNoticeBanner> banner_;
  std::optional<HomeColumnBanner> bannerShown_;
  std::unique_ptr<brisel::BriselPrimaryButton> cta_;
  std::optional<std::string> ctaShown_;
  std::vector<std::unique_ptr<Gtk::Button>> smallButtons_;
  std::vector<HomeColumnButton> buttonsShown_;
  BandLocationLine bandLine_;
  ActiveTransportBadge badge_;
  ServerCard serverCard_;
  QuickLocationsBar quick_;
  // Where the wrap and the CTA sit now (so they are moved only when that changes).
  Gtk::Box* wrapParent_ = nullptr;
  Gtk::Box* ctaParent_ = nullptr;
  // The TV's side-by-side layout, in the tree only while it is used.
  Gtk::Box landscapeRow_{Gtk::ORIENTATION_HORIZONTAL, 32};
  bool landscape_ = false;
  // The model last drawn and the width last given, which decide the layout.
  std::optional<HomeOperationalColumnModel> shownModel_;
  int width_ = 0;
  sigc::connection relayout_;
};

}  // namespace clientcore::home
