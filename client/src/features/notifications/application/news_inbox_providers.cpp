/*
 * Builds the paged news and inbox feeds of the signed-in session and keeps late answers out of
 * them. The repository provider turns the session into a repository or none, and both notifiers
 * watch it, so a replaced repository rebuilds them. Pages are fetched by static coroutines that
 * hold the notifier weakly and ask isCurrent, before they publish a refresh, a next page or a
 * mark-read, whether the build and the repository are still theirs. The inbox also orders its
 * work: mark-reads wait for pages in flight, and refreshes wait for mark-reads.
 */
#include "client/src/features/notifications/application/news_inbox_providers.h"

#include <exception>
#include <set>
#include <utility>

#include "base/async/combinators.h"
#include "client/src/core/localization/app_locale_provider.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/notifications/application/running_operation.h"
#include "client/src/features/session/application/session_controller.h"
#include "client/src/features/session/data/session_repository.h"

namespace clientcore::notifications {

namespace {

using base::async::Future;
using base::state::AsyncValue;
using base::state::Ref;
using session::SessionOperationCancelled;

// The session id while the session is authenticated, else none: what the repository follows.
std::optional<std::string> authenticatedSessionId(const AsyncValue<session::SessionState>& value) {
  const session::SessionState* state = value.valueOrNull();
  if (state == nullptr || state->status != session::SessionStatus::authenticated) {
    return std::nullopt;
  }
  return state->sessionId;
}

// Waits for the end of operation and swallows its failure, for callers that need only the order
// and not the outcome.
template <typename T>
Future<void> settled(Future<T> operation) {
  try {
    co_await operation;
  } catch (...) {
  }
}

// The outcome of operation without its value.
template <typename T>
Future<void> followed(Future<T> operation) {
  co_await operation;
}

// A failed request still fails here, so an empty result of newsArticleProvider means that there
// was no repository, not that the article could not be loaded.
Future<std::optional<NewsArticle>> optionalArticle(Future<NewsArticle> request) {
  NewsArticle article = co_await request;
  co_return article;
}

// Keeps the order and the length; when no item has the id, the list comes back unchanged.
template <typename T>
std::vector<T> replaceById(std::vector<T> items, const T& replacement) {
  for (T& item : items) {
    if (item.id == replacement.id) item = replacement;
  }
  return items;
}

}  // namespace

const base::state::Provider<std::shared_ptr<NewsInboxRepository>> newsInboxRepositoryProvider(
    "newsInboxRepositoryProvider", [](Ref& ref) -> std::shared_ptr<NewsInboxRepository> {
      // Listened to, not watched: a token refresh changes the session state, and watching it
      // would replace the repository and drop both feeds with it.
      std::optional<std::string> sessionId =
          authenticatedSessionId(ref.read(session::sessionControllerProvider));
      Ref* self = &ref;
      // The id read above is compared with each new state: a new token for the same id changes
      // nothing, while another id or a sign-out, which gives none, rebuilds the provider.
      ref.listen(session::sessionControllerProvider,
                 [self, sessionId](const std::optional<AsyncValue<session::SessionState>>&,
                                   const AsyncValue<session::SessionState>& next) {
                   if (authenticatedSessionId(next) != sessionId) self->invalidateSelf();
                 });
      // Watched before the signed-out return, so the dependency on the client is there in both
      // cases.
      std::shared_ptr<network::ControlPlaneClient> client =
          ref.watch(network::controlPlaneClientProvider);
      if (!sessionId) return nullptr;
      base::state::ProviderContainer* container = &ref.container();
      // The reader looks up the session at each call and compares it with the owner fixed here.
      // Once another session is signed in, a late request of this repository is cancelled instead
      // of being sent with the other session's token.
      auto repository = std::make_shared<NewsInboxRepository>(
          std::move(client), [container, owner = *sessionId]() -> std::string {
            AsyncValue<session::SessionState> value =
                container->read(session::sessionControllerProvider);
            const session::SessionState* state = value.valueOrNull();
            if (state == nullptr || state->status != session::SessionStatus::authenticated ||
                state->sessionId != owner || !state->accessToken || state->accessToken->empty()) {
              throw SessionOperationCancelled();
            }
            return *state->accessToken;
          });
      ref.onDispose([repository] { repository->dispose(); });
      return repository;
    });

// ---- SessionFeedNotifier --------------------------------------------------------------------

template <typename T>
Future<FeedState<T>> SessionFeedNotifier<T>::build(Ref& ref) {
  // Must precede the first fetch: the news feed sets here the locale that fetchPage sends, and the
  // inbox forgets the mark-reads of the previous build.
  beforeBuild(ref);
  repository_ = ref.watch(newsInboxRepositoryProvider);
  // Raising both numbers makes all work of the previous build stale. The handles dropped below do
  // not stop that work; it may still run to its end, but finds its numbers outdated and publishes
  // nothing.
  ++buildGeneration_;
  ++refreshGeneration_;
  disposed_ = false;
  loadMore_.reset();
  refresh_.reset();
  firstLoad_.reset();
  std::weak_ptr<SessionFeedNotifier> self = this->weak_from_this();
  // The callback holds the notifier weakly so as not to keep it alive. disposed_ is not final: the
  // next build sets it back to false.
  ref.onDispose([self] {
    if (auto notifier = self.lock()) {
      ++notifier->buildGeneration_;
      notifier->disposed_ = true;
    }
  });
  // Signed out, the feed is loaded and empty, without a request.
  if (!repository_) return Future<State>::ready(State{});
  Future<State> first = loadFirst(self, repository_);
  // Kept so that a refresh can follow this load instead of asking for the same page twice, and
  // pendingPages can wait for it.
  firstLoad_ = first;
  return first;
}

template <typename T>
Future<FeedState<T>> SessionFeedNotifier<T>::loadFirst(
    std::weak_ptr<SessionFeedNotifier> self, std::shared_ptr<NewsInboxRepository> repository) {
  Future<State> fetch = fetchWith(self, repository, std::nullopt);
  State page = co_await fetch;
  page.items = _dedupe(std::move(page.items));
  page.isLoadingMore = false;
  co_return page;
}

template <typename T>
Future<FeedState<T>> SessionFeedNotifier<T>::fetchWith(
    std::weak_ptr<SessionFeedNotifier> self, std::shared_ptr<NewsInboxRepository> repository,
    std::optional<std::string> cursor) {
  // The notifier is held only during this call. A fetchPage must therefore use none of its members
  // after its first co_await; both overrides work on locals from there on.
  auto notifier = self.lock();
  if (!notifier) return Future<State>::failed(std::make_exception_ptr(SessionOperationCancelled()));
  return notifier->fetchPage(std::move(repository), std::move(cursor));
}

template <typename T>
bool SessionFeedNotifier<T>::isCurrent(const std::shared_ptr<NewsInboxRepository>& repository,
                                       uint64_t generation) {
  // The generation alone is not enough: the repository provider may already give another
  // repository while this notifier has not been rebuilt yet, so the identity is compared as well.
  if (disposed_ || generation != buildGeneration_ || !repository) return false;
  return repository == this->ref().read(newsInboxRepositoryProvider);
}

template <typename T>
std::vector<T> SessionFeedNotifier<T>::_dedupe(std::vector<T> items) {
  std::set<std::string> seen;
  std::vector<T> out;
  out.reserve(items.size());
  for (T& item : items) {
    // The first item with an id wins: a, b, a becomes a, b. The id is copied into the set before
    // the item is moved away.
    if (seen.insert(item.id).second) out.push_back(std::move(item));
  }
  return out;
}

template <typename T>
std::optional<FeedState<T>> SessionFeedNotifier<T>::loadedValue() const {
  AsyncValue<State> current = this->state();
  const State* value = current.valueOrNull();
  return value == nullptr ? std::nullopt : std::optional<State>(*value);
}

template <typename T>
void SessionFeedNotifier<T>::publishLoaded(State next) {
  this->setState(AsyncValue<State>::data(std::move(next)));
}

template <typename T>
Future<void> SessionFeedNotifier<T>::refresh() {
  return baseRefresh();
}

// Split from refresh so that the inbox can override refresh, wait for its mark-reads and then run
// this same code.
template <typename T>
Future<void> SessionFeedNotifier<T>::baseRefresh() {
  if (refresh_ && !refresh_->isDone()) return *refresh_;
  if (!repository_ || !isCurrent(repository_, buildGeneration_)) return Future<void>::ready();
  if (firstLoad_ && !firstLoad_->isDone()) return followed(*firstLoad_);
  uint64_t generation = buildGeneration_;
  // Raising the number also outdates a running load-more. If that started at 4 and this makes it
  // 5, its page is dropped, because it continues a list that the refresh is about to replace.
  uint64_t refreshGeneration = ++refreshGeneration_;
  std::weak_ptr<SessionFeedNotifier> self = this->weak_from_this();
  Future<void> operation = runRefresh(self, repository_, generation, refreshGeneration);
  // refresh_ is the handle that a second refresh joins, that blocks loadMore and that pendingPages
  // waits for.
  holdWhileRunning(this->shared_from_this(), &SessionFeedNotifier::refresh_, operation);
  return operation;
}

template <typename T>
Future<void> SessionFeedNotifier<T>::runRefresh(std::weak_ptr<SessionFeedNotifier> self,
                                                std::shared_ptr<NewsInboxRepository> repository,
                                                uint64_t generation, uint64_t refreshGeneration) {
  Future<State> fetch = fetchWith(self, repository, std::nullopt);
  std::exception_ptr failure;
  try {
    State page = co_await fetch;
    auto notifier = self.lock();
    if (notifier && notifier->isCurrent(repository, generation) &&
        notifier->refreshGeneration_ == refreshGeneration) {
      page.items = _dedupe(std::move(page.items));
      page.isLoadingMore = false;
      notifier->publishLoaded(std::move(page));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  auto notifier = self.lock();
  // An outdated refresh ends quietly, so a caller sees no error about a session that is gone.
  if (notifier && notifier->isCurrent(repository, generation)) std::rethrow_exception(failure);
}

template <typename T>
Future<void> SessionFeedNotifier<T>::loadMore() {
  if (loadMore_ && !loadMore_->isDone()) return *loadMore_;
  AsyncValue<State> current = this->state();
  const State* value = current.valueOrNull();
  // Each of these cases completes at once without a request. hasMore also guarantees that the
  // cursor read below is present.
  if (value == nullptr || current.isLoading() || current.hasError() || !repository_ ||
      !value->hasMore() || refreshRunning() || !isCurrent(repository_, buildGeneration_)) {
    return Future<void>::ready();
  }
  uint64_t generation = buildGeneration_;
  // Only remembered, not raised: a load-more must give way to a refresh, never outdate one.
  uint64_t refreshGeneration = refreshGeneration_;
  std::string cursor = *value->nextCursor;
  publishLoaded(value->copyWith(std::nullopt, true));
  std::weak_ptr<SessionFeedNotifier> self = this->weak_from_this();
  Future<void> operation = runLoadMore(self, repository_, generation, refreshGeneration, cursor);
  holdWhileRunning(this->shared_from_this(), &SessionFeedNotifier::loadMore_, operation);
  return operation;
}

template <typename T>
Future<void> SessionFeedNotifier<T>::runLoadMore(std::weak_ptr<SessionFeedNotifier> self,
                                                 std::shared_ptr<NewsInboxRepository> repository,
                                                 uint64_t generation, uint64_t refreshGeneration,
                                                 std::string cursor) {
  Future<State> fetch = fetchWith(self, repository, cursor);
  std::exception_ptr failure;
  bool passOn = false;
  try {
    State page = co_await fetch;
    auto notifier = self.lock();
    if (notifier && notifier->isCurrent(repository, generation) &&
        notifier->refreshGeneration_ == refreshGeneration) {
      // Appends to the list as it is now, not as it was when the request began, since a mark-read
      // may have changed it meanwhile.
      std::optional<State> before = notifier->loadedValue();
      std::vector<T> items = before ? before->items : std::vector<T>{};
      for (T& item : page.items) items.push_back(std::move(item));
      State next;
      // The items already shown come first and so win over repeats: a, b followed by a page b, c
      // gives a, b, c.
      next.items = _dedupe(std::move(items));
      // A service that answers a cursor with itself would page for ever.
      if (page.nextCursor != cursor) next.nextCursor = page.nextCursor;
      next.unreadCount = page.unreadCount;
      notifier->publishLoaded(std::move(next));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  auto notifier = self.lock();
  bool current = notifier && notifier->isCurrent(repository, generation);
  // A failure is passed on only if no refresh has overtaken this load. The flag is cleared first,
  // and copyWith keeps the cursor, so the next loadMore asks for the same page again.
  if (failure && current && notifier->refreshGeneration_ == refreshGeneration) {
    if (std::optional<State> value = notifier->loadedValue()) {
      notifier->publishLoaded(value->copyWith(std::nullopt, false));
    }
    passOn = true;
  }
  // Covers a load overtaken by a refresh that is still running or has failed: its page was
  // dropped, but the loading flag it set would otherwise stay on. Only one load-more runs per
  // build, so the flag belongs to this one.
  if (current) {
    AsyncValue<State> now = notifier->state();
    if (const State* value = now.valueOrNull(); value != nullptr && value->isLoadingMore) {
      notifier->publishLoaded(value->copyWith(std::nullopt, false));
    }
  }
  if (passOn) std::rethrow_exception(failure);
}

template <typename T>
Future<void> SessionFeedNotifier<T>::pendingPages() {
  // A snapshot: work started after this call is not waited for. settled keeps one failed page from
  // failing the whole wait.
  std::vector<Future<void>> running;
  if (firstLoad_ && !firstLoad_->isDone()) running.push_back(settled(*firstLoad_));
  if (refresh_ && !refresh_->isDone()) running.push_back(settled(*refresh_));
  if (loadMore_ && !loadMore_->isDone()) running.push_back(settled(*loadMore_));
  if (running.empty()) return Future<void>::ready();
  return base::async::waitAll(std::move(running));
}

// The member templates are defined only in this source file, so every item type needs an
// instantiation here, after the definitions; without it, users of the feed would not link.
template class SessionFeedNotifier<NewsArticleSummary>;
template class SessionFeedNotifier<InboxNotice>;

// ---- NewsFeedNotifier -----------------------------------------------------------------------

void NewsFeedNotifier::beforeBuild(Ref& ref) {
  // Watched, so a change of language rebuilds the feed and loads its first page in the new one.
  locale_ = ref.watch(localization::appLocaleProvider);
}

Future<NewsFeedNotifier::State> NewsFeedNotifier::fetchPage(
    std::shared_ptr<NewsInboxRepository> repository, std::optional<std::string> cursor) {
  Future<NewsPage> request = repository->news(std::move(cursor), locale_);
  NewsPage page = co_await request;
  State state;
  state.items = std::move(page.items);
  state.nextCursor = std::move(page.nextCursor);
  co_return state;
}

// ---- NotificationInboxNotifier --------------------------------------------------------------

void NotificationInboxNotifier::beforeBuild(Ref&) { pending_.clear(); }

std::shared_ptr<NotificationInboxNotifier> NotificationInboxNotifier::self() {
  // The shared pointer made by the base template has the base type; the cast is valid because this
  // object is a NotificationInboxNotifier.
  return std::static_pointer_cast<NotificationInboxNotifier>(shared_from_this());
}

Future<NotificationInboxNotifier::State> NotificationInboxNotifier::fetchPage(
    std::shared_ptr<NewsInboxRepository> repository, std::optional<std::string>) {
  // The inbox has one page: its request takes no cursor.
  Future<InboxPage> request = repository->inbox();
  InboxPage page = co_await request;
  State state;
  state.items = std::move(page.items);
  state.nextCursor = std::move(page.nextCursor);
  state.unreadCount = page.unreadCount;
  co_return state;
}

Future<void> NotificationInboxNotifier::refresh() {
  std::weak_ptr<NotificationInboxNotifier> weak = self();
  // A page fetched before the service has recorded a mark-read could show the notice as unread
  // again, hence the wait.
  return _afterMutations([weak] {
    auto notifier = weak.lock();
    return notifier ? notifier->baseRefresh() : Future<void>::ready();
  });
}

Future<void> NotificationInboxNotifier::_afterMutations(std::function<Future<void>()> action) {
  std::vector<Future<void>> pending;
  // Copied because finished mark-reads erase themselves from pending_ while the copies are being
  // awaited.
  for (const auto& [id, operation] : pending_) pending.push_back(operation);
  return runAfterMutations(self(), buildGeneration_, std::move(pending), std::move(action));
}

Future<void> NotificationInboxNotifier::runAfterMutations(
    std::weak_ptr<NotificationInboxNotifier> self, uint64_t generation,
    std::vector<Future<void>> pending, std::function<Future<void>()> action) {
  for (const Future<void>& operation : pending) co_await settled(operation);
  {
    // The block releases the notifier before the action is awaited. After a rebuild or disposal
    // the action is not run at all.
    auto notifier = self.lock();
    if (!notifier || notifier->disposed_ || notifier->buildGeneration_ != generation) co_return;
  }
  Future<void> refreshed = action();
  co_await refreshed;
}

Future<void> NotificationInboxNotifier::_mutate(std::string noticeId) {
  if (!repository_) return Future<void>::ready();
  std::optional<Future<void>> earlier;
  // A second mark of the same notice queues behind the first. If the first succeeded, the second
  // finds readAt set and sends nothing; if it was rolled back, the second tries again.
  if (auto it = pending_.find(noticeId); it != pending_.end()) earlier = it->second;
  Future<void> operation = runMutate(self(), repository_, buildGeneration_, noticeId,
                                     std::move(earlier), pendingPages());
  pending_.insert_or_assign(noticeId, operation);
  std::weak_ptr<NotificationInboxNotifier> weak = self();
  // Erases the entry only if it is still this operation. When a second mark of the same notice has
  // replaced it, the end of the first must leave the second in the map, or a refresh would not
  // wait for it.
  operation.onComplete([weak, noticeId, id = operation.identity()] {
    auto notifier = weak.lock();
    if (!notifier) return;
    auto it = notifier->pending_.find(noticeId);
    if (it != notifier->pending_.end() && it->second.identity() == id) notifier->pending_.erase(it);
  });
  return operation;
}

Future<void> NotificationInboxNotifier::runMutate(std::weak_ptr<NotificationInboxNotifier> self,
                                                  std::shared_ptr<NewsInboxRepository> repository,
                                                  uint64_t generation, std::string noticeId,
                                                  std::optional<Future<void>> earlier,
                                                  Future<void> pages) {
  if (earlier) co_await settled(*earlier);
  co_await pages;

  InboxNotice before;
  bool counted = false;
  // A placeholder: the real request is made inside the block below but awaited after it, when the
  // notifier is no longer held.
  Future<InboxNotice> request = Future<InboxNotice>::ready(InboxNotice{});
  {
    auto notifier = self.lock();
    // Checked again because the session or the build may have changed during the waits above.
    if (!notifier || !notifier->isCurrent(repository, generation)) co_return;
    AsyncValue<State> current = notifier->state();
    const State* value = current.valueOrNull();
    if (value == nullptr) co_return;
    const InboxNotice* found = nullptr;
    for (const InboxNotice& item : value->items) {
      if (item.id == noticeId) found = &item;
      if (found != nullptr) break;
    }
    // A notice that has left the list or is already read needs neither a change nor a request.
    if (found == nullptr || found->readAt) co_return;
    before = *found;
    // Remembers whether the count is lowered, so that a rollback adds back only what was taken. An
    // unarchived notice takes 3 to 2; an archived one leaves 3, and a count of 0 never goes below
    // 0.
    counted = !before.archivedAt && value->unreadCount > 0;
    InboxNotice optimistic = before;
    optimistic.readAt = std::chrono::time_point_cast<std::chrono::microseconds>(
        notifier->ref().read(bootstrap::clockProvider)->now());
    notifier->publishLoaded(value->copyWith(replaceById(value->items, optimistic), std::nullopt,
                                            value->unreadCount - (counted ? 1 : 0)));
    request = repository->markRead(noticeId);
  }

  std::exception_ptr failure;
  try {
    InboxNotice served = co_await request;
    auto notifier = self.lock();
    if (notifier && notifier->isCurrent(repository, generation)) {
      // Takes over the service's copy of the notice but leaves the count alone, since it was
      // already lowered before the request.
      if (std::optional<State> value = notifier->loadedValue()) {
        notifier->publishLoaded(value->copyWith(replaceById(value->items, served)));
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  auto notifier = self.lock();
  if (!notifier || !notifier->isCurrent(repository, generation)) co_return;
  // Undoes this one notice in the present state instead of restoring the old state, so other
  // changes survive. With 3 unread, marking two gives 1; if one of them fails, the count becomes 2
  // and the other stays read.
  if (std::optional<State> value = notifier->loadedValue()) {
    notifier->publishLoaded(value->copyWith(replaceById(value->items, before), std::nullopt,
                                            value->unreadCount + (counted ? 1 : 0)));
  }
  std::rethrow_exception(failure);
}

// ---- Providers ------------------------------------------------------------------------------

const base::state::AsyncNotifierProvider<NewsFeedNotifier> newsFeedProvider("newsFeedProvider");
const base::state::AsyncNotifierProvider<NotificationInboxNotifier> notificationInboxProvider(
    "notificationInboxProvider");

const base::state::Provider<int64_t> inboxUnreadCountProvider(
    "inboxUnreadCountProvider", [](Ref& ref) -> int64_t {
      AsyncValue<FeedState<InboxNotice>> inbox = ref.watch(notificationInboxProvider);
      // A rebuild for another session loads with the old session's value kept: not ours.
      if (inbox.isLoading() || inbox.hasError()) return 0;
      const FeedState<InboxNotice>* value = inbox.valueOrNull();
      return value == nullptr ? 0 : value->unreadCount;
    });

const base::state::Family<base::state::FutureProvider<std::optional<NewsArticle>>, std::string>
    newsArticleProvider("newsArticleProvider", [](const std::string& slug) {
      // Each slug has its own provider, and the slug is captured by value because the function
      // runs again whenever the locale or the repository changes.
      return [slug](Ref& ref) -> Future<std::optional<NewsArticle>> {
        std::string locale = ref.watch(localization::appLocaleProvider);
        std::shared_ptr<NewsInboxRepository> repository = ref.watch(newsInboxRepositoryProvider);
        if (!repository) return Future<std::optional<NewsArticle>>::ready(std::nullopt);
        return optionalArticle(repository->article(slug, locale));
      };
    });

}  // namespace clientcore::notifications
