#pragma once

// Brief messages of a screen: one snack bar at a time floating at the bottom of the window,
// inset 16 on the sides and below, replaced by the next and gone after a few seconds.

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/timer.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::shell {

// Its look: in the light theme too it keeps the dark set's raised surface and text.
struct SnackBarLook {
  brisel::BriselColor background;
  brisel::BriselColor text;
};
SnackBarLook snackBarLook(const brisel::BriselTheme& theme);

class SnackBarPresenter {
 public:
  static constexpr std::chrono::milliseconds kShownFor{4000};

  // `host` covers the whole window and must outlive the presenter. The hiding timer runs on the
  // thread's event loop.
  SnackBarPresenter(Gtk::Overlay& host, const brisel::BriselTheme& theme,
                    brisel::BriselAccessibilityPreferences prefs = {});
  ~SnackBarPresenter();
  SnackBarPresenter(const SnackBarPresenter&) = delete;
  SnackBarPresenter& operator=(const SnackBarPresenter&) = delete;

  void show(const std::string& text);
  // A snack bar with one action button, which hides it when pressed; without `shownFor` it stays
  // until it is hidden or replaced.
  struct Action {
    std::string label;
    std::function<void()> onPressed;
  };
  void show(const std::string& text, std::optional<std::chrono::milliseconds> shownFor,
            std::optional<Action> action = std::nullopt);
  void hide();

  // The text of the snack bar on the window, if one is.
  std::optional<std::string> shownText() const;
  Gtk::Widget* shownBar() const { return bar_.get(); }
  // The action button of the shown snack bar, if it has one.
  Gtk::Button* shownAction() const { return action_.get(); }

 private:
  Gtk::Overlay& host_;
  brisel::BriselTheme theme_;
  brisel::BriselAccessibilityPreferences prefs_;
  std::unique_ptr<Gtk::Box> row_;
  std::unique_ptr<Gtk::Label> label_;
  std::unique_ptr<Gtk::Button> action_;
  std::unique_ptr<brisel::BriselPanel> bar_;
  base::async::Timer timer_;
  sigc::connection place_;
  sigc::connection idle_;
  brisel::BriselThemeWatch watch_;
};

}  // namespace clientcore::shell
