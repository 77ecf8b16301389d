// What one settings change costs on the shown Settings screen, on a private Xvfb display: the
// median time from a view-model setter to the screen showing the new value (the view model, the
// screen's controller and the widget's render; the store's write finishes on the loop after),
// and the time GTK takes to lay out and draw the frame that shows it; beside rendering a view equal
// to the shown one, which should change and draw nothing (the floor); and the frames drawn while
// nothing changes. Goal: the change and its frame within one 16 ms frame.
//
//   settings_screen_bench [SAMPLES]

#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "bench/display_cost.h"
#include "client/src/features/settings/data/settings_repository.h"
#include "client/src/features/settings/presentation/settings_screen.h"
#include "client/src/features/settings/presentation/testing/no_settings_sheets.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace {

using base::async::Future;
using clientcore::settings::SettingsRowId;
using clientcore::settings::SettingsScreen;
using clientcore::settings::SettingsScreenController;
using clientcore::settings::SettingsScreenInputs;
using clientcore::settings::SettingsViewModel;
using Clock = std::chrono::steady_clock;

void pump() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Figures {
  double median = 0, p90 = 0;
};
Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

struct Shown {
  Shown() {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    SettingsScreenInputs in;
    in.viewModel = SettingsViewModel::create(
        std::make_shared<clientcore::settings::SettingsRepository>(vault));
    in.protocolPreference = clientcore::vpn::VpnProtocolPreference::automatic;
    in.adBlocking = clientcore::settings::AdBlockingState{true, true, 1};
    viewModel = in.viewModel;
    controller = SettingsScreenController::create(
        std::make_shared<clientcore::settings::testing::NoSettingsSheets>(),
        std::make_shared<clientcore::l10n::AppLocalizationsEn>(), [this] {
          if (screen) screen->render(controller->view());
        });
    controller->update(std::move(in));
    clientcore::shell::DesktopShellScaffoldInputs frame;
    frame.title = "Settings";
    frame.subtitle = "Connection and support";
    frame.selectedIndex = 2;
    frame.maxContentWidth = 680;
    screen = std::make_unique<SettingsScreen>(theme, brisel::BriselAccessibilityPreferences{},
                                              frame, controller);
    window.set_default_size(900, 1000);
    window.add(*screen);
    window.show_all();
    // A frame: from the clock's before-paint to its after-paint (layout and drawing).
    GdkFrameClock* clock = gdk_window_get_frame_clock(window.get_window()->gobj());
    g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       static_cast<Shown*>(self)->frameStart = Clock::now();
                     }),
                     this);
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       auto* shown = static_cast<Shown*>(self);
                       const double us = micros(Clock::now() - shown->frameStart);
                       shown->longest = std::max(shown->longest, us);
                       ++shown->frames;
                     }),
                     this);
    bench::runLoopFor(2);
  }
  ~Shown() {
    controller->stop();
    window.remove();
    screen.reset();
  }

  // Lets the frame clock draw whatever is due; the longest frame since the last call.
  double frames_() {
    bench::runLoopFor(0.05);
    const double out = longest;
    longest = 0;
    return out;
  }

  base::async::GlibEventLoop events;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<SettingsViewModel> viewModel;
  std::shared_ptr<SettingsScreenController> controller;
  std::unique_ptr<SettingsScreen> screen;
  Gtk::Window window;
  Clock::time_point frameStart;
  double longest = 0;
  long frames = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  bench::PrivateDisplay display;
  if (!display.ready()) return 1;
  Shown shown;
  if (shown.viewModel->isLoading() || shown.screen->toggle(SettingsRowId::reminder) == nullptr) {
    std::fprintf(stderr, "the settings screen did not load\n");
    return 1;
  }

  // Nothing changes: nothing should draw.
  const long idleBefore = shown.frames;
  bench::runLoopFor(1);
  const long idleFrames = shown.frames - idleBefore;

  std::vector<double> change, changeFrame, equal, equalFrame;
  long equalFrames = 0, asyncChanges = 0;
  for (int i = 0; i < samples; ++i) {
    const bool next = !shown.viewModel->snapshot().reminder;
    shown.longest = 0;
    const auto start = Clock::now();
    Future<void> done = shown.viewModel->setReminder(next);
    // The value shows at once; should it not, the events it waits for count too.
    if (shown.screen->toggle(SettingsRowId::reminder)->value() != next) {
      ++asyncChanges;
      while (shown.screen->toggle(SettingsRowId::reminder)->value() != next &&
             Gtk::Main::events_pending()) {
        Gtk::Main::iteration(false);
      }
    }
    const auto end = Clock::now();
    pump();
    if (!done.isDone() || shown.screen->toggle(SettingsRowId::reminder)->value() != next) {
      std::fprintf(stderr, "the change did not reach the screen\n");
      return 1;
    }
    change.push_back(micros(end - start));
    changeFrame.push_back(shown.frames_());

    const auto view = shown.controller->view();
    const long framesBefore = shown.frames;
    const auto equalStart = Clock::now();
    shown.screen->render(view);
    equal.push_back(micros(Clock::now() - equalStart));
    pump();
    equalFrame.push_back(shown.frames_());
    equalFrames += shown.frames - framesBefore;
  }

  const Figures c = figures(change), cf = figures(changeFrame), e = figures(equal);
  std::printf("%d samples, times in us (median / p90)\n", samples);
  std::printf("one change, setter to shown:       %9.1f / %9.1f  (%ld waited for events)\n",
              c.median, c.p90, asyncChanges);
  std::printf("  the frame that draws it:         %9.1f / %9.1f  (layout and paint)\n", cf.median,
              cf.p90);
  std::printf("an equal state rendered (floor):   %9.1f / %9.1f\n", e.median, e.p90);
  std::printf("  frames drawn after it: %ld in %d renders\n", equalFrames, samples);
  std::printf("frames drawn in 1 s with nothing changing: %ld  goal 0-1\n", idleFrames);
  const double total = (c.median + cf.median) / 1000.0;
  std::printf("change and its frame: %.2f ms  goal <= 16 ms  %s\n", total,
              total <= 16.0 ? "met" : "NOT MET");
  return 0;
}
