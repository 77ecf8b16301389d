// The TV pairing panel on a private Xvfb display: each status by its keys and texts in both
// languages, a screenshot of each, and the QR code of the screenshot read back with zbarimg.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_test_support.h"
#include "client/src/features/session/presentation/tv_pairing_panel.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::session {
namespace {

using base::net::http::testing::ScriptedAnswer;
using testing::Contains;
using namespace std::chrono;

// The "/ru/" path must not turn up in the pairing link, which keeps only the origin of this
// address.
constexpr char kWebBase[] = "https://vantorell.app/ru/";

using brisel::testing::accessibleId;
using brisel::testing::byKey;
using brisel::testing::shownTexts;

// What zbarimg reads from the picture, or the empty text.
std::string decodeQr(const std::string& file) {
  // With --raw the output is the bare text without the symbol type, followed by a line end that is
  // trimmed below. If zbarimg is missing, nothing is read and the result is empty, so a comparison
  // with a link fails.
  std::string command = "zbarimg --quiet --raw '" + file + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string out;
  char buffer[512];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Two kinds of time run here. GTK's cross-fade and ticker follow real time, which pumpUntil waits
// for, while the countdown and the HTTP answers follow the fixture's clock and loop, which move
// only when told to. States are mostly handed straight to the panel, without going through the
// controller.
class TvPairingPanelTest : public brisel::testing::XvfbTest {
 protected:
  TvPairingPanelTest() {
    // The code request answers only when the test ends (the fake loop's time stands still until
    // then): the controller stays where the test puts the panel.
    ScriptedAnswer late = ScriptedAnswer::json(400, "{}");
    late.headDelay = hours(1);
    fixture.http->setDefault(testing_support::url("/client/auth/device-authorizations"), late);
    // The panel reads its time from clockProvider, so overriding it with the fixture's clock makes
    // the countdown texts exact however long a test takes.
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        sessionRepositoryProvider.overrideWithValue(fixture.repository),
        bootstrap::clockProvider.overrideWithValue(
            std::shared_ptr<const base::time::Clock>(fixture.clock)),
        sessionDiagnosticLogProvider.overrideWithValue(std::function<void(std::string_view)>()),
    });
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // Saving a picture does not create missing directories.
    std::filesystem::create_directories(VANTORELL_SESSION_SCREENSHOTS);
  }
  // The order matters. The window and the panel go first, as the panel refers to the container,
  // and pump runs idle callbacks still queued, such as the cancel from on_unmap. Two hours then
  // pass the one-hour delay, so the held answer arrives while the container still exists. The last
  // run clears what its disposal left on the loop.
  ~TvPairingPanelTest() override {
    window.reset();
    panel.reset();
    pump();
    fixture.loop.advance(hours(2));
    container.reset();
    fixture.loop.runUntilIdle();
  }

  TvPairingPanel& show(const l10n::AppLocalizations& l10n) {
    // On a second call this destroys the old window before the next line replaces the old panel,
    // so no window is left holding a destroyed child. The container is kept across calls.
    window = std::make_unique<Gtk::OffscreenWindow>();
    panel = std::make_unique<TvPairingPanel>(*container, kWebBase, l10n, theme, prefs);
    window->add(*panel);
    window->show_all();
    pump();
    return *panel;
  }

  // Pumps GTK until `done` holds or two seconds have gone by.
  bool pumpUntil(const std::function<bool()>& done) {
    const auto deadline = steady_clock::now() + seconds(2);
    // The iteration below blocks until some event arrives. This empty 10 ms timer guarantees one,
    // so the condition and the deadline keep being checked even when GTK has nothing to do.
    const guint wake = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && steady_clock::now() < deadline) Gtk::Main::iteration(true);
    g_source_remove(wake);
    // Work waiting on the fake loop runs once more before the final check, so the result can be
    // true even after the deadline.
    fixture.loop.runUntilIdle();
    return done();
  }

  // Renders the state and waits for the cross-fade to end.
  void showState(const TvPairingState& state) {
    panel->render(state);
    // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(pumpUntil([&] { return !panel->crossFading(); }));
    pump();
  }

  std::string screenshot(const std::string& name) {
    const std::string file =
        std::string(VANTORELL_SESSION_SCREENSHOTS) + "/tv_pairing_" + name + ".png";
    window->get_pixbuf()->save(file, "png");
    return file;
  }

  TvPairingState pending(seconds left) {
    TvPairingState s = TvPairingState::of(TvPairingStatus::pending);
    s.userCode = "ABCD-EFGH";
    s.verificationUriComplete = "/tv?code=ABCDEFGH";
    // Counted from the fixture's clock, so 600 seconds left reads 10:00 even if real seconds pass
    // before the panel is checked.
    s.expiresAt = time_point_cast<microseconds>(fixture.clock->now()) + left;
    return s;
  }
  TvPairingController& controller() {
    return container->element(tvPairingControllerProvider).notifier();
  }

  testing_support::ScriptedSessionFixture fixture;
  std::unique_ptr<base::state::ProviderContainer> container;
  // The panel gets the theme and the preferences by reference, so both are declared before it and
  // are destroyed after it.
  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  const brisel::BriselAccessibilityPreferences prefs{};
  std::unique_ptr<Gtk::OffscreenWindow> window;
  std::unique_ptr<TvPairingPanel> panel;
};

TEST_F(TvPairingPanelTest, EachStatusShowsItsKeysAndTextsInBothLanguages) {
  auto failed = [](std::optional<std::string> code) {
    TvPairingState s = TvPairingState::of(TvPairingStatus::failed);
    s.errorCode = std::move(code);
    return s;
  };
  // The key is both the expected visibleKey and the name the page is looked up by. The texts must
  // be among those shown; further ones are allowed.
  struct Case {
    const char* name;
    TvPairingState state;
    std::string key;
    std::vector<std::string> texts;
  };
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
  struct Language {
    const l10n::AppLocalizations* l10n;
    std::vector<Case> cases;
  };
  // The pending rows cover both countdown shapes: 600 seconds gives 10:00, and 65 gives 1:05 with
  // the seconds padded. The device-limit row lists only the button text, but its failure line is
  // still checked as part of the key.
  const std::vector<Language> languages = {
      {&en,
       {
           {"idle",
            TvPairingState::of(TvPairingStatus::idle),
            "tvPairing.progress.Getting a code…",
            {"Getting a code…"}},
           {"creating",
            TvPairingState::of(TvPairingStatus::creating),
            "tvPairing.progress.Getting a code…",
            {"Getting a code…"}},
           {"pending",
            pending(seconds(600)),
            "tvPairing.pending",
            {"Sign in from your phone",
             "Scan the QR code or open vantorell.app/tv and enter the code:", "ABCD-EFGH",
             "Code valid for 10:00"}},
           {"activating",
            TvPairingState::of(TvPairingStatus::activating),
            "tvPairing.progress.Signing in…",
            {"Signing in…"}},
           {"authenticated",
            TvPairingState::of(TvPairingStatus::authenticated),
            "tvPairing.progress.Signing in…",
            {"Signing in…"}},
           {"expired",
            TvPairingState::of(TvPairingStatus::expired),
            "tvPairing.retry.The code has expired.",
            {"The code has expired.", "Get a new code"}},
           {"failed",
            failed("DEVICE_LIMIT_EXCEEDED"),
            "tvPairing.retry.All device slots are in use. Free one in your account and get a new "
            "code.",
            {"Get a new code"}},
           {"failed_generic",
            failed(std::nullopt),
            "tvPairing.retry.Couldn't reach Vantorell.",
            {"Couldn't reach Vantorell.", "Get a new code"}},
       }},
      {&ru,
       {
           {"idle",
            TvPairingState::of(TvPairingStatus::idle),
            "tvPairing.progress.Готовим код…",
            {"Готовим код…"}},
           {"pending",
            pending(seconds(65)),
            "tvPairing.pending",
            {"Войдите с телефона",
             "Наведите камеру на QR-код или откройте vantorell.app/tv и введите код:", "ABCD-EFGH",
             "Код действует ещё 1:05"}},
           {"activating",
            TvPairingState::of(TvPairingStatus::activating),
            "tvPairing.progress.Входим…",
            {"Входим…"}},
           {"expired",
            TvPairingState::of(TvPairingStatus::expired),
            "tvPairing.retry.Код истёк.",
            {"Код истёк.", "Получить новый код"}},
           {"failed",
            failed("RATE_LIMIT_EXCEEDED"),
            "tvPairing.retry.Слишком много попыток. Подождите минуту.",
            {"Слишком много попыток. Подождите минуту.", "Получить новый код"}},
       }},
  };
  for (const auto& language : languages) {
    show(*language.l10n);
    for (const auto& c : language.cases) {
      // Names the language and the case in each failure message, as all rows share the same
      // checks.
      SCOPED_TRACE(language.l10n->localeName() + " " + c.name);
      showState(c.state);
      EXPECT_EQ(panel->visibleKey(), c.key);
      Gtk::Widget* page = byKey(*panel, c.key);
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(accessibleId(*page), c.key);
      // Being found is not enough: pages that are not on show stay in the widget tree, only
      // unmapped.
      EXPECT_TRUE(page->get_mapped());
      auto texts = shownTexts(*panel);
      for (const auto& text : c.texts) EXPECT_THAT(texts, Contains(text));
      Gtk::Widget* card = byKey(*panel, "onboarding.tvPairingCard");
      ASSERT_NE(card, nullptr);
      EXPECT_EQ(accessibleId(*card), "onboarding.tvPairingCard");
      // The new-code button exists in every status but may be mapped only on the retry page, which
      // its key prefix identifies.
      const bool retry = c.key.starts_with("tvPairing.retry.");
      Gtk::Widget* newCode = byKey(*panel, "tvPairing.newCode");
      ASSERT_NE(newCode, nullptr);
      EXPECT_EQ(newCode->get_mapped(), retry);
      if (c.state.status == TvPairingStatus::pending) {
        Gtk::Widget* code = byKey(*panel, "tvPairing.userCode");
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(accessibleId(*code), "tvPairing.userCode");
        Gtk::Widget* qr = byKey(*panel, "onboarding.tvPairingQr");
        ASSERT_NE(qr, nullptr);
        EXPECT_EQ(qr->get_allocated_width(), TvPairingPanel::kQrSide);
        EXPECT_EQ(qr->get_allocated_height(), TvPairingPanel::kQrSide);
      }
      // Taken last, so a row that stops at an ASSERT leaves no new picture.
      screenshot(language.l10n->localeName() + "_" + c.name);
    }
  }
}

TEST_F(TvPairingPanelTest, TheQrCodeOfTheScreenshotDecodesToTheLink) {
  show(l10n::AppLocalizationsEn());
  showState(pending(seconds(600)));
  const std::string file = screenshot("qr");
  // Checks the whole way from state to pixels: "/tv?code=ABCDEFGH" is joined to the origin, drawn,
  // saved and read back. The literal fixes the expected link, and the next line ties it to
  // tvPairingLink.
  EXPECT_EQ(decodeQr(file), "https://vantorell.app/tv?code=ABCDEFGH");
  EXPECT_EQ(decodeQr(file), tv_pairing_panel::tvPairingLink(kWebBase, "/tv?code=ABCDEFGH"));
}

TEST_F(TvPairingPanelTest, TheCountdownStopsAtZero) {
  show(l10n::AppLocalizationsEn());
  showState(pending(seconds(2)));
  EXPECT_THAT(shownTexts(*panel), Contains("Code valid for 0:02"));
  // Three seconds past the expiry, so the difference is -3 and must show as 0:00. No state is
  // rendered after this; only the ticker can change the label, and its one-second period fits in
  // the two seconds pumpUntil allows.
  fixture.clock->advance(seconds(5));
  // The one-second redraw picks the new time up.
  EXPECT_TRUE(pumpUntil([&] {
    auto texts = shownTexts(*panel);
    return std::find(texts.begin(), texts.end(), "Code valid for 0:00") != texts.end();
  }));
}

TEST_F(TvPairingPanelTest, ShowingStartsThePairingAndClosingCancelsIt) {
  show(l10n::AppLocalizationsEn());
  // Reached through the first draw and the idle callback after it. The delayed answer then holds
  // the controller in creating.
  EXPECT_TRUE(pumpUntil([&] { return controller().state().status == TvPairingStatus::creating; }));
  EXPECT_EQ(panel->visibleKey(), "tvPairing.progress.Getting a code…");
  // Hiding the window unmaps the panel, and the cancel follows from an idle callback, hence the
  // wait.
  window->hide();
  EXPECT_TRUE(pumpUntil([&] { return controller().state().status == TvPairingStatus::idle; }));

  // The new-code button asks for a code again.
  window->show_all();
  EXPECT_TRUE(pumpUntil([&] { return controller().state().status == TvPairingStatus::creating; }));
  // Brings the controller out of creating first, so that the last check can only pass through the
  // button press.
  controller().cancel();
  showState(TvPairingState::of(TvPairingStatus::expired));
  // The key sits on the inner GTK button and not on the component around it, so the cast succeeds.
  auto* button = dynamic_cast<Gtk::Button*>(byKey(*panel, "tvPairing.newCode"));
  ASSERT_NE(button, nullptr);
  button->clicked();
  EXPECT_TRUE(pumpUntil([&] { return controller().state().status == TvPairingStatus::creating; }));
}

}  // namespace
}  // namespace clientcore::session
