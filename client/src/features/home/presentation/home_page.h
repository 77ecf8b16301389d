#pragma once

// The home tab: the desktop frame titled "Home" with the operational column, and, when the window
// has room, the desktop location list under a band of the column. It follows the view model:
// every notification re-renders the column in place and re-decides the handlers.

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>

#include "base/async/future.h"
#include "client/src/features/home/presentation/home_page_column.h"
#include "client/src/features/home/presentation/home_page_model.h"
#include "client/src/features/home/presentation/home_view_model.h"
#include "client/src/features/shell/desktop_shell_scaffold.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/panel.h"

namespace clientcore::home {

struct HomePageInputs {
  std::shared_ptr<HomeViewModel> viewModel;
  std::function<void()> onOpenAccount;
  std::function<void()> onOpenSettings;
  std::function<base::async::Future<void>()> onOpenLocationPicker;
  std::function<base::async::Future<void>()> onOpenPrivateServers;
  std::function<void()> onOpenSystemSettings;
  // Made anew for every build of the page.
  std::function<product_truth::CustomerRecoveryDispatcher()> recoveryDispatcher;
  std::function<void()> onOpenServiceStatus;
  std::function<void()> onOpenSupport;
  // The desktop location list; empty: none.
  std::function<std::unique_ptr<Gtk::Widget>()> desktopLocationListBuilder;
  // Hands the shown list the inputs of this build of the page.
  std::function<void(Gtk::Widget& list)> refreshDesktopLocationList;
  bool tvMode = false;
  bool russian = false;
  // Runs after each re-render for a view-model notification (the update notice's check).
  std::function<void()> afterNotification;
};

// The compact layout's scrolling column: it fills the viewport and scrolls when taller.
class ViewportColumn : public Gtk::ScrolledWindow {
 public:
  ViewportColumn(Gtk::Widget& child, brisel::BriselPadding insets);

 private:
  Gtk::Box padded_{Gtk::ORIENTATION_VERTICAL, 0};
};

// Top-centred content at most `maxWidth` wide and given the full height.
class TopCentredWidth : public Gtk::Bin {
 public:
  TopCentredWidth(Gtk::Widget& child, int maxWidth);

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  int maxWidth_;
};

class HomePage : public Gtk::Box {
 public:
  HomePage(const brisel::BriselTheme& theme, HomePageInputs inputs,
           brisel::BriselAccessibilityPreferences prefs = {});
  ~HomePage() override;

  // Re-reads the view model: handlers, column and, when it changed, the layout.
  void render();
  // The layout for an available body size (the body's allocation calls it).
  void layoutFor(double width, double height);

  HomePageLayout layout() const { return layout_; }
  // The body's size as last measured.
  double measuredWidth() const { return width_; }
  double measuredHeight() const { return height_; }
  HomeOperationalColumn& column() { return *column_; }
  shell::DesktopShellScaffold& frame() { return *frame_; }
  Gtk::Widget* desktopList() { return list_.get(); }
  Gtk::Widget* layoutRoot() { return layoutRoot_; }
  const HomePageHandlerActions& handlers() const { return handlers_; }
  const HomePageInputs& inputs() const { return inputs_; }

 private:
  class Body : public Gtk::Box {
   public:
    explicit Body(HomePage& page) : page_(page) {}

   protected:
    void on_size_allocate(Gtk::Allocation& allocation) override;

   private:
    HomePage& page_;
  };

  void onAction(HomeColumnAction action);
  void dispatch(const std::optional<product_truth::CustomerRecoveryAction>& action);
  void build(HomePageLayout layout);
  void scheduleRelayout();
  HomeColumnView columnView(bool band);
  HomePageSpace space() const;

  const brisel::BriselTheme& theme_;
  HomePageInputs inputs_;
  brisel::BriselAccessibilityPreferences prefs_;
  bool reduceMotion_;
  Body body_;
  std::unique_ptr<shell::DesktopShellScaffold> frame_;
  uint64_t listener_ = 0;
  std::optional<product_truth::CustomerRecoveryDispatcher> dispatcher_;
  HomePageHandlerActions handlers_;
  HomePageLayout layout_ = HomePageLayout::compact;
  bool built_ = false;
  double width_ = 0;
  double height_ = 0;

  // The current layout's widgets.
  std::unique_ptr<HomeOperationalColumn> column_;
  std::unique_ptr<Gtk::Widget> list_;
  std::unique_ptr<Gtk::ScrolledWindow> bandScroll_;
  std::unique_ptr<Gtk::Box> band_;
  std::unique_ptr<ViewportColumn> viewport_;
  std::unique_ptr<TopCentredWidth> widthLimit_;
  Gtk::Widget* layoutRoot_ = nullptr;
  sigc::connection relayout_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace clientcore::home
