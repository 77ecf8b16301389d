/*
 * Builds the provider container the notification tests run in, with the outside world replaced by
 * fakes that the tests keep typed handles to. A test reads a notifier or a feed state, which sends
 * requests to the scripted client; it then completes them there and runs the loop so that the
 * result reaches the state. The small builders above the class make the answers. Work moves only
 * when the loop is run, so a state read before that may still be the old one.
 */
#pragma once

// The notifications rooms over the real provider container: a fake loop and clock, a scripted
// session, lifecycle and control-plane client, and an in-memory vault under the settings.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "base/async/fake_event_loop.h"
#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/localization/app_locale_provider.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/notifications/application/news_inbox_providers.h"
#include "client/src/features/notifications/testing/scripted_feed_client.h"
#include "client/src/features/session/data/session_repository.h"
#include "client/src/features/settings/application/testing/fake_app_lifecycle.h"
#include "client/src/features/settings/application/testing/scripted_session.h"
#include "packages/secure_storage/testing/in_memory_secure_vault.h"

namespace clientcore::notifications::testing {

using settings::testing::signedIn;

// Dereferences the parse result unchecked, so the text must be a valid ISO 8601 time.
inline base::time::UtcMicros at(const std::string& iso) { return *base::time::parseIso8601(iso); }

// Derives the texts from the id, so a test can predict them: "a1" gives the slug "slug-a1" and the
// excerpt "Excerpt a1".
inline NewsArticleSummary article(const std::string& id) {
  NewsArticleSummary a;
  a.id = id;
  a.slug = "slug-" + id;
  a.title = "Article " + id;
  a.excerpt = "Excerpt " + id;
  a.publishedAt = at("2026-03-04T10:00:00Z");
  return a;
}

// Unread means that readAt is unset. The three times are an hour apart, in the order created,
// read, archived.
inline InboxNotice notice(const std::string& id, bool read = false, bool archived = false) {
  InboxNotice n;
  n.id = id;
  n.category = "account";
  n.priority = "normal";
  n.title = "Notice " + id;
  n.body = "Body " + id;
  n.createdAt = at("2026-03-05T09:00:00Z");
  if (read) n.readAt = at("2026-03-05T10:00:00Z");
  if (archived) n.archivedAt = at("2026-03-05T11:00:00Z");
  return n;
}

// Without a cursor the page is the last one.
inline NewsPage newsPage(std::vector<std::string> ids, std::optional<std::string> cursor = {}) {
  NewsPage page;
  for (const auto& id : ids) page.items.push_back(article(id));
  page.nextCursor = std::move(cursor);
  return page;
}

// The unread count is taken as given, not counted from the items, since a server's total may cover
// more than one page.
inline InboxPage inboxPage(std::vector<InboxNotice> items, int64_t unread) {
  InboxPage page;
  page.items = std::move(items);
  page.unreadCount = unread;
  return page;
}

class NewsInboxWorld {
 public:
  explicit NewsInboxWorld(session::SessionState initial = signedIn("s1", "t1"),
                          std::vector<base::state::Override> extra = {}) {
    std::vector<base::state::Override> overrides = {
        network::controlPlaneClientProvider.overrideWithValue(
            std::shared_ptr<network::ControlPlaneClient>(client)),
        settings::testing::scriptedSession(std::move(initial)),
        bootstrap::clockProvider.overrideWithValue(std::shared_ptr<const base::time::Clock>(clock)),
        bootstrap::secureVaultProvider.overrideWithValue(
            std::shared_ptr<secure_storage::SecureVault>(vault)),
        bootstrap::appEnvironmentProvider.overrideWithValue(
            platform::AppEnvironment::fromSettings(platform::BuildSettings{})),
        settings::appLifecycleEventsProvider.overrideWithValue(
            std::shared_ptr<settings::AppLifecycleEvents>(lifecycle)),
        localization::appLocaleProvider.overrideWithValue("ru"),
    };
    for (auto& o : extra) overrides.push_back(std::move(o));
    container = std::make_unique<base::state::ProviderContainer>(std::move(overrides));
    // Called for its effect: reading the notifier brings the session controller up before the loop
    // first runs.
    session();
    loop.runUntilIdle();
  }
  ~NewsInboxWorld() {
    // The container goes first, so the failures that abandonHeld() sends arrive after the feeds
    // are disposed. The last run lets suspended code finish while the loop and the error handler
    // still exist.
    container->dispose();
    client->abandonHeld();
    loop.runUntilIdle();
  }

  settings::testing::ScriptedSession& session() {
    // The cast is unchecked and holds because the constructor overrides the session with the
    // scripted one.
    return static_cast<settings::testing::ScriptedSession&>(
        base::state::readNotifier(*container, session::sessionControllerProvider));
  }
  void publish(session::SessionState s) {
    session().publish(std::move(s));
    loop.runUntilIdle();
  }
  NewsFeedNotifier& news() { return base::state::readNotifier(*container, newsFeedProvider); }
  NotificationInboxNotifier& inbox() {
    return base::state::readNotifier(*container, notificationInboxProvider);
  }
  base::state::AsyncValue<FeedState<NewsArticleSummary>> newsState() {
    return container->read(newsFeedProvider);
  }
  base::state::AsyncValue<FeedState<InboxNotice>> inboxState() {
    return container->read(notificationInboxProvider);
  }
  // For a feed that has loaded; use inboxState() to look at loading or failure.
  FeedState<InboxNotice> inboxValue() { return inboxState().requireValue(); }
  FeedState<NewsArticleSummary> newsValue() { return newsState().requireValue(); }
  std::vector<std::string> newsIds() {
    std::vector<std::string> out;
    for (const auto& a : newsValue().items) out.push_back(a.id);
    return out;
  }

  void settle() { loop.runUntilIdle(); }

  // A future the test looks at later: its failure is then not an unhandled one.
  template <typename T>
  base::async::Future<T> observed(base::async::Future<T> f) {
    f.onComplete([] {});
    return f;
  }

  // "ok", "pending", "cancelled" (SessionOperationCancelled) or "failed".
  template <typename T>
  static std::string outcome(const base::async::Future<T>& f) {
    // An exception_ptr does not reveal its type, so the error is rethrown and sorted by the catch
    // clauses, the specific one first.
    if (!f.isDone()) return "pending";
    if (f.error() == nullptr) return "ok";
    try {
      std::rethrow_exception(f.error());
    } catch (const session::SessionOperationCancelled&) {
      return "cancelled";
    } catch (...) {
      return "failed";
    }
  }

  base::async::FakeEventLoop loop;
  // A failure nothing awaits is a fault of the code under test.
  base::async::ScopedUncaughtErrorHandler uncaught{[](std::exception_ptr e) {
    // Rethrown to get at the message. ADD_FAILURE marks the test as failed but lets it run on.
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unhandled failure: " << error.what();
    } catch (...) {
      ADD_FAILURE() << "unhandled failure";
    }
  }};
  // Starts later than the sample times above, so no article or notice lies in the future.
  std::shared_ptr<base::async::FakeClock> clock = std::make_shared<base::async::FakeClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)));
  std::shared_ptr<ScriptedFeedClient> client = std::make_shared<ScriptedFeedClient>();
  std::shared_ptr<settings::testing::FakeAppLifecycle> lifecycle =
      std::make_shared<settings::testing::FakeAppLifecycle>();
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  // Declared last and so destroyed first, before the fakes its overrides point to.
  std::unique_ptr<base::state::ProviderContainer> container;
};

}  // namespace clientcore::notifications::testing
