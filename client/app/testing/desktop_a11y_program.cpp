// The desktop screens a screen reader walks, in a window of their own, for the accessibility
// check: the home route page with its tabs, its location list over an empty catalog and the
// My servers page it pushes (one private server, "Office", selected), or the onboarding page on
// its disclosure step. What the route and the pages do is written to a record file, one line each.
//
//   vantorell_desktop_a11y --record PATH --page home|disclosure

#include <glibmm/main.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/async/glib_event_loop.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/home/route/home_route_controller_fakes.h"
#include "client/src/features/home/route/home_route_page.h"
#include "client/src/features/onboarding/presentation/activation_submission.h"
#include "client/src/features/onboarding/presentation/onboarding_route_page.h"
#include "client/src/features/private_servers/application/private_server_selection.h"
#include "client/src/features/private_servers/data/private_server_repository.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "client/src/features/session/application/session_controller_test_support.h"
#include "client/src/features/settings/presentation/settings_screen.h"
#include "client/src/features/settings/presentation/settings_sheets.h"
#include "client/src/features/shell/modal_presenter.h"
#include "engine/binary_messenger.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"
#include "packages/ui_kit/testing/a11y_program.h"

namespace {

using base::async::Future;
using clientcore::private_servers::PrivateServerProfile;

// The test hands this same name to the scripts that look for the application, so the two constants
// have to match.
constexpr char kProgramName[] = "vantorell_desktop_a11y";

// Stores the profile before the page is built, so the page meets a filled repository from its
// first frame. Each callback holds its own copy of write, and the return value is the exit status
// of the window's run.
int showHome(const brisel::BriselTheme& theme, const std::function<void(std::string)>& write) {
  base::async::GlibEventLoop events;
  auto vault = std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  auto repository = std::make_shared<clientcore::private_servers::PrivateServerRepository>(vault);
  // The fixture's sources and the page are both given this container, so both resolve the
  // repository to the one filled below.
  base::state::ProviderContainer container(std::vector<base::state::Override>{
      clientcore::private_servers::privateServerRepositoryProvider.overrideWithValue(repository),
      clientcore::bootstrap::clockProvider.overrideWithValue(
          std::shared_ptr<const base::time::Clock>(std::make_shared<base::time::SystemClock>())),
  });
  (void)repository->save(clientcore::private_servers::testing::profile(1, "Office"));
  (void)repository->select(clientcore::private_servers::testing::idOf(1));

  auto sources =
      std::make_shared<clientcore::home::testing_support::ContainerPrivateServerSources>(container);
  // Assigned directly because no page is listening yet; the change after a press goes through
  // setTunnel instead. The test finds the orb by its "Not connected" label, which this idle start
  // has to produce.
  sources->tunnel = clientcore::tunnel::idleTunnelSnapshot();
  engine::MessengerLink link;
  clientcore::home::HomeRoutePageInputs inputs;
  inputs.callbacks = clientcore::home::testing_support::inertHomeRouteCallbacks();
  // The orb's press writes a bare "connect" and then moves the tunnel to connected, so the page
  // redraws itself around the button just pressed. That is the state the test audits next.
  inputs.callbacks.onConnect = [sources, write](std::optional<clientcore::vpn::VpnTransportMode>) {
    write("connect");
    sources->setTunnel(clientcore::home::testing_support::connectedTunnelSnapshot());
    return Future<void>::ready();
  };
  inputs.go = [write](const std::string& location) { write("go " + location); };
  // Only a pointer is passed, so link is declared before the page and destroyed after it.
  inputs.messenger = &link.app();
  clientcore::home::HomePrivateServerCommands commands;
  // The profile's name follows the word here, so connecting from a server's row records "connect
  // Office" and can be told from the orb's plain "connect".
  commands.connect = [write](const PrivateServerProfile& p) {
    write("connect " + p.name());
    return Future<void>::ready();
  };
  commands.disconnect = [write] {
    write("disconnect");
    return Future<void>::ready();
  };
  // Completes at once without touching the repository or the record.
  commands.deleteProfile = [](const PrivateServerProfile&) { return Future<void>::ready(); };
  inputs.privateServerCommands = commands;

  Gtk::Window window;
  window.set_title("Home");
  // Wide and tall enough for the band with the location list.
  window.set_default_size(900, 820);
  // Built after everything it refers to, and after the window, so it is destroyed first when the
  // function returns.
  clientcore::home::HomeRoutePage page(theme, sources, container, std::move(inputs));
  window.add(page);
  return brisel::testing::runProgramWindow(window);
}

int showDisclosure(const brisel::BriselTheme& theme,
                   const std::function<void(std::string)>& write) {
  // The first-run state over the scripted session fixture, on its fake loop, which a timer of
  // the main loop runs.
  clientcore::session::testing_support::Harness h;
  // The device id has to be in the vault before the session starts for the start to find it.
  h.vault->seed(secure_storage::kLocalDeviceIdKey, "local-1");
  h.startWith(std::nullopt);
  // Returning true keeps the timer repeating, so work queued on the fake loop waits about 20 ms at
  // most. Without it, a press that needs the session would get no further, since nothing else here
  // turns that loop.
  Glib::signal_timeout().connect(
      [&h] {
        h.loop.runUntilIdle();
        return true;
      },
      20);
  clientcore::onboarding::OnboardingRoutePageInputs inputs;
  // Read from the container the page also gets, so the button and the page work on the same
  // scripted session.
  inputs.browserSignIn = h.container->read(clientcore::onboarding::browserSignInCallbackProvider);
  inputs.go = [write](const std::string& location) { write("go " + location); };
  inputs.supportHandle = "@support_bot";
  Gtk::Window window;
  window.set_title("Welcome");
  window.set_default_size(480, 760);
  clientcore::onboarding::OnboardingRoutePage page(theme, *h.container, inputs);
  window.add(page);
  return brisel::testing::runProgramWindow(window);
}

// The Settings screen over an empty in-memory store, with its site rules sheet shown through the
// shell's modal presenter; the other sheets answer nothing.
class SettingsSheets final : public clientcore::settings::SettingsScreenPresenter {
 public:
  // Both references are kept, so the theme and the presenter must outlive this object.
  SettingsSheets(const brisel::BriselTheme& theme, clientcore::shell::ModalPresenter& modals)
      : theme_(theme), modals_(modals) {}
  bool mounted() const override { return true; }
  Future<std::optional<clientcore::vpn::VpnProtocolPreference>> showProtocolSheet(
      clientcore::settings::ProtocolSheetArgs) override {
    // An empty answer stands for a sheet closed without a choice.
    return Future<std::optional<clientcore::vpn::VpnProtocolPreference>>::ready(std::nullopt);
  }
  Future<std::optional<clientcore::runtime::RoutingMode>> showRoutingModeSheet(
      clientcore::settings::RoutingModeSheetArgs) override {
    return Future<std::optional<clientcore::runtime::RoutingMode>>::ready(std::nullopt);
  }
  Future<std::optional<clientcore::runtime::LocalSiteRules>> showSiteRulesSheet(
      clientcore::runtime::LocalSiteRules rules) override {
    // Save and dismissal can each answer, so both callbacks carry a copy of the completer; the
    // copies share one result with the future returned below.
    base::async::Completer<std::optional<clientcore::runtime::LocalSiteRules>> answer;
    // Held in a member because the presenter takes the sheet by reference and shows it long after
    // this call has returned.
    sheet_ = std::make_unique<clientcore::settings::SiteRulesSheetWidget>(
        theme_, false, rules,
        [this, answer](clientcore::runtime::LocalSiteRules saved) mutable {
          answer.complete(saved);
          // Closing waits for an idle turn, so the sheet is not taken down while its own save
          // handler is still running.
          Glib::signal_idle().connect_once([this] { shown_->close(); });
        },
        [] {});
    // After a save the answer is already complete when the sheet closes, and the check prevents a
    // second completion. A sheet dismissed without saving yields nullopt.
    shown_ = modals_.presentSheet(*sheet_, "Sites", [answer]() mutable {
      if (!answer.isCompleted()) answer.complete(std::nullopt);
    });
    return answer.future();
  }
  Future<bool> confirmFastFullTunnel() override { return Future<bool>::ready(false); }

 private:
  const brisel::BriselTheme& theme_;
  clientcore::shell::ModalPresenter& modals_;
  std::unique_ptr<clientcore::settings::SiteRulesSheetWidget> sheet_;
  std::shared_ptr<clientcore::shell::ModalPresenter::Presentation> shown_;
};

int showSettings(const brisel::BriselTheme& theme, const std::function<void(std::string)>& write) {
  base::async::GlibEventLoop events;
  auto vault = std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  Gtk::Window window;
  window.set_title("Settings");
  window.set_default_size(900, 900);
  Gtk::Overlay overlay;
  clientcore::shell::ModalPresenter modals(overlay, theme);
  auto sheets = std::make_shared<SettingsSheets>(theme, modals);
  // The controller's callback needs the screen and the screen needs the controller, so both start
  // empty and the callback captures them by reference. A change reported before the screen exists
  // is skipped by the null check.
  std::unique_ptr<clientcore::settings::SettingsScreen> screen;
  std::shared_ptr<clientcore::settings::SettingsScreenController> controller;
  controller = clientcore::settings::SettingsScreenController::create(
      sheets, std::make_shared<clientcore::l10n::AppLocalizationsEn>(), [&screen, &controller] {
        if (screen) screen->render(controller->view());
      });
  clientcore::settings::SettingsScreenInputs in;
  // The vault starts empty, which is why the test first reads "None" at the site rules row, and "1
  // site" after saving one.
  in.viewModel = clientcore::settings::SettingsViewModel::create(
      std::make_shared<clientcore::settings::SettingsRepository>(vault));
  // The inputs go in before the screen is constructed, so the screen never meets a controller
  // without a view model.
  controller->update(in);
  clientcore::shell::DesktopShellScaffoldInputs frame;
  frame.title = "Settings";
  frame.subtitle = "Connection and support";
  // Counted from zero: home is 0, account 1 and settings 2. No action is set for the settings tab,
  // as it is the current page.
  frame.selectedIndex = 2;
  frame.maxContentWidth = 680;
  frame.actions.onHome = [write] { write("go /home"); };
  frame.actions.onAccount = [write] { write("go /account"); };
  screen = std::make_unique<clientcore::settings::SettingsScreen>(
      theme, brisel::BriselAccessibilityPreferences{}, frame, controller);
  overlay.add(*screen);
  window.add(overlay);
  // The status is kept so the controller can be stopped while the screen, sheets and overlay still
  // exist.
  const int status = brisel::testing::runProgramWindow(window);
  controller->stop();
  return status;
}

}  // namespace

// Five arguments are the program name and two flag and value pairs, accepted in this order only.
// Bad usage or an unknown page returns 2, a failed start 1, and otherwise the page's own status is
// returned.
int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "--record" || std::string(argv[3]) != "--page") {
    std::fprintf(stderr, "usage: %s --record PATH --page home|disclosure|settings\n", kProgramName);
    return 2;
  }
  const std::string record = argv[2];
  const std::string page = argv[4];
  if (!brisel::testing::startA11yProgram(kProgramName)) return 1;
  // The file is opened and closed for each line, so a line is on disk as soon as the callback
  // returns; the test polls the file while the program runs. Lines are appended, and the test
  // removes an old record before starting.
  auto write = [record](std::string line) {
    std::ofstream out(record, std::ios::app);
    out << line << '\n';
  };
  // The pages keep using this theme by reference, so it lives in main until they have returned.
  const brisel::BriselTheme theme = brisel::testing::showProgramTheme();
  if (page == "home") return showHome(theme, write);
  if (page == "disclosure") return showDisclosure(theme, write);
  if (page == "settings") return showSettings(theme, write);
  std::fprintf(stderr, "%s: no page %s\n", kProgramName, page.c_str());
  return 2;
}
