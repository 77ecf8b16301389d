/*
 * Hosts the application's routes in a box that owns the theme, the app state and the router view.
 * Construction picks a theme from the GTK settings, creates the state, builds the router view and
 * then asks the desktop portal for its colour scheme, whose later answer may switch the theme. The
 * first draw schedules the desktop shell setup, and each move to another window rebinds the key
 * handler. If the state cannot be created, the box stays empty and the later steps are skipped.
 */
#include "client/app/vantorell_app.h"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <glibmm/main.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include "client/app/router/route_placeholders.h"
#include "client/bootstrap/error_hooks.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/platform/error_text.h"
#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace clientcore::app {

// A nonzero portal value decides alone: 1 is dark, anything else light, so 2 with the theme
// "Adwaita-dark" gives false. With 0 or no value the GTK preference and then the theme name are
// asked, and the same name gives true.
bool desktopPrefersDark(std::optional<uint32_t> portalColorScheme, bool gtkPreferDark,
                        const std::string& gtkThemeName) {
  if (portalColorScheme && *portalColorScheme != 0) return *portalColorScheme == 1;
  if (gtkPreferDark) return true;
  auto dark = std::string("-dark");
  // The length check comes first because the subtraction would wrap around for a name shorter than
  // the suffix.
  return gtkThemeName.size() >= dark.size() &&
         gtkThemeName.compare(gtkThemeName.size() - dark.size(), dark.size(), dark) == 0;
}

VantorellApp::VantorellApp(std::shared_ptr<base::state::ProviderContainer> container,
                           engine::BinaryMessenger* messenger, bool russian)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      messenger_(messenger),
      russian_(russian) {
  auto settings = Gtk::Settings::get_default();
  // The portal answers asynchronously, so the first frame relies on the GTK settings alone.
  dark_ = desktopPrefersDark(std::nullopt,
                             settings && settings->property_gtk_application_prefer_dark_theme(),
                             settings ? settings->property_gtk_theme_name().get_value() : "");
  applyTheme(dark_);
  try {
    state_ = VantorellAppState::create(*container_);
  } catch (...) {
    // The error is reported and construction ends normally with state_ null, which the destructor
    // and on_draw check for.
    auto error = std::current_exception();
    bootstrap::frameworkErrorHook(
        platform::errorText(error), [](std::string_view l) { platform::diagLog(l); },
        bootstrap::globalObservability(),
        [](std::string_view l) { std::fprintf(stderr, "%.*s\n", int(l.size()), l.data()); });
    return;
  }
  // The context points at the theme_ member, which applyTheme assigns in place, so the pointer
  // stays valid across theme changes.
  RouteContext context{state_->router(), container_.get(), state_->pageInputs(),
                       &theme_,          russian_,         messenger_};
  routerView_ = std::make_unique<RouterView>(context, defaultRoutePageBuilders());
  pack_start(*routerView_, Gtk::PACK_EXPAND_WIDGET);
  show_all();
  queryPortalColorScheme();
}

VantorellApp::~VantorellApp() {
  *alive_ = false;
  // The window can outlive this box, so its key signal must not keep calling here.
  windowKey_.disconnect();
  if (state_) state_->dispose();
}

// High contrast is read anew on each call. theme_ is replaced before the sheet is applied and the
// change announced, so listeners find the new theme in place.
void VantorellApp::applyTheme(bool dark) {
  dark_ = dark;
  bool highContrast =
      brisel::BriselAccessibilityPreferences::of(gtk_settings_get_default()).highContrast;
  theme_ =
      dark ? brisel::BriselTheme::dark(highContrast) : brisel::BriselTheme::light(highContrast);
  // The first theme is simply there; a later change fades, and what paints itself follows.
  style_.apply(theme_.provider());
  brisel::BriselThemeWatch::announce(theme_);
}

// Two asynchronous steps, the session bus and then the portal's Read call, pass one heap-allocated
// Ask along. The first step deletes it if there is no bus; otherwise the reply handler takes
// ownership. Any failure leaves the current theme.
void VantorellApp::queryPortalColorScheme() {
  struct Ask {
    std::weak_ptr<bool> alive;
    VantorellApp* self;
  };
  auto* ask = new Ask{alive_, this};
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* res, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(res, nullptr);
        if (bus == nullptr) {
          delete static_cast<Ask*>(data);
          return;
        }
        g_dbus_connection_call(
            bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.Settings", "Read",
            g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            [](GObject* source, GAsyncResult* r, gpointer d) {
              std::unique_ptr<Ask> ask(static_cast<Ask*>(d));
              GVariant* reply =
                  g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), r, nullptr);
              // The widget may be gone by the time the reply arrives, so self is not touched until
              // alive has been checked.
              if (reply == nullptr || ask->alive.expired()) {
                if (reply != nullptr) g_variant_unref(reply);
                return;
              }
              // The value arrives as a variant, possibly nested once more.
              GVariant* outer = nullptr;
              g_variant_get(reply, "(v)", &outer);
              GVariant* inner = outer;
              // A nested value is unwrapped once more; a plain one gets an extra reference, so
              // that inner and outer are each released once below in both cases.
              if (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
                inner = g_variant_get_variant(outer);
              } else {
                g_variant_ref(inner);
              }
              if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
                uint32_t scheme = g_variant_get_uint32(inner);
                auto settings = Gtk::Settings::get_default();
                bool dark = desktopPrefersDark(
                    scheme, settings && settings->property_gtk_application_prefer_dark_theme(),
                    settings ? settings->property_gtk_theme_name().get_value() : "");
                // An unchanged result is dropped, which avoids a needless fade and announcement.
                if (dark != ask->self->dark_) ask->self->applyTheme(dark);
              }
              g_variant_unref(inner);
              g_variant_unref(outer);
              g_variant_unref(reply);
            },
            data);
        // The pending call holds its own reference to the connection.
        g_object_unref(bus);
      },
      ask);
}

void VantorellApp::on_hierarchy_changed(Gtk::Widget* previous) {
  Gtk::Box::on_hierarchy_changed(previous);
  // Dropped before the new toplevel is looked up, so a move between windows never leaves two
  // handlers connected.
  windowKey_.disconnect();
  if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
    window->set_title("Vantorell");
    // The false connects ahead of the window's default handler, so Select is seen here first.
    windowKey_ = window->signal_key_press_event().connect(
        sigc::mem_fun(*this, &VantorellApp::onWindowKey), false);
  }
}

bool VantorellApp::onWindowKey(GdkEventKey* event) {
  // Return and keypad Enter already activate the focused control; Select does too.
  if (event->keyval != GDK_KEY_Select) return false;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  Gtk::Widget* focus = window != nullptr ? window->get_focus() : nullptr;
  // False is returned when nothing has focus or the control cannot be activated, and the key then
  // goes on to the window.
  return focus != nullptr && focus->activate();
}

bool VantorellApp::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  bool handled = Gtk::Box::on_draw(cr);
  if (!firstFrameSeen_ && state_) {
    firstFrameSeen_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The idle callback holds the state by shared pointer and does not capture this, so it can run
    // after the widget is destroyed and simply do nothing.
    auto state = state_;
    auto* messenger = messenger_;
    // After the first frame, the window contract and the shell integration.
    Glib::signal_idle().connect_once([alive, state, messenger] {
      if (!alive.expired() && state->mounted()) state->setUpDesktopShell(messenger);
    });
  }
  return handled;
}

}  // namespace clientcore::app
