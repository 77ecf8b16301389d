// The Diagnostics page on a private Xvfb display over recorded actions: the states of the report,
// the network check and the technical details in both themes, one set in Russian, every key, the
// grid's columns, and what the controls ask of the view model; a screenshot of each state.

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/offscreenwindow.h>

#include <algorithm>
#include <filesystem>

#include "base/async/fake_event_loop.h"
#include "client/src/features/diagnostics/data/apple_diagnostics_triage.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen.h"
#include "client/src/features/diagnostics/presentation/diagnostics_screen_test_support.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::diagnostics {
namespace {

using base::async::Future;
using brisel::testing::byKey;
using brisel::testing::findWidget;
using brisel::testing::shownTexts;
using testing::receipt;
using testing::RecordingActions;
using testing::withReport;

// Matches whole strings only: "File ready" would not find "File ready: vantorell-diagnostics.zip",
// so an expected text must be all that one widget shows.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A check with one restricted result, two good ones and one inconclusive. The restricted result is
// what makes the page offer stable mode; the tests then vary the protocol preference around it.
network::NetworkRestrictionReport restrictedCheck() {
  network::NetworkRestrictionReport r;
  r.foreignThrottle.outcome = network::NetworkCheckOutcome::restricted;
  r.udp.outcome = network::NetworkCheckOutcome::ok;
  r.dns.outcome = network::NetworkCheckOutcome::ok;
  // The SNI result is optional, so it has to be created before its outcome is set; writing through
  // an empty optional is undefined behaviour.
  r.sniFilter.emplace();
  r.sniFilter->outcome = network::NetworkCheckOutcome::inconclusive;
  return r;
}

// A test calls show() to build a page, render() to hand it a state, then reads keys and texts or
// presses controls. The recorded actions outlive a second show(), so their counts run on across
// the pages of one test, while the page's own state, such as an open section, starts afresh.
class DiagnosticsScreenUiTest : public brisel::testing::XvfbTest {
 protected:
  // Saving a picture does not create missing folders, so the target must exist before the first
  // screenshot.
  DiagnosticsScreenUiTest() {
    std::filesystem::create_directories(VANTORELL_DIAGNOSTICS_SCREENSHOTS);
  }
  // Takes the page out of the window before destroying it, then lets work that is still queued run
  // while the loop and the window exist. Members are destroyed only after this body.
  ~DiagnosticsScreenUiTest() override {
    if (window.get_child() != nullptr) window.remove();
    screen.reset();
    settle();
  }

  // May be called several times in a test; each call replaces the page with a new one that starts
  // in the loading view. The width is a minimum request, not a fixed size.
  void show(const brisel::BriselTheme& theme, bool russian, int width = 820) {
    Gtk::StyleContext::add_provider_for_screen(Gdk::Screen::get_default(), theme.provider(),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A window holds a single child, so the former page has to leave before the next is added, and
    // it leaves before it is destroyed.
    if (window.get_child() != nullptr) window.remove();
    screen.reset();
    DiagnosticsScreenInputs in = testing::screenInputs(russian);
    // The opener records the address and reports failure, which sends the page down its fallback
    // of copying the link or the report for the user.
    in.openExternalUrl = [this](std::string url) {
      opened.push_back(url);
      return Future<bool>::ready(false);
    };
    // Stands in for the system clipboard on the page's own copy actions. The optional tells
    // "nothing was copied" apart from an empty text.
    in.copyToClipboard = [this](std::string text) {
      clipboard = text;
      return Future<void>::ready();
    };
    screen = std::make_unique<DiagnosticsScreen>(theme, brisel::BriselAccessibilityPreferences{},
                                                 in, actions);
    window.set_size_request(width, 2400);
    window.add(*screen);
    window.show_all();
    settle();
  }

  // Gives the page a complete state without a view model round trip. Nothing carries over from the
  // state rendered before, so a field left out here is back at its default.
  void render(const DiagnosticsViewState& s,
              std::optional<updates::UpdateRequirementState> update = std::nullopt) {
    screen->render(s, update);
    settle();
  }

  // The toolkit and the fake loop take turns, since work done by one can queue work for the other.
  // The rounds are bounded because a running animation would keep the toolkit from ever falling
  // idle.
  void settle() {
    for (int i = 0; i < 6; ++i) {
      pump();
      loop.runUntilIdle();
    }
    // A new allocation can change the layout, as when the grid picks its columns from its width,
    // and that asks for another resize. One pass could leave the heights and columns of the former
    // layout.
    for (int i = 0; i < 3; ++i) {
      window.check_resize();
      pump();
    }
  }

  // Writes a picture for people to look at; nothing is compared. A repeated name overwrites the
  // earlier file, which is why the themed states carry a prefix such as "dark-ru-".
  void screenshot(const std::string& name) {
    settle();
    window.get_pixbuf()->save(std::string(VANTORELL_DIAGNOSTICS_SCREENSHOTS) + "/" + name + ".png",
                              "png");
  }

  // Also finds widgets that are built but not drawn, such as the raw report's before there is a
  // report. Use shown() to test visibility, and check for null where the widget may be absent.
  Gtk::Widget* key(const std::string& k) { return byKey(*screen, k); }
  // Some widget named k is drawn (the recovery buttons stand under every banner).
  bool shown(const std::string& k) {
    // A std::function, because the lambda has to call itself by name. An undrawn match does not
    // end the search: a drawn widget of the same name further on still counts.
    std::function<bool(Gtk::Widget&)> any = [&](Gtk::Widget& w) {
      if (w.get_name() == k && w.get_is_drawable()) return true;
      for (auto* child : brisel::testing::children(w)) {
        if (any(*child)) return true;
      }
      return false;
    };
    return any(*screen);
  }
  std::vector<std::string> texts() { return shownTexts(*screen); }
  // The key may name the button or a container around it. The assertions here leave only this
  // helper, not the calling test, so a failed press is reported and the test goes on.
  void press(const std::string& k) {
    Gtk::Widget* w = key(k);
    ASSERT_NE(w, nullptr) << k;
    auto* button = findWidget<Gtk::Button>(*w, [](Gtk::Button&) { return true; });
    ASSERT_NE(button, nullptr) << k;
    // clicked() emits the signal directly instead of sending a pointer event, so a disabled button
    // has to be ruled out first or the test could press what a user cannot.
    ASSERT_TRUE(button->is_sensitive()) << k;
    button->clicked();
    settle();
  }
  // What assistive technology calls the button under the key (a busy one shows no label).
  std::string buttonName(const std::string& k) {
    // Returns an empty string both for a missing button and for one without a name, so compare the
    // result with a real name.
    Gtk::Widget* w = key(k);
    if (w == nullptr) return "";
    auto* button = findWidget<Gtk::Button>(*w, [](Gtk::Button&) { return true; });
    if (button == nullptr) return "";
    const char* name = atk_object_get_name(gtk_widget_get_accessible(GTK_WIDGET(button->gobj())));
    // The accessible name may be null, and a std::string must not be built from a null pointer.
    return name == nullptr ? "" : name;
  }
  // Null when the key is missing or belongs to another kind of widget.
  Gtk::Expander* expander(const std::string& k) { return dynamic_cast<Gtk::Expander*>(key(k)); }

  const brisel::BriselTheme dark = brisel::BriselTheme::dark();
  const brisel::BriselTheme light = brisel::BriselTheme::light();
  base::async::FakeEventLoop loop;
  Gtk::OffscreenWindow window;
  std::shared_ptr<RecordingActions> actions = std::make_shared<RecordingActions>();
  // Members are destroyed in reverse order, so the two below would go before the page whose
  // callbacks write to them. The destructor's explicit reset is what keeps the page from outliving
  // them.
  std::unique_ptr<DiagnosticsScreen> screen;
  std::vector<std::string> opened;
  std::optional<std::string> clipboard;
};

// Every state the issue names, in both themes and (dark) in Russian, with what marks it.
TEST_F(DiagnosticsScreenUiTest, StatesInBothThemesAndLanguages) {
  // Points at the fixture's themes, which live as long as the test.
  struct Variant {
    const char* name;
    const brisel::BriselTheme* theme;
    bool russian;
  };
  for (const Variant& v : {Variant{"dark", &dark, false}, Variant{"light", &light, false},
                           Variant{"dark-ru", &dark, true}}) {
    SCOPED_TRACE(v.name);
    const bool ru = v.russian;
    // Each variant gets a new page, so the loading view and the closed technical section are
    // checked from their starting point every time.
    show(*v.theme, ru);
    const std::string p = std::string(v.name) + "-";
    EXPECT_EQ(screen->shownView(), "loading");
    screenshot(p + "loading");

    // The first render, even of an empty state, leaves the loading view. Without a report there is
    // something to collect but nothing to send, hence no upload button and no menu.
    render({});
    EXPECT_TRUE(shown("diagnostics.export"));
    EXPECT_FALSE(shown("diagnostics.upload"));
    EXPECT_FALSE(shown("diagnostics.moreActions"));
    EXPECT_TRUE(contains(texts(), ru ? "Сообщить о проблеме" : "Report a problem"));
    screenshot(p + "empty-form");

    DiagnosticsViewState collecting;
    collecting.isExporting = true;
    render(collecting);
    // Read through the accessible name, because the text list cannot find the label of a busy
    // button.
    EXPECT_EQ(buttonName("diagnostics.export"), ru ? "Собираем отчёт…" : "Collecting report…");
    screenshot(p + "collecting");

    render(withReport());
    EXPECT_TRUE(contains(texts(), ru ? "Файл готов: vantorell-diagnostics.zip"
                                     : "File ready: vantorell-diagnostics.zip"));
    EXPECT_TRUE(shown("diagnostics.upload"));
    EXPECT_TRUE(shown("diagnostics.moreActions"));
    EXPECT_FALSE(shown("diagnostics.export"));
    screenshot(p + "file-ready");

    // The receipt alone turns "send" into "delete"; the report itself is unchanged. The number,
    // the 30 days and the reference expected below come from receipt().
    DiagnosticsViewState sent = withReport();
    sent.uploadReceipt = receipt();
    render(sent);
    EXPECT_FALSE(shown("diagnostics.upload"));
    EXPECT_TRUE(shown("diagnostics.deleteUpload"));
    EXPECT_TRUE(contains(
        texts(), (ru ? "Обращение создано: " : "Request created: ") + std::string("DEMO-1")));
    EXPECT_TRUE(contains(texts(), ru ? "Срок хранения: 30 дн. Номер для поддержки: VT-7Q2"
                                     : "Kept for 30 days. Support reference: VT-7Q2"));
    screenshot(p + "sent-with-receipt");

    // The receipt stays in the state after a deletion. The flag outweighs it: the delete button
    // goes and sending is offered again.
    sent.uploadDeleted = true;
    render(sent);
    EXPECT_FALSE(shown("diagnostics.deleteUpload"));
    EXPECT_TRUE(shown("diagnostics.upload"));
    EXPECT_TRUE(contains(texts(), ru ? "Отправить повторно" : "Send again"));
    EXPECT_TRUE(contains(
        texts(), ru ? "Отчёт удалён с сервера." : "The report was deleted from the server."));
    screenshot(p + "deleted");

    // Starts from an empty state, so the banner and its two recovery buttons must come from the
    // error alone.
    DiagnosticsViewState failed;
    failed.exportError = DiagnosticsMessageCode::exportTimeout;
    render(failed);
    EXPECT_TRUE(shown("diagnostics.exportError"));
    EXPECT_TRUE(shown("diagnostics.recovery.status"));
    EXPECT_TRUE(shown("diagnostics.recovery.support"));
    screenshot(p + "export-error");

    DiagnosticsViewState check;
    check.networkCheck = restrictedCheck();
    render(check);
    EXPECT_TRUE(shown("diagnostics.networkCheck.applyStableMode"));
    EXPECT_FALSE(shown("diagnostics.networkCheck.stableModeApplied"));
    EXPECT_TRUE(shown("diagnostics.networkCheck.sni"));
    screenshot(p + "check-restricted");
    // The check result stays the same and only the preference changes, so the offer must give way
    // to the note that stable mode is on.
    check.protocolPreference = vpn::VpnProtocolPreference::stable;
    render(check);
    EXPECT_FALSE(shown("diagnostics.networkCheck.applyStableMode"));
    EXPECT_TRUE(shown("diagnostics.networkCheck.stableModeApplied"));
    screenshot(p + "check-restricted-stable");

    ASSERT_NE(expander("diagnostics.technical"), nullptr);
    EXPECT_FALSE(expander("diagnostics.technical")->get_expanded());
    // Children of a closed expander are not drawn, so without this the proof tiles and raw texts
    // would exist but fail shown().
    expander("diagnostics.technical")->set_expanded(true);
    render(withReport());
    EXPECT_TRUE(shown("diagnostics.proof.vpn"));
    EXPECT_TRUE(shown("diagnostics.raw.report"));
    EXPECT_TRUE(shown("diagnostics.raw.packet"));
    screenshot(p + "technical-open");
  }
}

// Piles a report, a receipt, a check and several messages into one state so that most keys exist
// at once. Keys that exclude one another, such as export and upload, are looked up afterwards in
// states of their own.
TEST_F(DiagnosticsScreenUiTest, EveryKeyIsTheWidgetNameAndItsAccessibleId) {
  show(dark, false);
  DiagnosticsViewState s = withReport();
  s.uploadReceipt = receipt();
  s.networkCheck = restrictedCheck();
  s.localRepairMessage = DiagnosticsMessageCode::repairSuccess;
  s.deleteUploadError = DiagnosticsMessageCode::deleteFailed;
  s.uploadError = DiagnosticsMessageCode::uploadFailed;
  render(s);
  // The contact method belongs to the model's draft, so it is chosen there, and the same state is
  // rendered again before the contact field is looked up.
  screen->model().onContactMethodChanged(SupportContactMethod::email);
  render(s);
  std::vector<std::string> keys{"diagnostics.moreActions",
                                "diagnostics.deleteUpload",
                                "diagnostics.support.issueType",
                                "diagnostics.support.message",
                                "diagnostics.support.composer",
                                "diagnostics.support.contactMethod",
                                "diagnostics.support.contactValue",
                                "diagnostics.recovery.status",
                                "diagnostics.recovery.support",
                                "diagnostics.networkCheck",
                                "diagnostics.networkCheck.foreign",
                                "diagnostics.networkCheck.udp",
                                "diagnostics.networkCheck.dns",
                                "diagnostics.networkCheck.sni",
                                "diagnostics.networkCheck.applyStableMode",
                                "diagnostics.networkCheck.run",
                                "diagnostics.networkCheck.summary",
                                "diagnostics.reportContents",
                                "diagnostics.technical",
                                "diagnostics.raw.report",
                                "diagnostics.raw.packet",
                                "diagnostics.repair.run",
                                "diagnostics.reportStatus",
                                "diagnostics.ticket.created",
                                "diagnostics.ticket.retention",
                                "diagnostics.repair.status",
                                "diagnostics.disclosure.Contact and attachments",
                                "diagnostics.disclosure.What the report contains",
                                "diagnostics.disclosure.Technical details",
                                "diagnostics.moreActions.contactSupport",
                                "diagnostics.moreActions.copyReport",
                                "diagnostics.moreActions.copyRequest",
                                "diagnostics.moreActions.copyFilePath",
                                "diagnostics.moreActions.collectAgain"};
  // The tiles of the status grid; a tile added to the page needs its id here to be covered.
  for (const char* id : {"vpn", "mode", "trafficBlock", "systemProtection", "update",
                         "subscription", "accessKey", "lastConnection", "networkCheck"}) {
    keys.push_back(std::string("diagnostics.proof.") + id);
  }
  for (const char* kind :
       {"screenshot", "screen_recording", "payment_receipt", "order_confirmation"}) {
    keys.push_back(std::string("diagnostics.support.attachment.") + kind);
  }
  for (const std::string& k : keys) {
    Gtk::Widget* w = key(k);
    // The menu's entries live in the pop-up, outside the page's tree until it opens.
    if (w == nullptr && k.starts_with("diagnostics.moreActions.")) {
      auto* button = dynamic_cast<Gtk::MenuButton*>(key("diagnostics.moreActions"));
      ASSERT_NE(button, nullptr);
      w = byKey(*button->get_popup(), k);
    }
    // A missing widget ends the test at once, as the next line dereferences it. A wrong accessible
    // id is only noted, so one run lists each mismatch.
    ASSERT_NE(w, nullptr) << k;
    EXPECT_EQ(brisel::testing::accessibleId(*w), k);
  }
  // The keys of the other states.
  DiagnosticsViewState empty;
  // No report brings the collect button back, and a restricted check with the stable preference
  // shows the "applied" note in place of the button.
  empty.exportError = DiagnosticsMessageCode::exportGenericError;
  empty.networkCheck = restrictedCheck();
  empty.protocolPreference = vpn::VpnProtocolPreference::stable;
  render(empty);
  for (const char* k : {"diagnostics.export", "diagnostics.networkCheck.stableModeApplied"}) {
    ASSERT_NE(key(k), nullptr) << k;
    EXPECT_EQ(brisel::testing::accessibleId(*key(k)), k);
  }
  render(withReport());
  // Four attachments are one over the limit of three, so collecting again is refused and the
  // draft's error banner appears.
  for (auto kind : supportAttachmentKinds()) screen->model().onAttachmentToggled(kind);
  screen->runMenuEntry(DiagnosticsMenuEntry::collectAgain);
  ASSERT_NE(key("diagnostics.support.error"), nullptr);
  DiagnosticsViewState upload = withReport();
  render(upload);
  ASSERT_NE(key("diagnostics.upload"), nullptr);
  EXPECT_EQ(brisel::testing::accessibleId(*key("diagnostics.upload")), "diagnostics.upload");
}

// Follows one page through its whole use: a refused draft, a corrected one, the length limits,
// then sending, deleting, checking and repairing. The order matters, because the counts and the
// draft carry over from step to step.
TEST_F(DiagnosticsScreenUiTest, ControlsCallTheViewModelAndTheDraftRefusesFourAttachments) {
  show(dark, false);
  render({});
  // A lower bound, as the page may ask for a refresh more than once while it is being shown.
  EXPECT_GE(actions->refreshes, 1);
  for (auto kind : supportAttachmentKinds()) screen->model().onAttachmentToggled(kind);
  render({});
  press("diagnostics.export");
  // The draft is refused before the action is called, so not even an empty intake may arrive.
  EXPECT_TRUE(actions->intakes.empty());
  EXPECT_TRUE(shown("diagnostics.support.error"));
  EXPECT_TRUE(contains(texts(), "Up to three extra attachments."));
  screenshot("draft-error");
  // Typing removes the banner; the next collection goes through.
  auto* message = dynamic_cast<Gtk::TextView*>(key("diagnostics.support.message"));
  ASSERT_NE(message, nullptr);
  // Setting the buffer raises the same change signal as typing, so the text reaches the draft by
  // the usual path.
  message->get_buffer()->set_text("VPN\n\nstops");
  settle();
  EXPECT_FALSE(shown("diagnostics.support.error"));
  auto* check = dynamic_cast<Gtk::CheckButton*>(key("diagnostics.support.attachment.screenshot"));
  ASSERT_NE(check, nullptr);
  // The box signals only if it was on, so this also relies on the page having mirrored the toggles
  // made in the model. Four less one is three, the limit itself, which is accepted.
  check->set_active(false);
  settle();
  press("diagnostics.export");
  ASSERT_EQ(actions->intakes.size(), 1u);
  // The run of line breaks comes out as a single space: the intake holds normalised text, not the
  // raw input.
  EXPECT_EQ(actions->intakes[0].message()->text(), "VPN stops");
  EXPECT_EQ(actions->intakes[0].requestedAttachments().size(), 3u);

  // The description field refuses more than 500 characters and counts from 400.
  message->get_buffer()->set_text(std::string(520, 'x'));
  settle();
  // The 20 characters over the limit are cut off and the first 500 stay, rather than the whole
  // change being refused.
  EXPECT_EQ(message->get_buffer()->get_text().size(), 500u);
  EXPECT_TRUE(contains(texts(), "500/500"));

  // The contact limit counts UTF-16 units: 61 characters outside the basic plane are 122.
  screen->model().onContactMethodChanged(SupportContactMethod::other);
  render({});
  auto* contact = dynamic_cast<Gtk::Entry*>(key("diagnostics.support.contactValue"));
  ASSERT_NE(contact, nullptr);
  std::string wide;
  for (int i = 0; i < 61; ++i) wide += "\U0001F600";
  contact->set_text(wide);
  settle();
  // Sixty such characters are 120 units, exactly the limit, so the 61st is dropped whole and no
  // half of a pair remains. Each takes four bytes in UTF-8, hence 240 bytes in the draft.
  EXPECT_EQ(screen->model().draft().contact.size(), 60u * 4);
  // The entry is trimmed along with the draft. Its size() would count characters and give 60, so
  // bytes() is compared.
  EXPECT_EQ(contact->get_text().bytes(), 60u * 4);
  EXPECT_TRUE(contains(texts(), "120/120"));

  DiagnosticsViewState s = withReport();
  render(s);
  press("diagnostics.upload");
  EXPECT_EQ(actions->uploads, 1);
  // The recorded action only counts, so the test itself supplies the receipt that a real upload
  // would have put into the state.
  s.uploadReceipt = receipt();
  render(s);
  press("diagnostics.deleteUpload");
  EXPECT_EQ(actions->deletions, 1);
  s.networkCheck = restrictedCheck();
  render(s);
  press("diagnostics.networkCheck.run");
  press("diagnostics.networkCheck.applyStableMode");
  press("diagnostics.repair.run");
  // Exact counts: one press must lead to one call, and none of the three buttons may trigger
  // another's action.
  EXPECT_EQ(actions->checks, 1);
  EXPECT_EQ(actions->stable, 1);
  EXPECT_EQ(actions->repairs, 1);

  // A connected tunnel blocks the reset.
  s.tunnelSnapshot.phase = tunnel::TunnelPhase::connected;
  render(s);
  auto* repair =
      findWidget<Gtk::Button>(*key("diagnostics.repair.run"), [](Gtk::Button&) { return true; });
  EXPECT_FALSE(repair->is_sensitive());
  EXPECT_TRUE(contains(texts(), "Disconnect the VPN first."));

  screen->onResumed();
  // One refresh came from showing the page and at least one more must come from resuming it.
  EXPECT_GE(actions->refreshes, 2);
}

// The opener in show() reports failure each time, so both links here end on the clipboard with a
// message that tells the user what to do.
TEST_F(DiagnosticsScreenUiTest, MenuCopiesAndTheBrowserFallback) {
  show(dark, false);
  render(withReport());
  screen->runMenuEntry(DiagnosticsMenuEntry::copyFilePath);
  settle();
  EXPECT_EQ(clipboard, "/tmp/vt/vantorell-diagnostics.zip");
  EXPECT_EQ(screen->snackBars().shownText(), "File path copied");
  screen->runMenuEntry(DiagnosticsMenuEntry::contactSupport);
  settle();
  // Contacting support copies the support packet, not the longer report; the two are separate
  // fields of the state.
  EXPECT_EQ(clipboard, withReport().exportedSupportPacketJson);
  EXPECT_EQ(screen->snackBars().shownText(), "Report copied. Open support manually.");
  DiagnosticsViewState failed;
  // An upload error is enough to bring up the recovery buttons, even without a report.
  failed.uploadError = DiagnosticsMessageCode::uploadServiceUnavailable;
  render(failed);
  press("diagnostics.recovery.status");
  EXPECT_EQ(clipboard, "https://status.vantorell.example/");
  EXPECT_EQ(screen->snackBars().shownText(), "Couldn’t open the browser. Link copied.");
}

TEST_F(DiagnosticsScreenUiTest, CollectAgainKeepsTheEarlierReportAndACheckClearsIt) {
  show(dark, false);
  expander("diagnostics.technical")->set_expanded(true);
  DiagnosticsViewState again = withReport();
  // The state in the middle of a second collection: the earlier file and its text are kept while
  // the packet is gone and the export flag is set. The page must go on showing the old report yet
  // not offer to send it.
  again.exportedSupportPacketJson.reset();
  again.isExporting = true;
  render(again);
  EXPECT_TRUE(contains(texts(), "File ready: vantorell-diagnostics.zip"));
  EXPECT_FALSE(shown("diagnostics.upload"));
  EXPECT_FALSE(shown("diagnostics.ticket.created"));
  auto* raw = dynamic_cast<RawTextView*>(key("diagnostics.raw.report"));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->text(), *again.exportedJson);
  auto* button = dynamic_cast<Gtk::MenuButton*>(key("diagnostics.moreActions"));
  // The entry is looked up in the pop-up, since the page's own tree does not contain it.
  auto* collect = byKey(*button->get_popup(), "diagnostics.moreActions.collectAgain");
  ASSERT_NE(collect, nullptr);
  // Disabled while a collection runs, so a second one cannot be started from the menu.
  EXPECT_FALSE(collect->is_sensitive());
  screenshot("collect-again");

  // The view model cleared the report after a check: back to "Collect report".
  DiagnosticsViewState checked;
  // A state with a check result and no report: the status line and the raw text must go, not
  // linger from the render before.
  checked.networkCheck = restrictedCheck();
  render(checked);
  EXPECT_TRUE(shown("diagnostics.export"));
  EXPECT_FALSE(shown("diagnostics.reportStatus"));
  EXPECT_FALSE(shown("diagnostics.raw.report"));
  // The section stays open while the page lives.
  EXPECT_TRUE(expander("diagnostics.technical")->get_expanded());
}

// A short report's box is as tall as its text; a long one's holds at 280 and scrolls inside,
// with the whole text in it.
TEST_F(DiagnosticsScreenUiTest, RawReportBoxFitsAShortTextAndHoldsALongOne) {
  show(dark, false);
  expander("diagnostics.technical")->set_expanded(true);
  auto* raw = dynamic_cast<RawTextView*>(key("diagnostics.raw.report"));
  ASSERT_NE(raw, nullptr);
  // The height limit sits on the box around the text, so the parent is measured and not the text
  // widget.
  Gtk::Widget* box = raw->get_parent();
  ASSERT_NE(box, nullptr);
  // Looks the packet's box up at each call, so it is first needed once a packet has been rendered.
  auto packetBox = [&] { return key("diagnostics.raw.packet")->get_parent(); };

  render(withReport());
  // Kept for the comparison at the end. The bounds are loose because the exact height depends on
  // the fonts of the machine.
  const int shortHeight = box->get_allocated_height();
  EXPECT_GT(shortHeight, 40);
  EXPECT_LT(shortHeight, 200);

  DiagnosticsViewState large = withReport();
  std::string text = "{\n  \"log\": [\n";
  // Each line is 56 bytes, so 16 KiB makes about 290 lines, far more than 280 pixels can hold.
  while (text.size() < 16 * 1024)
    text += "    \"2026-12-19T09:00:10Z route via [redacted] rtt 42\",\n";
  text += "  ]\n}";
  large.exportedJson = text;
  render(large);
  EXPECT_EQ(box->get_allocated_height(), 280);
  EXPECT_EQ(raw->text(), text);
  EXPECT_LT(packetBox()->get_allocated_height(), 200) << "the short packet keeps its own height";

  render(withReport());
  // The box must shrink again when a short report follows a long one, to the very height it had
  // before.
  EXPECT_EQ(box->get_allocated_height(), shortHeight);
}

// The section depends on the text of the report, not on the platform the page runs on: the first
// report names Linux, the second iOS, and the third render checks that the section goes away
// again.
TEST_F(DiagnosticsScreenUiTest, VpnExtensionSectionOnlyForAnAppleReport) {
  show(dark, false);
  expander("diagnostics.technical")->set_expanded(true);
  render(withReport());
  EXPECT_FALSE(shown("diagnostics.appleTriage"));
  EXPECT_FALSE(contains(texts(), "VPN extension"));
  DiagnosticsViewState ios;
  ios.exportedJson = R"({"platform":"iOS","permission_granted":true,"extension_running":false,
                         "include_all_networks_enabled":true,"on_demand_enabled":true})";
  render(ios);
  EXPECT_TRUE(shown("diagnostics.appleTriage"));
  // Collected once, as nothing changes the page between the checks that follow.
  const auto shownNow = texts();
  EXPECT_TRUE(contains(shownNow, "VPN extension"));
  EXPECT_TRUE(contains(shownNow, "permission_granted=true"));
  EXPECT_TRUE(contains(shownNow, "extension_running=false"));
  for (auto kind : {AppleDiagnosticsTriageRowKind::profilePermission,
                    AppleDiagnosticsTriageRowKind::extensionRunning,
                    AppleDiagnosticsTriageRowKind::networkExtensionFlags}) {
    // The labels come from the page's own lookup, so this proves that the rows are there, not how
    // they are worded.
    EXPECT_TRUE(contains(shownNow, std::string(appleTriageLabel(kind, false))));
  }
  screenshot("ios-report-vpn-extension");
  render(withReport());
  EXPECT_FALSE(shown("diagnostics.appleTriage"));
}

TEST_F(DiagnosticsScreenUiTest, GridColumnsFollowItsWidth) {
  show(dark, false);
  expander("diagnostics.technical")->set_expanded(true);
  render({});
  // Reads the column that the grid gave the tile, counted from zero. The tile must be a direct
  // child of the grid; -1 means that no value was read.
  auto leftOf = [&](const std::string& k) {
    Gtk::Widget* tile = key(k);
    gint left = -1;
    gtk_container_child_get(GTK_CONTAINER(tile->get_parent()->gobj()), tile->gobj(), "left-attach",
                            &left, nullptr);
    return left;
  };
  // Straight after the layout: the next allocation lays it out for the page's own width again.
  screen->layoutGridFor(519);
  // One below the threshold: a single column, so the second tile starts a new row at column 0.
  EXPECT_EQ(screen->gridColumns(), 1);
  EXPECT_EQ(leftOf("diagnostics.proof.mode"), 0);
  screen->layoutGridFor(520);
  // At 520 there are two columns: the second tile moves to column 1 and the third wraps to column
  // 0. No settle() may come between the layout and these checks.
  EXPECT_EQ(screen->gridColumns(), 2);
  EXPECT_EQ(leftOf("diagnostics.proof.mode"), 1);
  EXPECT_EQ(leftOf("diagnostics.proof.trafficBlock"), 0);
  // The page's own allocation picks the columns too. The desktop frame is at least 604 wide,
  // which leaves the grid 524: two columns even in the narrowest window.
  show(dark, false, 604);
  // show() built a new page with the section closed, so it has to be opened again before the grid
  // is given a width.
  expander("diagnostics.technical")->set_expanded(true);
  render({});
  // The expected number is worked out from the width the grid really got, so the check also holds
  // if the page's margins change.
  EXPECT_EQ(screen->gridColumns(),
            systemProofColumns(key("diagnostics.proof")->get_allocated_width()));
  screenshot("grid-narrowest-window");
  show(dark, false, 900);
  expander("diagnostics.technical")->set_expanded(true);
  render({});
  EXPECT_EQ(screen->gridColumns(), 2);
  screenshot("grid-wide");
}

// A spinning spinner keeps the frame clock ticking even inside a hidden page of the stack, so it
// spins only while the loading view is shown.
TEST_F(DiagnosticsScreenUiTest, SpinnerSpinsOnlyWhileLoadingIsShown) {
  show(dark, false);
  auto* spinner = findWidget<Gtk::Spinner>(*screen, [](Gtk::Spinner&) { return true; });
  ASSERT_NE(spinner, nullptr);
  // Reads the property that drives the animation. Visibility would prove nothing here, as a hidden
  // spinner can still be active.
  auto spinning = [&] { return static_cast<bool>(spinner->property_active().get_value()); };
  ASSERT_EQ(screen->shownView(), "loading");
  EXPECT_TRUE(spinning());
  render(withReport());
  EXPECT_EQ(screen->shownView(), "body");
  EXPECT_FALSE(spinning());
  // The error view is neither the loading view nor the body, so leaving "loading" by this way must
  // not start the spinner either.
  screen->showLoadError();
  settle();
  EXPECT_FALSE(spinning());
  // Going back to loading must start the spinner again; stopping it once for good would pass the
  // checks above.
  screen->showLoading();
  settle();
  EXPECT_TRUE(spinning());
  render({});
  EXPECT_FALSE(spinning());
}

// A report of megabytes (tens of thousands of lines, one far wider than the page) shows in the
// bounded box, and Ctrl+A then Ctrl+C put every byte of it on the clipboard.
TEST_F(DiagnosticsScreenUiTest, RawReportOfMegabytesIsShownAndCopiedWhole) {
  show(dark, false);
  expander("diagnostics.technical")->set_expanded(true);
  DiagnosticsViewState large = withReport();
  std::string text = "{\n  \"log\": [\n";
  // The running number makes each line distinct, so a lost or repeated one shows up. The accented
  // letters take two bytes each, which exposes offsets that mix up bytes and characters.
  for (int i = 0; text.size() < 2 * 1024 * 1024; ++i) {
    text += "    \"line " + std::to_string(i) + " \u00e9t\u00e9 route via [REDACTED_IP]\",\n";
  }
  text += "    \"wide " + std::string(3000, 'x') + "\"\n  ]\n}";
  large.exportedJson = text;
  render(large);
  auto* raw = dynamic_cast<RawTextView*>(key("diagnostics.raw.report"));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->text(), text);
  // The text does not end in a line break, so it has one line more than it has breaks.
  EXPECT_EQ(raw->lineCount(), size_t(std::count(text.begin(), text.end(), '\n')) + 1);
  EXPECT_EQ(raw->get_parent()->get_allocated_height(), 280);
  EXPECT_TRUE(raw->selectedText().empty());

  // The shortcuts are handled by the inner drawing area, so the focus and the events go there and
  // not to the outer widget.
  raw->area().grab_focus();
  auto press = [&](guint keyval) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // Freeing the event releases its window, so it must own a reference; without the extra one the
    // area's window would lose a reference it still needs.
    event->key.window = GDK_WINDOW(g_object_ref(raw->area().get_window()->gobj()));
    event->key.keyval = keyval;
    event->key.state = GDK_CONTROL_MASK;
    const bool handled = gtk_widget_event(GTK_WIDGET(raw->area().gobj()), event);
    gdk_event_free(event);
    return handled;
  };
  EXPECT_TRUE(press(GDK_KEY_a));
  EXPECT_TRUE(raw->selectedText() == text);

  // Through the display's clipboard, a shorter one (the X selection carries it in pieces).
  const std::string shorter = text.substr(text.size() - 64 * 1024);
  // The last 64 KiB, which include the wide line. The new text needs a selection of its own, so
  // Ctrl+A is sent again after the render.
  large.exportedJson = shorter;
  render(large);
  raw->area().grab_focus();
  EXPECT_TRUE(press(GDK_KEY_a));
  // A known text goes in first, so that a copy which does nothing leaves "before" behind and fails
  // the test.
  Gtk::Clipboard::get()->set_text("before");
  EXPECT_TRUE(press(GDK_KEY_c));
  settle();
  EXPECT_TRUE(Gtk::Clipboard::get()->wait_for_text() == shorter);
}

}  // namespace
}  // namespace clientcore::diagnostics
