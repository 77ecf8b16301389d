#include <atk/atk.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>

#include "packages/ui_kit/src/components/pressable.h"
#include "packages/ui_kit/src/components/status_pill.h"
#include "packages/ui_kit/testing/xvfb_session.h"

namespace brisel {
namespace {

class WidgetsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session_ = new testing::XvfbSession();
    ASSERT_TRUE(session_->ready()) << "no Xvfb display";
    Gtk::Main::init_gtkmm_internals();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // Shows the widget off screen, lets GTK lay it out and draw, and returns the picture.
  Glib::RefPtr<Gdk::Pixbuf> render(Gtk::OffscreenWindow& window) {
    window.show_all();
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    return window.get_pixbuf();
  }

  static testing::XvfbSession* session_;
};

testing::XvfbSession* WidgetsTest::session_ = nullptr;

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

}  // namespace
}  // namespace brisel
