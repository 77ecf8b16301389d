// What the news sheet costs to show: the median time from asking for it to the drawn sheet with
// 20 inbox notices and 12 articles (the service answering at once), and the median time one
// mark-read takes from the tap to the drawn sheet without the notice's dot.
//
//   news_sheet_bench [SAMPLES]

#include <gtkmm/main.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/async/glib_event_loop.h"
#include "bench/display_cost.h"
#include "client/src/core/localization/app_locale_provider.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/notifications/presentation/news_sheet.h"
#include "client/src/features/notifications/testing/scripted_feed_client.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"
#include "client/src/features/settings/application/testing/scripted_session.h"
#include "packages/ui_kit/testing/widget_tree.h"

namespace {

using namespace clientcore::notifications;
using base::async::Future;
using Clock = std::chrono::steady_clock;

// The id is "n" plus the number, so notice 7 is "n7". The main function relies on that form twice:
// the row's key ends in the id, and the mark-read answer cuts off the letter to get the number
// back. No read time is set here, so a notice starts unread.
InboxNotice notice(int n) {
  InboxNotice x;
  x.id = "n" + std::to_string(n);
  x.category = "account";
  x.priority = "normal";
  x.title = "Notice number " + std::to_string(n) + " about your account";
  x.body = "A sentence or two of body text that the row shows under the title.";
  x.createdAt = *base::time::parseIso8601("2026-12-15T09:00:00Z");
  return x;
}

// Articles are numbered like the notices; the last one served, "a12", is the row the benchmark
// waits for.
NewsArticleSummary article(int n) {
  NewsArticleSummary a;
  a.id = "a" + std::to_string(n);
  a.slug = "slug-" + std::to_string(n);
  a.title = "Article number " + std::to_string(n);
  a.excerpt = "What the article is about, in one line.";
  a.publishedAt = *base::time::parseIso8601("2026-12-12T10:00:00Z");
  return a;
}

// Turns the GTK loop without blocking until the condition holds, so no sample includes time asleep
// waiting for an event. It gives up after ten seconds and returns normally either way. The second
// loop then runs whatever events are still queued, and that work falls inside the caller's timing.
void pumpUntil(const std::function<bool()>& done) {
  const auto limit = Clock::now() + std::chrono::seconds(10);
  while (!done() && Clock::now() < limit) Gtk::Main::iteration(false);
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// What is waiting now, the loop's tasks included.
void drain() {
  // A fixed number of turns runs even when no event is pending, since one task may queue another.
  // The turns don't block, so idle ones return at once.
  for (int i = 0; i < 50; ++i) Gtk::Main::iteration(false);
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
}

// Takes the earlier point first; the floating-point duration keeps fractions of a microsecond.
double micros(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::micro>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int samples = argc > 1 ? std::atoi(argv[1]) : 50;
  // Comes before any widget, because GTK needs a display to open; being declared first, it is also
  // destroyed last.
  bench::PrivateDisplay display;
  if (!display.ready()) return 1;
  base::async::GlibEventLoop events;

  auto client = std::make_shared<testing::ScriptedFeedClient>();
  client->inbox.answer = [](const testing::FeedCall&) {
    InboxPage page;
    // Counts from 1, so the keys run from n1 to n20 and the unread count below matches the unread
    // items.
    for (int n = 1; n <= 20; ++n) page.items.push_back(notice(n));
    page.unreadCount = 20;
    return page;
  };
  client->news.answer = [](const testing::FeedCall&) {
    NewsPage page;
    for (int n = 1; n <= 12; ++n) page.items.push_back(article(n));
    page.nextCursor = "next";
    return page;
  };
  client->reads.answer = [](const testing::FeedCall& call) {
    // For "n7" this drops the first character, parses 7 and rebuilds the same notice, which then
    // differs only in having a read time.
    InboxNotice served = notice(std::stoi(call.id.substr(1)));
    served.readAt = *base::time::parseIso8601("2026-12-19T10:00:00Z");
    return served;
  };
  base::state::ProviderContainer container({
      clientcore::network::controlPlaneClientProvider.overrideWithValue(
          std::shared_ptr<clientcore::network::ControlPlaneClient>(client)),
      clientcore::settings::testing::scriptedSession(
          clientcore::settings::testing::signedIn("s1", "t1")),
      clientcore::bootstrap::clockProvider.overrideWithValue(
          std::shared_ptr<const base::time::Clock>(std::make_shared<base::time::SystemClock>())),
      clientcore::localization::appLocaleProvider.overrideWithValue("en"),
  });
  // Reading the provider creates the session controller, and the drain lets its queued work run
  // before anything is timed.
  container.read(clientcore::session::sessionControllerProvider);
  drain();

  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  Gtk::OffscreenWindow window;
  Gtk::Overlay host;
  host.set_size_request(480, 800);
  window.add(host);
  window.show_all();
  clientcore::shell::ModalPresenter modal(host, theme);
  // A row counts as drawn only when it exists and is mapped; the lookup gives null until the sheet
  // has built it.
  auto drawnRows = [&](const std::string& lastKey) {
    Gtk::Widget* last = brisel::testing::byKey(window, lastKey);
    return last != nullptr && last->get_mapped();
  };

  std::vector<double> opens;
  for (int i = 0; i < samples; ++i) {
    // Each open loads both feeds again, as the first open after sign-in does.
    container.invalidate(newsFeedProvider);
    container.invalidate(notificationInboxProvider);
    // The clock starts after both feeds are invalidated, so a sample covers loading, building and
    // painting.
    const auto start = Clock::now();
    Future<void> closed = showNewsSheet(modal, theme, container, false, {},
                                        [](std::string) { return Future<bool>::ready(true); });
    closed.onComplete([] {});
    pumpUntil([&] { return drawnRows("news.article.a12"); });
    // The offscreen window hands over its drawn picture: the frame is painted by now.
    (void)window.get_pixbuf();
    opens.push_back(micros(start, Clock::now()));
    // Closing is untimed. The old sheet has to be gone before the next pass, or its a12 row could
    // satisfy the wait at once.
    modal.dismissTop();
    drain();
  }
  bench::printMedianMicros("open the news sheet, 20 notices + 12 articles", opens, 0);

  // This sheet stays open for all the mark-reads, and waiting for its last row keeps the opening
  // cost out of the first one.
  Future<void> closed = showNewsSheet(modal, theme, container, false, {},
                                      [](std::string) { return Future<bool>::ready(true); });
  closed.onComplete([] {});
  pumpUntil([&] { return drawnRows("news.article.a12"); });
  std::vector<double> reads;
  // Capped at the 20 notices served, as each can lose its dot only once: 50 samples give 20 reads,
  // 5 give 5.
  for (int n = 1; n <= std::min(samples, 20); ++n) {
    const std::string key = "news.notice.n" + std::to_string(n);
    // The row is looked up afresh on each check, so the test still holds if the sheet replaces the
    // row's widget.
    auto dotGone = [&] {
      auto* row = dynamic_cast<NewsRow*>(brisel::testing::byKey(window, key));
      return row != nullptr && row->get_mapped() && !row->dot().shown();
    };
    const auto start = Clock::now();
    Future<void> marked = base::state::readNotifier(container, notificationInboxProvider)
                              ._mutate("n" + std::to_string(n));
    marked.onComplete([] {});
    // Waits for both the finished request and the updated row, whichever comes last.
    pumpUntil([&] { return marked.isDone() && dotGone(); });
    // The offscreen window hands over its drawn picture: the frame is painted by now.
    (void)window.get_pixbuf();
    reads.push_back(micros(start, Clock::now()));
  }
  bench::printMedianMicros("apply one mark-read to the open sheet", reads, 0);
  modal.dismissTop();
  drain();
  container.dispose();
  return 0;
}
