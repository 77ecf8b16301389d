#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <vector>

#include "client/app/theme_transition.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::app {
namespace {

Glib::RefPtr<Gtk::CssProvider> sheet(const std::string& colour) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("label#probe { color: " + colour + "; }");
  return provider;
}

// The label's red channel after each painted frame, with that frame's time.
struct Sample {
  gint64 frameUs;
  double red;
};

class ThemeTransitionTest : public brisel::testing::XvfbTest {
 protected:
  void SetUp() override {
    label_.set_name("probe");
    window_.add(label_);
    window_.show_all();
    pump();
  }

  double red() { return label_.get_style_context()->get_color(Gtk::STATE_FLAG_NORMAL).get_red(); }

  // Runs the loop, sampling after every frame, until the label shows `target` and no transition
  // rule is left on the screen, or two seconds have passed.
  std::vector<Sample> samplesUntil(const ThemeTransition& style, double target) {
    std::vector<Sample> samples;
    auto clock = window_.get_frame_clock();
    gulong id = g_signal_connect(
        clock->gobj(), "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
          auto* self = static_cast<ThemeTransitionTest*>(data);
          self->samples_->push_back({gdk_frame_clock_get_frame_time(c), self->red()});
        }),
        this);
    samples_ = &samples;
    // A frame is requested each turn, so the loop never waits for nothing.
    window_.queue_draw();
    gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < deadline && (red() != target || style.running())) {
      auto wake = Glib::signal_timeout().connect([] { return false; }, 5);
      Gtk::Main::iteration(true);
      wake.disconnect();
    }
    g_signal_handler_disconnect(clock->gobj(), id);
    samples_ = nullptr;
    return samples;
  }

  static std::vector<Sample> between(const std::vector<Sample>& samples) {
    std::vector<Sample> out;
    for (const auto& s : samples) {
      if (s.red > 0.001 && s.red < 0.999) out.push_back(s);
    }
    return out;
  }

  Gtk::Window window_;
  Gtk::Label label_{"probe"};
  std::vector<Sample>* samples_ = nullptr;
};

TEST_F(ThemeTransitionTest, AChangeFadesLinearlyOverTwoHundredMilliseconds) {
  ThemeTransition style(window_);
  style.apply(sheet("#000000"));
  EXPECT_FALSE(style.running());
  std::vector<Sample> first = samplesUntil(style, 0.0);
  EXPECT_TRUE(between(first).empty()) << "the first theme faded in";
  ASSERT_EQ(red(), 0.0);

  style.apply(sheet("#ffffff"));
  EXPECT_TRUE(style.running());
  std::vector<Sample> fade = between(samplesUntil(style, 1.0));
  EXPECT_EQ(red(), 1.0);
  EXPECT_FALSE(style.running()) << "the transition rule stays on the screen";

  // Every frame of the fade lies on one straight line of slope 1 per 200 ms of frame time.
  ASSERT_GE(fade.size(), 3u);
  for (size_t i = 1; i < fade.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(fade[i].red, fade[i - 1].red);
    double ms = (fade[i].frameUs - fade[0].frameUs) / 1000.0;
    EXPECT_NEAR(fade[i].red - fade[0].red, ms / ThemeTransition::kDurationMs, 0.01);
  }
  EXPECT_LE((fade.back().frameUs - fade.front().frameUs) / 1000, ThemeTransition::kDurationMs);
}

TEST_F(ThemeTransitionTest, AChangeUnderReducedMotionIsImmediate) {
  auto settings = Gtk::Settings::get_default();
  settings->property_gtk_enable_animations() = false;
  ThemeTransition style(window_);
  style.apply(sheet("#000000"));
  samplesUntil(style, 0.0);
  style.apply(sheet("#ffffff"));
  std::vector<Sample> samples = samplesUntil(style, 1.0);
  settings->property_gtk_enable_animations() = true;
  EXPECT_EQ(red(), 1.0);
  EXPECT_TRUE(between(samples).empty()) << between(samples).size() << " frames in between";
}

TEST_F(ThemeTransitionTest, AChangeDuringAChangeRunsToTheNewColour) {
  ThemeTransition style(window_);
  style.apply(sheet("#000000"));
  samplesUntil(style, 0.0);
  style.apply(sheet("#ffffff"));
  // Part of the way to white, then back to black: the fade turns from where it is.
  gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
  while (red() < 0.2 && g_get_monotonic_time() < deadline) {
    auto wake = Glib::signal_timeout().connect([] { return false; }, 5);
    Gtk::Main::iteration(true);
    wake.disconnect();
  }
  double turnedAt = red();
  ASSERT_GT(turnedAt, 0.0);
  ASSERT_LT(turnedAt, 1.0);
  style.apply(sheet("#000000"));
  std::vector<Sample> back = between(samplesUntil(style, 0.0));
  EXPECT_EQ(red(), 0.0);
  EXPECT_FALSE(style.running());
  ASSERT_FALSE(back.empty());
  EXPECT_LE(back.front().red, turnedAt + 0.1) << "the second fade jumped back to white first";
}

}  // namespace
}  // namespace clientcore::app
