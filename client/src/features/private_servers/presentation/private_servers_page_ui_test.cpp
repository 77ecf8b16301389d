// The My servers page, its import sheet and dialogs on a private Xvfb display: each state by its
// keys and texts in both languages with a screenshot of each, the sheet fed from the clipboard
// and from a fake file-selector plug-in, and the shell's modal host and snack bars.

#include <gdk/gdkkeysyms.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/menuitem.h>
#include <gtkmm/offscreenwindow.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/async/clock.h"
#include "client/src/core/platform/bootstrap_providers.h"
#include "client/src/features/private_servers/presentation/private_servers_page.h"
#include "client/src/features/private_servers/presentation/private_servers_texts.h"
#include "client/src/features/private_servers/testing/private_server_fakes.h"
#include "engine/method_channel.h"
#include "engine/plugins/file_selector/file_selector_plugin.h"
#include "packages/ui_kit/src/theme/theme_watch.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::private_servers {
namespace {

using base::async::Completer;
using base::async::Future;
using ::testing::Contains;
using testing::idOf;
using ::testing::Not;
using testing::profile;
using Op = secure_storage::fakes::InMemorySecureVault::Op;
using namespace std::chrono;

// Tests search the log and the review for this exact key to show that it never appears there.
const std::string kPrivateKey = "iFkt3jmBVo56TLYZRIxwp7JFPA1Kq6IZ4k5AyI9PMK5=";
const std::string kPublicKey = "huyWukp0HfQdEduMHAcynNi7RUhNohNmG0nsKW4wr/Q=";
const std::string kIface =
    "[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress = 10.0.0.2/32\nDNS = 10.0.0.1\n";
const std::string kPeer = "[Peer]\nPublicKey = " + kPublicKey +
                          "\nAllowedIPs = 10.0.0.0/24, 192.168.50.0/24\n"
                          "Endpoint = 203.0.113.7:51820\n";
const std::string kWg = kIface + kPeer;
// AmneziaWG settings without the peer's keepalive that version 3.1 needs.
const std::string kAmneziaWithoutKeepalive =
    kIface +
    "HeaderProtectionKey = vQJ78RcAKCw7RGYEVUrwyQl9uqg8NsldTcEamGqoi+I=\n"
    "S1 = 20\nS2 = 20\nS3 = 30\nS4 = 16\nH1 = 1-10\nH2 = 11 - 20\nH3 = 100\nH4 = 200-300\n"
    "RandomTrailers = on\nDisableCookies = off\nJc = 3\nJmin = 40\nJmax = 70\n"
    "ContentPaddingAddition = 0-16\nRekeyAfterTime = 1-119\nRekeyTimeout = 5\n"
    "RejectAfterTime = 120-180\nKeepaliveTimeout = 10\nMaxHandshakeAttempts = 20\n" +
    kPeer;
// The part after # is the name the sheet suggests. Tests cut the link there or swap the host name
// in sni, so both must stay in it.
const std::string kVless =
    "vless://6f1c2a7e-9b3d-4e21-8a5f-0c7d2e9b1a44@[2001:db8::7]:443?security=reality"
    "&pbk=f7fOQ7VBF5kXXrdqwXyZ6iVjNHBETNFiA3_DyLctR-A&sni=www.example.com#Office";
// A whole AmneziaWG 3.1 text whose first cps instruction holds a tag the tunnel cannot send.
const std::string kAmneziaUnknownTag = [] {
  std::string text = kAmneziaWithoutKeepalive;
  // Inserted before the peer section so that the line belongs to the interface; the keepalive is
  // appended at the end because the peer section comes last.
  text.insert(text.find("[Peer]"), "I1 = <c>\n");
  return text + "PersistentKeepalive = 25\n";
}();

using brisel::testing::accessibleId;
using brisel::testing::children;
using brisel::testing::shownTexts;

template <typename T = Gtk::Widget>
T* find(Gtk::Widget& root, const std::function<bool(T&)>& match) {
  return brisel::testing::findWidget<T>(root, match);
}

// Shows the real page, sheet, dialogs and snack bars in an offscreen window, with the vault,
// clock, opener and file picker replaced by fakes. Tests press controls by key or text, and the
// helpers call settle() so that the result is on screen before the next check.
class PrivateServersPageTest : public brisel::testing::XvfbTest {
 protected:
  static constexpr const char* kKey = PrivateServerRepository::kRecordKey;

  PrivateServersPageTest() {
    // The opener and the page's provider share one repository, so a delete done by the opener is
    // visible when the page reads the list again.
    opener.repository = repository;
    container = std::make_unique<base::state::ProviderContainer>(std::vector<base::state::Override>{
        privateServerRepositoryProvider.overrideWithValue(repository),
        bootstrap::clockProvider.overrideWithValue(
            std::shared_ptr<const base::time::Clock>(std::make_shared<base::async::FakeClock>(
                system_clock::time_point(seconds(1766050200))))),
    });
    useTheme(theme);
    std::filesystem::create_directories(VANTORELL_PRIVATE_SERVERS_SCREENSHOTS);
    picker.setMethodCallHandler([this](const engine::MethodCall& call,
                                       std::unique_ptr<engine::MethodResult> result) {
      pickerCalls.push_back(call);
      // Keeping the result object leaves the sheet in its reading state until the test answers it.
      if (holdPicker) {
        heldPick = std::move(result);
        return;
      }
      // An empty value is the picker's answer for a cancelled choice.
      result->success(pickedPath ? engine::EncodableValue(*pickedPath) : engine::EncodableValue());
    });
    host.set_size_request(720, 900);
    window.add(host);
  }
  // The page goes first because it was built on the container; settling in between lets work
  // queued by its closing run while the container still exists. The style sheet belongs to the
  // screen and not to the window, so it is taken off by hand.
  ~PrivateServersPageTest() override {
    page.reset();
    settle();
    container.reset();
    loop.runUntilIdle();
    if (!dir.empty()) std::filesystem::remove_all(dir);
    Gtk::StyleContext::remove_provider_for_screen(Gdk::Screen::get_default(), sheet);
  }

  // Puts a theme on screen as the application does: its style sheet, then the announcement
  // that the modal host and snack bars follow. Pages opened afterwards are built in it.
  void useTheme(const brisel::BriselTheme& next) {
    auto screen = Gdk::Screen::get_default();
    // Without this the old sheet would stay active beside the new one at the same priority. On the
    // first call there is none to remove.
    if (sheet) Gtk::StyleContext::remove_provider_for_screen(screen, sheet);
    theme = next;
    sheet = theme.provider();
    Gtk::StyleContext::add_provider_for_screen(screen, sheet,
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    brisel::BriselThemeWatch::announce(theme);
  }

  // Replaces the page on screen with a new one. The old page is detached, destroyed and settled
  // before anything is built, so two pages never share the host. Stored servers and the fake
  // vault's state carry over.
  PrivateServersPage& open(const l10n::AppLocalizations& l10n,
                           std::function<void(PrivateServersPageInputs&)> adjust = nullptr) {
    if (page) {
      host.remove();
      page.reset();
      settle();
    }
    auto inputs = opener.inputs();
    if (adjust) adjust(inputs);
    // Replaced only after the old page is gone, and declared above the page so that it also
    // outlives it when the fixture is destroyed.
    look = std::make_unique<PrivateServersLook>(PrivateServersLook{l10n, theme, {}});
    page = std::make_unique<PrivateServersPage>(*container, link.app(), std::move(inputs),
                                                PrivateServersPage::Shell{modal, snackBar}, *look,
                                                [this] { ++backs; });
    host.add(*page);
    window.show_all();
    // What a later show_all does must not undo what the page hides.
    window.show_all();
    settle();
    return *page;
  }

  // GTK and the fake loop until both are idle, worker results included.
  void settle() {
    // GTK callbacks can queue work on the loop and loop results can queue GTK work, so the two
    // take turns for a fixed number of rounds; one pass of each could stop halfway.
    for (int i = 0; i < 8; ++i) {
      pump();
      loop.drain();
    }
    // A size change waits for the frame clock; laying out now keeps positions and screenshots
    // current.
    for (int i = 0; i < 3; ++i) {
      window.check_resize();
      pump();
    }
  }

  // Names the servers "Server 1", "Server 2" and so on, which the card, rename and storage checks
  // rely on. An open page does not hear of them until it reads again.
  void seed(int count) {
    for (int n = 1; n <= count; ++n)
      (void)repository->save(profile(n, "Server " + std::to_string(n)));
    loop.runUntilIdle();
  }

  // Searches the whole window, hidden widgets included; use shown() to ask whether the user can
  // see one.
  Gtk::Widget* byKey(std::string_view key) {
    return find<Gtk::Widget>(window, [&](Gtk::Widget& w) { return w.get_name().raw() == key; });
  }
  Gtk::Widget& keyed(std::string_view key) {
    Gtk::Widget* w = byKey(key);
    EXPECT_NE(w, nullptr) << key;
    // The function returns a reference, so a missing widget has to end the test by an exception; a
    // gtest assertion that returns would not compile here.
    if (w == nullptr) throw std::runtime_error("no widget " + std::string(key));
    // Each lookup also checks that the accessible id equals the key, so every test that uses a key
    // covers this.
    EXPECT_EQ(accessibleId(*w), key);
    return *w;
  }
  bool shown(std::string_view key) {
    Gtk::Widget* w = byKey(key);
    // Mapped and not merely present: a control that the page keeps but hides counts as not shown.
    return w != nullptr && w->get_mapped();
  }
  bool sensitive(std::string_view key) { return keyed(key).is_sensitive(); }
  Gtk::Button* buttonLabelled(std::string_view text) {
    return find<Gtk::Button>(window, [&](Gtk::Button& b) {
      // Hidden buttons are skipped because the same text can also sit on a control that is not on
      // screen.
      if (!b.get_mapped()) return false;
      // A button built from an icon and a label has no label of its own, so the texts inside it
      // are searched as well.
      auto labels = shownTexts(b);
      return b.get_label().raw() == text ||
             std::find(labels.begin(), labels.end(), text) != labels.end();
    });
  }
  void click(std::string_view text) {
    Gtk::Button* b = buttonLabelled(text);
    // A failed assertion leaves only this helper; the test body goes on after it.
    ASSERT_NE(b, nullptr) << text;
    b->clicked();
    settle();
  }
  void clickKey(std::string_view key) {
    auto* b = dynamic_cast<Gtk::Button*>(&keyed(key));
    ASSERT_NE(b, nullptr) << key;
    b->clicked();
    settle();
  }
  // Activates an item of a card's menu.
  void menu(const std::string& id, std::string_view item) {
    auto* card = &keyed("private-server." + id);
    auto* button = find<Gtk::MenuButton>(*card, [](Gtk::MenuButton&) { return true; });
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->is_sensitive());
    // The menu is searched from the button's popup, since it is not among the window's own
    // children.
    auto* found = find<Gtk::MenuItem>(
        *button->get_popup(), [&](Gtk::MenuItem& m) { return m.get_label().raw() == item; });
    ASSERT_NE(found, nullptr) << item;
    found->activate();
    settle();
  }
  std::vector<std::string> texts() { return shownTexts(window); }
  std::string connectText(const std::string& id) {
    auto labels = shownTexts(keyed("private-server.connect." + id));
    // The caption is taken as the last text inside the button; an empty string means that it shows
    // no text.
    return labels.empty() ? "" : labels.back();
  }
  void type(std::string_view key, const std::string& text) {
    auto* entry = dynamic_cast<Gtk::Entry*>(&keyed(key));
    ASSERT_NE(entry, nullptr);
    // Replaces the whole text at once, so typing never adds to what the field already holds.
    entry->set_text(text);
  }
  // Settles first, so the picture shows the final layout. Nothing compares the images; the checks
  // are made on the widgets.
  std::string screenshot(const std::string& name) {
    settle();
    const std::string file =
        std::string(VANTORELL_PRIVATE_SERVERS_SCREENSHOTS) + "/" + name + ".png";
    window.get_pixbuf()->save(file, "png");
    return file;
  }
  std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    auto listed = repository->list();
    loop.runUntilIdle();
    EXPECT_TRUE(listed.isDone() && !listed.hasError());
    // The value may be read only from a finished, successful future. After a failure the test is
    // already marked and gets an empty list.
    if (!listed.isDone() || listed.hasError()) return names;
    for (const auto& p : listed.value()) names.push_back(p.name());
    return names;
  }
  void setClipboard(const std::string& text) {
    Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD)->set_text(text);
    settle();
  }
  void paste(const std::string& text) {
    // The clipboard has to be filled before the press, because the sheet reads it when its paste
    // button is clicked.
    setClipboard(text);
    clickKey(kPasteKey);
  }

  // A folder of files for the file source, removed with the fixture.
  std::string files() {
    // Created on first use, so tests without files leave nothing behind. The member dir stays
    // empty until then, and tests that use it directly must have called this or write() before.
    if (dir.empty()) {
      // mkdtemp writes the final name into its argument, so this must be a writable array and not
      // a literal.
      char tmp[] = "/tmp/private-servers-files-XXXXXX";
      dir = mkdtemp(tmp);
    }
    return dir;
  }
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = files() + "/" + name;
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void choose(std::optional<std::string> path) {
    // Set before the click, since the picker's handler reads it while the click settles; no path
    // means that the user cancelled.
    pickedPath = std::move(path);
    clickKey(kFileKey);
  }
  std::string errorLine() {
    // An empty string means that no error line is visible, which the tests compare against
    // directly.
    if (!shown(kImportErrorKey)) return "";
    return dynamic_cast<Gtk::Label&>(keyed(kImportErrorKey)).get_text();
  }

  std::string dir;
  // Members are destroyed from the bottom up, so what the page uses must stay above it: the loop,
  // vault, repository, container, window and presenters.
  base::async::FakeEventLoop loop;
  std::shared_ptr<secure_storage::fakes::InMemorySecureVault> vault =
      std::make_shared<secure_storage::fakes::InMemorySecureVault>();
  std::shared_ptr<PrivateServerRepository> repository =
      std::make_shared<PrivateServerRepository>(vault);
  testing::FakeOpener opener;
  std::unique_ptr<base::state::ProviderContainer> container;
  brisel::BriselTheme theme = brisel::BriselTheme::dark();
  Glib::RefPtr<Gtk::CssProvider> sheet;
  engine::MessengerLink link;
  // Answers on the host end of the link, the place where the real file-selector plug-in would sit.
  engine::MethodChannel picker{link.host(), engine::plugins::kFileSelectorChannel};
  std::vector<engine::MethodCall> pickerCalls;
  std::optional<std::string> pickedPath;
  bool holdPicker = false;
  std::unique_ptr<engine::MethodResult> heldPick;
  Gtk::OffscreenWindow window;
  // Both presenters below are built with this overlay and the theme, so those two must be declared
  // first.
  Gtk::Overlay host;
  shell::ModalPresenter modal{host, theme};
  shell::SnackBarPresenter snackBar{host, theme};
  std::unique_ptr<PrivateServersLook> look;
  std::unique_ptr<PrivateServersPage> page;
  int backs = 0;
  const l10n::AppLocalizationsEn en;
  const l10n::AppLocalizationsRu ru;
};

TEST_F(PrivateServersPageTest, EachStateByItsKeysAndTextsInBothLanguages) {
  seed(2);
  // Kept as text because the first case overwrites the vault; the later cases put the two servers
  // back from it.
  const std::string listRecord = vault->value(kKey).value();
  const std::string emptyRecord = R"({"schema":1,"profiles":[],"selected_profile_id":null})";
  const std::string id1 = idOf(1), id2 = idOf(2);
  // Each row gives the vault's state before opening and what the page must then show. The arrange
  // step runs once per language, so it must set up everything its row needs and not lean on the
  // row before.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool hostBusy;
    std::vector<Phrase> texts;
    bool addEnabled;
    bool resetShown;
    std::vector<std::string> cards;
  };
  // The last two rows differ in why the read fails: a vault error offers only another try, while a
  // cut-off record also offers the reset.
  const std::vector<Case> cases = {
      {"empty",
       [&] { vault->seed(kKey, emptyRecord); },
       false,
       {texts::kTitle, texts::kIntroduction, texts::kEmpty, texts::kAddServer},
       true,
       false,
       {}},
      {"list",
       [&] { vault->seed(kKey, listRecord); },
       false,
       {texts::kIntroduction, texts::kDisconnect, texts::kConnect},
       true,
       false,
       {id1, id2}},
      {"busy",
       [&] { vault->seed(kKey, listRecord); },
       true,
       {texts::kDisconnect},
       false,
       false,
       {id1, id2}},
      {"failure",
       [&] { vault->failOn(Op::kRead, kKey, nullptr, 1); },
       false,
       {texts::kLoadFailed, texts::kTryAgain},
       false,
       false,
       {}},
      {"damaged",
       [&] { vault->seed(kKey, "{\"schema\":1,\"profiles\":"); },
       false,
       {texts::kLoadFailed, texts::kTryAgain, texts::kReset},
       false,
       true,
       {}},
  };
  for (const l10n::AppLocalizations* language :
       std::initializer_list<const l10n::AppLocalizations*>{&en, &ru}) {
    const bool russian = language->isRussian();
    for (const auto& c : cases) {
      SCOPED_TRACE(language->localeName() + " " + c.name);
      c.arrange();
      // The first server is connected in every row, so in the list rows its button reads
      // Disconnect and the second one's Connect.
      open(*language, [&](PrivateServersPageInputs& in) {
        in.activeProfileId = id1;
        in.hostBusy = c.hostBusy;
      });
      const auto shownNow = texts();
      for (const auto& phrase : c.texts)
        EXPECT_THAT(shownNow, Contains(std::string(phrase.in(russian))));
      // The add button stays visible in every state; only its sensitivity changes.
      EXPECT_EQ(shown(kAddKey), true);
      EXPECT_EQ(sensitive(kAddKey), c.addEnabled);
      EXPECT_EQ(shown(kResetKey), c.resetShown);
      // The all-traffic text belongs to the import review and must not turn up on the page itself.
      EXPECT_THAT(shownNow, Not(Contains(std::string(texts::kAllTraffic.in(russian)))));
      for (const auto& id : c.cards) {
        EXPECT_TRUE(shown("private-server." + id));
        const bool active = id == id1;
        EXPECT_EQ(connectText(id), (active ? texts::kDisconnect : texts::kConnect).in(russian));
        // A busy host turns the connect buttons and the menus off but leaves their captions as
        // they were.
        EXPECT_EQ(sensitive("private-server.connect." + id), !c.hostBusy);
        auto* menuButton = find<Gtk::MenuButton>(keyed("private-server." + id),
                                                 [](Gtk::MenuButton&) { return true; });
        ASSERT_NE(menuButton, nullptr);
        EXPECT_EQ(menuButton->is_sensitive(), !c.hostBusy);
      }
      if (!c.cards.empty()) {
        EXPECT_THAT(shownNow, Contains("Server 1"));
        EXPECT_THAT(shownNow, Contains("WireGuard \u00B7 vpn.example.com:51820"));
      } else {
        EXPECT_FALSE(shown("private-server." + id1));
      }
      screenshot("page_" + language->localeName() + "_" + c.name);
    }
  }
}

TEST_F(PrivateServersPageTest, TryAgainReadsAgainAndTheResetSetsTheDamagedListAside) {
  seed(1);
  // One read fails, the one that opening the page starts, so the press of "Try again" finds the
  // stored server.
  vault->failOn(Op::kRead, kKey, nullptr, 1);
  open(en);
  EXPECT_FALSE(shown("private-server." + idOf(1)));
  click(texts::kTryAgain.en);
  EXPECT_TRUE(shown("private-server." + idOf(1)));
  EXPECT_TRUE(sensitive(kAddKey));

  // Text that ends in the middle of the JSON, so it cannot be parsed.
  const std::string broken = "{\"schema\":1,\"profiles\":";
  vault->seed(kKey, broken);
  open(en);
  clickKey(kResetKey);
  EXPECT_THAT(texts(), Contains(std::string(texts::kResetBody.en)));
  screenshot("page_en_reset_dialog");
  click(texts::kCancel.en);
  // Cancelling must leave the damaged record where it was, or the second attempt would have
  // nothing to set aside.
  EXPECT_EQ(vault->value(kKey), broken);
  clickKey(kResetKey);
  click(texts::kRemove.en);
  // The key is written out here, so a change of the repository's constant would fail this check;
  // copies already set aside under the old name depend on it.
  EXPECT_EQ(vault->value("private_server_profiles_v1.damaged"), broken);
  EXPECT_THAT(texts(), Contains(std::string(texts::kEmpty.en)));
  EXPECT_FALSE(shown(kResetKey));
}

TEST_F(PrivateServersPageTest, DeleteAsksFirstAndCancelKeepsTheServer) {
  seed(2);
  open(ru);
  menu(idOf(1), texts::kDelete.ru);
  EXPECT_EQ(modal.shownCount(), 1u);
  EXPECT_THAT(texts(), Contains(std::string(texts::kDeleteTitle.ru)));
  EXPECT_THAT(texts(), Contains(std::string(texts::kDeleteBody.ru)));
  screenshot("delete_dialog_ru");
  click(texts::kCancel.ru);
  EXPECT_EQ(modal.shownCount(), 0u);
  // The dialogs are real here and leave no entry, so an empty list means that the opener was never
  // asked to delete.
  EXPECT_TRUE(opener.calls.empty());
  EXPECT_TRUE(shown("private-server." + idOf(1)));

  // Opened again in English to take the other path: the dialog's own delete button answers yes,
  // and only that card goes.
  open(en);
  menu(idOf(1), texts::kDelete.en);
  screenshot("delete_dialog_en");
  click(texts::kDelete.en);
  EXPECT_EQ(opener.calls, std::vector<std::string>{"delete " + idOf(1)});
  EXPECT_FALSE(shown("private-server." + idOf(1)));
  EXPECT_TRUE(shown("private-server." + idOf(2)));
}

TEST_F(PrivateServersPageTest, TheRenameDialogAnswersATrimmedNameOrNothing) {
  seed(1);
  for (const l10n::AppLocalizations* language :
       std::initializer_list<const l10n::AppLocalizations*>{&en, &ru}) {
    const bool russian = language->isRussian();
    SCOPED_TRACE(language->localeName());
    open(*language);
    menu(idOf(1), texts::kRename.in(russian));
    auto* field = dynamic_cast<Gtk::Entry*>(&keyed(kNameKey));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->get_text(), "Server 1");
    // The field takes the focus by itself, so the user can type at once.
    EXPECT_TRUE(field->is_focus());
    EXPECT_EQ(field->get_max_length(), 80);
    screenshot("rename_dialog_" + language->localeName());
    click(texts::kCancel.in(russian));
    // Cancel in either language leaves the stored name alone, which also lets the second round
    // start from "Server 1".
    EXPECT_EQ(storedNames(), std::vector<std::string>{"Server 1"});
  }
  // The loop leaves the Russian page open, so the texts below are the Russian ones.
  menu(idOf(1), texts::kRename.ru);
  type(kNameKey, "   ");
  click(texts::kSave.ru);
  // A blank name is stopped inside the dialog, which stays open with the hint; nothing reaches the
  // repository.
  EXPECT_EQ(modal.shownCount(), 1u);
  EXPECT_THAT(texts(), Contains(std::string(texts::kNameHint.ru)));
  screenshot("rename_dialog_ru_invalid");
  type(kNameKey, "  Office VPN  ");
  click(texts::kSave.ru);
  EXPECT_EQ(modal.shownCount(), 0u);
  // The spaces around the name are gone in the store as well as on the card.
  EXPECT_EQ(storedNames(), std::vector<std::string>{"Office VPN"});
  EXPECT_THAT(texts(), Contains("Office VPN"));
}

TEST_F(PrivateServersPageTest, TunnelActionsMarkTheCardAndFailuresShowASnackBar) {
  seed(2);
  // The second server is the connected one, so pressing the first connects and pressing the second
  // disconnects.
  open(en, [&](PrivateServersPageInputs& in) { in.activeProfileId = idOf(2); });
  clickKey("private-server.connect." + idOf(1));
  EXPECT_EQ(opener.calls, std::vector<std::string>{"connect " + idOf(1)});
  // Pending: the button's icon is a progress ring and every control waits.
  auto* ring = find<Gtk::Spinner>(keyed("private-server.connect." + idOf(1)),
                                  [](Gtk::Spinner& s) { return s.get_mapped(); });
  EXPECT_NE(ring, nullptr);
  // The other card waits too, although only the pressed one shows the ring.
  EXPECT_FALSE(sensitive("private-server.connect." + idOf(2)));
  EXPECT_FALSE(sensitive(kAddKey));
  screenshot("page_en_connecting");
  opener.tunnel.back().completeError(std::make_exception_ptr(std::runtime_error("refused")));
  settle();
  EXPECT_EQ(snackBar.shownText(), snackText(PrivateServersSnack::connectFailed).en);
  // A failed connect must release the controls, or the page would stay locked.
  EXPECT_TRUE(sensitive("private-server.connect." + idOf(2)));
  screenshot("page_en_connect_failed");

  clickKey("private-server.connect." + idOf(2));
  EXPECT_EQ(opener.calls.back(), "disconnect");
  opener.tunnel.back().completeError(std::make_exception_ptr(std::runtime_error("busy")));
  settle();
  // The second failure takes the place of the first message, which is still within its time on
  // screen.
  EXPECT_EQ(snackBar.shownText(), snackText(PrivateServersSnack::disconnectFailed).en);
  // Floating at the bottom, inset 16 at the sides and below.
  Gtk::Widget* bar = snackBar.shownBar();
  ASSERT_NE(bar, nullptr);
  // A widget that has not been laid out reports a width of 1, so the position is meaningful only
  // once it has grown.
  ASSERT_TRUE(brisel::testing::pumpGtkUntil([&] { return bar->get_allocated_width() > 1; }));
  int x = -1, y = -1;
  ASSERT_TRUE(bar->translate_coordinates(host, 0, 0, x, y));
  EXPECT_EQ(x, 16);
  // With the host at its requested width of 720, the bar runs from 16 to 704 and is 688 wide.
  EXPECT_EQ(x + bar->get_allocated_width(), host.get_allocated_width() - 16);
  EXPECT_EQ(y + bar->get_allocated_height(), host.get_allocated_height() - 16);
  // Checks both sides of the limit: still there one millisecond before the time is up, gone
  // exactly when it is.
  loop.advance(shell::SnackBarPresenter::kShownFor - milliseconds(1));
  EXPECT_TRUE(snackBar.shownText().has_value());
  loop.advance(milliseconds(1));
  EXPECT_FALSE(snackBar.shownText().has_value());
}

// Each card says whether its server is the selected or the connected one, and its menu button
// is announced after its server.
TEST_F(PrivateServersPageTest, CardsMarkTheSelectedAndTheConnectedServerAndNameTheirMenus) {
  seed(3);
  (void)repository->select(idOf(2));
  loop.runUntilIdle();
  // Looks for the marks in both languages, so a card that shows the wrong language fails the
  // comparison instead of passing as unmarked.
  auto stateOf = [&](int n) {
    auto labels = shownTexts(keyed("private-server." + idOf(n)));
    for (std::string_view state :
         {texts::kSelected.en, texts::kConnected.en, texts::kSelected.ru, texts::kConnected.ru}) {
      if (std::find(labels.begin(), labels.end(), state) != labels.end()) return std::string(state);
    }
    return std::string();
  };
  auto menuName = [&](int n) {
    auto* button = find<Gtk::MenuButton>(keyed("private-server." + idOf(n)),
                                         [](Gtk::MenuButton&) { return true; });
    if (button == nullptr) return std::string("<no menu>");
    // Read from the accessible object, because this is the name a screen reader speaks and it need
    // not appear on screen.
    return std::string(atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(button->gobj()))));
  };
  struct Case {
    std::string name;
    const l10n::AppLocalizations* l10n;
    std::optional<std::string> active;
    std::vector<std::string> states;
    std::string menuOfTwo;
  };
  // In the second row server 2 is selected while server 3 is connected: the two marks are
  // independent and can show on different cards.
  const std::vector<Case> cases = {
      {"en_selected", &en, std::nullopt, {"", "Selected", ""}, "Server 2: more actions"},
      {"en_connected", &en, idOf(3), {"", "Selected", "Connected"}, "Server 2: more actions"},
      {"ru_selected", &ru, std::nullopt, {"", "Выбран", ""}, "Server 2: другие действия"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(*c.l10n, [&](PrivateServersPageInputs& in) { in.activeProfileId = c.active; });
    EXPECT_EQ((std::vector<std::string>{stateOf(1), stateOf(2), stateOf(3)}), c.states);
    EXPECT_EQ(menuName(2), c.menuOfTwo);
    screenshot("page_" + c.name + "_marks");
  }
  // The connect of the tunnel selects its server: the mark follows without a new read.
  page->setHostState(idOf(1), false);
  settle();
  page->setHostState(std::nullopt, false);
  settle();
  EXPECT_EQ((std::vector<std::string>{stateOf(1), stateOf(2), stateOf(3)}),
            (std::vector<std::string>{"Выбран", "", ""}));
}

TEST_F(PrivateServersPageTest, AddingBeyondTheLimitShowsTheLimitSnackBar) {
  // The list is already full. The sheet still opens and reviews the text; the refusal comes only
  // when the result is saved, as the 31st server.
  seed(30);
  open(ru);
  clickKey(kAddKey);
  paste(kWg);
  click(texts::kSave.ru);
  EXPECT_EQ(snackBar.shownText(), snackText(PrivateServersSnack::limitReached).ru);
  EXPECT_EQ(storedNames().size(), 30u);
}

// The page's back button keeps its focus ring clear of the title, and the import sheet keeps
// its bottom padding above the window's edge, in all four theme variants.
TEST_F(PrivateServersPageTest, BackRingAndImportSheetInEveryThemeVariant) {
  seed(1);
  struct Variant {
    const char* name;
    brisel::BriselTheme theme;
  };
  const Variant variants[] = {{"dark", brisel::BriselTheme::dark()},
                              {"light", brisel::BriselTheme::light()},
                              {"dark_high_contrast", brisel::BriselTheme::dark(true)},
                              {"light_high_contrast", brisel::BriselTheme::light(true)}};
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    useTheme(v.theme);
    open(en);
    // The back button has no key, so it is recognised by its look: a visible image button directly
    // inside a box that is not a notice's dismiss button.
    auto* back = find<Gtk::Button>(window, [](Gtk::Button& b) {
      return b.get_mapped() && b.get_style_context()->has_class("image-button") &&
             b.get_parent() != nullptr && dynamic_cast<Gtk::Box*>(b.get_parent()) != nullptr &&
             !b.get_style_context()->has_class("brisel-notice-dismiss");
    });
    ASSERT_NE(back, nullptr);
    auto* title = find<Gtk::Label>(window, [](Gtk::Label& l) {
      return l.get_mapped() && l.get_text() == std::string(texts::kTitle.en);
    });
    ASSERT_NE(title, nullptr);
    // Focused so that the ring is drawn and shows in the screenshot.
    back->grab_focus();
    settle();
    int backX = 0, backY = 0;
    back->translate_coordinates(window, 0, 0, backX, backY);
    // The ring lies inside the button; the title's first glyph keeps a clear gap from it.
    const Glib::RefPtr<Pango::Layout> layout = title->get_layout();
    int layoutX = 0, layoutY = 0;
    // GTK gives these offsets with the label's own allocation included, so it is subtracted below
    // before the point is translated to the window.
    title->get_layout_offsets(layoutX, layoutY);
    Pango::Rectangle ink, logical;
    layout->get_pixel_extents(ink, logical);
    int windowLayoutX = 0, windowLayoutY = 0;
    title->translate_coordinates(window, layoutX - title->get_allocation().get_x(),
                                 layoutY - title->get_allocation().get_y(), windowLayoutX,
                                 windowLayoutY);
    // Measures to the ink of the first glyph and not to the label's box, which may have empty
    // space at its start. A button that ends at x 56, for example, needs the glyph at 64 or later.
    EXPECT_GE(windowLayoutX + ink.get_x() - (backX + back->get_allocated_width()), 8);
    screenshot(std::string("page_back_focused_") + v.name);

    clickKey(kAddKey);
    ASSERT_EQ(modal.shownCount(), 1u);
    Gtk::Widget* frame = modal.topFrame();
    Gtk::Button* cancel = buttonLabelled(texts::kCancel.en);
    ASSERT_NE(cancel, nullptr);
    int frameX = 0, frameY = 0, cancelX = 0, cancelY = 0;
    frame->translate_coordinates(window, 0, 0, frameX, frameY);
    cancel->translate_coordinates(window, 0, 0, cancelX, cancelY);
    const int frameBottom = frameY + frame->get_allocated_height();
    // The distance from the lower edge of Cancel to that of the frame; a sheet cut short by the
    // window would leave less than 24.
    EXPECT_EQ(frameBottom - (cancelY + cancel->get_allocated_height()), 24);
    screenshot(std::string("sheet_start_") + v.name);
    // Closed before the next variant, whose page is opened on the same host.
    modal.dismissTop();
    settle();
  }
  // Announces the theme the fixture starts with, so the last variant's theme does not remain the
  // latest one announced.
  useTheme(brisel::BriselTheme::dark());
}

TEST_F(PrivateServersPageTest, TheImportSheetFromTheClipboard) {
  seed(1);
  for (const l10n::AppLocalizations* language :
       std::initializer_list<const l10n::AppLocalizations*>{&en, &ru}) {
    const bool russian = language->isRussian();
    const std::string lang = language->localeName();
    SCOPED_TRACE(lang);
    open(*language);
    clickKey(kAddKey);
    EXPECT_EQ(modal.shownCount(), 1u);
    EXPECT_THAT(texts(), Contains(std::string(texts::kSheetTitle.in(russian))));
    EXPECT_THAT(texts(), Contains(std::string(texts::kSheetIntroduction.in(russian))));
    EXPECT_TRUE(shown(kFileKey));
    EXPECT_TRUE(shown(kPasteKey));
    EXPECT_FALSE(shown(kImportErrorKey));
    screenshot("sheet_" + lang + "_start");

    // Every failed read ends in one line and leaves the sheet usable.
    struct Failure {
      const char* name;
      std::string text;
      std::string line;
    };
    // Each text goes through the same open sheet in turn, so every row also shows that the sheet
    // recovered from the one before. Most rows change one thing in a text that is otherwise
    // accepted. The link is cut at # before type=ws is added, since anything after # would become
    // part of the name. The long text only adds a comment, so its size alone is the reason for the
    // refusal.
    const std::vector<Failure> failures = {
        {"empty_clipboard", "", std::string(texts::kReadFailed.in(russian))},
        {"shell_hook", kIface + "PostUp = rm -rf /\n" + kPeer,
         std::string(_errorLabel(*language, PrivateServerImportError::unsupportedDirective))},
        {"too_large", kWg + "#" + std::string(70000, 'x'),
         std::string(_errorLabel(*language, PrivateServerImportError::tooLarge))},
        {"two_peers", kWg + kPeer,
         std::string(_errorLabel(*language, PrivateServerImportError::multiplePeers))},
        {"websocket_link", kVless.substr(0, kVless.find('#')) + "&type=ws",
         std::string(_errorLabel(*language, PrivateServerImportError::unsupportedTransport))},
        {"other_text", "hello",
         std::string(_errorLabel(*language, PrivateServerImportError::unsupportedProtocol))},
        {"binary", kIface + "\x01\x02" + kPeer,
         std::string(_errorLabel(*language, PrivateServerImportError::invalidFormat))},
        {"amnezia_incomplete", kAmneziaWithoutKeepalive,
         std::string(_errorLabel(*language, PrivateServerImportError::unsupportedAmneziaVersion))},
        {"dns_outside_routes",
         "[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress = 10.0.0.2/32\nDNS = 10.9.9.9\n" +
             kPeer,
         std::string(_errorLabel(*language, PrivateServerImportError::unprotectedDns))},
        // A refused value also names its setting, as the text writes it.
        {"sni_address",
         std::string(kVless).replace(kVless.find("www.example.com"), 15, "203.0.113.9"),
         std::string(_errorLabel(*language, PrivateServerImportError::invalidField)) + "\n" +
             std::string(texts::kRefusedSetting.in(russian)) + "sni"},
        {"cps_unknown_tag", kAmneziaUnknownTag,
         std::string(_errorLabel(*language, PrivateServerImportError::invalidField)) + "\n" +
             std::string(texts::kRefusedSetting.in(russian)) + "I1"},
    };
    // The log says what each read came to by the members' text forms, never the text.
    std::vector<std::string> logged;
    const uint64_t listener = logging::Logger::addRootListener([&](const logging::LogRecord& r) {
      // Other parts of the program log too; only lines from the import sheet count here.
      if (r.loggerName == "PrivateServerImportSheet") logged.push_back(r.message);
    });
    for (const auto& f : failures) {
      SCOPED_TRACE(f.name);
      paste(f.text);
      ASSERT_TRUE(shown(kImportErrorKey));
      EXPECT_EQ(dynamic_cast<Gtk::Label&>(keyed(kImportErrorKey)).get_text(), f.line);
      EXPECT_TRUE(sensitive(kPasteKey));
      EXPECT_TRUE(sensitive(kFileKey));
      screenshot("sheet_" + lang + "_error_" + f.name);
      // Switches the theme while the sheet is open to picture the two-line error in both looks,
      // then goes back to dark for the remaining rows.
      if (std::string_view(f.name) == "sni_address") {
        useTheme(brisel::BriselTheme::light());
        settle();
        screenshot("sheet_" + lang + "_error_" + f.name + "_light");
        useTheme(brisel::BriselTheme::dark());
        settle();
      }
      // Sized to its content: the last control is on the window, not scrolled out of sight.
      Gtk::Widget* cancel = buttonLabelled(texts::kCancel.in(russian));
      ASSERT_NE(cancel, nullptr);
      int x = 0, y = 0;
      ASSERT_TRUE(cancel->translate_coordinates(host, 0, 0, x, y));
      EXPECT_LE(y + cancel->get_allocated_height(), host.get_allocated_height());
    }

    paste(kWg);
    // Taken off before the loop body ends, because the listener writes to a local list that it
    // holds by reference.
    logging::Logger::removeRootListener(listener);
    EXPECT_THAT(logged, Contains("refused PrivateServerImportError.unsupportedDirective"));
    // The log names the refused setting but not its value.
    EXPECT_THAT(logged, Contains("refused PrivateServerImportError.invalidField at sni"));
    EXPECT_THAT(logged, Contains("read PrivateServerProtocol.wireGuard"));
    for (const auto& line : logged) EXPECT_EQ(line.find(kPrivateKey), std::string::npos);
    // A good text clears the last error and moves the same sheet on to its review step.
    EXPECT_FALSE(shown(kImportErrorKey));
    EXPECT_FALSE(shown(kPasteKey));
    const auto review = texts();
    EXPECT_THAT(review, Contains(std::string(texts::kReviewTitle.in(russian))));
    EXPECT_THAT(review, Contains("WireGuard"));
    EXPECT_THAT(review, Contains("203.0.113.7:51820"));
    EXPECT_THAT(review, Contains("10.0.0.0/24, 192.168.50.0/24"));
    EXPECT_THAT(review, Contains("10.0.0.1"));
    EXPECT_THAT(review, Contains(std::string(texts::kRouteNote.in(russian))));
    EXPECT_THAT(review, Contains(std::string(texts::kKeysNote.in(russian))));
    // The review shows the endpoint, the routes and the DNS server, but no line may contain the
    // private key.
    for (const auto& line : review) EXPECT_EQ(line.find(kPrivateKey), std::string::npos);
    auto* name = dynamic_cast<Gtk::Entry*>(&keyed(kNameKey));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->get_text(), "203.0.113.7");
    screenshot("sheet_" + lang + "_review_wireguard");

    type(kNameKey, "");
    clickKey(kSaveKey);
    // An empty name keeps the sheet open with the hint instead of saving.
    EXPECT_EQ(modal.shownCount(), 1u);
    EXPECT_THAT(texts(), Contains(std::string(texts::kNameHint.in(russian))));
    screenshot("sheet_" + lang + "_review_invalid_name");

    click(texts::kChooseAnother.in(russian));
    EXPECT_TRUE(shown(kPasteKey));
    EXPECT_FALSE(shown(kImportErrorKey));
    paste(kVless);
    const auto vless = texts();
    EXPECT_THAT(vless, Contains("VLESS + Reality"));
    // The link lists no routes, so the review speaks of all traffic and leaves out the note on
    // routes.
    EXPECT_THAT(vless, Contains(std::string(texts::kAllTraffic.in(russian))));
    // The link names no DNS servers either, so these two are supplied by the import.
    EXPECT_THAT(vless, Contains("1.1.1.1, 9.9.9.9"));
    EXPECT_THAT(vless, Not(Contains(std::string(texts::kRouteNote.in(russian)))));
    // The entry found during the first review is still the same widget: the sheet keeps it between
    // steps and refills it, here from the link's fragment.
    EXPECT_EQ(name->get_text(), "Office");
    screenshot("sheet_" + lang + "_review_vless");
    click(texts::kCancel.in(russian));
    EXPECT_EQ(modal.shownCount(), 0u);
    EXPECT_EQ(storedNames().size(), 1u);
  }

  // Saved under the trimmed name, and the new card appears.
  clickKey(kAddKey);
  paste(kVless);
  type(kNameKey, "  Office VLESS  ");
  clickKey(kSaveKey);
  EXPECT_EQ(modal.shownCount(), 0u);
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Server 1", "Office VLESS"}));
  EXPECT_THAT(texts(), Contains("Office VLESS"));
}

// The import sheet in the narrowest window at large text: it fits, and as its error line
// grows while it is open it grows with it, keeping its padding below the last answer.
TEST_F(PrivateServersPageTest, TheImportSheetFitsTheNarrowestWindowAndGrowsWithItsErrorLine) {
  // Must stay alive for the whole test and come before the page opens, so that everything is
  // measured at large text.
  brisel::testing::LargeTextScale largeText;
  const int width = brisel::testing::kNarrowestWindowWidth;
  const int height = brisel::testing::kNarrowestWindowHeight;
  host.set_size_request(width, height);
  seed(1);
  for (const l10n::AppLocalizations* language :
       std::initializer_list<const l10n::AppLocalizations*>{&en, &ru}) {
    const bool russian = language->isRussian();
    const std::string lang = language->localeName();
    SCOPED_TRACE(lang);
    open(*language);
    // If the page needed more room, the window would be wider than asked and the measurements
    // below would prove nothing.
    ASSERT_EQ(window.get_allocated_width(), width);
    clickKey(kAddKey);
    ASSERT_EQ(modal.shownCount(), 1u);
    Gtk::Widget* cancel = buttonLabelled(texts::kCancel.in(russian));
    ASSERT_NE(cancel, nullptr);
    // The frame's height, and the gap between the lower edge of Cancel and that of the frame.
    struct Measure {
      int height, below;
    };
    auto measure = [&](const std::string& name) {
      screenshot("narrow_sheet_" + lang + "_" + name);
      Gtk::Widget* frame = modal.topFrame();
      EXPECT_NE(frame, nullptr);
      if (frame == nullptr) return Measure{0, 0};
      brisel::testing::expectFitsTheWindow(window, width, height, *frame, *cancel);
      const Gdk::Rectangle f = brisel::testing::boxInWindow(*frame, window);
      const Gdk::Rectangle c = brisel::testing::boxInWindow(*cancel, window);
      // For example, a frame at y 100 and 400 high ends at 500; with Cancel ending at 476 the gap
      // is 24.
      return Measure{f.get_height(), f.get_y() + f.get_height() - (c.get_y() + c.get_height())};
    };
    const Measure plain = measure("start");
    // A one-line reason, then one that takes more lines at this width: two peers, whose reason
    // still leaves the sheet room to grow at large text (the DNS reason fills the window).
    paste("hello");
    ASSERT_TRUE(shown(kImportErrorKey));
    const Measure shortLine = measure("error_short");
    paste("[Interface]\nPrivateKey = " + kPrivateKey + "\nAddress = 10.0.0.2/32\n" + kPeer + kPeer);
    ASSERT_TRUE(shown(kImportErrorKey));
    const Measure longLine = measure("error_long");
    // Shorter than the window, so it has room to grow.
    ASSERT_LT(longLine.height, height);
    // The first error line has to add height and the longer one may not take any away, while the
    // gap below Cancel stays the same: the frame itself grows and does not eat into its padding.
    EXPECT_GT(shortLine.height, plain.height);
    EXPECT_GE(longLine.height, shortLine.height);
    EXPECT_EQ(shortLine.below, plain.below);
    EXPECT_EQ(longLine.below, plain.below);
    click(texts::kCancel.in(russian));
    EXPECT_EQ(modal.shownCount(), 0u);
  }
}

TEST_F(PrivateServersPageTest, FileSourceThePickerGetsOneTypeGroupAndCancellingChangesNothing) {
  open(ru);
  clickKey(kAddKey);
  choose(std::nullopt);
  ASSERT_EQ(pickerCalls.size(), 1u);
  EXPECT_EQ(pickerCalls[0].method, "openFile");
  using engine::EncodableList;
  using engine::EncodableMap;
  using engine::EncodableValue;
  // The filter expected from the sheet: one group with a translated label, two MIME types and two
  // extensions.
  const EncodableValue group(EncodableMap{
      {EncodableValue("label"), EncodableValue(std::string(texts::kChooseFile.ru))},
      {EncodableValue("mimeTypes"),
       EncodableValue(EncodableList{EncodableValue("text/plain"),
                                    EncodableValue("application/octet-stream")})},
      {EncodableValue("extensions"),
       EncodableValue(EncodableList{EncodableValue("conf"), EncodableValue("txt")})},
  });
  // The whole argument map is compared, so an added or missing entry would fail as well.
  EXPECT_EQ(pickerCalls[0].arguments,
            EncodableValue(EncodableMap{
                {EncodableValue("acceptedTypeGroups"), EncodableValue(EncodableList{group})}}));
  // A cancelled picker is no error: no line appears and the sheet is still at its first step.
  EXPECT_EQ(errorLine(), "");
  EXPECT_TRUE(shown(kPasteKey));
  EXPECT_EQ(modal.shownCount(), 1u);
}

TEST_F(PrivateServersPageTest, FileSourceEachFileEndsInAReviewOrOneLine) {
  open(en);
  clickKey(kAddKey);
  const std::string fifo = files() + "/pipe.conf";
  // Nothing ever writes to this pipe, so code that simply opened it for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string readFailed(texts::kReadFailed.en);
  const std::string tooLarge(_errorLabel(en, PrivateServerImportError::tooLarge));
  struct Case {
    const char* what;
    std::string path;
    std::string line;
  };
  // The sizes decide which check answers. 70 KB is 71680 bytes, above the limit of 65536. 60 KB is
  // 61440 and stays below it even with the configuration in front, so that file is read and fails
  // because the byte 0xFF never occurs in UTF-8.
  const std::vector<Case> cases = {
      {"70 KB", write("big.conf", kWg + "#" + std::string(70 * 1024, 'x')), tooLarge},
      {"60 KB, not UTF-8", write("bad.conf", kWg + "#" + std::string(60 * 1024, '\xFF')),
       readFailed},
      {"a FIFO", fifo, readFailed},
      {"a folder", dir, readFailed},
      {"missing", dir + "/none.conf", readFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    choose(c.path);
    EXPECT_EQ(errorLine(), c.line);
    // The file button works again after each failure, which the next row needs.
    EXPECT_TRUE(sensitive(kFileKey));
  }
  screenshot("sheet_en_error_file_unreadable");

  choose(write("wg-office.CONF", kWg));
  EXPECT_EQ(errorLine(), "");
  // The extension is dropped whatever its case, and the file's name wins over the endpoint's host.
  EXPECT_EQ(dynamic_cast<Gtk::Entry&>(keyed(kNameKey)).get_text(), "wg-office");
  click(texts::kChooseAnother.en);
  // A base name beyond 80 code points is no name: the endpoint's host names the server.
  choose(write(std::string(81, 'n') + ".txt", kWg));
  EXPECT_EQ(dynamic_cast<Gtk::Entry&>(keyed(kNameKey)).get_text(), "203.0.113.7");
}

TEST(ReadConfigurationFile, AFileThatGrowsPastTheLimitWhileReadStopsThere) {
  // /dev/zero is no regular file; a regular file's size is checked again while it is read,
  // which a file at exactly the limit passes.
  char tmp[] = "/tmp/private-servers-limit-XXXXXX";
  const std::string dir = mkdtemp(tmp);
  const std::string path = dir + "/limit.txt";
  // Exactly the limit, 64 * 1024 bytes: the largest file that must still be read whole.
  std::ofstream(path, std::ios::binary) << std::string(65536, 'a');
  EXPECT_EQ(readConfigurationFile(path).text.size(), 65536u);
  EXPECT_EQ(readConfigurationFile(path).name, "limit");
  // An endless device is refused with an exception; trying to read it to its end would never
  // finish.
  EXPECT_THROW(readConfigurationFile("/dev/zero"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

TEST(SuggestedServerName, DropsOneConfigurationExtension) {
  // Only the last extension goes, so a.conf.txt keeps its .conf, and an unknown one such as .json
  // stays. What is left must be a usable name: nothing, only spaces or more than 80 characters
  // give no suggestion.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"wg-office.CONF", "wg-office"},
      {"home.txt", "home"},
      {"a.conf.txt", "a.conf"},
      {"plain", "plain"},
      {"x.json", "x.json"},
      {".conf", std::nullopt},
      {std::string(81, 'n') + ".conf", std::nullopt},
      {"  .txt", std::nullopt},
  };
  for (const auto& [file, want] : cases) EXPECT_EQ(suggestedServerName(file), want) << file;
}

TEST_F(PrivateServersPageTest, FileSourceWhileReadingAndAfterTheSheetClosed) {
  open(en);
  clickKey(kAddKey);
  // From here on every press of the file button leaves its result in heldPick until the test
  // answers it.
  holdPicker = true;
  clickKey(kFileKey);
  ASSERT_NE(heldPick, nullptr);
  // Reading: a progress indicator, and neither source nor Cancel takes a press.
  EXPECT_FALSE(sensitive(kFileKey));
  EXPECT_FALSE(sensitive(kPasteKey));
  EXPECT_FALSE(buttonLabelled(texts::kCancel.en)->is_sensitive());
  EXPECT_NE(find<Gtk::Spinner>(*modal.topFrame(), [](Gtk::Spinner& s) { return s.get_mapped(); }),
            nullptr);
  screenshot("sheet_en_reading");
  // The exchange empties heldPick before the answer is given, so the later check for a held result
  // can only see the second press. An answer without a value means cancelled.
  std::exchange(heldPick, {})->success();
  settle();
  EXPECT_TRUE(sensitive(kFileKey));
  EXPECT_TRUE(buttonLabelled(texts::kCancel.en)->is_sensitive());
  EXPECT_EQ(errorLine(), "");

  // A file chosen after the sheet was dismissed changes nothing.
  clickKey(kFileKey);
  ASSERT_NE(heldPick, nullptr);
  // The sheet can be closed from outside even while its own Cancel is off, so a read may finish
  // with no sheet left.
  modal.dismissTop();
  settle();
  // The file itself is valid, so an empty store afterwards is due to the closed sheet and not to a
  // refused text.
  std::exchange(heldPick, {})->success(engine::EncodableValue(write("late.conf", kWg)));
  settle();
  EXPECT_EQ(modal.shownCount(), 0u);
  EXPECT_TRUE(storedNames().empty());
  // The dismissal also ended the add action; otherwise the page would still be busy.
  EXPECT_TRUE(sensitive(kAddKey));
}

TEST_F(PrivateServersPageTest, EscapeAndTheBarrierDismissWithoutAnAnswer) {
  seed(1);
  open(en);
  clickKey(kAddKey);
  // Brought to the review step first, so the dismissal drops a server that was ready to be saved.
  paste(kWg);
  ASSERT_EQ(modal.shownCount(), 1u);
  GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
  // Freeing the event also releases its window, so the event needs a reference of its own. The
  // same holds for the button press below.
  key->key.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  key->key.keyval = GDK_KEY_Escape;
  gtk_widget_event(GTK_WIDGET(host.gobj()), key);
  gdk_event_free(key);
  settle();
  EXPECT_EQ(modal.shownCount(), 0u);
  EXPECT_EQ(storedNames().size(), 1u);
  EXPECT_TRUE(sensitive(kAddKey));

  menu(idOf(1), texts::kDelete.en);
  ASSERT_EQ(modal.shownCount(), 1u);
  // The barrier is the overlay's child just below the dialog.
  auto layers = children(host);
  // At least the page, the barrier and the dialog; the last child is on top, which makes the
  // barrier the second from the end.
  ASSERT_GE(layers.size(), 3u);
  Gtk::Widget* barrier = layers[layers.size() - 2];
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(window.get_window()->gobj()));
  press->button.button = 1;
  gtk_widget_event(GTK_WIDGET(barrier->gobj()), press);
  gdk_event_free(press);
  settle();
  EXPECT_EQ(modal.shownCount(), 0u);
  // Pressing the barrier counts as no answer, so the opener is not asked to delete.
  EXPECT_TRUE(opener.calls.empty());
  EXPECT_TRUE(shown("private-server." + idOf(1)));
}

TEST_F(PrivateServersPageTest, ClosingThePageWithTheSheetOpenAnswersNothing) {
  open(en);
  clickKey(kAddKey);
  paste(kWg);
  ASSERT_EQ(modal.shownCount(), 1u);
  // Detached from the overlay before it is destroyed, the same order as when a page is replaced.
  host.remove();
  page.reset();
  settle();
  // The sheet goes away with its page, and the reviewed server is not saved.
  EXPECT_EQ(modal.shownCount(), 0u);
  EXPECT_TRUE(storedNames().empty());
}

TEST(SnackBarLook, TheLightThemeKeepsTheDarkLook) {
  const auto dark = brisel::BriselColorTokens::dark();
  const auto darkLook = shell::snackBarLook(brisel::BriselTheme::dark());
  EXPECT_EQ(darkLook.background, dark.highSurface);
  EXPECT_EQ(darkLook.text, dark.primaryText);
  const auto lightLook = shell::snackBarLook(brisel::BriselTheme::light());
  // The light theme's bar is compared with fixed colours and the dark one with its tokens, so a
  // change of the dark tokens alone would not move the expected light values.
  EXPECT_EQ(lightLook.background, brisel::BriselColor{0xFF1D2029});
  EXPECT_EQ(lightLook.text, brisel::BriselColor{0xFFF2F4F8});
  EXPECT_EQ(shell::modalBarrierColor(brisel::BriselColorTokens::light()),
            brisel::BriselColor{0x520B0D12});
  // The barrier, unlike the bar, has a different colour in each theme.
  EXPECT_EQ(shell::modalBarrierColor(dark), brisel::BriselColor{0x99000000});
}

}  // namespace
}  // namespace clientcore::private_servers
