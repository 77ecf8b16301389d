#pragma once

#include <gtkmm/box.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <optional>
#include <string>

#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

enum class BriselScaffoldMode { home, page };

// A page on the canvas colour: the large title when given, the body below it taking the rest,
// and the bottom bar under the body, or over it when the body extends behind the bar. The
// desktop has no system bars, so there is no top padding to leave.
class BriselScaffold : public Gtk::Overlay {
 public:
  // Body and bottom bar stay the caller's unless managed; the bar may be null.
  BriselScaffold(const BriselTheme& theme, Gtk::Widget& body, BriselScaffoldMode mode,
                 Gtk::Widget* bottomBar = nullptr,
                 std::optional<std::string> largeTitle = std::nullopt, bool extendBody = false);

  // Carried for the screens; it does not change the layout.
  BriselScaffoldMode mode() const { return mode_; }
  BriselLargeTitle* largeTitle() { return title_.get(); }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  BriselScaffoldMode mode_;
  BriselColor canvas_;
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<BriselLargeTitle> title_;
  BriselThemeWatch watch_;
};

}  // namespace brisel
