// The news sheet and the article sheet on a private Xvfb display, fed by the real feeds over a
// scripted control-plane client: each state by its keys, with a screenshot of each in both
// themes and in Russian, and a tap on an unread notice through a recording URL launcher.

#include <gtest/gtest.h>
#include <gtkmm/offscreenwindow.h>
#include <gtkmm/overlay.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/src/features/notifications/presentation/news_sheet.h"
#include "client/src/features/notifications/testing/news_inbox_world.h"
#include "packages/ui_kit/src/theme/theme_watch.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::notifications {
namespace {

using base::async::Future;
using brisel::testing::accessibleId;
using brisel::testing::shownTexts;
using testing::article;
using testing::inboxPage;
using testing::NewsInboxWorld;
using testing::newsPage;
using testing::notice;

// A small PNG the fake network answers for a cover.
std::string pngBytes(int width, int height) {
  // The colour space has no alpha channel, so the last byte of the packed RGBA fill has no effect.
  auto pixbuf = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, width, height);
  pixbuf->fill(0x3a7bd5ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  pixbuf->save_to_buffer(buffer, size, "png");
  // PNG data contains zero bytes, so the string is built from the explicit size; it copies the
  // data, and the buffer, which GLib allocated, is then released with g_free.
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

// Drives the sheets in four steps: open() shows the list and leaves its requests held by the
// scripted client, answerFull() or a test completes them, settle() lets the results reach the
// widgets, and the test then looks widgets up by key. The presenter, the window and the world live
// for one test, so a test that opens the sheet again has to invalidate the cached providers first.
class NewsSheetUiTest : public brisel::testing::XvfbTest {
 protected:
  // The fetcher captures this while coverRequests and coverBytes, declared after world, are not
  // yet constructed, so nothing may ask for a cover during construction. It reads coverBytes at
  // the time of each request, which lets a test change the answer later.
  NewsSheetUiTest()
      : world(testing::signedIn("s1", "t1"),
              {newsCoverFetcherProvider.overrideWithValue(NewsCoverFetcher([this](std::string url) {
                coverRequests.push_back(url);
                return Future<std::optional<std::string>>::ready(coverBytes);
              }))}) {
    std::filesystem::create_directories(VANTORELL_NEWS_SCREENSHOTS);
    useTheme(brisel::BriselTheme::dark());
    host.set_size_request(480, 760);
    window.add(host);
    window.show_all();
  }
  ~NewsSheetUiTest() override {
    // The presenter goes first, while the host, the window and the world it works with still
    // exist; settle() then runs what its closing queued.
    modal.reset();
    settle();
    // The screen outlives the fixture, so a provider left on it would go on styling the next test.
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), css);
  }

  // Swaps the fixture's CSS provider instead of stacking a second one, then replaces the
  // presenter, which is given its theme at construction. Call it with no sheet open, since the old
  // presenter is destroyed here.
  void useTheme(const brisel::BriselTheme& next) {
    auto screen = Gdk::Screen::get_default();
    if (css) Gtk::StyleContext::remove_provider_for_screen(screen, css);
    theme = next;
    css = theme.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, css,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    brisel::BriselThemeWatch::announce(theme);
    modal = std::make_unique<shell::ModalPresenter>(host, theme);
  }

  // Returns with the sheet shown and its requests still held; the future completes when the sheet
  // is dismissed. The empty callback marks the future as observed, so tests may ignore the result.
  Future<void> open(bool russian = false) {
    Future<void> closed =
        showNewsSheet(*modal, theme, *world.container, russian, {}, [this](std::string url) {
          launched.push_back(url);
          // Grows in step with launched, so entry i tells how many markRead calls had been made
          // when link i was opened.
          readsAtLaunch.push_back(world.client->count("markRead"));
          return Future<bool>::ready(true);
        });
    closed.onComplete([] {});
    settle();
    return closed;
  }

  // GTK events can queue work on the fake loop and the reverse, so the two are run in turn. The
  // rounds are a fixed number, not a wait for idleness: a longer chain of steps would need more of
  // them. The last three passes apply pending size changes, which positions and screenshots depend
  // on.
  void settle() {
    for (int i = 0; i < 8; ++i) {
      pump();
      world.loop.drain();
    }
    for (int i = 0; i < 3; ++i) {
      window.check_resize();
      pump();
    }
  }

  Gtk::Widget* byKey(const std::string& key) { return brisel::testing::byKey(window, key); }
  // False both for a widget that does not exist and for one that exists but is not on screen, so a
  // negative check covers either.
  bool mapped(const std::string& key) {
    Gtk::Widget* w = byKey(key);
    return w != nullptr && w->get_mapped();
  }
  // Throws on a missing row because it has no null to return. Fetch the row again after a state
  // change instead of keeping the reference, as the list may have rebuilt its rows.
  NewsRow& row(const std::string& key) {
    auto* w = dynamic_cast<NewsRow*>(byKey(key));
    if (w == nullptr) throw std::runtime_error("no row " + key);
    EXPECT_EQ(accessibleId(*w), key);
    return *w;
  }
  // Matches a whole text, not a part of one: "News" is not found inside a longer label.
  bool hasText(const std::string& text) {
    auto texts = shownTexts(window);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  void screenshot(const std::string& name) {
    settle();
    window.get_pixbuf()->save(std::string(VANTORELL_NEWS_SCREENSHOTS) + "/" + name + ".png", "png");
  }

  // Two notices (the first unread, with an approved link) and two articles with a next page.
  void answerFull() {
    // Needs one held inbox call and one held news call, so open() must have run with both feeds
    // not yet loaded. The unread count of 1 agrees with the items, and only a1 gets a cover.
    InboxNotice unread = notice("n1");
    unread.title = "Your plan renews on Friday";
    unread.body = "We will charge the saved card; nothing to do.";
    unread.targetUrl = "https://vantorell.app/account";
    InboxNotice read = notice("n2", true);
    world.client->inbox.complete(inboxPage({unread, read}, 1));
    NewsPage page = newsPage({"a1", "a2"}, "c2");
    page.items[0].title = "New locations in Warsaw and Riga";
    page.items[0].coverUrl = "https://cdn.vantorell.app/covers/a1.png";
    world.client->news.complete(page);
    settle();
  }

  // Declared first and so destroyed last: the widgets and the presenter are gone before the
  // container is disposed.
  NewsInboxWorld world;
  // No value stands for a cover fetch that brings nothing.
  std::optional<std::string> coverBytes = pngBytes(320, 180);
  std::vector<std::string> coverRequests;
  std::vector<std::string> launched;
  std::vector<size_t> readsAtLaunch;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Glib::RefPtr<Gtk::CssProvider> css;
  Gtk::OffscreenWindow window;
  Gtk::Overlay host;
  std::unique_ptr<shell::ModalPresenter> modal;
};

TEST_F(NewsSheetUiTest, LoadingThenNothingNewYet) {
  open();
  ASSERT_TRUE(mapped("news.sheet"));
  EXPECT_EQ(accessibleId(*byKey("news.sheet")), "news.sheet");
  EXPECT_TRUE(hasText("News"));
  // The empty text must wait for the answers; with both calls held, the feeds are loading, not
  // empty.
  EXPECT_FALSE(hasText("Nothing new yet"));
  screenshot("news_loading_dark");
  world.client->inbox.complete(inboxPage({}, 0));
  world.client->news.complete(newsPage({}));
  settle();
  EXPECT_TRUE(hasText("Nothing new yet"));
  EXPECT_FALSE(mapped("news.more"));
  screenshot("news_empty_dark");
}

// Runs the same list in both themes within one fixture, so the second pass has to undo what the
// first left cached.
TEST_F(NewsSheetUiTest, NoticesWithAndWithoutTheDotAboveArticles) {
  for (const char* themeName : {"dark", "light"}) {
    SCOPED_TRACE(themeName);
    if (std::string(themeName) == "light") {
      useTheme(brisel::BriselTheme::light());
      // Without this the feeds would keep the first pass's items and answerFull() would find no
      // held call to complete.
      world.container->invalidate(newsFeedProvider);
      world.container->invalidate(notificationInboxProvider);
    }
    Future<void> closed = open();
    answerFull();
    EXPECT_TRUE(row("news.notice.n1").dot().shown());
    EXPECT_FALSE(row("news.notice.n2").dot().shown());
    EXPECT_FALSE(row("news.article.a1").dot().shown());
    EXPECT_TRUE(mapped("news.article.a2"));
    EXPECT_TRUE(mapped("news.more"));
    EXPECT_TRUE(hasText("More"));
    // Notices come first.
    int noticeY = 0, articleY = 0;
    byKey("news.notice.n2")->translate_coordinates(window, 0, 0, noticeY, noticeY);
    byKey("news.article.a1")->translate_coordinates(window, 0, 0, articleY, articleY);
    // The last notice is compared with the first article, so the two groups cannot overlap.
    EXPECT_LT(noticeY, articleY);
    screenshot(std::string("news_list_") + themeName);
    modal->dismissTop();
    settle();
    EXPECT_TRUE(closed.isDone());
  }
}

// The world's locale provider says "ru" in every test, yet the others see English titles: the
// sheet's own texts follow the flag given to open().
TEST_F(NewsSheetUiTest, RussianTexts) {
  open(true);
  answerFull();
  EXPECT_TRUE(hasText("Новости"));
  EXPECT_TRUE(hasText("Ещё"));
  screenshot("news_list_ru_dark");
}

// The dot goes at once, while the markRead call is still held, but the link waits for the server's
// answer.
TEST_F(NewsSheetUiTest, TappingAnUnreadNoticeRemovesItsDotAndOpensTheApprovedLink) {
  open();
  answerFull();
  row("news.notice.n1").semantics().tap();
  settle();
  EXPECT_FALSE(row("news.notice.n1").dot().shown());
  EXPECT_TRUE(launched.empty());
  InboxNotice served = notice("n1", true);
  served.targetUrl = "https://vantorell.app/account";
  world.client->reads.complete(served);
  settle();
  EXPECT_EQ(launched, (std::vector<std::string>{"https://vantorell.app/account"}));
  // One markRead call had already been made when the link opened, which fixes the order: read
  // first, launch second.
  EXPECT_EQ(readsAtLaunch, (std::vector<size_t>{1}));
  EXPECT_EQ(world.container->read(inboxUnreadCountProvider), 0);
  screenshot("news_after_tap_dark");
}

TEST_F(NewsSheetUiTest, MoreAppendsTheNextPage) {
  open();
  answerFull();
  auto* more = dynamic_cast<brisel::BriselSecondaryButton*>(byKey("news.more"));
  ASSERT_NE(more, nullptr);
  more->button().clicked();
  settle();
  // While the page is on its way the button is insensitive, so a second click cannot ask for it
  // again.
  EXPECT_FALSE(more->button().is_sensitive());
  // The first page carried the cursor "c2"; this one has none, so there is nothing more to load
  // and the button goes away.
  world.client->news.complete(newsPage({"a3"}));
  settle();
  EXPECT_TRUE(mapped("news.article.a3"));
  EXPECT_FALSE(mapped("news.more"));
}

TEST_F(NewsSheetUiTest, ALongTitleTakesTwoLinesWithAnEllipsis) {
  open();
  InboxNotice longOne = notice("n1");
  // One unbroken word, so the title can only wrap inside it.
  longOne.title = std::string(4000, 'w');
  world.client->inbox.complete(inboxPage({longOne}, 1));
  world.client->news.complete(newsPage({}));
  settle();
  auto& r = row("news.notice.n1");
  auto* title = brisel::testing::findWidget<Gtk::Label>(
      r, [](Gtk::Label& l) { return l.get_text().size() == 4000; });
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->get_lines(), 2);
  EXPECT_TRUE(title->get_layout()->is_ellipsized());
  EXPECT_LE(title->get_layout()->get_line_count(), 2);
  screenshot("news_long_title_dark");
}

TEST_F(NewsSheetUiTest, TheArticleSheetWithContentOrTheExcerpt) {
  struct Case {
    const char* name;
    bool fails;
    bool cover;
    std::string shows;
  };
  const std::vector<Case> cases = {
      {"content", false, true, "The full story, with every detail."},
      {"excerpt", true, false, "Excerpt a1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the tap, because the fetcher reads it when the article sheet asks for the cover.
    coverBytes = c.cover ? std::optional<std::string>(pngBytes(320, 180)) : std::nullopt;
    // An article stays cached for its slug: start each case afresh.
    world.container->invalidate(newsArticleProvider("slug-a1"));
    world.container->invalidate(newsFeedProvider);
    world.container->invalidate(notificationInboxProvider);
    Future<void> closed = open();
    answerFull();
    row("news.article.a1").semantics().tap();
    settle();
    ASSERT_TRUE(mapped("news.articleSheet"));
    auto* sheet = dynamic_cast<ArticleSheet*>(byKey("news.articleSheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->spinnerShown());
    ASSERT_GE(world.client->count("article"), 1u);
    // In the second case the count above is already met by the first, so this is the real check: a
    // feed call would have left an empty id here.
    EXPECT_EQ(world.client->calls.back().id, "slug-a1");
    if (c.fails) {
      world.client->articles.fail(std::make_exception_ptr(std::runtime_error("gone")));
    } else {
      NewsArticle full;
      // article() sets no cover URL, so the cover expected in this case belongs to the feed item
      // from answerFull().
      full.summary = article("a1");
      full.content = c.shows;
      world.client->articles.complete(full);
    }
    settle();
    EXPECT_FALSE(sheet->spinnerShown());
    EXPECT_EQ(sheet->body().get_text(), c.shows);
    EXPECT_TRUE(sheet->body().get_selectable());
    EXPECT_EQ(sheet->coverShown(), c.cover);
    screenshot(std::string("news_article_") + c.name + "_dark");
    modal->dismissTop();
    settle();
    // Dismissing takes off the top sheet alone; the list below stays open until the second call.
    EXPECT_FALSE(mapped("news.articleSheet"));
    EXPECT_TRUE(mapped("news.sheet"));
    modal->dismissTop();
    settle();
    EXPECT_TRUE(closed.isDone());
  }
  // One request for each case, including the one that brought no bytes.
  EXPECT_EQ(coverRequests.size(), 2u);
}

TEST_F(NewsSheetUiTest, ACoverThatIsNoImageShowsNothing) {
  // The fetch succeeds but the bytes do not decode as an image. The sheet has to cope without a
  // cover and without asking again.
  coverBytes = std::string(2048, '\x42');
  open();
  answerFull();
  row("news.article.a1").semantics().tap();
  settle();
  world.client->articles.fail(std::make_exception_ptr(std::runtime_error("gone")));
  settle();
  auto* sheet = dynamic_cast<ArticleSheet*>(byKey("news.articleSheet"));
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->coverShown());
  EXPECT_EQ(coverRequests.size(), 1u);
}

// The news sheet and an article over it in the narrowest window at large text, in both
// languages.
TEST_F(NewsSheetUiTest, TheNewsAndArticleSheetsFitTheNarrowestWindowAtLargeText) {
  // A local object, so the large text lasts to the end of the test, through both languages.
  brisel::testing::LargeTextScale largeText;
  const int width = brisel::testing::kNarrowestWindowWidth;
  const int height = brisel::testing::kNarrowestWindowHeight;
  host.set_size_request(width, height);
  settle();
  // Checked before a sheet opens: the measurements below mean nothing if the window did not take
  // the narrow width.
  ASSERT_EQ(window.get_allocated_width(), width);
  for (bool russian : {false, true}) {
    SCOPED_TRACE(russian ? "ru" : "en");
    const std::string lang = russian ? "ru" : "en";
    world.container->invalidate(newsArticleProvider("slug-a1"));
    world.container->invalidate(newsFeedProvider);
    world.container->invalidate(notificationInboxProvider);
    Future<void> closed = open(russian);
    answerFull();
    ASSERT_NE(modal->topFrame(), nullptr);
    ASSERT_NE(byKey("news.article.a2"), nullptr);
    brisel::testing::expectFitsTheWindow(window, width, height, *modal->topFrame(),
                                         *byKey("news.article.a2"));
    screenshot("news_narrow_list_" + lang);

    row("news.article.a1").semantics().tap();
    settle();
    NewsArticle full;
    full.summary = article("a1");
    full.content = "The full story, with every detail.";
    world.client->articles.complete(full);
    settle();
    auto* sheet = dynamic_cast<ArticleSheet*>(byKey("news.articleSheet"));
    ASSERT_NE(sheet, nullptr);
    // With two sheets up, topFrame() below is the article's frame, not the list's.
    ASSERT_EQ(modal->shownCount(), 2u);
    // Searching by address shows that the body label really sits in the sheet's widget tree.
    auto* body = brisel::testing::findWidget<Gtk::Label>(
        *sheet, [&](Gtk::Label& label) { return &label == &sheet->body(); });
    ASSERT_NE(body, nullptr);
    brisel::testing::expectFitsTheWindow(window, width, height, *modal->topFrame(), *body);
    screenshot("news_narrow_article_" + lang);
    modal->dismissTop();
    settle();
    modal->dismissTop();
    settle();
    EXPECT_TRUE(closed.isDone());
  }
}

}  // namespace
}  // namespace clientcore::notifications
