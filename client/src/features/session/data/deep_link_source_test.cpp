// The deep-link source against a messenger whose other side plays the app-links plug-in and the
// runner, on the fake loop.

#include "client/src/features/session/data/deep_link_source.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/async/fake_event_loop.h"
#include "client/src/features/session/data/link_messenger_test_support.h"

namespace clientcore::session {
namespace {

using engine::EncodableValue;
using testing::ElementsAre;
using testing_support::FakeMessenger;

// Plays the other side of both channels. A test creates a source, pushes links or sets answers on
// the fake messenger, and runs the loop so that replies and stream events are delivered before it
// checks them.
class DeepLinkSourceTest : public testing::Test {
 protected:
  // Listens straight away, so received holds what is pushed from here on. Tests that need links to
  // arrive before there is a listener call create() themselves.
  std::shared_ptr<AppLinksBrowserAuthLinkSource> make(std::vector<std::string> arguments = {}) {
    auto source = AppLinksBrowserAuthLinkSource::create(messenger, std::move(arguments));
    subscription = source->links().listen(
        [this](const platform::Uri& uri) {
          received.push_back(uri.scheme + "://" + uri.host + uri.path);
        },
        nullptr, [this] { closed = true; });
    return source;
  }

  // The look-up's link as text, "none" when there is none.
  std::string settle(base::async::Future<std::optional<platform::Uri>> f) {
    loop.runUntilIdle();
    // A look-up that hangs or fails reads as "unsettled", so neither can pass for the "none" of a
    // finished look-up without a link.
    if (!f.isDone() || f.hasError()) return "unsettled";
    const auto& link = f.value();
    return link ? link->scheme + "://" + link->host + link->path : "none";
  }

  void deepLink(EncodableValue argument) {
    messenger.push(kDeepLinkEventsChannel, "onDeepLink", std::move(argument));
    loop.runUntilIdle();
  }

  base::async::FakeEventLoop loop;
  FakeMessenger messenger;
  base::async::Subscription<platform::Uri> subscription;
  std::vector<std::string> received;
  bool closed = false;
};

// The broadcast stream does not replay. The first link is pushed before anyone listens and is
// therefore absent from received, yet both look-ups find it because onLink stored it.
TEST_F(DeepLinkSourceTest, RunnerLinksBeforeAnyListenerAreFoundAndStreamedInOrder) {
  auto source = AppLinksBrowserAuthLinkSource::create(messenger, {});
  deepLink(EncodableValue("  vantorell://auth/callback?code=a  "));
  EXPECT_EQ(settle(source->getInitialLink()), "vantorell://auth/callback");
  EXPECT_EQ(settle(source->getLatestLink()), "vantorell://auth/callback");

  // This listener records host and path without the scheme, which is why the expected entries
  // below are shorter than the look-up results.
  subscription = source->links().listen(
      [this](const platform::Uri& uri) { received.push_back(uri.host + uri.path); });
  deepLink(EncodableValue("vantorell://trial/email?token=b"));
  deepLink(EncodableValue("vantorell://auth/second"));
  EXPECT_EQ(settle(source->getInitialLink()), "vantorell://auth/callback") << "the first stays";
  EXPECT_EQ(settle(source->getLatestLink()), "vantorell://auth/second");
  EXPECT_THAT(received, ElementsAre("trial/email", "auth/second"));
  source->dispose();
}

// The plug-in answers both questions here, so the results show the order alone: for the first link
// its answer beats the runner's push, while for the latest link the push wins before the plug-in
// is asked.
TEST_F(DeepLinkSourceTest, LookUpOrderPrefersThePluginForTheFirstAndTheRunnerForTheLatest) {
  messenger.answers[kAppLinksChannel] = [](const std::string& method) {
    return EncodableValue(method == "getInitialLink" ? "vantorell://plugin/first"
                                                     : "vantorell://plugin/latest");
  };
  auto source = make();
  deepLink(EncodableValue("vantorell://runner/pushed"));
  EXPECT_EQ(settle(source->getInitialLink()), "vantorell://plugin/first");
  EXPECT_EQ(settle(source->getLatestLink()), "vantorell://runner/pushed");
  messenger.push(kAppLinksChannel, "onAppLink", EncodableValue("vantorell://plugin/pushed"));
  loop.runUntilIdle();
  EXPECT_THAT(received, ElementsAre("vantorell://runner/pushed", "vantorell://plugin/pushed"));
  EXPECT_EQ(settle(source->getLatestLink()), "vantorell://runner/pushed")
      << "a plug-in push is not the runner's latest link";
  source->dispose();
}

// Nothing is pushed and the plug-in has no answer set, so each look-up falls through to the runner
// and, if that yields no link, to the arguments.
TEST_F(DeepLinkSourceTest, RunnerAnswersAndProgramArguments) {
  struct Case {
    const char* name;
    EncodableValue runnerAnswer;
    std::vector<std::string> arguments;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"runner's link",
       EncodableValue(" vantorell://auth/x "),
       {"vantorell://arg/y"},
       "vantorell://auth/x"},
      {"runner null, argument",
       EncodableValue(),
       {"--flag", "  vantorell://arg/y?q=1"},
       "vantorell://arg/y"},
      {"runner blank, argument", EncodableValue("   "), {"vantorell://arg/y"}, "vantorell://arg/y"},
      {"runner blank, no argument", EncodableValue("  "), {}, "none"},
      {"capital scheme", EncodableValue(), {"VANTORELL://arg/y"}, "none"},
      {"runner not text", EncodableValue(int32_t{7}), {}, "none"},
      {"runner unparsable", EncodableValue("vantorell://[bad/x"), {}, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new messenger for each case, so that its record of questions starts empty.
    FakeMessenger m;
    m.answers[kDeepLinkEventsChannel] = [&c](const std::string&) { return c.runnerAnswer; };
    auto source = AppLinksBrowserAuthLinkSource::create(m, c.arguments);
    EXPECT_EQ(settle(source->getInitialLink()), c.expected);
    EXPECT_EQ(settle(source->getLatestLink()), c.expected);
    // The runner is asked in every case, even when an argument could have supplied the link, and
    // the plug-in is asked before it.
    EXPECT_THAT(m.asked, ElementsAre("vantorell/app_links getInitialLink",
                                     "vantorell/deep_link_events getInitialLink",
                                     "vantorell/app_links getLatestLink",
                                     "vantorell/deep_link_events getLatestLink"));
    source->dispose();
  }
}

// Nine pushes, of which one may reach the stream. The others fail on the argument's type, on blank
// or unparsable text, on the method name or in decoding.
TEST_F(DeepLinkSourceTest, BadPushesAreIgnoredWithoutHarm) {
  auto source = make();
  deepLink(EncodableValue());
  deepLink(EncodableValue(int32_t{1}));
  deepLink(EncodableValue(std::vector<uint8_t>{1, 2, 3}));
  deepLink(EncodableValue("   "));
  deepLink(EncodableValue("vantorell://[::1"));
  // No length limit applies on this path: 17 characters of prefix and 1,048,576 letters arrive as
  // one link of 1,048,593 characters.
  deepLink(EncodableValue("vantorell://auth/" + std::string(1 << 20, 'a')));
  messenger.push(kDeepLinkEventsChannel, "somethingElse", EncodableValue("vantorell://x/y"));
  // Raw bytes skip the encoding on the sending side, so the handler's own decoding has to cope
  // with a malformed and an empty message.
  messenger.pushBytes(kDeepLinkEventsChannel, {0xff, 0x00, 0x12});
  messenger.pushBytes(kDeepLinkEventsChannel, {});
  loop.runUntilIdle();
  ASSERT_EQ(received.size(), 1u) << "only the long but well-formed link";
  EXPECT_EQ(received[0].size(), std::string("vantorell://auth/").size() + (1 << 20));
  source->dispose();
}

TEST_F(DeepLinkSourceTest, DisposalClosesTheStreamAndLeavesANewerSourceInPlace) {
  auto first = make();
  // Creating the second source replaces both handlers and the slot while the first is still alive
  // and listened to.
  auto second = AppLinksBrowserAuthLinkSource::create(messenger, {});
  EXPECT_EQ(activeLinkSource(), second);
  // The slot no longer points at the first source, so its disposal closes its own stream and
  // leaves the handlers alone.
  first->dispose();
  loop.runUntilIdle();
  EXPECT_TRUE(closed);
  EXPECT_EQ(activeLinkSource(), second);
  ASSERT_EQ(messenger.handlers.count(kDeepLinkEventsChannel), 1u) << "the newer handler stays";
  deepLink(EncodableValue("vantorell://auth/late"));
  EXPECT_TRUE(received.empty()) << "the disposed source hears nothing";
  EXPECT_EQ(settle(second->getLatestLink()), "vantorell://auth/late");

  // This source is the active one, so now the slot is emptied and both handlers go.
  second->dispose();
  EXPECT_EQ(activeLinkSource(), nullptr);
  EXPECT_EQ(messenger.handlers.count(kDeepLinkEventsChannel), 0u);
  EXPECT_EQ(messenger.handlers.count(kAppLinksChannel), 0u);
}

}  // namespace
}  // namespace clientcore::session
