// What the account page costs: the median time to build it from its inputs (the page and its
// first layout), the median time to apply a new subscription to the shown page in place, and the
// share of one core the client and its private Xvfb server spend over a stretch (60 s unless
// given) with the page shown and its countdown running. Run home_page_bench beside it for the
// home page's figures.
//
//   account_page_bench [SECONDS]

#include <gtkmm/main.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "bench/display_cost.h"
#include "client/src/features/account/presentation/account_page.h"

namespace {

using bench::now;
using bench::printCoreShare;
using bench::printMedianMicros;
using bench::runLoopFor;
using clientcore::account::AccountPage;
using clientcore::account::AccountPageInputs;
using clientcore::account::AccountViewModel;
using clientcore::account::AccountViewModelArgs;
using clientcore::subscription::SubscriptionSnapshot;

constexpr int64_t kGiB = 1'073'741'824;

// Two days left, so the countdown row shows and the 30 s tick redraws it.
SubscriptionSnapshot subscription(int64_t usedBytes) {
  const auto nowTime =
      std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  SubscriptionSnapshot s;
  s.status = clientcore::subscription::SubscriptionStatus::active;
  s.canConnect = true;
  s.verified = true;
  s.planCode = "m1";
  s.startedAt = nowTime - std::chrono::hours(24 * 28);
  s.expiresAt = nowTime + std::chrono::hours(49);
  clientcore::network::ClientSubscriptionState state;
  state.trafficState = clientcore::network::ClientTrafficState::bounded;
  state.expiryState = clientcore::network::ClientExpiryState::active;
  state.limitBytes = 100 * kGiB;
  state.usedBytes = usedBytes;
  state.expiresAt = s.expiresAt;
  s.subscriptionState = state;
  return s;
}

std::shared_ptr<AccountViewModel> viewModel() {
  AccountViewModelArgs args;
  clientcore::account::AccountSnapshot account;
  account.userId = "u1";
  account.email = "bench@vantorell.test";
  args.account = account;
  args.subscription = subscription(kGiB);
  args.referralCode = "FRIEND7";
  args.onLogout = [] { return base::async::Future<void>::ready(); };
  auto vm = AccountViewModel::create(std::move(args));
  vm->updateLocalizations(std::make_shared<clientcore::l10n::AppLocalizationsEn>());
  return vm;
}

AccountPageInputs inputs(std::shared_ptr<AccountViewModel> vm) {
  AccountPageInputs in;
  in.viewModel = std::move(vm);
  in.onRefresh = [] {};
  in.onOpenNews = [] {};
  in.onSupport = [] {};
  in.onDeleteAccount = [] {};
  in.unreadNewsCount = 1;
  in.showRenewButton = true;
  return in;
}

clientcore::shell::DesktopShellScaffoldInputs frame() {
  clientcore::shell::DesktopShellScaffoldInputs f;
  f.title = "Account";
  f.subtitle = "Plan, devices and support";
  f.selectedIndex = 1;
  f.maxContentWidth = 1000;
  return f;
}

void pumpAll() {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}
}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  bench::PrivateDisplay display;
  if (!display.ready()) return 1;
  base::async::GlibEventLoop events;
  const brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  Gtk::Window window;
  window.set_default_size(1064, 900);
  window.show();
  pumpAll();

  // Building: the page and its widgets from the inputs, then its first layout and frame.
  std::vector<double> builds;
  for (int i = 0; i < 15; ++i) {
    auto vm = viewModel();
    const double start = now();
    auto page = std::make_unique<AccountPage>(theme, inputs(vm), frame());
    window.add(*page);
    page->show();
    pumpAll();
    builds.push_back((now() - start) * 1e6);
    window.remove();
    page.reset();
    vm->dispose();
    pumpAll();
  }
  printMedianMicros("build the account page from its inputs", builds, 1);

  auto vm = viewModel();
  auto page = std::make_unique<AccountPage>(theme, inputs(vm), frame());
  window.add(*page);
  window.show_all();
  runLoopFor(2);

  // Applying: a new subscription value to the shown page, drawn in place.
  std::vector<double> applies;
  for (int i = 0; i < 40; ++i) {
    const double start = now();
    vm->updateSubscription(subscription(kGiB + (i + 1) * 4096LL * 1024), false);
    page->render();
    pumpAll();
    applies.push_back((now() - start) * 1e6);
  }
  printMedianMicros("apply a new subscription in place", applies, 1);

  runLoopFor(2);
  printCoreShare("shown, countdown running", bench::measureCoreShare(seconds));
  std::printf("countdown active: %s\n", vm->countdownTimerRunning() ? "yes" : "no");
  window.remove();
  page.reset();
  vm->dispose();
  return 0;
}
