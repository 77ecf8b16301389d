#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/ui_kit/src/accessibility/live_region_widget.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/country_flag.h"
#include "packages/ui_kit/src/components/floating_nav.h"
#include "packages/ui_kit/src/components/notice_banner.h"
#include "packages/ui_kit/src/components/page_content_width.h"
#include "packages/ui_kit/src/components/panel.h"
#include "packages/ui_kit/src/components/pressable.h"
#include "packages/ui_kit/src/components/row_value.h"
#include "packages/ui_kit/src/components/section.h"
#include "packages/ui_kit/src/components/semantics_box.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/src/components/sheet.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/src/components/text_field.h"
#include "packages/ui_kit/src/components/toggle_switch.h"
#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/text_layout.h"
#include "packages/ui_kit/src/theme/theme_watch.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

// Last: its X11 macros would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace brisel {
namespace {

class WidgetsTest : public testing::XvfbTest {
 protected:
  // Shows the widget off screen, lets GTK lay it out and draw, and returns the picture.
  Glib::RefPtr<Gdk::Pixbuf> render(Gtk::OffscreenWindow& window) {
    window.show_all();
    pump();
    return window.get_pixbuf();
  }
};

// What a widget draws, drawn at once over black: no wait for the frame clock.
Glib::RefPtr<Gdk::Pixbuf> drawn(Gtk::Widget& widget) {
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, widget.get_allocated_width(),
                                             widget.get_allocated_height());
  auto cr = Cairo::Context::create(surface);
  cr->set_source_rgb(0, 0, 0);
  cr->paint();
  gtk_widget_draw(widget.gobj(), cr->cobj());
  surface->flush();
  return Gdk::Pixbuf::create(Cairo::RefPtr<Cairo::Surface>(surface), 0, 0, surface->get_width(),
                             surface->get_height());
}

BriselColor pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int x, int y);

// A pixel of what the widget draws, drawn again until it passes the check or a second has
// gone by: the toolkit restyles a control for its new state on its next frame.
BriselColor settledPixel(Gtk::Widget& widget, int x, int y,
                         const std::function<bool(BriselColor)>& settled) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  // Wakes the loop at least every 10 ms even when no frame is due.
  const guint wake = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  BriselColor pixel = pixelAt(drawn(widget), x, y);
  while (!settled(pixel) && std::chrono::steady_clock::now() < deadline) {
    Gtk::Main::iteration(true);
    pixel = pixelAt(drawn(widget), x, y);
  }
  g_source_remove(wake);
  return pixel;
}

BriselColor pixelAt(const Glib::RefPtr<Gdk::Pixbuf>& pixbuf, int x, int y) {
  const guint8* p =
      pixbuf->get_pixels() + y * pixbuf->get_rowstride() + x * pixbuf->get_n_channels();
  return BriselColor{0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2]};
}

TEST_F(WidgetsTest, StatusPillDrawsItsColoursAndReadsAsItsLabel) {
  const BriselTheme theme = BriselTheme::dark();
  Gtk::OffscreenWindow window;
  BriselStatusPill pill(theme, "Protected", BriselStatusPillVariant::neutral);
  window.add(pill);
  auto picture = render(window);
  ASSERT_TRUE(picture);
  const int h = picture->get_height();
  EXPECT_GE(h, 8 + 6);
  // The dot's centre is the foreground; just inside the left padding the background shows.
  EXPECT_EQ(pixelAt(picture, 13, h / 2), theme.tokens().secondaryText);
  EXPECT_EQ(pixelAt(picture, picture->get_width() - 4, h / 2), theme.tokens().highSurface);

  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(pill.gobj()));
  EXPECT_STREQ(atk_object_get_name(node), "Protected");
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_LABEL);
}

TEST_F(WidgetsTest, PressableListensOnlyWhenFeedbackIsActive) {
  struct Case {
    const char* name;
    BriselAccessibilityPreferences prefs;
    bool enabled;
    bool wantListener;
  };
  const Case cases[] = {
      {"enabled", {}, true, true},
      {"disabled", {}, false, false},
      {"reduce motion", {.reduceMotion = true}, true, false},
      {"accessible navigation", {.accessibleNavigation = true}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BriselPressable pressable(c.prefs);
    pressable.setEnabled(c.enabled);
    EXPECT_EQ(pressable.listening(), c.wantListener);
    EXPECT_DOUBLE_EQ(pressable.currentScale(), 1.0);
  }
}

TEST_F(WidgetsTest, PrimaryButtonStates) {
  const BriselTheme theme = BriselTheme::dark();
  auto provider = theme.provider();
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  int presses = 0;
  auto press = [&presses] { ++presses; };
  struct Case {
    const char* name;
    bool hasAction, busy;
    bool wantSensitive, wantListening;
    BriselColor wantFill;
  };
  const BriselColorTokens& t = theme.tokens();
  const Case cases[] = {
      {"enabled", true, false, true, true, t.accent},
      {"busy keeps the accent but refuses presses", true, true, false, false, t.accent},
      {"no action", false, false, false, false, t.highSurface},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    presses = 0;
    Gtk::OffscreenWindow window;
    window.set_size_request(300, -1);
    BriselPrimaryButton button({}, "Connect", c.hasAction ? std::function<void()>(press) : nullptr,
                               std::nullopt, c.busy);
    window.add(button);
    auto picture = render(window);
    ASSERT_TRUE(picture);
    EXPECT_GE(picture->get_height(), 54);
    EXPECT_EQ(pixelAt(picture, picture->get_width() / 2, 4), c.wantFill);
    EXPECT_EQ(button.button().get_sensitive(), c.wantSensitive);
    EXPECT_EQ(button.listening(), c.wantListening);

    AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(button.button().gobj()));
    EXPECT_STREQ(atk_object_get_name(node), "Connect");
    EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
    AtkStateSet* states = atk_object_ref_state_set(node);
    EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_ENABLED), c.wantSensitive);
    EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_BUSY), c.busy);
    g_object_unref(states);

    button.button().clicked();
    EXPECT_EQ(presses, c.wantSensitive ? 1 : 0);
  }
  Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider);
}

// Every focusable control shows the same ring: 2 px inside its shape, in the accent, or in
// primary text on the accent fill of the primary button.
TEST_F(WidgetsTest, FocusedControlsShowOneRing) {
  for (const BriselTheme& theme : {BriselTheme::dark(), BriselTheme::light(true)}) {
    const BriselColorTokens& t = theme.tokens();
    SCOPED_TRACE(t.brightness == Brightness::dark ? "dark" : "light high contrast");
    auto provider = theme.provider();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), provider,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    BriselPrimaryButton primary({}, "Connect", [] {});
    BriselSecondaryButton secondary({}, "Choose location", [] {});
    Gtk::Button text("Forgot password?");
    text.get_style_context()->add_class("flat");
    BriselToggleSwitch toggle(
        theme, true, [](bool) {}, "Kill switch");
    struct Case {
      const char* name;
      Gtk::Widget* shown;    // what the window holds
      Gtk::Widget* focused;  // what takes the focus
      BriselColor ring;
    };
    const Case cases[] = {
        {"primary button", &primary, &primary.button(), t.primaryText},
        {"secondary button", &secondary, &secondary.button(), t.accent},
        {"text button", &text, &text, t.accent},
        {"toggle switch", &toggle, &toggle, t.accent},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // A window of the display, made the active one as a desktop makes the window the user
      // types into.
      Gtk::Window window;
      window.set_default_size(240, -1);
      Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
      box.set_margin_top(8);
      box.pack_start(*c.shown, Gtk::PACK_SHRINK);
      window.add(box);
      window.show_all();
      pump();
      GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
      event->focus_change.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
      event->focus_change.in = TRUE;
      gtk_widget_send_focus_change(GTK_WIDGET(window.gobj()), event);
      gdk_event_free(event);
      pump();
      // Halfway along the top edge, one pixel inside a button; the toggle rings its switch
      // just outside it, within its padded tap target.
      Gtk::Widget& edge = c.focused == &toggle ? toggle.control() : *c.focused;
      int x = 0, y = 0;
      edge.translate_coordinates(box, edge.get_allocated_width() / 2, &edge == c.focused ? 1 : -1,
                                 x, y);
      // No ring without focus (the window gives its first control focus when shown).
      window.unset_focus();
      EXPECT_NE(settledPixel(box, x, y, [&c](BriselColor p) { return p != c.ring; }), c.ring);
      c.focused->grab_focus();
      ASSERT_TRUE(c.focused->has_focus());
      EXPECT_EQ(settledPixel(box, x, y, [&c](BriselColor p) { return p == c.ring; }), c.ring);
      box.remove(*c.shown);
    }
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), provider);
  }
}

TEST_F(WidgetsTest, SecondaryButtonIsDisabledWithoutAnAction) {
  int presses = 0;
  for (bool hasAction : {true, false}) {
    SCOPED_TRACE(hasAction ? "with action" : "without action");
    presses = 0;
    BriselSecondaryButton button(
        {}, "Later", hasAction ? std::function<void()>([&presses] { ++presses; }) : nullptr);
    EXPECT_EQ(button.button().get_sensitive(), hasAction);
    EXPECT_EQ(button.listening(), hasAction);
    button.button().clicked();
    EXPECT_EQ(presses, hasAction ? 1 : 0);
  }
}

// At large text a word can be wider than a button in a narrow window (two answers side by side
// at 420 px): it breaks inside the button, which neither asks for more than it gets nor draws
// its text past its edges.
TEST_F(WidgetsTest, ALongWordAtLargeTextStaysInsideItsButton) {
  const BriselTheme theme = BriselTheme::dark();
  auto screen = Gdk::Screen::get_default();
  auto sheet = theme.provider();
  Gtk::StyleContext::add_provider_for_screen(screen, sheet,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  testing::LargeTextScale largeText;
  Gtk::OffscreenWindow window;
  Gtk::Box answers(Gtk::ORIENTATION_HORIZONTAL, 12);
  answers.set_homogeneous(true);
  answers.set_size_request(372, -1);
  BriselSecondaryButton cancel({}, "Отмена", [] {});
  BriselPrimaryButton confirm({}, "Подтвердить", [] {});
  answers.pack_start(cancel, Gtk::PACK_EXPAND_WIDGET);
  answers.pack_start(confirm, Gtk::PACK_EXPAND_WIDGET);
  window.add(answers);
  render(window);
  int min = 0, natural = 0;
  answers.get_preferred_width(min, natural);
  EXPECT_LE(min, 372);
  confirm.get_preferred_width(min, natural);
  EXPECT_LE(min, confirm.get_allocated_width());
  Gtk::Label* label = testing::findWidget<Gtk::Label>(
      confirm, [](Gtk::Label& l) { return l.get_text() == "Подтвердить"; });
  ASSERT_NE(label, nullptr);
  int textWidth = 0, textHeight = 0;
  label->get_layout()->get_pixel_size(textWidth, textHeight);
  EXPECT_LE(textWidth, label->get_allocated_width());
  Gtk::StyleContext::remove_provider_for_screen(screen, sheet);
}

TEST_F(WidgetsTest, SecondaryButtonAutofocusTakesFocusWhenShown) {
  Gtk::OffscreenWindow window;
  Gtk::Box box(Gtk::ORIENTATION_VERTICAL);
  BriselSecondaryButton first({}, "First", [] {});
  BriselSecondaryButton second(
      {}, "Second", [] {}, std::nullopt, /*autofocus=*/true);
  box.add(first);
  box.add(second);
  window.add(box);
  render(window);
  EXPECT_TRUE(second.button().is_focus());
  EXPECT_FALSE(first.button().is_focus());
}

TEST_F(WidgetsTest, PanelFillsContinuousCornersAndOutlinesOnlyInHighContrast) {
  const BriselTheme theme = BriselTheme::dark(true);
  const BriselColorTokens& t = theme.tokens();
  for (bool highContrast : {false, true}) {
    SCOPED_TRACE(highContrast ? "high contrast" : "normal");
    Gtk::OffscreenWindow window;
    Gtk::Label content("Panel");
    BriselPanel panel(theme, {.highContrast = highContrast}, content, {16, 16, 16, 16});
    panel.set_size_request(120, 80);
    window.add(panel);
    auto picture = render(window);
    ASSERT_TRUE(picture);
    EXPECT_EQ(pixelAt(picture, 60, 4), t.surface);
    EXPECT_NE(pixelAt(picture, 0, 0), t.surface);  // the corner is cut away
    const BriselColor edge = pixelAt(picture, 0, 40);
    if (!highContrast) {
      EXPECT_EQ(edge, t.surface);
    } else {
      // 80FFFFFF over the surface FF151820.
      const double a = t.strongHairline.alpha() / 255.0;
      EXPECT_NEAR(edge.red(), 255 * a + t.surface.red() * (1 - a), 1.5);
      EXPECT_NEAR(edge.blue(), 255 * a + t.surface.blue() * (1 - a), 1.5);
    }
  }
}

TEST_F(WidgetsTest, LargeTitleIsAHeadingInDisplayMedium) {
  BriselLargeTitle title("Settings");
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(title.gobj()));
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_HEADING);
  EXPECT_STREQ(atk_object_get_name(node), "Settings");
  EXPECT_TRUE(title.get_style_context()->has_class("brisel-display-medium"));
  EXPECT_EQ(title.get_margin_start(), 20);
  EXPECT_EQ(title.get_margin_top(), 12);
  EXPECT_EQ(title.get_margin_end(), 20);
  EXPECT_EQ(title.get_margin_bottom(), 8);
}

TEST_F(WidgetsTest, NoticeBannerShowsItsPartsAsGiven) {
  const BriselTheme theme = BriselTheme::light();
  int actions = 0, dismissals = 0;
  {
    SCOPED_TRACE("action label without an action");
    BriselNoticeBanner banner(theme, {.message = "Update ready", .actionLabel = "Install"});
    EXPECT_EQ(banner.actionButton(), nullptr);
    EXPECT_EQ(banner.dismissButton(), nullptr);
  }
  {
    SCOPED_TRACE("full banner");
    Gtk::OffscreenWindow window;
    BriselNoticeBanner banner(theme, {.message = "Update ready",
                                      .actionLabel = "Install",
                                      .action = [&actions] { ++actions; },
                                      .dismiss = [&dismissals] { ++dismissals; },
                                      .tone = BriselNoticeTone::warning});
    banner.set_size_request(320, -1);
    window.add(banner);
    auto picture = render(window);
    ASSERT_TRUE(picture);
    ASSERT_NE(banner.actionButton(), nullptr);
    ASSERT_NE(banner.dismissButton(), nullptr);
    EXPECT_EQ(banner.actionButton()->get_label(), "Install");
    EXPECT_FALSE(banner.dismissButton()->get_tooltip_text().empty());
    banner.actionButton()->clicked();
    banner.dismissButton()->clicked();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(dismissals, 1);
    // The background is tone soft of warning over the window, whose colour shows in the cut
    // corner.
    const BriselColor soft = theme.tokens().toneSoft(theme.tokens().warning);
    const BriselColor behind = pixelAt(picture, 0, 0);
    const BriselColor got = pixelAt(picture, 160, 2);
    const double a = soft.alpha() / 255.0;
    EXPECT_NEAR(got.red(), soft.red() * a + behind.red() * (1 - a), 1.5);
    EXPECT_NEAR(got.green(), soft.green() * a + behind.green() * (1 - a), 1.5);
    EXPECT_NEAR(got.blue(), soft.blue() * a + behind.blue() * (1 - a), 1.5);
  }
}

TEST_F(WidgetsTest, NoticeBannerPartsAreNamedAndFocusReadsActionBeforeDismiss) {
  const BriselTheme theme = BriselTheme::dark();
  const std::pair<BriselNoticeTone, const char*> tones[] = {
      {BriselNoticeTone::info, "Information"},
      {BriselNoticeTone::success, "Success"},
      {BriselNoticeTone::warning, "Warning"},
      {BriselNoticeTone::danger, "Error"},
  };
  for (const auto& [tone, iconName] : tones) {
    SCOPED_TRACE(iconName);
    Gtk::OffscreenWindow window;
    BriselNoticeBanner banner(theme, {.message = "Update ready",
                                      .actionLabel = "Install",
                                      .action = [] {},
                                      .dismiss = [] {},
                                      .tone = tone});
    banner.set_size_request(320, -1);
    window.add(banner);
    render(window);

    // The icon's node is named by the tone; the close button by the toolkit's "Close".
    std::vector<Gtk::Image*> images;
    for (Gtk::Widget* child : banner.get_children()) {
      if (auto* image = dynamic_cast<Gtk::Image*>(child)) images.push_back(image);
    }
    ASSERT_EQ(images.size(), 1u);
    EXPECT_STREQ(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(images[0]->gobj()))),
                 iconName);
    AtkObject* close = gtk_widget_get_accessible(GTK_WIDGET(banner.dismissButton()->gobj()));
    EXPECT_STREQ(atk_object_get_name(close), g_dgettext("gtk30", "Close"));

    // Focus goes to the action under the message first (the window gave it its first focus
    // when shown), then to the dismiss button at the top right; Shift+Tab comes back.
    EXPECT_TRUE(banner.actionButton()->is_focus());
    ASSERT_TRUE(window.child_focus(Gtk::DIR_TAB_FORWARD));
    EXPECT_TRUE(banner.dismissButton()->is_focus());
    ASSERT_TRUE(window.child_focus(Gtk::DIR_TAB_BACKWARD));
    EXPECT_TRUE(banner.actionButton()->is_focus());
  }
}

TEST_F(WidgetsTest, TextFieldIsNamedAndReportsInvalid) {
  BriselTextField field("Activation code");
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(field.gobj()));
  EXPECT_STREQ(atk_object_get_name(node), "Activation code");
  int changes = 0;
  g_signal_connect(
      node, "state-change::invalid-entry",
      G_CALLBACK(+[](AtkObject*, gchar*, gboolean, gpointer n) { ++*static_cast<int*>(n); }),
      &changes);
  for (bool invalid : {true, false, true}) {
    SCOPED_TRACE(invalid ? "invalid" : "valid");
    field.setInvalid(invalid);
    EXPECT_EQ(field.get_style_context()->has_class("error"), invalid);
    AtkStateSet* states = atk_object_ref_state_set(node);
    EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_INVALID_ENTRY), invalid);
    // The entry's own states stay.
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_EDITABLE));
    g_object_unref(states);
  }
  EXPECT_EQ(changes, 3);
}

TEST_F(WidgetsTest, ErrorBannerIsAnnouncedDanger) {
  const BriselTheme theme = BriselTheme::dark();
  BriselNoticeBanner banner(theme, briselErrorBanner({.message = "Connection failed"}));
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(banner.message().gobj()));
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_NOTIFICATION);
  EXPECT_STREQ(atk_object_get_name(node), "Connection failed");
  BriselNoticeBanner quiet(theme, {.message = "Note"});
  EXPECT_NE(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(quiet.message().gobj()))),
            ATK_ROLE_NOTIFICATION);
}

// The value of a node's attribute, or none.
std::optional<std::string> attributeOf(AtkObject* node, const std::string& name) {
  AtkAttributeSet* attributes = atk_object_get_attributes(node);
  std::optional<std::string> value;
  for (GSList* at = attributes; at != nullptr; at = at->next) {
    const auto* attribute = static_cast<const AtkAttribute*>(at->data);
    if (name == attribute->name) value = attribute->value;
  }
  atk_attribute_set_free(attributes);
  return value;
}

TEST_F(WidgetsTest, LiveRegionRenamesItsNodeOnlyWhenTheKeyChanges) {
  Gtk::Label child("42 ms");
  BriselLiveRegion<int> region(child, 1, "Latency", "42 ms");
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(region.gobj()));
  // Marked as a live region for assistive technology; a plain semantic node is not.
  EXPECT_EQ(attributeOf(node, "live"), "polite");
  EXPECT_EQ(attributeOf(node, "container-live"), "polite");
  EXPECT_EQ(attributeOf(node, "toolkit"), "gtk") << "the toolkit's own attributes stay";
  Gtk::Label plainChild("Plain");
  BriselSemanticsBox plain({.label = "Plain"});
  plain.add(plainChild);
  EXPECT_EQ(attributeOf(plain.node(), "live"), std::nullopt);
  int renames = 0;
  g_signal_connect(node, "notify::accessible-name",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) { ++*static_cast<int*>(n); }),
                   &renames);

  region.update(1, "Latency now", "40 ms");
  EXPECT_STREQ(atk_object_get_name(node), "Latency");
  EXPECT_STREQ(atk_object_get_description(node), "42 ms");
  EXPECT_EQ(renames, 0);

  region.update(2, "Latency now", "40 ms");
  EXPECT_STREQ(atk_object_get_name(node), "Latency now");
  EXPECT_STREQ(atk_object_get_description(node), "40 ms");
  EXPECT_EQ(renames, 1);
}

TEST_F(WidgetsTest, LiveRegionTapFollowsTheCurrentFlags) {
  Gtk::Label child("Retry");
  int taps = 0;
  auto tap = [&taps] { ++taps; };
  BriselLiveRegion<std::string> region(child, "a", "Retry", "", {.button = true, .onTap = tap});
  AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(region.gobj()));
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_PUSH_BUTTON);
  EXPECT_TRUE(region.tapAllowed());
  // Assistive technology presses it through its one "click" action.
  ASSERT_TRUE(ATK_IS_ACTION(node));
  ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(node)), 1);
  EXPECT_STREQ(atk_action_get_name(ATK_ACTION(node), 0), "click");
  EXPECT_TRUE(atk_action_do_action(ATK_ACTION(node), 0));
  EXPECT_EQ(taps, 1);
  region.update("a", "Retry", "", {.button = true, .enabled = false, .onTap = tap});
  EXPECT_FALSE(region.tapAllowed());
  EXPECT_FALSE(region.get_sensitive());
  EXPECT_EQ(atk_action_get_n_actions(ATK_ACTION(node)), 0);
  EXPECT_FALSE(atk_action_do_action(ATK_ACTION(node), 0));
  region.update("a", "Retry", "", {.button = false});
  EXPECT_FALSE(region.tapAllowed());
  EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_NOTIFICATION);
  EXPECT_EQ(taps, 1);
  // The child is covered by the region's one node.
  EXPECT_EQ(atk_object_get_n_accessible_children(node), 0);
}

// An icon in a button is drawn in the button's foreground, as its label is: on-accent on the
// filled accent button, primary text on the outlined one, in every theme variant.
TEST_F(WidgetsTest, ButtonIconsTakeTheButtonsForeground) {
  struct Variant {
    const char* name;
    BriselTheme theme;
  };
  const Variant variants[] = {{"dark", BriselTheme::dark()},
                              {"light", BriselTheme::light()},
                              {"dark_high_contrast", BriselTheme::dark(true)},
                              {"light_high_contrast", BriselTheme::light(true)}};
  std::filesystem::create_directories(VANTORELL_KIT_SCREENSHOTS);
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const BriselColorTokens& t = v.theme.tokens();
    auto screen = Gdk::Screen::get_default();
    auto sheet = v.theme.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, sheet,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::OffscreenWindow window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 12);
    column.set_size_request(320, -1);
    BriselPrimaryButton add(
        {}, "Add server", [] {}, "list-add-symbolic");
    BriselPrimaryButton paste(
        {}, "Paste configuration", [] {}, "edit-paste-symbolic");
    BriselSecondaryButton file(
        {}, "Choose file", [] {}, "document-open-symbolic");
    column.pack_start(add, Gtk::PACK_SHRINK);
    column.pack_start(paste, Gtk::PACK_SHRINK);
    column.pack_start(file, Gtk::PACK_SHRINK);
    window.add(column);
    auto picture = render(window);
    picture->save(std::string(VANTORELL_KIT_SCREENSHOTS) + "/button_icons_" + v.name + ".png",
                  "png");
    const std::pair<Gtk::Widget*, std::pair<BriselColor, BriselColor>> buttons[] = {
        {&add, {t.accent, t.onAccent}},
        {&paste, {t.accent, t.onAccent}},
        {&file, {t.surface, t.primaryText}},
    };
    for (const auto& [button, colours] : buttons) {
      const auto [fill, foreground] = colours;
      Gtk::Image* icon = testing::findWidget<Gtk::Image>(*button, [](Gtk::Image&) { return true; });
      ASSERT_NE(icon, nullptr);
      int x0 = 0, y0 = 0;
      icon->translate_coordinates(window, 0, 0, x0, y0);
      // The icon's strongest pixel, the one farthest from the button's fill, is its colour.
      auto distance = [](BriselColor a, BriselColor b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
               std::abs(a.blue() - b.blue());
      };
      BriselColor strongest = fill;
      for (int y = y0; y < y0 + icon->get_allocated_height(); ++y) {
        for (int x = x0; x < x0 + icon->get_allocated_width(); ++x) {
          const BriselColor p = pixelAt(picture, x, y);
          if (distance(p, fill) > distance(strongest, fill)) strongest = p;
        }
      }
      EXPECT_LE(distance(strongest, foreground), 12)
          << std::hex << strongest.argb << " against " << foreground.argb;
    }
    Gtk::StyleContext::remove_provider_for_screen(screen, sheet);
  }
}

// Sheets are raised surfaces, as dialogs and menus are; in the dark theme that is lighter than
// the page below them.
TEST_F(WidgetsTest, SheetRoundsOnlyItsTopOnTheRaisedSurfaceAndDrawsTheGrabHandle) {
  for (const BriselTheme& theme : {BriselTheme::dark(), BriselTheme::light()}) {
    const BriselColorTokens& t = theme.tokens();
    SCOPED_TRACE(t.brightness == Brightness::dark ? "dark" : "light");
    for (bool scrollable : {false, true}) {
      SCOPED_TRACE(scrollable ? "scrollable" : "fixed");
      Gtk::OffscreenWindow window;
      Gtk::Label content("Choose a location");
      BriselSheet sheet(theme, content, {20, 0, 20, 20}, scrollable, "Choose a location");
      sheet.set_size_request(200, 120);
      window.add(sheet);
      auto picture = render(window);
      ASSERT_TRUE(picture);
      EXPECT_EQ(sheet.scrolls(), scrollable);
      EXPECT_EQ(sheet.background(), t.raisedSurface);
      const int w = picture->get_width(), h = picture->get_height();
      EXPECT_NE(pixelAt(picture, 0, 0), t.raisedSurface);
      EXPECT_EQ(pixelAt(picture, 0, h - 1), t.raisedSurface);
      EXPECT_EQ(pixelAt(picture, w - 1, h - 1), t.raisedSurface);
      // The handle sits 8 below the top, centred: tertiary text at alpha 110 over the surface.
      const BriselColor handle = pixelAt(picture, w / 2, 10);
      const BriselColor under = t.raisedSurface;
      const double a = 110 / 255.0;
      EXPECT_NEAR(handle.red(), t.tertiaryText.red() * a + under.red() * (1 - a), 1.5);
      EXPECT_NEAR(handle.blue(), t.tertiaryText.blue() * a + under.blue() * (1 - a), 1.5);
      EXPECT_EQ(pixelAt(picture, w / 2, 4), t.raisedSurface);

      // A dialog named by its label, whose handle is drawn rather than a node of its own: the
      // content is its one child.
      AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(sheet.gobj()));
      EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_DIALOG);
      EXPECT_STREQ(atk_object_get_name(node), "Choose a location");
      EXPECT_EQ(atk_object_get_n_accessible_children(node), 1);
    }
  }
}

TEST_F(WidgetsTest, PageContentWidthCapsAndCentresAtTheTop) {
  struct Case {
    const char* name;
    int available, maxWidth;
    int wantX, wantWidth;
  };
  const Case cases[] = {
      {"wide window", 1000, 600, 200, 600},
      {"narrow window", 400, 600, 0, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gtk::OffscreenWindow window;
    Gtk::Label child("Content");
    PageContentWidth page(child, c.maxWidth);
    page.set_size_request(c.available, 300);
    window.add(page);
    render(window);
    const Gtk::Allocation a = child.get_allocation();
    EXPECT_EQ(a.get_x(), c.wantX);
    EXPECT_EQ(a.get_width(), c.wantWidth);
    EXPECT_EQ(a.get_y(), 0);
    EXPECT_LT(a.get_height(), 300);
  }
}

// Wrapped text is as tall as it is at the width the child gets, not at the width offered: a
// parent that asks for the height at the window's width must not get the shorter answer.
TEST_F(WidgetsTest, PageContentWidthMeasuresItsChildAtTheCappedWidth) {
  Gtk::OffscreenWindow window;
  Gtk::Label child(
      "A long paragraph of page content that wraps onto several lines once the page caps its "
      "width, and so needs more height than the same text laid out across the whole window.");
  child.set_line_wrap(true);
  child.set_max_width_chars(1);
  PageContentWidth page(child, 200, {10, 0, 10, 0});
  window.add(page);
  render(window);
  int wantMin = 0, wantNatural = 0;
  child.get_preferred_height_for_width(200, wantMin, wantNatural);
  int wideMin = 0, wideNatural = 0;
  child.get_preferred_height_for_width(1000, wideMin, wideNatural);
  ASSERT_GT(wantNatural, wideNatural);
  int min = 0, natural = 0;
  page.get_preferred_height_for_width(1000, min, natural);
  EXPECT_EQ(natural, wantNatural);
  EXPECT_EQ(min, wantMin);
  // Narrower than the cap, the child gets the whole width.
  page.get_preferred_height_for_width(150, min, natural);
  child.get_preferred_height_for_width(150, wantMin, wantNatural);
  EXPECT_EQ(natural, wantNatural);
}

// An icon of the desktop's icon theme is shown at exactly its size, from the theme's pre-drawn
// pictures where it has any (Adwaita draws its symbolic icons at 16, 24, 32, 48, 64 and 96 px),
// in its colour, at the screen's scale and again when the scale changes; one the theme has only
// as SVG is still shown, by name.
TEST_F(WidgetsTest, SymbolicIconsShowTheThemesPicturesAtTheirExactSizeAndScale) {
  const BriselColor colour{0xFF2A7FD4u};
  struct Case {
    const char* name;
    int size;
    bool picture;
  };
  const Case cases[] = {
      {"go-next-symbolic", 22, true},
      {"network-server-symbolic", 18, true},
      {"go-previous-symbolic", 20, true},
      {"go-home-symbolic", 24, true},
      // Drawn only in scalable-up-to-32.
      {"process-working-symbolic", 20, false},
  };
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
  std::vector<Gtk::Image*> images;
  for (const Case& c : cases) {
    images.push_back(makeSymbolicIcon(c.name, c.size, colour));
    images.back()->set_halign(Gtk::ALIGN_START);
    column.pack_start(*images.back(), Gtk::PACK_SHRINK);
  }
  window.add(column);
  window.show_all();
  pump();
  GdkDisplay* display = gdk_display_get_default();
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    gdk_x11_display_set_window_scale(display, scale);
    for (int i = 0; i < 50 && window.get_scale_factor() != scale; ++i) {
      pump();
      g_usleep(10'000);
    }
    ASSERT_EQ(window.get_scale_factor(), scale);
    pump();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      Gtk::Image& image = *images[i];
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
      EXPECT_EQ(image.get_allocated_width(), c.size);
      EXPECT_EQ(image.get_allocated_height(), c.size);
      if (!c.picture) {
        EXPECT_EQ(image.get_storage_type(), Gtk::IMAGE_ICON_NAME);
        EXPECT_EQ(image.get_icon_name().raw(), c.name);
        EXPECT_EQ(image.get_pixel_size(), c.size);
        continue;
      }
      ASSERT_EQ(image.get_storage_type(), Gtk::IMAGE_SURFACE);
      cairo_surface_t* surface = nullptr;
      g_object_get(image.gobj(), "surface", &surface, nullptr);
      ASSERT_NE(surface, nullptr);
      double xScale = 0, yScale = 0;
      cairo_surface_get_device_scale(surface, &xScale, &yScale);
      EXPECT_EQ(xScale, scale);
      EXPECT_EQ(cairo_image_surface_get_width(surface), c.size * scale);
      EXPECT_EQ(cairo_image_surface_get_height(surface), c.size * scale);
      // Its most opaque pixel is nearly opaque and, unpremultiplied, the colour: a drawn glyph,
      // not an empty or missing image. Scaling softens edges, so none need be fully opaque.
      cairo_surface_flush(surface);
      const unsigned char* data = cairo_image_surface_get_data(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      uint32_t strongest = 0;
      for (int y = 0; y < c.size * scale; ++y) {
        for (int x = 0; x < c.size * scale; ++x) {
          const uint32_t p = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
          if ((p >> 24) > (strongest >> 24)) strongest = p;
        }
      }
      const int alpha = static_cast<int>(strongest >> 24);
      EXPECT_GE(alpha, 0xE0);
      for (const auto& [shift, want] : {std::pair{16, colour.red()}, std::pair{8, colour.green()},
                                        std::pair{0, colour.blue()}}) {
        const int got = static_cast<int>((strongest >> shift) & 0xFF) * 255 / std::max(alpha, 1);
        EXPECT_NEAR(got, want, 2) << std::hex << strongest;
      }
      cairo_surface_destroy(surface);
    }
  }
  gdk_x11_display_set_window_scale(display, 1);
  pump();
}

// A picture has no name of its own for assistive technology: the image keeps the one the
// toolkit gives an image of its icon, takes the next icon's when the icon changes, and keeps a
// name its owner gave it.
TEST_F(WidgetsTest, SymbolicIconsKeepTheNameTheToolkitGivesTheirIcon) {
  auto nameOf = [](Gtk::Image& image) -> std::string {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(image.gobj())));
    return name != nullptr ? name : "";
  };
  Gtk::Image byName;
  byName.set_from_icon_name("go-previous-symbolic", Gtk::ICON_SIZE_BUTTON);
  const std::string back = nameOf(byName);
  ASSERT_FALSE(back.empty());

  Gtk::Image image;
  showSymbolicIcon(image, "go-previous-symbolic", 20);
  ASSERT_EQ(image.get_storage_type(), Gtk::IMAGE_SURFACE);
  EXPECT_EQ(nameOf(image), back);
  showSymbolicIcon(image, "network-server-symbolic", 20);
  EXPECT_EQ(nameOf(image), "");

  Gtk::Image named;
  atk_object_set_name(gtk_widget_get_accessible(GTK_WIDGET(named.gobj())), "Office server");
  showSymbolicIcon(named, "go-previous-symbolic", 20);
  EXPECT_EQ(nameOf(named), "Office server");
}

// What paints itself takes its colours again when the theme changes while it is shown, in the
// same turn of the loop, so well within the style sheet's 200 ms fade: afterwards it draws
// exactly what a widget made in the new theme draws.
TEST_F(WidgetsTest, SelfPaintedWidgetsFollowAThemeChangeWhileShown) {
  struct Case {
    const char* name;
    BriselTheme from, to;
  };
  const Case cases[] = {
      {"dark to light", BriselTheme::dark(), BriselTheme::light()},
      {"light to dark", BriselTheme::light(), BriselTheme::dark()},
      {"dark to dark high contrast", BriselTheme::dark(), BriselTheme::dark(true)},
      {"light high contrast to light", BriselTheme::light(true), BriselTheme::light()},
  };
  // One of each self-painting kind, in one window.
  struct Shown {
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box panelChild;
    Gtk::Box sheetChild;
    BriselOrb orb;
    BriselPanel panel;
    BriselSheet sheet;
    BriselStatusPill pill;
    BriselNoticeBanner banner;
    // A settings list: a selected row that ends in its check mark, a row with a trailing value
    // and a default-styled trailing label, in a titled section.
    Gtk::Box rows{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Label trailingLabel{"On"};
    BriselSettingsRow selectedRow;
    BriselSettingsRow valueRow;
    BriselSettingsRow labelRow;
    BriselSection section;
    BriselFloatingNav nav;
    BriselCountryFlag flag;
    Shown(const BriselTheme& theme)
        : orb(BriselOrbState::disconnected, 132, true, nullptr, false, theme.tokens()),
          panel(theme, {.highContrast = theme.highContrast()}, panelChild, {16, 16, 16, 16}),
          sheet(theme, sheetChild, {24, 0, 24, 24}, false),
          pill(theme, "Protected", BriselStatusPillVariant::success),
          banner(theme, {.message = "Notice", .tone = BriselNoticeTone::warning}),
          selectedRow(theme, {.title = "Automatic",
                              .subtitle = "Fastest server",
                              .icon = briselSymbolicIcon("network-wired-symbolic"),
                              .onTap = [] {},
                              .selected = true}),
          valueRow(theme, {.title = "Protocol",
                           .icon = briselSymbolicIcon("security-high-symbolic"),
                           .iconVariant = BriselSettingsIconVariant::red,
                           .trailing = Gtk::make_managed<BriselRowValue>(theme, "Fast"),
                           .onTap = [] {}}),
          labelRow(theme, {.title = "Sign out", .trailing = &trailingLabel, .destructive = true}),
          section(theme, {.highContrast = theme.highContrast()}, "Connection", rows),
          nav(theme,
              {{"nav.home",
                [](bool, BriselColor color) {
                  return makeSymbolicIcon("go-home-symbolic", 24, color);
                },
                "Home", "Home tab"},
               {"nav.settings",
                [](bool, BriselColor color) {
                  return makeSymbolicIcon("emblem-system-symbolic", 24, color);
                },
                "Settings", "Settings tab"}},
              0, nullptr),
          flag(theme, "XK1", 24) {
      panelChild.set_size_request(80, 40);
      sheetChild.set_size_request(80, 40);
      rows.pack_start(selectedRow, Gtk::PACK_SHRINK);
      rows.pack_start(valueRow, Gtk::PACK_SHRINK);
      rows.pack_start(labelRow, Gtk::PACK_SHRINK);
      nav.set_size_request(240, -1);
      for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&orb, &panel, &sheet, &pill,
                                                                &banner, &section, &nav, &flag}) {
        column.pack_start(*w, Gtk::PACK_SHRINK);
      }
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = Gdk::Screen::get_default();
    auto fromSheet = c.from.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, fromSheet,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    Gtk::OffscreenWindow window;
    Shown shown(c.from);
    window.add(shown.column);
    render(window);
    EXPECT_EQ(shown.orb.tokens().brightness, c.from.tokens().brightness);

    // The application swaps the style sheet and announces the theme.
    Gtk::StyleContext::remove_provider_for_screen(screen, fromSheet);
    auto toSheet = c.to.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, toSheet,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    BriselThemeWatch::announce(c.to);
    pump();

    Gtk::OffscreenWindow freshWindow;
    Shown fresh(c.to);
    freshWindow.add(fresh.column);
    render(freshWindow);
    EXPECT_EQ(shown.orb.tokens(), c.to.tokens());
    EXPECT_EQ(shown.panel.color(), c.to.tokens().surface);
    EXPECT_EQ(shown.sheet.background(), c.to.tokens().raisedSurface);
    const std::pair<const char*, std::pair<Gtk::Widget*, Gtk::Widget*>> parts[] = {
        {"orb", {&shown.orb, &fresh.orb}},
        {"panel", {&shown.panel, &fresh.panel}},
        {"sheet", {&shown.sheet, &fresh.sheet}},
        {"pill", {&shown.pill, &fresh.pill}},
        {"banner", {&shown.banner, &fresh.banner}},
        {"settings section", {&shown.section, &fresh.section}},
        {"navigation", {&shown.nav, &fresh.nav}},
        {"flag fallback", {&shown.flag, &fresh.flag}},
    };
    // Both orbs draw their frames themselves, not stand-ins while their tables are made.
    for (BriselOrb* orb : {&shown.orb, &fresh.orb}) {
      for (int i = 0; i < 2'500 && orb->frame().pending(); ++i) {
        g_usleep(2'000);
        drawn(*orb);
      }
      ASSERT_FALSE(orb->frame().pending());
    }
    for (const auto& [name, pair] : parts) {
      SCOPED_TRACE(name);
      auto followed = drawn(*pair.first);
      auto made = drawn(*pair.second);
      ASSERT_EQ(followed->get_width(), made->get_width());
      ASSERT_EQ(followed->get_height(), made->get_height());
      int differing = 0;
      for (int y = 0; y < made->get_height(); ++y) {
        for (int x = 0; x < made->get_width(); ++x) {
          if (pixelAt(followed, x, y) != pixelAt(made, x, y)) ++differing;
        }
      }
      EXPECT_EQ(differing, 0);
    }
    Gtk::StyleContext::remove_provider_for_screen(screen, toSheet);
  }
}

// The desktop's text scale (its font resolution) enlarges the kit's text as it does GTK's own:
// each role's label, the same role drawn by a widget that paints itself, and the navigation
// bar's own label size are half as tall again at 1.5, and back to their size at 1.0.
TEST_F(WidgetsTest, EveryTextRoleGrowsWithTheDesktopTextScale) {
  const BriselTheme theme = BriselTheme::dark();
  const BriselTextTheme& text = theme.textTheme();
  struct Role {
    const char* name;
    BriselTextStyle style;
  };
  const Role roles[] = {
      {"display-large", text.displayLarge},
      {"display-medium", text.displayMedium},
      {"display-small", text.displaySmall},
      {"headline-large", text.headlineLarge},
      {"headline-medium", text.headlineMedium},
      {"headline-small", text.headlineSmall},
      {"title-large", text.titleLarge},
      {"title-medium", text.titleMedium},
      {"title-small", text.titleSmall},
      {"body-large", text.bodyLarge},
      {"body-medium", text.bodyMedium},
      {"body-small", text.bodySmall},
      {"label-large", text.labelLarge},
      {"label-medium", text.labelMedium},
      {"label-small", text.labelSmall},
      {"data-mono", BriselTextThemeX::dataMono(text)},
      {"data-mono-small", BriselTextThemeX::dataMonoSmall(text)},
      {"data-mono-large", BriselTextThemeX::dataMonoLarge(text)},
  };
  auto screen = Gdk::Screen::get_default();
  auto sheet = theme.provider();
  Gtk::StyleContext::add_provider_for_screen(screen, sheet,
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  Gtk::OffscreenWindow window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL, 0);
  std::vector<std::unique_ptr<Gtk::Label>> labels;
  for (const Role& role : roles) {
    labels.push_back(std::make_unique<Gtk::Label>("Hxg"));
    labels.back()->get_style_context()->add_class(BriselTheme::roleClass(role.name));
    column.pack_start(*labels.back(), Gtk::PACK_SHRINK);
  }
  BriselFloatingNav nav(theme, {{"nav.home", nullptr, "Home", "Home tab"}}, 0, nullptr);
  column.pack_start(nav, Gtk::PACK_SHRINK);
  Gtk::Label* navLabel =
      testing::findWidget<Gtk::Label>(nav, [](Gtk::Label& l) { return l.get_text() == "Home"; });
  ASSERT_NE(navLabel, nullptr);
  window.add(column);
  render(window);
  ASSERT_EQ(pango_cairo_context_get_resolution(labels[0]->get_pango_context()->gobj()), 96);

  struct Heights {
    std::vector<int> labels, painted;
    int nav = 0;
  };
  auto measure = [&] {
    Heights h;
    for (std::size_t i = 0; i < labels.size(); ++i) {
      int min = 0, natural = 0;
      labels[i]->get_preferred_height(min, natural);
      h.labels.push_back(natural);
      int w = 0, height = 0;
      textLayout(*labels[i], "Hxg", roles[i].style)->get_pixel_size(w, height);
      h.painted.push_back(height);
    }
    int min = 0;
    navLabel->get_preferred_height(min, h.nav);
    return h;
  };
  const Heights normal = measure();
  Heights large;
  {
    testing::LargeTextScale largeText;
    pump();
    large = measure();
  }
  pump();
  const Heights restored = measure();
  Gtk::StyleContext::remove_provider_for_screen(screen, sheet);

  // A height is the font's ascent and descent, each rounded up to a whole pixel, so it may
  // stand up to 2 px above the exact one at 1.0, which counts 3 px at 1.5. Text that kept its
  // size would be short by half its height, 7 px or more for the smallest role.
  constexpr double kRounding = 3;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(roles[i].name);
    EXPECT_NEAR(large.labels[i], 1.5 * normal.labels[i], kRounding) << normal.labels[i];
    EXPECT_NEAR(large.painted[i], 1.5 * normal.painted[i], kRounding) << normal.painted[i];
  }
  EXPECT_NEAR(large.nav, 1.5 * normal.nav, kRounding) << normal.nav;
  EXPECT_EQ(restored.labels, normal.labels);
  EXPECT_EQ(restored.painted, normal.painted);
  EXPECT_EQ(restored.nav, normal.nav);
}

}  // namespace
}  // namespace brisel
