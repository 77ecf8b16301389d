/*
 * Carries theme changes to widgets through one process-wide signal. Announcing a theme emits that
 * signal; each live watch then runs its restyle callback and queues a redraw. Followed CSS owns
 * such a watch and uses it to reload its declarations into the same provider, and text colours and
 * icons build on that. A watch hears only later announcements, so the first look is loaded from
 * the theme passed in.
 */
#include "packages/ui_kit/src/theme/theme_watch.h"

#include <gtkmm/cssprovider.h>

#include <memory>
#include <string>

#include "packages/ui_kit/src/components/component_style.h"

namespace brisel {
namespace {

// The function-local static is built on first use, so it exists before the first connect or emit.
sigc::signal<void(const BriselTheme&)>& themeAnnounced() {
  static sigc::signal<void(const BriselTheme&)> signal;
  return signal;
}

}  // namespace

BriselColorRole::BriselColorRole(BriselColor BriselColorTokens::*token)
    : pick_([token](const BriselColorTokens& t) { return t.*token; }) {}

BriselThemeWatch::BriselThemeWatch(Gtk::Widget& widget, Restyle restyle) {
  // The slot keeps the widget by reference, so no announcement may reach this watch after the
  // widget is gone.
  connection_ =
      themeAnnounced().connect([&widget, restyle = std::move(restyle)](const BriselTheme& theme) {
        restyle(theme);
        widget.queue_draw();
      });
}

BriselThemeWatch::~BriselThemeWatch() { connection_.disconnect(); }

void BriselThemeWatch::announce(const BriselTheme& theme) { themeAnnounced().emit(theme); }

namespace {

// Keeps one provider on the widget and reloads it, so the widget's own look is replaced, not
// stacked, on each change.
struct FollowedCss {
  Glib::RefPtr<Gtk::CssProvider> provider = Gtk::CssProvider::create();
  std::function<std::string(const BriselColorTokens&)> declarations;
  // Declared last and so destroyed first: the slot is disconnected before the provider and
  // declarations it uses go away.
  std::unique_ptr<BriselThemeWatch> watch;

  void load(const BriselColorTokens& tokens) {
    provider->load_from_data("* { " + declarations(tokens) + " }");
  }
};

}  // namespace

void followWidgetCss(Gtk::Widget& widget, const BriselTheme& theme,
                     std::function<std::string(const BriselColorTokens&)> declarations,
                     int priority) {
  auto context = widget.get_style_context();
  const std::string key = "brisel-followed-css-" + std::to_string(priority);
  if (auto* old = static_cast<FollowedCss*>(widget.get_data(Glib::QueryQuark(key)))) {
    // Must precede set_data below, which deletes the old entry and ends its watch; the style
    // context would otherwise keep the old rules.
    context->remove_provider(old->provider);
  }
  auto* followed = new FollowedCss{};
  followed->declarations = std::move(declarations);
  followed->load(theme.tokens());
  context->add_provider(followed->provider, priority);
  followed->watch = std::make_unique<BriselThemeWatch>(
      widget, [followed](const BriselTheme& t) { followed->load(t.tokens()); });
  // Lives as long as the widget.
  widget.set_data(Glib::Quark(key), followed,
                  [](void* data) { delete static_cast<FollowedCss*>(data); });
}

void followTextColor(Gtk::Widget& widget, const BriselTheme& theme, BriselColorRole role,
                     std::string moreDeclarations) {
  // Takes the default priority, so it shares one slot with followWidgetCss calls that leave the
  // priority out: the later call wins.
  followWidgetCss(
      widget, theme,
      [role = std::move(role), more = std::move(moreDeclarations)](const BriselColorTokens& t) {
        return "color: " + role.of(t).css() + ";" + more;
      });
}

Gtk::Image* makeFollowingSymbolicIcon(const std::string& iconName, int size,
                                      const BriselTheme& theme, BriselColorRole role) {
  Gtk::Image* image = makeSymbolicIcon(iconName, size, role.of(theme.tokens()));
  followTextColor(*image, theme, std::move(role));
  return image;
}

}  // namespace brisel
