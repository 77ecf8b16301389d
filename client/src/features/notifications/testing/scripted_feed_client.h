/*
 * Replaces the server for the feed tests. Each feed method first records its arguments in one
 * shared list and then takes a future from the script for its kind of call, so a test can check
 * what was asked and decide when and how it is answered. Calls of one kind are answered oldest
 * first, while different kinds are independent of each other. Before a test ends, abandonHeld()
 * must release what was not answered.
 */
#pragma once

// A control-plane client that answers the news and inbox calls from a script and records every
// call; any other call fails, so a test sees at once when code reaches beyond the feeds.

#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/future.h"
#include "client/src/core/network/control_plane_client.h"

namespace clientcore::notifications::testing {

using namespace clientcore::network;

// One record serves all four calls; a field that a call does not have keeps an empty value, such
// as the locale of an inbox call or the limit of markRead.
struct FeedCall {
  std::string method;  // "news", "article", "inbox", "markRead"
  std::string token;
  std::optional<std::string> cursor;
  std::string locale;
  // The notice id for markRead; for an article, whatever the caller passed as its id, which in the
  // sheet tests is the slug.
  std::string id;
  int limit = 0;
};

// The answers to one kind of call: held until the test completes them, in call order, unless an
// answer function is set, which answers at once.
template <typename T>
struct FeedScript {
  // New calls join at the back and answers are taken from the front.
  std::deque<base::async::Completer<T>> held;
  // Affects calls made after it is set; those already held still need complete() or fail().
  std::function<T(const FeedCall&)> answer;

  // An exception thrown by the answer function becomes a failed future, so a test can script an
  // error by throwing and the caller sees it as it would a failed request.
  base::async::Future<T> take(const FeedCall& call) {
    if (answer) {
      try {
        return base::async::Future<T>::ready(answer(call));
      } catch (...) {
        return base::async::Future<T>::failed(std::current_exception());
      }
    }
    held.emplace_back();
    return held.back().future();
  }
  // Completes the oldest held call.
  void complete(T value) {
    // There must be a held call, as front() on an empty deque is undefined. The completer leaves
    // the queue before it is completed, so code that reacts by calling again finds the queue
    // consistent and its new call is not mistaken for this one.
    auto c = std::move(held.front());
    held.pop_front();
    c.complete(std::move(value));
  }
  void fail(std::exception_ptr error) {
    // Takes the oldest call as complete() does, so with two calls held, fail() and then complete()
    // fails the first and answers the second.
    auto c = std::move(held.front());
    held.pop_front();
    c.completeError(std::move(error));
  }
  // Ends every held call, so that nothing stays suspended on it when the test ends.
  void abandon() {
    for (auto& c : held) {
      // A test can reach the completers through held and may have completed one itself; completing
      // it twice is avoided here.
      if (!c.isCompleted())
        c.completeError(std::make_exception_ptr(std::runtime_error("abandoned")));
    }
    held.clear();
  }
};

class ScriptedFeedClient final : public ControlPlaneClient {
 public:
  // All kinds in one list, in the order they were made, so calls.back() is the latest request
  // whatever its kind.
  std::vector<FeedCall> calls;
  FeedScript<notifications::NewsPage> news;
  FeedScript<notifications::NewsArticle> articles;
  FeedScript<notifications::InboxPage> inbox;
  FeedScript<notifications::InboxNotice> reads;
  // Calls other than the four feed calls.
  int otherCalls = 0;

  // Ends the held calls with an error, not a value, so the code waiting on them resumes and can
  // unwind. NewsInboxWorld calls it after disposing the container.
  void abandonHeld() {
    news.abandon();
    articles.abandon();
    inbox.abandon();
    reads.abandon();
  }

  // The name must match a recorded one exactly; a misspelt name gives 0 instead of an error.
  size_t count(const std::string& method) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.method == method ? 1 : 0;
    return n;
  }

  base::async::Future<notifications::NewsPage> fetchNews(std::string accessToken,
                                                         std::optional<std::string> cursor,
                                                         int pageSize,
                                                         std::string locale) override {
    // Recorded before it is answered, so a call that fails is counted too. The script gets a
    // reference into the vector, so an answer function must not make another call while it still
    // uses that reference: the vector may grow and move its elements.
    calls.push_back({"news", accessToken, cursor, locale, "", pageSize});
    return news.take(calls.back());
  }
  base::async::Future<notifications::NewsArticle> fetchNewsArticle(std::string accessToken,
                                                                   std::string locale,
                                                                   std::string articleId) override {
    // The fields follow FeedCall, not the parameter list: the locale comes before the id, and the
    // missing cursor is filled in.
    calls.push_back({"article", accessToken, std::nullopt, locale, articleId, 0});
    return articles.take(calls.back());
  }
  base::async::Future<notifications::InboxPage> fetchInbox(std::string accessToken, int pageSize,
                                                           notifications::InboxState) override {
    // The requested inbox state is neither recorded nor used, so a script cannot answer
    // differently by state.
    calls.push_back({"inbox", accessToken, std::nullopt, "", "", pageSize});
    return inbox.take(calls.back());
  }
  base::async::Future<notifications::InboxNotice> markNoticeRead(std::string accessToken,
                                                                 std::string noticeId) override {
    // The answer is the notice as the server would return it; the script does not mark anything
    // read by itself.
    calls.push_back({"markRead", accessToken, std::nullopt, "", noticeId, 0});
    return reads.take(calls.back());
  }
  // Held calls survive a close and can still be completed.
  void close() override {}

  base::async::Future<ClientRuntimeBundleResponse> fetchRuntimeBundle(
      RuntimeBundleRequest) override {
    // From here on the overrides exist to satisfy the interface: they drop their arguments, add
    // nothing to calls, and return a future that has already failed.
    return unscripted<ClientRuntimeBundleResponse>();
  }
  base::async::Future<ClientAuthSession> refresh(ClientRefreshInfo,
                                                 std::optional<ClientRefreshRecovery>,
                                                 std::string) override {
    // A token renewal attempted by the feeds ends here as a failure; the sessions a test uses come
    // from its scripted session.
    return unscripted<ClientAuthSession>();
  }
  base::async::Future<ClientAuthSession> exchangeMobileAuth(std::string, std::string,
                                                            ClientDeviceInfo) override {
    return unscripted<ClientAuthSession>();
  }
  base::async::Future<ClientAuthSession> activate(std::string, ClientDeviceInfo,
                                                  std::optional<std::string>) override {
    return unscripted<ClientAuthSession>();
  }
  base::async::Future<ClientAuthSession> testLogin(ClientDeviceInfo, std::string, std::string,
                                                   std::string) override {
    return unscripted<ClientAuthSession>();
  }
  base::async::Future<DeviceAuthorization> createDeviceAuthorization(std::string,
                                                                     std::string) override {
    return unscripted<DeviceAuthorization>();
  }
  base::async::Future<DeviceAuthorizationPoll> pollDeviceAuthorization(std::string) override {
    return unscripted<DeviceAuthorizationPoll>();
  }
  // Calls without a result fail in the same way, so code that expects only success or failure
  // still notices.
  base::async::Future<void> revoke(std::string, bool) override { return unscripted<void>(); }
  base::async::Future<void> requestTrialEmail(std::string, ClientDeviceInfo, std::string) override {
    return unscripted<void>();
  }
  base::async::Future<std::string> activateEmailTrial(std::string, ClientDeviceInfo, std::string,
                                                      std::string) override {
    return unscripted<std::string>();
  }
  base::async::Future<ClientMeSnapshot> fetchMe(std::string) override {
    return unscripted<ClientMeSnapshot>();
  }
  base::async::Future<account::DevicesSnapshot> fetchDevices(std::string) override {
    return unscripted<account::DevicesSnapshot>();
  }
  base::async::Future<account::DeviceReleaseResult> releaseDevice(std::string, std::string,
                                                                  std::string) override {
    return unscripted<account::DeviceReleaseResult>();
  }
  base::async::Future<account::ClientReferral> fetchReferral(std::string) override {
    return unscripted<account::ClientReferral>();
  }
  base::async::Future<ClientCatalogResponse> fetchVpnCatalog(std::string,
                                                             std::optional<std::string>) override {
    return unscripted<ClientCatalogResponse>();
  }
  base::async::Future<ClientUpdateManifestResponse> fetchClientUpdateManifest(
      std::string, std::string) override {
    return unscripted<ClientUpdateManifestResponse>();
  }
  base::async::Future<settings::AdBlockingState> fetchAdBlocking(std::string) override {
    return unscripted<settings::AdBlockingState>();
  }
  base::async::Future<settings::AdBlockingState> setAdBlocking(std::string, bool) override {
    return unscripted<settings::AdBlockingState>();
  }
  base::async::Future<plans::ClientTrialOffer> fetchTrialOffer(std::string) override {
    return unscripted<plans::ClientTrialOffer>();
  }
  base::async::Future<void> activateTrial(std::string, std::string) override {
    return unscripted<void>();
  }
  base::async::Future<plans::PlanCatalog> fetchPlanCatalog() override {
    // Fails like the rest although it takes no token: being open to signed-out callers does not
    // make it part of the script.
    return unscripted<plans::PlanCatalog>();
  }
  base::async::Future<plans::ClientPlanChangeOptions> fetchPlanChangeOptions(
      std::string, std::string, std::optional<std::string>) override {
    return unscripted<plans::ClientPlanChangeOptions>();
  }
  base::async::Future<plans::ClientPendingPlanChange> schedulePlanChange(
      std::string, plans::ClientPlanChangeAction) override {
    return unscripted<plans::ClientPendingPlanChange>();
  }
  base::async::Future<plans::ClientPlanChangeExecution> executePlanChange(
      std::string, plans::ClientPlanChangeAction) override {
    return unscripted<plans::ClientPlanChangeExecution>();
  }
  base::async::Future<std::vector<account::DeviceAddonPackage>> fetchDeviceAddonPackages(
      std::string) override {
    return unscripted<std::vector<account::DeviceAddonPackage>>();
  }
  base::async::Future<account::DeviceAddonQuote> quoteDeviceAddon(std::string, std::string,
                                                                  std::string) override {
    return unscripted<account::DeviceAddonQuote>();
  }
  base::async::Future<account::DeviceAddonPurchaseResult> purchaseDeviceAddon(
      std::string, std::string, std::string, std::string) override {
    return unscripted<account::DeviceAddonPurchaseResult>();
  }
  base::async::Future<std::vector<native_configs::NativeConfig>> listNativeConfigs(
      std::string) override {
    return unscripted<std::vector<native_configs::NativeConfig>>();
  }
  base::async::Future<native_configs::NativeConfig> issueNativeConfig(
      std::string, std::string, std::string, native_configs::NativeConfigProtocol) override {
    return unscripted<native_configs::NativeConfig>();
  }
  base::async::Future<native_configs::NativeConfig> revokeNativeConfig(std::string,
                                                                       std::string) override {
    return unscripted<native_configs::NativeConfig>();
  }
  base::async::Future<std::string> downloadNativeConfig(std::string, std::string) override {
    return unscripted<std::string>();
  }
  base::async::Future<void> recordNetworkDiagnosis(std::string, base::json::Json) override {
    // A caller that sends this and ignores the future leaves an unhandled failure, which
    // NewsInboxWorld reports as a test failure.
    return unscripted<void>();
  }
  base::async::Future<void> recordManagedRecoveryDiagnosis(std::string, std::string,
                                                           base::time::UtcMicros) override {
    return unscripted<void>();
  }

 private:
  template <typename T>
  base::async::Future<T> unscripted() {
    // Counted as well as failed, so a test can still detect the call when the code under test
    // swallows the error. It fails through the future instead of throwing, which keeps the error
    // on the path the caller handles.
    ++otherCalls;
    return base::async::Future<T>::failed(
        std::make_exception_ptr(std::logic_error("unscripted control-plane call")));
  }
};

}  // namespace clientcore::notifications::testing
