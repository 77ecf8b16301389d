// The first run end to end: an empty vault over a real gnome-keyring on a session bus of the
// test's own, the app's router in a window on a private Xvfb display, the control-plane client
// against the fake service over HTTPS with its test CA, and a messenger playing the URL launcher
// and the runner (which hands the browser's callback link over on the deep-link channel).
// A person presses "Got it", then "Sign in or create account", and lands on "/home".

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/async/glib_event_loop.h"
#include "base/json/json.h"
#include "base/net/http/curl_http_client.h"
#include "client/app/router/app_router_provider.h"
#include "client/app/router/router_view.h"
#include "client/src/core/network/control_plane_client.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/core/platform/diag_log.h"
#include "client/src/core/tunnel/daemon_channel.h"
#include "client/src/core/tunnel/testing/fake_tunnel_host_bridge.h"
#include "client/src/core/tunnel/tunnel_host_bridge.h"
#include "client/src/features/onboarding/application/client_vpn_disclosure.h"
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/browser_auth_broker.h"
#include "client/src/features/session/data/deep_link_source.h"
#include "client/src/features/session/data/link_messenger_test_support.h"
#include "client/src/features/session/data/session_record.h"
#include "client/src/features/settings/presentation/settings_screen_model.h"
#include "client/src/features/settings/route/settings_route_page.h"
#include "engine/plugins/url_launcher/url_launcher_plugin.h"
#include "packages/secure_storage/testing/keyring_session.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/src/components/settings_row.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_session.h"
#include "tests/fakes/control_plane/fake_control_plane.h"
#include "tests/fakes/control_plane/fixtures.h"

namespace clientcore::onboarding {
namespace {

using base::async::Future;
using base::json::Json;
using engine::EncodableValue;
using fakes::control_plane::Answer;
using fakes::control_plane::FakeControlPlane;
using session::testing_support::urlParameter;
using testing::HasSubstr;
using testing::Not;
namespace http = base::net::http;
namespace broker = session::browser_auth_broker;

// The same constants feed the fake service's answers and the searches at the end, so the vault and
// log checks look for exactly what was handed out.
constexpr char kCode[] = "one-time-code-7Q";
constexpr char kAccessToken[] = "at-secret-e2e";
constexpr char kRefreshToken[] = "rt-secret-e2e";

std::string sessionAnswer() {
  return std::string(R"({"access_token":")") + kAccessToken + R"(","refresh_token":")" +
         kRefreshToken +
         R"(","expires_in":3600,"session":{"session_id":"sess-e2e","client_device_id":"dev-1"}})";
}
// The adjacent literals join into one JSON object: an active subscription that may connect, for
// the device the session answer also names.
std::string meAnswer() {
  return R"({"account":{"user_id":"u-1","email":"a@b.c"},)"
         R"("subscription":{"status":"ACTIVE","plan_code":"pro","can_connect":true},)"
         R"("session":{"client_device_id":"dev-1"},"devices":[]})";
}

// The files are joined in directory order, which is unspecified, so callers may search the text
// but not rely on its sequence. A folder that cannot be opened gives an empty string rather than
// an exception.
std::string readAll(const std::filesystem::path& dir) {
  std::string text;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  return text;
}

// Emits the button's click signal directly, without a pointer event. A failed assertion here
// leaves this helper but not the test; the caller's next wait then fails too.
void press(Gtk::Widget& root, const std::string& key) {
  auto* widget = brisel::testing::byKey(root, key);
  ASSERT_NE(widget, nullptr) << key;
  // The keyed control is the kit's button or the button inside it.
  auto* button = dynamic_cast<Gtk::Button*>(widget);
  // The kit's primary button is a wrapper, so its inner Gtk::Button is the one to click.
  if (auto* primary = dynamic_cast<brisel::BriselPrimaryButton*>(widget))
    button = &primary->button();
  ASSERT_NE(button, nullptr) << key;
  button->clicked();
}

// Everything runs on one thread: nothing moves unless the test runs the loop, so each step presses
// something and then waits on a condition. The stages are set-up, the sign-in walk, the settings
// page, the narrow-window pass in two languages, and finally the vault, the service's requests and
// the log.
TEST(FirstRunEndToEnd, DisclosureThenBrowserSignInLandsOnHome) {
  // The diagnostic log goes to a folder of this test.
  const std::string tmp = std::string(std::getenv("HOME")) + "/tmp";
  std::filesystem::create_directories(tmp);
  // Has to be set before initDiagLog() below; the same folder is read back at the end.
  setenv("TMPDIR", tmp.c_str(), 1);

  // The private display must be up before anything from GTK opens one.
  brisel::testing::XvfbSession display;
  ASSERT_TRUE(display.ready()) << "no Xvfb display";
  // Registers gtkmm's wrappers for the GTK types, which is needed because no Gtk::Main or
  // application object is created here.
  Gtk::Main::init_gtkmm_internals();
  // Started before the storage is made, since the vault works against this keyring.
  ASSERT_TRUE(secure_storage::fakes::startKeyring()) << "the keyring never joined the bus";

  secure_storage::fakes::SecureStorageBed bed;
  // The HTTP clients get this same loop, so one wait advances the keyring, the network and the
  // widgets together.
  base::async::GlibEventLoop& loop = bed.loop();
  auto vault = std::make_shared<secure_storage::PlatformSecureVault>(bed.makeStorage());
  platform::initDiagLog();

  FakeControlPlane fake;
  // These are standing answers, given however often the app asks. The 0 matches the one in
  // baseUrl(0), which the app is pointed at below.
  fake.setDefault(0, "GET", "/v1/client/me", Answer::json(200, meAnswer()));
  fake.setDefault(0, "POST", "/v1/mobile-auth/exchange", Answer::json(200, sessionAnswer()));

  platform::BuildSettings settings;
  // This address is only handed to the URL launcher, which is played by the messenger, so no page
  // is opened. API calls go to the fake service.
  settings.webBaseUrl = "https://vantorell.app";
  settings.apiBaseUrl = fake.baseUrl(0);
  settings.flavor = "dev";
  auto env = platform::AppEnvironment::fromSettings(settings);

  // The URL launcher opens the sign-in page; the browser comes back with the callback link,
  // which the runner pushes on the deep-link channel.
  session::testing_support::FakeMessenger messenger;
  std::string launched;
  messenger.calls[engine::plugins::kUrlLauncherChannel] = [&](const engine::MethodCall& call) {
    const auto& args = std::get<engine::EncodableMap>(call.arguments);
    launched = std::get<std::string>(args.at(EncodableValue("url")));
    // The state is taken from the launched link and sent back unchanged, as the sign-in page
    // would; the app made it up, so the test cannot know it in advance.
    const std::string state = urlParameter(launched, "state");
    // Posted rather than pushed at once, so the launch call gets its reply first and the link
    // arrives on a later turn. The state is captured by value because this handler has returned by
    // then.
    base::async::EventLoop::current().post([&messenger, state] {
      messenger.push(session::kDeepLinkEventsChannel, "onDeepLink",
                     EncodableValue(std::string("vantorell://auth/callback?code=") + kCode +
                                    "&state=" + state));
    });
    return messenger.codec.encodeSuccessEnvelope(EncodableValue(true));
  };

  const std::string ca = fake.caFile();
  auto clock = std::make_shared<base::time::SystemClock>();
  auto bridge = std::make_shared<tunnel::testing::FakeTunnelHostBridge>();
  // Swaps the app's outer edges: environment, vault, clock, tunnel bridge, messenger and network
  // client. The casts give overrideWithValue() the provider's exact base type instead of the
  // concrete one.
  auto container =
      std::make_shared<base::state::ProviderContainer>(std::vector<base::state::Override>{
          bootstrap::appEnvironmentProvider.overrideWithValue(env),
          bootstrap::secureVaultProvider.overrideWithValue(
              std::shared_ptr<secure_storage::SecureVault>(vault)),
          bootstrap::clockProvider.overrideWithValue(
              std::shared_ptr<const base::time::Clock>(clock)),
          tunnel::tunnelHostBridgeProvider.overrideWithValue(
              std::shared_ptr<tunnel::TunnelHostBridge>(bridge)),
          tunnel::appMessengerProvider.overrideWithValue(
              static_cast<engine::BinaryMessenger*>(&messenger)),
          // The program's client, but trusting the fake service's test CA.
          network::controlPlaneClientProvider.overrideWith(
              [&](base::state::Ref& ref) -> std::shared_ptr<network::ControlPlaneClient> {
                // Starts from the compiled configuration and changes only what ties it to this
                // test, so the remaining settings are those of the program.
                network::ControlPlaneClientConfig config = network::compiledControlPlaneConfig();
                config.baseUrl = env.apiBaseUrl();
                config.channel = env.channel();
                config.platform = "linux";
                config.loop = &loop;
                base::async::GlibEventLoop* glib = &loop;
                // The loop pointer and the CA path are captured by value, so the factory holds no
                // reference to this builder's locals. The CA file is what lets curl accept the
                // fake service's certificate; without it the HTTPS handshake would fail.
                config.httpClientFactory = [glib, ca] {
                  http::HttpClientOptions options;
                  options.caFile = ca;
                  return std::make_shared<http::CurlHttpClient>(*glib, options);
                };
                auto client = std::make_shared<network::HttpControlPlaneClient>(config);
                // The captured pointer keeps the client alive until the provider is disposed,
                // which happens at container.reset() near the end.
                ref.onDispose([client] { client->close(); });
                return client;
              }),
      });

  {
    // This block bounds the life of the theme, the router handle and the windows: they are gone
    // before the vault is read and the container is dropped.
    auto theme = brisel::BriselTheme::dark();
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    app::AppRouterHandle handle = container->read(app::appRouterProvider);
    // The final argument selects the language: false is English here, and the later pass gives
    // both values.
    app::RouteContext context{handle.router, container.get(), handle.inputs, &theme, false};
    auto view = std::make_unique<app::RouterView>(context, app::defaultRoutePageBuilders());
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(480, 760);
    window->add(*view);
    window->show_all();
    // Runs the loop until the condition holds and reports whether it did. The 30 seconds are a
    // limit, not a delay.
    auto until = [&](const std::function<bool()>& done) {
      return loop.runUntil(done, std::chrono::seconds(30));
    };
    // The onboarding page on screen, if it is the one shown.
    auto onboarding = [&]() -> OnboardingRoutePage* {
      Gtk::Widget* shown = view->visiblePage();
      if (shown == nullptr) return nullptr;
      // The predicate accepts everything, so the widget's type alone decides.
      return brisel::testing::findWidget<OnboardingRoutePage>(
          *shown, [](OnboardingRoutePage&) { return true; });
    };

    // An empty vault: the disclosure comes first.
    ASSERT_TRUE(until([&] { return onboarding() && onboarding()->shown() == "vpnDisclosure"; }))
        << handle.router->location() << " " << (onboarding() ? onboarding()->shown() : "-");
    press(*onboarding(), "onboarding.acceptVpnDisclosure");
    ASSERT_TRUE(until([&] { return onboarding() && onboarding()->shown() == "access"; }));
    // Starts the whole chain: the launcher records the link, the callback comes back with the code
    // and the same state, the exchange answer supplies the tokens, and the router moves to
    // "/home".
    press(*onboarding(), "onboarding.browserSignIn");
    ASSERT_TRUE(until([&] { return handle.router->path() == "/home"; }))
        << handle.router->location();
    EXPECT_EQ(onboarding(), nullptr);
    EXPECT_THAT(launched, testing::StartsWith("https://vantorell.app/mobile-auth?"));

    // The Settings tab over the same container: its page loads the store and shows its rows.
    handle.router->go("/settings");
    auto settingsShown = [&] {
      Gtk::Widget* shown = view->visiblePage();
      if (shown == nullptr) return false;
      auto* page = brisel::testing::findWidget<settings::SettingsRoutePage>(
          *shown, [](settings::SettingsRoutePage&) { return true; });
      if (page == nullptr) return false;
      const auto texts = brisel::testing::shownTexts(*page);
      // Waits for a row's text rather than for the page, because the page can be on screen before
      // its rows are loaded.
      return std::find(texts.begin(), texts.end(), "Block traffic without VPN") != texts.end();
    };
    EXPECT_TRUE(until(settingsShown)) << handle.router->location();
    // Its About sheet before any update verdict.
    if (auto* page = brisel::testing::findWidget<settings::SettingsRoutePage>(
            *view->visiblePage(), [](settings::SettingsRoutePage&) { return true; })) {
      page->showAboutSheet();
      auto aboutShows = [&] {
        const auto texts = brisel::testing::shownTexts(*page);
        auto has = [&](const char* t) {
          return std::find(texts.begin(), texts.end(), t) != texts.end();
        };
        // Either outcome of the update check ends the wait, so the test does not depend on which
        // one is reached. The texts are read again on each attempt because the sheet changes while
        // it is open.
        return has("Couldn’t check for updates.") || (has("App version") && has("Build: 25"));
      };
      EXPECT_TRUE(until(aboutShows));
      EXPECT_NE(brisel::testing::byKey(*page, "about.checkForUpdates"), nullptr);
      ASSERT_NE(page->modals().topFrame(), nullptr);
      EXPECT_EQ(brisel::testing::sheetFramesIn(*page->modals().topFrame()), 1)
          << "one sheet frame and one grab handle";
      // Closed so that no sheet is left open when the window goes.
      page->modals().dismissTop();
    }

    // The window goes first because the view is its child but is owned by the other pointer.
    window.reset();
    view.reset();

    // The About sheet and the Fast-with-all-traffic confirmation, which only the whole app opens,
    // in the narrowest window at large text, in both languages.
    for (const auto& route : fakes::control_plane::fixtureRoutes()) {
      // Of the shared fixtures only the catalogue is needed. Fixture paths lack the version
      // prefix, so "/client/vpn/catalog" is served as "/v1/client/vpn/catalog".
      if (route.path == "/client/vpn/catalog") {
        fake.setDefault(0, route.method, "/v1" + route.path,
                        fakes::control_plane::fixtureAnswer(route));
      }
    }
    // Created before the windows, so both passes lay out their text at the large scale; it stays
    // in force to the end of this block.
    brisel::testing::LargeTextScale largeText;
    const int width = brisel::testing::kNarrowestWindowWidth;
    const int height = brisel::testing::kNarrowestWindowHeight;
    // Both passes share the router, the container and the vault, so each has to leave them as it
    // found them.
    for (bool russian : {false, true}) {
      SCOPED_TRACE(russian ? "ru" : "en");
      app::RouteContext narrowContext{handle.router, container.get(), handle.inputs, &theme,
                                      russian};
      auto narrowView =
          std::make_unique<app::RouterView>(narrowContext, app::defaultRoutePageBuilders());
      auto narrow = std::make_unique<Gtk::Window>();
      // Wide at first, so the home tab lays itself out wide before it is hidden.
      narrow->set_default_size(900, 700);
      narrow->add(*narrowView);
      narrow->show_all();
      // A view built over a router already on its route shows it once the router moves.
      handle.router->go("/home");
      ASSERT_TRUE(until([&] { return handle.router->path() == "/home"; }));
      // The condition is never true, so this simply gives GTK 300 ms to finish the wide layout of
      // the home tab.
      brisel::testing::pumpGtkUntil([] { return false; }, std::chrono::milliseconds(300));
      handle.router->go("/settings");
      settings::SettingsRoutePage* page = nullptr;
      ASSERT_TRUE(until([&] {
        Gtk::Widget* shown = narrowView->visiblePage();
        page = shown == nullptr ? nullptr
                                : brisel::testing::findWidget<settings::SettingsRoutePage>(
                                      *shown, [](settings::SettingsRoutePage&) { return true; });
        // The width test excludes a window that has not been laid out: GTK reports an allocation
        // of 1 until then. `page` is set on each attempt, so the failure message below can say how
        // far it got.
        return page != nullptr && page->screen().row(settings::SettingsRowId::protocol) &&
               page->screen().row(settings::SettingsRowId::protocol)->get_visible() &&
               narrow->get_allocated_width() > 1;
      })) << (page == nullptr ? "no page"
              : page->screen().row(settings::SettingsRowId::protocol) == nullptr
                  ? "no protocol row"
                  : "protocol row hidden")
          << " " << handle.router->location() << " " << narrow->get_allocated_width();
      // The window is made as narrow as it may be, as a person would drag it; the page takes
      // its compact layout on the turn after an allocation, which lets the window narrow more.
      brisel::testing::pumpGtkUntil(
          [&] {
            if (narrow->get_allocated_width() == width && narrow->get_allocated_height() == height)
              return true;
            // Asked again on each turn, because GTK will not go below the content's current
            // minimum width, and that minimum drops once the page has switched to its compact
            // layout.
            narrow->resize(width, height);
            return false;
          },
          std::chrono::seconds(5));
      // The pump above may run out of time without saying so; these two checks are what report it.
      EXPECT_EQ(narrow->get_allocated_width(), width);
      EXPECT_EQ(narrow->get_allocated_height(), height);

      page->showAboutSheet();
      ASSERT_NE(page->modals().topFrame(), nullptr);
      // Searched inside the top frame, not the whole page, so the control measured belongs to the
      // sheet.
      Gtk::Widget* check =
          brisel::testing::byKey(*page->modals().topFrame(), "about.checkForUpdates");
      ASSERT_NE(check, nullptr);
      {
        SCOPED_TRACE("about");
        brisel::testing::expectFitsTheWindow(*narrow, width, height, *page->modals().topFrame(),
                                             *check);
      }
      page->modals().dismissTop();

      // Fast over the saved Smart routing asks first.
      ASSERT_TRUE(page->screen().row(settings::SettingsRowId::protocol)->semantics().tap);
      // Calls the row's accessibility action instead of sending a pointer event, so the row's
      // position in the narrow window does not matter.
      page->screen().row(settings::SettingsRowId::protocol)->semantics().tap();
      Gtk::Widget* fast = nullptr;
      ASSERT_TRUE(until([&] {
        fast = page->modals().topFrame() == nullptr
                   ? nullptr
                   : brisel::testing::byKey(*page->modals().topFrame(), "protocol.option.fast");
        auto* row = dynamic_cast<brisel::BriselSettingsRow*>(fast);
        // The option has to be present and also have an action. A null `fast` passes through the
        // cast as null, so the wait just goes on.
        return row != nullptr && row->semantics().tap;
      }));
      dynamic_cast<brisel::BriselSettingsRow*>(fast)->semantics().tap();
      const l10n::AppLocalizationsEn en;
      const l10n::AppLocalizationsRu ru;
      // The button's label is looked up for the language of this pass instead of being written out
      // here. The casts are needed because the two classes are different types and the conditional
      // operator wants one.
      const auto texts = settings::fastFullTunnelConfirmationTexts(
          russian ? static_cast<const l10n::AppLocalizations&>(ru)
                  : static_cast<const l10n::AppLocalizations&>(en));
      Gtk::Button* confirm = nullptr;
      ASSERT_TRUE(until([&] {
        Gtk::Widget* top = page->modals().topFrame();
        confirm = top == nullptr
                      ? nullptr
                      : brisel::testing::findWidget<Gtk::Button>(
                            *top, [&](Gtk::Button& b) { return b.get_label() == texts.confirm; });
        // A count of one means the protocol picker has gone, so the measurement below sees the
        // confirmation alone.
        return confirm != nullptr && page->modals().shownCount() == 1;
      }));
      {
        SCOPED_TRACE("fast full tunnel confirmation");
        brisel::testing::expectFitsTheWindow(*narrow, width, height, *page->modals().topFrame(),
                                             *confirm);
      }
      // Dismissed, not confirmed, so the saved routing stays as it was and the second language is
      // asked the same question.
      page->modals().dismissTop();
      narrow.reset();
      narrowView.reset();
    }
  }

  // The vault (the keyring itself) holds the acceptance record and the session.
  auto read = [&](const std::string& key) {
    auto f = vault->read(key);
    EXPECT_TRUE(bed.settle(f));
    return f.value();
  };
  // Compares the whole encoded record, so an acceptance stored for a different inventory would not
  // match.
  EXPECT_EQ(
      read(kVpnDisclosureAcceptanceKey),
      ClientVpnDisclosureAcceptance::forInventory(currentClientVpnDisclosureInventory()).encode());
  // A missing record becomes an empty string, so the check fails with a readable message instead
  // of throwing.
  EXPECT_THAT(read(session::kSessionRecordKey).value_or(""), HasSubstr(kAccessToken));
  // The pending verifier is needed between launching the browser and the exchange, so none may
  // remain after a finished sign-in.
  EXPECT_FALSE(read(broker::kPendingCodeVerifierKey).has_value());

  // The service got the verifier whose challenge the browser was sent.
  std::string verifier;
  for (const auto& request : fake.requests()) {
    if (request.target != "/v1/mobile-auth/exchange") continue;
    Json body = Json::parse(request.body);
    // Ties the exchange to this browser visit: the code must be the one carried by the callback
    // link.
    EXPECT_EQ(body["code"], kCode);
    verifier = body["code_verifier"].get<std::string>();
  }
  // Also catches the case where no exchange request arrived, since the loop above would then have
  // checked nothing.
  ASSERT_FALSE(verifier.empty());
  // The proof-key rule: the challenge travels openly in the browser's link, and the verifier sent
  // later must hash to it. It is recomputed from what the service received, so both ends are
  // compared.
  EXPECT_EQ(broker::computeCodeChallenge(verifier), urlParameter(launched, "code_challenge"));

  // Disposing the providers closes the network client. The loop then runs for 300 ms so that lines
  // written during shutdown are in the log before it is read.
  container.reset();
  loop.runUntil([] { return false; }, std::chrono::milliseconds(300));

  // The diagnostic log has lines, and none carries a token, the code or the verifier.
  const std::string log = readAll(platform::diagLogDirectory(tmp, ::getuid()));
  // An empty or missing log would pass all the checks below, so the sign-in must first be seen to
  // have left a line.
  EXPECT_THAT(log, HasSubstr("browserAuth"));
  // The verifier and the state are made anew in each run, so they are taken from the recorded
  // request and link; the other three are the constants from the top.
  for (const std::string& secret : {std::string(kCode), verifier, std::string(kAccessToken),
                                    std::string(kRefreshToken), urlParameter(launched, "state")}) {
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
  }
}

}  // namespace
}  // namespace clientcore::onboarding

// The private session is entered before GoogleTest starts, so the keyring and the vault, which are
// created inside the test, connect to that bus and not to the user's own.
int main(int argc, char** argv) {
  secure_storage::fakes::enterPrivateSecretServiceSession(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
