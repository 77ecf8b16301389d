#pragma once

// The signed-in session's two paged feeds, news articles and inbox notices, and what the
// account page reads of them. Everything here is bound to one session: a change of session
// rebuilds the feeds, and work started for the old one never touches the new state.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "base/state/providers.h"
#include "client/src/core/network/news_inbox.h"
#include "client/src/features/notifications/data/news_inbox_repository.h"

namespace clientcore::notifications {

// The repository of the signed-in session, none while signed out. It follows the session id
// and the control-plane client only, so a token refresh keeps it: its reader takes the token
// current at each call.
extern const base::state::Provider<std::shared_ptr<NewsInboxRepository>>
    newsInboxRepositoryProvider;

template <typename T>
struct FeedState {
  std::vector<T> items;
  // The next page's cursor; absent or empty means no more pages.
  std::optional<std::string> nextCursor;
  bool isLoadingMore = false;
  // The inbox's unread count; the news feed leaves it 0.
  int64_t unreadCount = 0;

  bool hasMore() const { return nextCursor.has_value() && !nextCursor->empty(); }
  // Always keeps nextCursor.
  FeedState copyWith(std::optional<std::vector<T>> newItems = std::nullopt,
                     std::optional<bool> loadingMore = std::nullopt,
                     std::optional<int64_t> unread = std::nullopt) const {
    FeedState next = *this;
    if (newItems) next.items = std::move(*newItems);
    if (loadingMore) next.isLoadingMore = *loadingMore;
    if (unread) next.unreadCount = *unread;
    return next;
  }
  bool operator==(const FeedState&) const = default;
};

// A paged feed of the signed-in session. Staleness is told by the build generation (raised at
// every build and at disposal), the refresh generation (raised at every build and refresh) and
// the identity of the repository, never by time.
template <typename T>
class SessionFeedNotifier : public base::state::AsyncNotifier<FeedState<T>>,
                            public std::enable_shared_from_this<SessionFeedNotifier<T>> {
 public:
  using State = FeedState<T>;

  base::async::Future<State> build(base::state::Ref& ref) override;

  // One page of the feed (the first without a cursor) from this repository.
  virtual base::async::Future<State> fetchPage(std::shared_ptr<NewsInboxRepository> repository,
                                               std::optional<std::string> cursor) = 0;

  // Loads the first page again; joins a running refresh and follows a running first load. A
  // failure reaches the caller only while the feed is still current; the state is kept.
  virtual base::async::Future<void> refresh();
  // Appends the next page; one at a time, never while a refresh runs.
  base::async::Future<void> loadMore();
  // Completes once the first load, a refresh and a load-more that run now have ended, their
  // failures ignored.
  base::async::Future<void> pendingPages();

  bool isCurrent(const std::shared_ptr<NewsInboxRepository>& repository, uint64_t generation);
  static std::vector<T> _dedupe(std::vector<T> items);

  uint64_t buildGeneration() const { return buildGeneration_; }
  bool refreshRunning() const { return refresh_ && !refresh_->isDone(); }

 protected:
  // Runs first in every build.
  virtual void beforeBuild(base::state::Ref&) {}
  base::async::Future<void> baseRefresh();

  std::shared_ptr<NewsInboxRepository> repository_;
  uint64_t buildGeneration_ = 0;
  uint64_t refreshGeneration_ = 0;
  bool disposed_ = false;

  void publishLoaded(State next);
  // A copy of the loaded value, also one kept while loading or failed.
  std::optional<State> loadedValue() const;

 private:
  static base::async::Future<State> fetchWith(std::weak_ptr<SessionFeedNotifier> self,
                                              std::shared_ptr<NewsInboxRepository> repository,
                                              std::optional<std::string> cursor);
  static base::async::Future<State> loadFirst(std::weak_ptr<SessionFeedNotifier> self,
                                              std::shared_ptr<NewsInboxRepository> repository);
  static base::async::Future<void> runRefresh(std::weak_ptr<SessionFeedNotifier> self,
                                              std::shared_ptr<NewsInboxRepository> repository,
                                              uint64_t generation, uint64_t refreshGeneration);
  static base::async::Future<void> runLoadMore(std::weak_ptr<SessionFeedNotifier> self,
                                               std::shared_ptr<NewsInboxRepository> repository,
                                               uint64_t generation, uint64_t refreshGeneration,
                                               std::string cursor);
  std::optional<base::async::Future<State>> firstLoad_;
  std::optional<base::async::Future<void>> loadMore_;
  std::optional<base::async::Future<void>> refresh_;
};

class NewsFeedNotifier final : public SessionFeedNotifier<NewsArticleSummary> {
 public:
  base::async::Future<State> fetchPage(std::shared_ptr<NewsInboxRepository> repository,
                                       std::optional<std::string> cursor) override;
  const std::string& locale() const { return locale_; }

 protected:
  void beforeBuild(base::state::Ref& ref) override;

 private:
  std::string locale_ = "en";
};

class NotificationInboxNotifier final : public SessionFeedNotifier<InboxNotice> {
 public:
  base::async::Future<State> fetchPage(std::shared_ptr<NewsInboxRepository> repository,
                                       std::optional<std::string> cursor) override;
  // After every pending mark-read has ended, the first page again.
  base::async::Future<void> refresh() override;
  base::async::Future<void> _afterMutations(std::function<base::async::Future<void>()> action);
  // Marks one notice read at once and tells the service; rolled back when the service refuses.
  // Runs after an earlier mark-read of the same notice and after the pages in flight.
  base::async::Future<void> _mutate(std::string noticeId);

  size_t pendingMutations() const { return pending_.size(); }

 protected:
  void beforeBuild(base::state::Ref& ref) override;

 private:
  static base::async::Future<void> runMutate(std::weak_ptr<NotificationInboxNotifier> self,
                                             std::shared_ptr<NewsInboxRepository> repository,
                                             uint64_t generation, std::string noticeId,
                                             std::optional<base::async::Future<void>> earlier,
                                             base::async::Future<void> pages);
  static base::async::Future<void> runAfterMutations(
      std::weak_ptr<NotificationInboxNotifier> self, uint64_t generation,
      std::vector<base::async::Future<void>> pending,
      std::function<base::async::Future<void>()> action);
  std::shared_ptr<NotificationInboxNotifier> self();

  std::map<std::string, base::async::Future<void>> pending_;
};

extern const base::state::AsyncNotifierProvider<NewsFeedNotifier> newsFeedProvider;
extern const base::state::AsyncNotifierProvider<NotificationInboxNotifier>
    notificationInboxProvider;

// The inbox's unread count while it holds loaded data of the current session, else 0.
extern const base::state::Provider<int64_t> inboxUnreadCountProvider;

// One article by slug in the app's language; none while signed out.
extern const base::state::Family<base::state::FutureProvider<std::optional<NewsArticle>>,
                                 std::string>
    newsArticleProvider;

}  // namespace clientcore::notifications
