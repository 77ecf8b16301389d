// The "Router & TV" sheets on a private Xvfb display against a scripted repository: the list
// loading, failed, empty and with rows; the add sheet idle, busy and with an error; the config
// sheet loading, failed, for a TV and for a router; the remove dialog. English and Russian, dark
// and light, a screenshot of each.

#include <gtest/gtest.h>
#include <gtkmm/clipboard.h>
#include <gtkmm/togglebutton.h>

#include <deque>
#include <filesystem>

#include "base/async/errors.h"
#include "base/async/fake_event_loop.h"
#include "client/src/core/network/control_plane_errors.h"
#include "client/src/features/native_configs/presentation/native_configs_sheet.h"
#include "client/src/features/shell/qr_code.h"
#include "client/src/features/shell/testing/modal_host_window.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/testing/keyed_reads.h"
#include "packages/ui_kit/testing/narrow_window.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::native_configs {
namespace {

using base::async::Completer;
using base::async::Future;
using brisel::testing::shownTexts;
using S = NativeConfigStatus;
using P = NativeConfigProtocol;
using T = RouterExportTarget;

// Answers the router downloads. The router test also feeds this text to RouterConfigExporter, so
// the expected export and the one on the clipboard start from the same bytes.
const char* kRouterPayload =
    "[Interface]\nPrivateKey = O5tkKx89XQo9ZvPSnB0cHh5VEFsBQvR4LnpDBewjweF=\n"
    "Address = 10.8.0.2/32\nDNS = 1.1.1.1\n[Peer]\n"
    "PublicKey = ABfep3cPfs/3qzwgUGVGEp6Wveui9US7jlQU63l4YSI=\n"
    "Endpoint = 192.0.2.10:51820\nAllowedIPs = 0.0.0.0/0\n";
const char* kTvPayload = "vless://0d6e2c4a@192.0.2.10:443?security=reality&type=tcp#TV";

// Requests wait until the test answers them.
class HeldRepository final : public NativeConfigRepository {
 public:
  // The base gets null because the overrides below answer from the deques and use nothing the base
  // holds.
  HeldRepository() : NativeConfigRepository(nullptr) {}
  Future<std::vector<NativeConfig>> list(std::string) override {
    lists.emplace_back();
    return lists.back().future();
  }
  // Keeps the label as sent, which lets a test check the name used when the entry was left blank.
  Future<NativeConfig> issue(std::string, std::string, std::string label, P) override {
    labels.push_back(label);
    issues.emplace_back();
    return issues.back().future();
  }
  Future<NativeConfig> revoke(std::string, std::string slot) override {
    revoked.push_back(slot);
    revokes.emplace_back();
    return revokes.back().future();
  }
  Future<std::string> download(std::string, std::string slot) override {
    downloaded.push_back(slot);
    downloads.emplace_back();
    return downloads.back().future();
  }
  // Answers whatever is still waiting so that no request stays open when the window goes. Lists
  // end empty and the other requests end with an error; entries the test has already completed are
  // skipped, since a Completer is answered once.
  void finishAll() {
    for (auto& c : lists)
      if (!c.isCompleted()) c.complete({});
    for (auto& c : issues)
      if (!c.isCompleted()) c.completeError(std::make_exception_ptr(std::runtime_error("x")));
    for (auto& c : revokes)
      if (!c.isCompleted()) c.completeError(std::make_exception_ptr(std::runtime_error("x")));
    for (auto& c : downloads)
      if (!c.isCompleted()) c.completeError(std::make_exception_ptr(std::runtime_error("x")));
  }
  // Deques, because adding at the end leaves references to earlier elements valid, while a growing
  // vector would move its Completers.
  std::deque<Completer<std::vector<NativeConfig>>> lists;
  std::deque<Completer<NativeConfig>> issues, revokes;
  std::deque<Completer<std::string>> downloads;
  std::vector<std::string> labels, revoked, downloaded;
};

struct Variant {
  std::string name;
  brisel::BriselTheme theme;
  bool russian;
};

// Two languages by two themes. The order matters to the narrow-window test, which takes entries 0
// and 3 to get both languages in the dark theme.
std::vector<Variant> variants() {
  return {{"en_dark", brisel::BriselTheme::dark(), false},
          {"ru_light", brisel::BriselTheme::light(), true},
          {"en_light", brisel::BriselTheme::light(), false},
          {"ru_dark", brisel::BriselTheme::dark(), true}};
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class NativeConfigsSheetUiTest : public brisel::testing::XvfbTest {
 protected:
  // Screenshots are written during the tests, so the directory has to exist first. An existing
  // directory is not an error.
  NativeConfigsSheetUiTest() {
    std::filesystem::create_directories(VANTORELL_NATIVE_CONFIGS_SCREENSHOTS);
  }
  // Runs the full close while the loop, repository and context still exist, as members are
  // destroyed only after this body.
  ~NativeConfigsSheetUiTest() override { close(); }

  // A window covered by the modal host in the variant's theme.
  void open(const Variant& v) {
    // A test may call open repeatedly; the previous window and its waiting requests are finished
    // before the fields are overwritten.
    close();
    variant_ = &v;
    win = std::make_unique<shell::testing::ModalHostWindow>(v.theme, windowWidth, windowHeight);
    // Borrowed from the window, as is snacks; close() sets both back to null when the window is
    // destroyed.
    modal = &win->modal;
    snacks = &win->snacks;
    // A fresh repository for each open, so request indexes start again at 0 for every variant.
    repo = std::make_shared<HeldRepository>();
    context.modal = modal;
    context.snacks = snacks;
    context.theme = &variant_->theme;
    context.russian = v.russian;
    // The token callback always yields a value, so the sheets run as signed in. HeldRepository
    // ignores the token it is passed.
    context.services = {repo, [] { return std::optional<std::string>("tok"); }};
    settle();
  }
  // The order matters: sheets are dismissed first, then their waiting requests are answered, then
  // settle() lets the continuations run while the window still exists. Resetting the window
  // earlier would turn that settle() into a no-op. A second call returns at once.
  void close() {
    if (!win) return;
    win->dismissAll();
    repo->finishAll();
    settle();
    win.reset();
    modal = nullptr;
    snacks = nullptr;
  }

  // Needed after an answer or a click before the widgets are read, because the sheets react
  // through the loop.
  void settle() {
    if (win) win->settle(loop);
  }
  // The variant name leads the file name, as in en_dark_list_loading.png, so variants do not
  // overwrite one another.
  void screenshot(const std::string& name) {
    win->screenshot(loop, std::string(VANTORELL_NATIVE_CONFIGS_SCREENSHOTS) + "/" + variant_->name +
                              "_" + name + ".png");
  }
  Gtk::Widget* top() { return modal->topFrame(); }
  // Searches the topmost frame only. With the add sheet over the list, keys of the list are not
  // found until the add sheet closes.
  Gtk::Widget* keyed(const std::string& key) { return brisel::testing::keyedUnder(top(), key); }
  // A missing widget fails the test as well as returning false; otherwise
  // EXPECT_FALSE(sensitive(key)) would pass for a control that is not there.
  bool sensitive(const std::string& key) {
    Gtk::Widget* w = keyed(key);
    EXPECT_NE(w, nullptr) << key;
    if (w == nullptr) return false;
    // The primary button wraps an inner GTK button, and either one can be disabled, so both must
    // be sensitive.
    if (auto* primary = dynamic_cast<brisel::BriselPrimaryButton*>(w)) {
      return primary->is_sensitive() && primary->button().is_sensitive();
    }
    return w->is_sensitive();
  }
  // Clicks the inner button of the two wrapper types, or a plain GTK button directly, then
  // settles. It does not look at sensitivity, so a disabled control can be pressed to check that
  // its handler does nothing. A failed ASSERT here leaves this helper, not the calling test.
  void press(const std::string& key) {
    Gtk::Widget* w = keyed(key);
    ASSERT_NE(w, nullptr) << key;
    if (auto* primary = dynamic_cast<brisel::BriselPrimaryButton*>(w)) {
      primary->button().clicked();
    } else if (auto* secondary = dynamic_cast<brisel::BriselSecondaryButton*>(w)) {
      secondary->button().clicked();
    } else if (auto* button = dynamic_cast<Gtk::Button*>(w)) {
      button->clicked();
    } else {
      FAIL() << key << " is no button";
    }
    settle();
  }
  std::vector<std::string> texts() { return shownTexts(*top()); }
  std::string tr(const std::string& en, const std::string& ru) {
    return variant_->russian ? ru : en;
  }

  // The future is dropped because it completes when the sheet closes, and the tests go on while it
  // is open. After this call lists[0] is waiting.
  void showList() {
    (void)showNativeConfigsSheet(context);
    settle();
  }

  // Read by open(), so a test that wants another size sets these first.
  int windowWidth = 480, windowHeight = 820;
  base::async::FakeEventLoop loop;
  const Variant* variant_ = nullptr;
  std::unique_ptr<shell::testing::ModalHostWindow> win;
  shell::ModalPresenter* modal = nullptr;
  shell::SnackBarPresenter* snacks = nullptr;
  std::shared_ptr<HeldRepository> repo;
  NativeConfigsSheetContext context;
};

// Hundreds of characters with markup, a line break and direction marks.
const std::string kHostileLabel =
    "<b>Kitchen</b> & \"TV\"\n\xe2\x80\xae" + std::string(300, 'W') + "\xe2\x80\x8f end";

TEST_F(NativeConfigsSheetUiTest, ListLoadingFailedEmptyAndWithRows) {
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    open(v);
    showList();
    ASSERT_EQ(modal->shownCount(), 1u);
    EXPECT_TRUE(contains(texts(), tr("Router & TV", "Роутер и ТВ")));
    ASSERT_NE(keyed("routers.loading"), nullptr);
    // Adding stays disabled while loading and after a failure; it is enabled once a list has
    // arrived.
    EXPECT_FALSE(sensitive("routers.add"));
    screenshot("list_loading");

    repo->lists[0].completeError(
        std::make_exception_ptr(base::async::FormatException("native config status is invalid")));
    settle();
    ASSERT_NE(keyed("routers.retry"), nullptr);
    EXPECT_FALSE(sensitive("routers.add"));
    screenshot("list_failed");

    press("routers.retry");
    ASSERT_EQ(repo->lists.size(), 2u);
    // A revoked config is left out of the rows, so a list holding nothing else shows the empty
    // text.
    repo->lists[1].complete({NativeConfig{"a", "Old", P::awg, S::revoked}});
    settle();
    EXPECT_TRUE(contains(texts(), tr("Each router or TV uses one device slot",
                                     "Каждый роутер или телевизор занимает одно место в тарифе")));
    EXPECT_TRUE(sensitive("routers.add"));
    screenshot("list_empty");

    // Reopening gives a new repository, which is why the next answer goes to lists[0] again and
    // not lists[2].
    close();
    open(v);
    showList();
    // One config per visible status. The slots contain a slash and a space to check that widget
    // keys use them unchanged.
    repo->lists[0].complete({NativeConfig{"r-1", "Home router", P::awg, S::active},
                             NativeConfig{"t/2", kHostileLabel, P::vless, S::reserving},
                             NativeConfig{"r 3", "Dacha", P::awg, S::revoking}});
    settle();
    const auto shown = texts();
    EXPECT_TRUE(contains(shown, "Home router"));
    EXPECT_TRUE(contains(shown, kHostileLabel)) << "set as plain text";
    // Reserving and revoking share one status text, hence two matches for three rows.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), tr("Preparing…", "Готовится…")), 2);
    EXPECT_TRUE(sensitive("routers.row.r-1"));
    EXPECT_FALSE(sensitive("routers.row.t/2"));
    // A config still being reserved can be removed but not opened; one already being revoked
    // cannot be removed again.
    EXPECT_TRUE(sensitive("routers.remove.t/2"));
    EXPECT_FALSE(sensitive("routers.remove.r 3"));
    // The long label is cut, so the rows keep the sheet's width.
    EXPECT_LE(keyed("routers.row.t/2")->get_allocated_width(), 480);
    screenshot("list_rows");

    press("routers.row.t/2");
    EXPECT_EQ(modal->shownCount(), 1u) << "a config that is not active does not open";
    press("routers.row.r-1");
    EXPECT_EQ(modal->shownCount(), 2u);
    // A single download also shows that the earlier press on the inactive row requested nothing.
    EXPECT_EQ(repo->downloaded, std::vector<std::string>{"r-1"});
  }
}

TEST_F(NativeConfigsSheetUiTest, AddSheetIdleBusyWithErrorThenTheIssuedConfig) {
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    open(v);
    showList();
    repo->lists[0].complete({});
    settle();
    press("routers.add");
    ASSERT_EQ(modal->shownCount(), 2u) << "the add sheet opens over the list";
    ASSERT_NE(keyed("routers.protocol.awg"), nullptr);
    EXPECT_TRUE(dynamic_cast<Gtk::ToggleButton*>(keyed("routers.protocol.awg"))->get_active());
    EXPECT_TRUE(contains(texts(), tr("TV & boxes", "ТВ и приставки")));
    auto* name = dynamic_cast<Gtk::Entry*>(keyed("routers.name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->get_placeholder_text(), tr("Home router", "Роутер дома"));
    EXPECT_EQ(name->get_max_length(), 80);
    EXPECT_TRUE(sensitive("routers.create"));
    screenshot("add_idle");

    dynamic_cast<Gtk::ToggleButton*>(keyed("routers.protocol.vless"))->clicked();
    settle();
    // The same entry widget is read again: switching protocol changes its placeholder in place.
    EXPECT_EQ(name->get_placeholder_text(), tr("TV", "Телевизор"));
    press("routers.create");
    // Nothing was typed, so the placeholder of the chosen protocol is sent as the label.
    ASSERT_EQ(repo->labels, std::vector<std::string>{tr("TV", "Телевизор")});
    // Disabled while the request waits, which keeps a second click from issuing another config.
    // The error below enables it again.
    EXPECT_FALSE(sensitive("routers.create"));
    screenshot("add_busy");

    // The quota message in the 409 body selects its own text instead of the general failure line.
    repo->issues[0].completeError(std::make_exception_ptr(
        network::ControlPlaneException(409, R"({"message":"native_config_quota"})")));
    settle();
    ASSERT_NE(keyed("routers.error"), nullptr);
    EXPECT_TRUE(
        contains(texts(), tr("No free device slots on your plan", "Свободных мест в тарифе нет")));
    EXPECT_TRUE(sensitive("routers.create"));
    screenshot("add_error");

    press("routers.create");
    ASSERT_EQ(repo->issues.size(), 2u);
    repo->issues[1].complete(NativeConfig{"t-1", tr("TV", "Телевизор"), P::vless, S::reserving});
    settle();
    // The add sheet is gone; the list reloads and the config sheet of the new config opens.
    EXPECT_EQ(modal->shownCount(), 2u);
    // The first load plus the reload after issuing. The config sheet opens and downloads although
    // the new config is still reserving, a status in which its list row would not open.
    EXPECT_EQ(repo->lists.size(), 2u);
    EXPECT_EQ(repo->downloaded, std::vector<std::string>{"t-1"});
  }
}

TEST_F(NativeConfigsSheetUiTest, ConfigSheetLoadingFailedTvAndRouter) {
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    open(v);
    (void)showNativeConfigQrSheet(context, NativeConfig{"t-1", "Living room", P::vless, S::active});
    settle();
    EXPECT_TRUE(contains(texts(), "Living room"));
    EXPECT_TRUE(contains(texts(), tr("Scan with the device's camera or copy",
                                     "Отсканируйте камерой устройства или скопируйте")));
    EXPECT_FALSE(sensitive("routers.copy"));
    screenshot("config_loading");
    repo->downloads[0].completeError(std::make_exception_ptr(
        network::ControlPlaneException(404, "native_config_payload_unavailable")));
    settle();
    ASSERT_NE(keyed("routers.retry"), nullptr);
    // Mapped means actually on screen, which is more than being present in the widget tree.
    EXPECT_TRUE(keyed("routers.retry")->get_mapped());
    screenshot("config_failed");
    press("routers.retry");
    // The retry made the second download. The router sheet opened later in this window therefore
    // uses downloads[2].
    repo->downloads[1].complete(kTvPayload);
    settle();
    auto* qr = dynamic_cast<shell::QrCodeArea*>(keyed("routers.qr"));
    ASSERT_NE(qr, nullptr);
    EXPECT_TRUE(qr->get_mapped());
    EXPECT_EQ(qr->text(), kTvPayload);
    // A size above zero shows that the text was really encoded into modules, not just stored.
    EXPECT_GT(qr->modules().size, 0);
    EXPECT_EQ(keyed("routers.export.standardConf"), nullptr) << "a TV config has no chips";
    EXPECT_TRUE(sensitive("routers.copy"));
    screenshot("config_tv");
    press("routers.copy");
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(), kTvPayload);
    EXPECT_EQ(snacks->shownText(), tr("Copied", "Скопировано"));
    modal->dismissTop();
    settle();

    (void)showNativeConfigQrSheet(context, NativeConfig{"r-1", "Home router", P::awg, S::active});
    settle();
    repo->downloads[2].complete(kRouterPayload);
    settle();
    for (T target : kRouterExportTargets) {
      ASSERT_NE(keyed("routers.export." + std::string(routerExportTargetName(target))), nullptr);
    }
    auto* conf = dynamic_cast<Gtk::ToggleButton*>(keyed("routers.export.standardConf"));
    ASSERT_NE(conf, nullptr);
    EXPECT_TRUE(conf->get_active());
    // Choosing one target must release the other, so both chips are checked. They are looked up
    // again by key, which holds even if the sheet rebuilds them.
    dynamic_cast<Gtk::ToggleButton*>(keyed("routers.export.openWrtUci"))->clicked();
    settle();
    EXPECT_TRUE(dynamic_cast<Gtk::ToggleButton*>(keyed("routers.export.openWrtUci"))->get_active());
    EXPECT_FALSE(
        dynamic_cast<Gtk::ToggleButton*>(keyed("routers.export.standardConf"))->get_active());
    screenshot("config_router");
    press("routers.copy");
    EXPECT_EQ(Gtk::Clipboard::get()->wait_for_text(),
              RouterConfigExporter::exportConfig(kRouterPayload, RouterExportTarget::openWrtUci));
    EXPECT_EQ(dynamic_cast<shell::QrCodeArea*>(keyed("routers.qr"))->text(), kRouterPayload)
        << "the QR code carries the payload, not the export";
  }
}

TEST_F(NativeConfigsSheetUiTest, RemoveDialogAsksAndRevokesOnYesOnly) {
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    open(v);
    showList();
    // Slash, space and percent sign must reach both the widget keys and revoke() unescaped.
    repo->lists[0].complete({NativeConfig{"slot/1 %", "Dacha", P::awg, S::active}});
    settle();
    press("routers.remove.slot/1 %");
    ASSERT_EQ(modal->shownCount(), 2u);
    EXPECT_TRUE(contains(texts(), tr("Remove “Dacha”?", "Отключить «Dacha»?")));
    screenshot("remove_dialog");
    press("routers.removeCancel");
    EXPECT_EQ(modal->shownCount(), 1u);
    EXPECT_TRUE(repo->revoked.empty());

    press("routers.remove.slot/1 %");
    modal->dismissTop();
    settle();
    EXPECT_TRUE(repo->revoked.empty()) << "dismissed is no";

    press("routers.remove.slot/1 %");
    press("routers.removeConfirm");
    EXPECT_EQ(modal->shownCount(), 1u);
    // Exactly one entry: the cancelled and the dismissed dialogs before it sent nothing.
    ASSERT_EQ(repo->revoked, std::vector<std::string>{"slot/1 %"});
    repo->revokes[0].completeError(
        std::make_exception_ptr(network::ControlPlaneException(500, "")));
    settle();
    EXPECT_EQ(snacks->shownText(),
              tr("Something went wrong. Try again", "Не получилось. Попробуйте ещё раз"));
    // The list is loaded again even though the revoke failed.
    EXPECT_EQ(repo->lists.size(), 2u);
  }
}

// Every sheet and the remove dialog in the narrowest window at large text, in both languages;
// the add sheet grows by its error line and keeps its padding below its answer.
TEST_F(NativeConfigsSheetUiTest, EverySheetAndDialogFitsTheNarrowestWindowAtLargeText) {
  // A named local, so the large text lasts for the whole test and is set before the first window
  // opens.
  brisel::testing::LargeTextScale largeText;
  windowWidth = brisel::testing::kNarrowestWindowWidth;
  windowHeight = brisel::testing::kNarrowestWindowHeight;
  const auto all = variants();
  for (const Variant* v : {&all[0], &all[3]}) {
    SCOPED_TRACE(v->name);
    open(*v);
    ASSERT_EQ(win->window.get_allocated_width(), windowWidth);
    // Takes the screenshot before the checks, so a picture exists even when one fails. The named
    // control must lie inside the window along with the frame.
    auto fits = [&](const char* lastKey, const std::string& name) {
      SCOPED_TRACE(name);
      screenshot("narrow_" + name);
      ASSERT_NE(top(), nullptr);
      Gtk::Widget* last = keyed(lastKey);
      ASSERT_NE(last, nullptr) << lastKey;
      brisel::testing::expectFitsTheWindow(win->window, windowWidth, windowHeight, *top(), *last);
    };
    // Space between the bottom of the control and the bottom of the frame. A frame at y 100 with
    // height 400 and a button at y 430 with height 40 give 500 - 470 = 30.
    auto below = [&](const char* key) {
      const Gdk::Rectangle frame = brisel::testing::boxInWindow(*top(), win->window);
      const Gdk::Rectangle answer = brisel::testing::boxInWindow(*keyed(key), win->window);
      return frame.get_y() + frame.get_height() - (answer.get_y() + answer.get_height());
    };

    showList();
    repo->lists[0].complete({NativeConfig{"r-1", "Home router", P::awg, S::active},
                             NativeConfig{"t-1", "Living room", P::vless, S::active}});
    settle();
    fits("routers.add", "list");

    press("routers.remove.r-1");
    ASSERT_EQ(modal->shownCount(), 2u);
    fits("routers.removeConfirm", "remove_dialog");
    press("routers.removeCancel");

    press("routers.add");
    ASSERT_EQ(modal->shownCount(), 2u);
    fits("routers.create", "add_idle");
    // Measured before the error appears. Afterwards the sheet must be taller while the gap below
    // the button is the same, so the error line adds height and does not eat into the padding.
    const int plainHeight = top()->get_allocated_height();
    const int plainBelow = below("routers.create");
    press("routers.create");
    repo->issues[0].completeError(std::make_exception_ptr(
        network::ControlPlaneException(409, R"({"message":"native_config_quota"})")));
    settle();
    ASSERT_NE(keyed("routers.error"), nullptr);
    fits("routers.create", "add_error");
    EXPECT_GT(top()->get_allocated_height(), plainHeight);
    EXPECT_EQ(below("routers.create"), plainBelow);
    modal->dismissTop();
    settle();

    (void)showNativeConfigQrSheet(context, NativeConfig{"t-1", "Living room", P::vless, S::active});
    settle();
    // No retry happens in this test, so the two config sheets use downloads 0 and 1.
    repo->downloads[0].complete(kTvPayload);
    settle();
    fits("routers.copy", "config_tv");
    modal->dismissTop();
    settle();
    (void)showNativeConfigQrSheet(context, NativeConfig{"r-1", "Home router", P::awg, S::active});
    settle();
    repo->downloads[1].complete(kRouterPayload);
    settle();
    fits("routers.copy", "config_router");
    close();
  }
}

}  // namespace
}  // namespace clientcore::native_configs
