#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

#include "packages/ui_kit/src/orb/orb.h"
#include "packages/ui_kit/src/theme/shape_tokens.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace brisel {
namespace {

constexpr int kSize = 200;

// Redraws the orb the window's own way, at once and for the frame it shows, with no frame
// clock tick in between to move it.
void redrawByTheWindow(Gtk::Window& window, Gtk::Widget& canvas) {
  canvas.queue_draw();
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(window.get_window()->gobj(), TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_sync(window.get_display()->gobj());
}

class OrbWidgetTest : public testing::XvfbTest {
 protected:
  static void showIn(Gtk::OffscreenWindow& window, Gtk::Widget& widget) {
    window.add(widget);
    window.show_all();
    pump();
  }
  // Runs the main loop for a while so the frame clock can tick.
  static void runFor(std::int64_t us) {
    const std::int64_t end = g_get_monotonic_time() + us;
    while (g_get_monotonic_time() < end) {
      pump();
      g_usleep(2'000);
    }
  }
  // Runs the main loop until the orb has drawn its frame itself rather than a stand-in while
  // the tables for its size were being made, or the time is up; returns whether it has.
  static bool runUntilDrawn(const BriselOrb& orb, std::int64_t limitUs) {
    const std::int64_t start = g_get_monotonic_time();
    while (orb.frame().pending() && g_get_monotonic_time() - start < limitUs) {
      pump();
      g_usleep(2'000);
    }
    return !orb.frame().pending();
  }
  // Shows the orb (or what holds it) over another focusable widget in a window holding the
  // keyboard focus of the display, which focused states need; returns whether the window got it.
  static bool showActive(Gtk::Window& window, Gtk::Box& column, Gtk::Widget& orb,
                         Gtk::Widget& later) {
    column.pack_start(orb);
    column.pack_start(later);
    window.add(column);
    window.show_all();
    window.present();
    const std::int64_t deadline = g_get_monotonic_time() + 2'000'000;
    while (!window.is_active() && g_get_monotonic_time() < deadline) {
      pump();
      g_usleep(2'000);
    }
    return window.is_active();
  }
  // Runs the main loop until the orb has painted this many more frames straight onto the window,
  // or the time is up.
  static void runUntilPaintedStraight(const BriselOrb& orb, long frames) {
    const long straight = orb.framesPaintedStraight();
    const std::int64_t start = g_get_monotonic_time();
    while (orb.framesPaintedStraight() < straight + frames &&
           g_get_monotonic_time() - start < 5'000'000) {
      pump();
      g_usleep(2'000);
    }
  }
  // A connected orb over a "Later" button, either on the window or in a scrolled page, on a
  // background the window or the page paints (see `paint`); `tall` makes the page taller than
  // its scroller, so that the scroller keeps a pixel cache.
  struct StraightFrameScene {
    Gtk::Window window;
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL};
    Gtk::ScrolledWindow scroller;
    Gtk::Box page{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box below;
    BriselOrb orb{BriselOrbState::connected, kSize, false, [] {}, false};
    Gtk::Button later{"Later"};
    Glib::RefPtr<Gtk::CssProvider> css = Gtk::CssProvider::create();
    const bool scrolled, pagePainted;

    StraightFrameScene(bool scrolled, bool pagePainted, bool tall)
        : scrolled(scrolled), pagePainted(pagePainted) {
      // Clear of the button's shadow, which is drawn after the orb.
      later.set_margin_top(8);
      (pagePainted ? static_cast<Gtk::Widget&>(page) : window)
          .get_style_context()
          ->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      if (!scrolled) return;
      below.set_size_request(kSize, 2 * kSize);
      scroller.set_size_request(kSize + 40, kSize + 40);
      page.set_border_width(20);
      page.pack_start(orb);
      if (tall) page.pack_start(below);
      scroller.add(page);
    }
    void paint(const std::string& ground) {
      css->load_from_data(std::string(pagePainted ? "box" : "window") +
                          " { background-image: " + ground + "; }");
    }
    bool show() {
      return showActive(window, column, scrolled ? static_cast<Gtk::Widget&>(scroller) : orb,
                        later);
    }
    Gtk::Widget& canvas() { return *orb.get_child(); }
    // Once the frames go straight, has the window redraw the orb's square, so that from then on
    // they go over what that redraw left under the orb. The window lays a gradient from the
    // corner of the area it redraws, so redraws of different areas (the window as it shows, the
    // scroller as the orb takes the focus, the orb alone) differ by a unit in a few dozen pixels,
    // and which of them reached the orb last depends on timing; the frames are compared with
    // a redraw of the orb's square.
    void goStraightOverARedrawOfTheOrb() {
      runUntilPaintedStraight(orb, 1);
      redrawByTheWindow(window, canvas());
    }
  };
  // The state change a window manager sends when the window is minimised or restored.
  static void sendIconified(Gtk::Window& window, bool iconified) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
    event->window_state.changed_mask = GDK_WINDOW_STATE_ICONIFIED;
    event->window_state.new_window_state =
        iconified ? GDK_WINDOW_STATE_ICONIFIED : static_cast<GdkWindowState>(0);
    gtk_widget_event(GTK_WIDGET(window.gobj()), event);
    gdk_event_free(event);
  }
  // Runs the main loop until the orb stops ticking or the time is up; returns how long it took.
  static std::int64_t runUntilStill(const BriselOrb& orb, std::int64_t limitUs) {
    const std::int64_t start = g_get_monotonic_time();
    while (orb.ticking() && g_get_monotonic_time() - start < limitUs) {
      pump();
      g_usleep(2'000);
    }
    return g_get_monotonic_time() - start;
  }
};

struct Rgb {
  int r, g, b;
  int lightness() const { return std::min({r, g, b}); }
};

Rgb pixel(const Glib::RefPtr<Gdk::Pixbuf>& picture, double x, double y) {
  // (x, y) from the orb's centre in shares of its size; the orb fills the window.
  const int px = static_cast<int>(std::lround(picture->get_width() / 2.0 + x * kSize));
  const int py = static_cast<int>(std::lround(picture->get_height() / 2.0 + y * kSize));
  const guint8* p =
      picture->get_pixels() + py * picture->get_rowstride() + px * picture->get_n_channels();
  return {p[0], p[1], p[2]};
}

TEST_F(OrbWidgetTest, DrawsEveryState) {
  struct Case {
    BriselOrbState state;
    bool wantExclamation, wantBrightTop;
  };
  const Case cases[] = {
      {BriselOrbState::disconnected, false, false}, {BriselOrbState::connecting, false, true},
      {BriselOrbState::connected, false, true},     {BriselOrbState::warning, true, false},
      {BriselOrbState::error, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    Gtk::OffscreenWindow window;
    // On the dark canvas, as on the home screen: additive light would saturate a pale window.
    auto css = Gtk::CssProvider::create();
    css->load_from_data("window { background-color: #0B0D12; }");
    window.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Reduced motion holds the orbit bead at the top and the picture still.
    BriselOrb orb(c.state, kSize, true);
    showIn(window, orb);
    ASSERT_TRUE(runUntilDrawn(orb, 5'000'000));
    auto picture = window.get_pixbuf();
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->get_width(), kSize);
    ASSERT_EQ(picture->get_height(), kSize);
    EXPECT_LT(pixel(picture, 0.1, 0.1).lightness(), 40) << "the dark disc";
    EXPECT_EQ(pixel(picture, 0, -0.03).lightness() > 200, c.wantExclamation);
    EXPECT_EQ(pixel(picture, 0, -0.325).lightness() > 200, c.wantBrightTop);
    // The halo tints the ring around the disc in the state's colour.
    const Rgb halo = pixel(picture, 0.36, 0);
    const BriselColor q = EclipseStyle::forState(c.state).color;
    const int dominant = std::max({q.red(), q.green(), q.blue()});
    if (dominant == q.red()) {
      EXPECT_GE(halo.r, halo.b);
    } else {
      EXPECT_GT(halo.g, halo.r);
    }
  }
}

// The tables for a new size are made off the loop and a stand-in is drawn meanwhile; an orb
// at rest has no frame clock to draw it again, and must still come to draw its frame itself.
TEST_F(OrbWidgetTest, AnOrbAtRestDrawsItsFrameOnceTheTablesForItsSizeAreIn) {
  for (int size : {kSize, 2 * kSize}) {
    SCOPED_TRACE(size);
    Gtk::OffscreenWindow window;
    BriselOrb orb(BriselOrbState::disconnected, size, true);
    showIn(window, orb);
    EXPECT_TRUE(runUntilDrawn(orb, 5'000'000));
    EXPECT_FALSE(orb.ticking());
    EXPECT_EQ(orb.frame().tableBuilds(), 1);
    // Resized: the old frame scaled stands in, and then the frame at the new size.
    orb.setSize(size / 2);
    auto drawnAtHalf = [&orb, size] {
      return !orb.frame().pending() &&
             cairo_image_surface_get_width(orb.frame().surface()) == size / 2;
    };
    const std::int64_t start = g_get_monotonic_time();
    while (!drawnAtHalf() && g_get_monotonic_time() - start < 5'000'000) {
      pump();
      g_usleep(2'000);
    }
    EXPECT_TRUE(drawnAtHalf());
    EXPECT_EQ(orb.frame().tableBuilds(), 2);
  }
}

TEST_F(OrbWidgetTest, FramesStopWhenHiddenAndResumeWhenShown) {
  Gtk::OffscreenWindow window;
  BriselOrb orb(BriselOrbState::connecting, kSize);
  showIn(window, orb);
  runFor(200'000);
  EXPECT_TRUE(orb.ticking());
  const double orbit = orb.motion().clocks().orbitClock;
  EXPECT_GT(orbit, 0.05) << "the frame clock drives the orbit";

  window.hide();
  EXPECT_FALSE(orb.ticking());
  runFor(200'000);
  EXPECT_EQ(orb.motion().clocks().orbitClock, orbit);

  const std::int64_t shownAt = g_get_monotonic_time();
  window.show();
  pump();
  EXPECT_TRUE(orb.ticking());
  runFor(100'000);
  // Picks up where it stopped: it grows by no more than the time shown, not the time hidden.
  const double shownFor = (g_get_monotonic_time() - shownAt) / 1e6;
  EXPECT_GT(orb.motion().clocks().orbitClock, orbit);
  EXPECT_LE(orb.motion().clocks().orbitClock, orbit + shownFor);

  // A minimised window counts as hidden too.
  for (bool iconified : {true, false}) {
    SCOPED_TRACE(iconified ? "minimised" : "restored");
    sendIconified(window, iconified);
    EXPECT_EQ(orb.ticking(), !iconified);
  }
}

// The update phases of a window's frame clock: one per animation tick.
class TickCounter {
 public:
  explicit TickCounter(Gtk::Window& window)
      : clock_(gdk_window_get_frame_clock(window.get_window()->gobj())),
        handler_(g_signal_connect(clock_, "update", G_CALLBACK(onUpdate), &ticks_)) {}
  ~TickCounter() { g_signal_handler_disconnect(clock_, handler_); }
  TickCounter(const TickCounter&) = delete;
  TickCounter& operator=(const TickCounter&) = delete;

  int take() { return std::exchange(ticks_, 0); }

 private:
  static void onUpdate(GdkFrameClock*, int* ticks) { ++*ticks; }
  GdkFrameClock* clock_;
  int ticks_ = 0;
  gulong handler_;
};

// A real window on the display, at its top left corner (there is no window manager).
TEST_F(OrbWidgetTest, NoFrameClockTicksWhileTheWindowIsCoveredOrMinimised) {
  Gtk::Window window;
  window.set_default_size(kSize, kSize);
  window.move(0, 0);
  BriselOrb orb(BriselOrbState::connecting, kSize);
  window.add(orb);
  window.show_all();
  runFor(300'000);
  TickCounter ticks(window);
  runFor(300'000);
  ASSERT_GT(ticks.take(), 0) << "a shown orb that orbits ticks";

  struct Case {
    const char* name;
    std::function<void()> hide, show;
  };
  Gtk::Window cover;
  cover.set_default_size(kSize + 100, kSize + 100);
  cover.move(0, 0);
  const Case cases[] = {
      {"wholly covered by another window", [&cover] { cover.show(); }, [&cover] { cover.hide(); }},
      // Without a window manager nothing minimises; the state change is what one would send.
      {"minimised", [&] { sendIconified(window, true); }, [&] { sendIconified(window, false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.hide();
    runFor(200'000);
    ticks.take();
    runFor(500'000);
    EXPECT_EQ(ticks.take(), 0);
    EXPECT_FALSE(orb.ticking());

    c.show();
    runFor(300'000);
    EXPECT_GT(ticks.take(), 0) << "seen again, it animates again";
    EXPECT_TRUE(orb.ticking());
  }
}

// Drifting alone, the orb moves in steps about 30 times a second; between them the frame clock
// has nothing to do and is left alone, while the drift keeps time.
TEST_F(OrbWidgetTest, WhileOnlyDriftingTheFrameClockTicksOnlyForTheDriftsSteps) {
  Gtk::Window window;
  window.set_default_size(kSize, kSize);
  BriselOrb orb(BriselOrbState::connected, kSize);
  window.add(orb);
  window.show_all();
  // Past the drift's rise.
  runFor(2'000'000);
  ASSERT_TRUE(orb.ticking());
  TickCounter ticks(window);
  const long frames = orb.framesPainted();
  const double drift = orb.motion().clocks().driftClock;
  const std::int64_t start = g_get_monotonic_time();
  runFor(1'000'000);
  const double seconds = (g_get_monotonic_time() - start) / 1e6;
  const long painted = orb.framesPainted() - frames;
  const int ticked = ticks.take();
  EXPECT_GE(painted, 15) << "it drifts";
  EXPECT_LE(ticked, painted + 2) << "a tick for each step, not one for each refresh";
  EXPECT_NEAR(orb.motion().clocks().driftClock - drift, seconds, 0.1);
}

TEST_F(OrbWidgetTest, ReducedMotionStopsTheFramesAtOnce) {
  Gtk::OffscreenWindow window;
  BriselOrb orb(BriselOrbState::connecting, kSize);
  showIn(window, orb);
  runFor(50'000);
  ASSERT_TRUE(orb.ticking());
  orb.setReducedMotion(true);
  EXPECT_FALSE(orb.ticking());
  const double orbit = orb.motion().clocks().orbitClock;
  runFor(100'000);
  EXPECT_EQ(orb.motion().clocks().orbitClock, orbit);

  // A state change under reduced motion blends for 120 ms and then rests again.
  orb.setState(BriselOrbState::connected);
  EXPECT_TRUE(orb.ticking());
  // Well short of the 1.4 s an unreduced blend into connected takes.
  EXPECT_LT(runUntilStill(orb, 3'000'000), 1'000'000);
  EXPECT_FALSE(orb.ticking());
}

TEST_F(OrbWidgetTest, IdleStatesStopTheFrames) {
  Gtk::OffscreenWindow window;
  BriselOrb orb(BriselOrbState::connected, kSize);
  showIn(window, orb);
  runFor(100'000);
  ASSERT_TRUE(orb.ticking());
  orb.setState(BriselOrbState::disconnected);
  // The drift winds down over 1.6 s, then the callback goes.
  const std::int64_t took = runUntilStill(orb, 4'000'000);
  EXPECT_FALSE(orb.ticking());
  EXPECT_GE(took, 1'000'000);

  for (BriselOrbState state :
       {BriselOrbState::disconnected, BriselOrbState::warning, BriselOrbState::error}) {
    SCOPED_TRACE(static_cast<int>(state));
    Gtk::OffscreenWindow still;
    BriselOrb rest(state, kSize);
    showIn(still, rest);
    EXPECT_FALSE(rest.ticking());
  }
}

// Delivers a synthetic event to a realized widget, as the display would.
void deliver(Gtk::Widget& widget, GdkEventType type, guint keyval = 0) {
  GdkEvent* event = gdk_event_new(type);
  GdkWindow* window = gtk_widget_get_window(widget.gobj());
  if (type == GDK_KEY_PRESS) {
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.keyval = keyval;
    gdk_event_set_device(
        event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
  } else {
    event->crossing.window = GDK_WINDOW(g_object_ref(window));
    event->crossing.mode = GDK_CROSSING_NORMAL;
  }
  gtk_widget_event(widget.gobj(), event);
  gdk_event_free(event);
}

TEST_F(OrbWidgetTest, OnlyAnOrbWithATapActionTakesFocusHoverAndPresses) {
  int taps = 0;
  struct Case {
    const char* name;
    bool hasAction, reduced;
    bool wantInteractive, wantPressFeedback;
    double wantHover;
    bool wantHoverFrames;
  };
  const Case cases[] = {
      {"with action", true, false, true, true, 0, true},
      {"with action, reduced motion: hover jumps", true, true, true, false, 1, false},
      {"without action", false, false, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    taps = 0;
    Gtk::OffscreenWindow window;
    BriselOrb orb(BriselOrbState::disconnected, kSize, c.reduced,
                  c.hasAction ? std::function<void()>([&taps] { ++taps; }) : nullptr);
    showIn(window, orb);
    Gtk::Widget* canvas = orb.get_child();
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->get_can_focus(), c.wantInteractive);
    EXPECT_EQ(orb.listening(), c.wantPressFeedback);

    ASSERT_FALSE(orb.ticking());
    deliver(*canvas, GDK_ENTER_NOTIFY);
    EXPECT_EQ(orb.motion().hover(), c.wantHover);
    EXPECT_EQ(orb.ticking(), c.wantHoverFrames);
    deliver(*canvas, GDK_KEY_PRESS, GDK_KEY_Return);
    EXPECT_EQ(taps, c.wantInteractive ? 1 : 0);
  }
  BriselOrb orb(BriselOrbState::disconnected, kSize);
  orb.setTapAction([&taps] { ++taps; });
  EXPECT_TRUE(orb.get_child()->get_can_focus());
  EXPECT_TRUE(orb.listening());
}

TEST_F(OrbWidgetTest, AccessibleNodeAndFirstFocusFollowTheTapActionAndAutofocus) {
  struct Case {
    const char* name;
    bool hasAction, autofocus;
    AtkRole wantRole;
    bool wantFocusedAtStart;
  };
  const Case cases[] = {
      {"tap action, no autofocus", true, false, ATK_ROLE_PUSH_BUTTON, false},
      {"tap action and autofocus", true, true, ATK_ROLE_PUSH_BUTTON, true},
      {"autofocus without a tap action", false, true, ATK_ROLE_REDUNDANT_OBJECT, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int taps = 0;
    // The orb is the window's first focusable widget, as on the home screen.
    Gtk::Window window;
    Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
    BriselOrb orb(BriselOrbState::disconnected, kSize, false,
                  c.hasAction ? std::function<void()>([&taps] { ++taps; }) : nullptr, c.autofocus);
    Gtk::Button later("Later");
    ASSERT_TRUE(showActive(window, column, orb, later));

    Gtk::Widget* canvas = orb.get_child();
    ASSERT_NE(canvas, nullptr);
    AtkObject* node = gtk_widget_get_accessible(canvas->gobj());
    EXPECT_EQ(atk_object_get_role(node), c.wantRole);
    // The orb has no label of its own: the screen showing it names it.
    const gchar* name = atk_object_get_name(node);
    EXPECT_TRUE(name == nullptr || *name == '\0') << name;
    AtkStateSet* states = atk_object_ref_state_set(node);
    EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_FOCUSABLE), c.hasAction);
    EXPECT_EQ(atk_state_set_contains_state(states, ATK_STATE_FOCUSED), c.wantFocusedAtStart);
    g_object_unref(states);
    EXPECT_EQ(canvas->has_focus(), c.wantFocusedAtStart);
    if (!c.wantFocusedAtStart) {
      EXPECT_EQ(window.get_focus(), &later);
    }

    AtkAction* action = ATK_ACTION(node);
    ASSERT_EQ(atk_action_get_n_actions(action), c.hasAction ? 1 : 0);
    EXPECT_EQ(atk_action_do_action(action, 0), c.hasAction);
    EXPECT_EQ(taps, c.hasAction ? 1 : 0);
    if (!c.hasAction) continue;
    EXPECT_STREQ(atk_action_get_name(action, 0), "click");

    // Declining the window's first focus leaves the orb reachable from the keyboard.
    window.set_focus(later);
    ASSERT_TRUE(gtk_widget_child_focus(GTK_WIDGET(window.gobj()), GTK_DIR_TAB_BACKWARD));
    pump();
    EXPECT_TRUE(canvas->has_focus());
    states = atk_object_ref_state_set(node);
    EXPECT_TRUE(atk_state_set_contains_state(states, ATK_STATE_FOCUSED));
    g_object_unref(states);

    // The screen's label is what assistive technology reads.
    atk_object_set_name(node, "Connection status: Not connected");
    EXPECT_STREQ(atk_object_get_name(node), "Connection status: Not connected");
    // Losing the tap action turns the button back into a picture.
    orb.setTapAction(nullptr);
    EXPECT_EQ(atk_object_get_role(node), ATK_ROLE_REDUNDANT_OBJECT);
    EXPECT_EQ(atk_action_get_n_actions(action), 0);
    EXPECT_FALSE(canvas->get_can_focus());
  }
}

// What the canvas draws, read back from a surface of the display server like its window's,
// with `over` drawn on top.
Glib::RefPtr<Gdk::Pixbuf> drawnOnTheServer(
    Gtk::Widget& canvas,
    const std::function<void(const Cairo::RefPtr<Cairo::Context>&)>& over = nullptr) {
  // A focus or size change queues a new layout, which the frame clock may not have run yet; a
  // widget is drawn only once laid out, as the window would before painting it.
  canvas.get_toplevel()->check_resize();
  const int w = canvas.get_allocated_width(), h = canvas.get_allocated_height();
  cairo_surface_t* surface =
      gdk_window_create_similar_surface(canvas.get_window()->gobj(), CAIRO_CONTENT_COLOR, w, h);
  {
    auto cr = Cairo::RefPtr<Cairo::Context>(new Cairo::Context(cairo_create(surface), true));
    cr->set_source_rgb(0.2, 0.3, 0.4);
    cr->paint();
    gtk_widget_draw(canvas.gobj(), cr->cobj());
    if (over) over(cr);
  }
  auto picture = Glib::wrap(gdk_pixbuf_get_from_surface(surface, 0, 0, w, h));
  cairo_surface_destroy(surface);
  return picture;
}

int differingPixels(const Glib::RefPtr<Gdk::Pixbuf>& a, const Glib::RefPtr<Gdk::Pixbuf>& b) {
  if (a->get_width() != b->get_width() || a->get_height() != b->get_height()) return -1;
  int differing = 0;
  for (int y = 0; y < a->get_height(); ++y) {
    const guint8* pa = a->get_pixels() + y * a->get_rowstride();
    const guint8* pb = b->get_pixels() + y * b->get_rowstride();
    for (int x = 0; x < a->get_width() * a->get_n_channels(); x += a->get_n_channels()) {
      if (!std::equal(pa + x, pa + x + 3, pb + x)) ++differing;
    }
  }
  return differing;
}

TEST_F(OrbWidgetTest, TheFocusRingLooksStrokedOverTheFrameAfterATokenOrSizeChange) {
  // Reduced motion keeps the frame still, so the focused and unfocused pictures differ only by
  // the ring.
  Gtk::Window window;
  Gtk::Box column(Gtk::ORIENTATION_VERTICAL);
  BriselOrb orb(
      BriselOrbState::connected, kSize, true, [] {}, true);
  Gtk::Button later("Later");
  ASSERT_TRUE(showActive(window, column, orb, later));
  Gtk::Widget& canvas = *orb.get_child();

  struct Case {
    const char* name;
    BriselColorTokens tokens;
    int size;
  };
  const Case cases[] = {
      {"dark", BriselColorTokens::dark(), kSize},
      {"light after dark", BriselColorTokens::light(), kSize},
      {"smaller", BriselColorTokens::light(), 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orb.setTokens(c.tokens);
    orb.setSize(c.size);
    pump();
    ASSERT_TRUE(runUntilDrawn(orb, 10'000'000));
    canvas.grab_focus();
    pump();
    ASSERT_TRUE(canvas.has_focus());
    const auto focused = drawnOnTheServer(canvas);

    window.set_focus(later);
    pump();
    ASSERT_FALSE(canvas.has_focus());
    const auto plain = drawnOnTheServer(canvas);
    const auto stroked = drawnOnTheServer(canvas, [&](const Cairo::RefPtr<Cairo::Context>& cr) {
      cr->arc(canvas.get_allocated_width() / 2.0, canvas.get_allocated_height() / 2.0, 0.4 * c.size,
              0, 2 * std::numbers::pi);
      setSourceColor(cr, c.tokens.accent);
      cr->set_line_width(2);
      cr->stroke();
    });
    EXPECT_GT(differingPixels(focused, plain), 4 * c.size);
    EXPECT_EQ(differingPixels(focused, stroked), 0);
  }
}

// What the display shows of the orb's square, read back from its window.
Glib::RefPtr<Gdk::Pixbuf> shownOnTheDisplay(Gtk::Window& window, Gtk::Widget& canvas) {
  int x = 0, y = 0;
  canvas.translate_coordinates(window, 0, 0, x, y);
  return Glib::wrap(gdk_pixbuf_get_from_window(window.get_window()->gobj(), x, y,
                                               canvas.get_allocated_width(),
                                               canvas.get_allocated_height()));
}

// A drifting orb's frames go straight onto the window, which the window's own redraw of the
// same frame must not tell apart: soft edges and light over a gradient under it, in a scrolled
// page with its pixel cache (empty under the orb, or painted), focused with its ring, and again
// after what lies under the orb has changed.
TEST_F(OrbWidgetTest, FramesPaintedStraightLookLikeTheWindowsOwnRedraw) {
  struct Case {
    const char* name;
    bool scrolled, pagePainted, focused;
  };
  const Case cases[] = {
      {"on the window", false, false, false},
      {"in a scrolled page, focused", true, false, true},
      {"on a scrolled page's own background", true, true, false},
  };
  const char* const grounds[] = {"linear-gradient(to bottom right, #0B0D12, #40306A)",
                                 "linear-gradient(to top, #10402A, #0B0D12 70%)"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StraightFrameScene scene(c.scrolled, c.pagePainted, false);
    BriselOrb& orb = scene.orb;
    ASSERT_TRUE(scene.show());
    Gtk::Widget& canvas = scene.canvas();
    for (const char* ground : grounds) {
      SCOPED_TRACE(ground);
      scene.paint(ground);
      if (c.focused) canvas.grab_focus();
      pump();
      ASSERT_TRUE(runUntilDrawn(orb, 10'000'000));
      scene.goStraightOverARedrawOfTheOrb();
      const long straight = orb.framesPaintedStraight();
      runUntilPaintedStraight(orb, 3);
      ASSERT_GE(orb.framesPaintedStraight(), straight + 3);
      EXPECT_EQ(canvas.has_focus(), c.focused);

      const auto shown = shownOnTheDisplay(scene.window, canvas);
      const long frames = orb.framesPainted();
      redrawByTheWindow(scene.window, canvas);
      ASSERT_EQ(orb.framesPainted(), frames + 1) << "the window drew the orb once more";
      EXPECT_EQ(differingPixels(shown, shownOnTheDisplay(scene.window, canvas)), 0);
    }
  }
}

// A focused orb in a scrolled page whose pixel cache holds nothing under it has its ring laid
// over the frame image before the frame goes straight, and looks as the window's redraw does;
// where the cache holds the page's own paint, or the orb sits on the window, the ring is painted
// on the display as before.
TEST_F(OrbWidgetTest, AFocusedOrbOnAnEmptyPixelCacheHasItsRingLaidOnTheFrameItself) {
  struct Case {
    const char* name;
    bool scrolled, pagePainted, ringLaid;
  };
  const Case cases[] = {
      {"in a scrolled page", true, false, true},
      {"on a scrolled page's own background", true, true, false},
      {"on the window", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StraightFrameScene scene(c.scrolled, c.pagePainted, true);
    BriselOrb& orb = scene.orb;
    scene.paint("linear-gradient(to bottom right, #0B0D12, #40306A)");
    ASSERT_TRUE(scene.show());
    Gtk::Widget& canvas = scene.canvas();
    canvas.grab_focus();
    pump();
    ASSERT_TRUE(runUntilDrawn(orb, 10'000'000));
    scene.goStraightOverARedrawOfTheOrb();
    const long straight = orb.framesPaintedStraight();
    const long laid = orb.framesPaintedStraightWithTheRingLaid();
    runUntilPaintedStraight(orb, 3);
    ASSERT_GE(orb.framesPaintedStraight(), straight + 3);
    ASSERT_TRUE(canvas.has_focus());
    EXPECT_EQ(orb.framesPaintedStraightWithTheRingLaid() - laid,
              c.ringLaid ? orb.framesPaintedStraight() - straight : 0);

    const auto shown = shownOnTheDisplay(scene.window, canvas);
    redrawByTheWindow(scene.window, canvas);
    EXPECT_EQ(differingPixels(shown, shownOnTheDisplay(scene.window, canvas)), 0);
  }
}

// Something drawn over the orb would be painted over by a frame painted straight, so there
// the window keeps drawing the frames.
TEST_F(OrbWidgetTest, SomethingOverTheOrbKeepsItsFramesInTheWindowsRedraw) {
  Gtk::Window window;
  Gtk::Overlay overlay;
  BriselOrb orb(BriselOrbState::connected, kSize);
  Gtk::Box badge;
  badge.set_size_request(40, 40);
  badge.set_halign(Gtk::ALIGN_CENTER);
  badge.set_valign(Gtk::ALIGN_CENTER);
  auto css = Gtk::CssProvider::create();
  css->load_from_data("box { background-color: rgba(255, 255, 255, 0.5); }");
  badge.get_style_context()->add_provider(css, GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  overlay.add(orb);
  overlay.add_overlay(badge);
  window.add(overlay);
  window.show_all();
  ASSERT_TRUE(runUntilDrawn(orb, 10'000'000));
  const long frames = orb.framesPainted();
  runFor(500'000);
  EXPECT_GT(orb.framesPainted(), frames + 5) << "the orb drifts";
  EXPECT_EQ(orb.framesPaintedStraight(), 0);
}

TEST_F(OrbWidgetTest, BrandTileDrawsTheEmblemOnItsOwnBlackAndIsSkippedByAssistiveTechnology) {
  for (const BriselColorTokens& tokens : {BriselColorTokens::dark(), BriselColorTokens::light()}) {
    SCOPED_TRACE(tokens.brightness == Brightness::dark ? "dark" : "light");
    Gtk::OffscreenWindow window;
    BriselBrandMark mark(kSize, tokens);
    showIn(window, mark);
    auto picture = window.get_pixbuf();
    ASSERT_TRUE(picture);
    // Above the emblem's halo the tile is its fixed near-black in either theme.
    const Rgb tile = pixel(picture, 0, -0.42);
    EXPECT_EQ(tile.r, 0x0B);
    EXPECT_EQ(tile.g, 0x0D);
    EXPECT_EQ(tile.b, 0x12);
    // The emblem is the connected eclipse: its flare sits at the top of the disc.
    EXPECT_GT(pixel(picture, 0, -0.325 * 700 / 1024).lightness(), 200);
    EXPECT_LT(pixel(picture, 0.07, 0.07).lightness(), 40);
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(GTK_WIDGET(mark.gobj()))),
              ATK_ROLE_REDUNDANT_OBJECT);
  }
}

}  // namespace
}  // namespace brisel
