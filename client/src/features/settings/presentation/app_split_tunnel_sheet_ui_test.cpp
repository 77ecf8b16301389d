// The per-app VPN sheet on a private Xvfb display, shown only by these tests on this client: each
// mode, without an app list (the Linux case) and with one, in English and Russian, dark and
// light, a screenshot of each.

#include <gtest/gtest.h>

#include <filesystem>

#include "base/async/fake_event_loop.h"
#include "client/src/features/settings/presentation/app_split_tunnel_sheet.h"
#include "client/src/features/shell/testing/modal_host_window.h"
#include "packages/ui_kit/src/components/buttons.h"
#include "packages/ui_kit/testing/keyed_reads.h"
#include "packages/ui_kit/testing/widget_tree.h"
#include "packages/ui_kit/testing/xvfb_test.h"

namespace clientcore::settings {
namespace {

using brisel::testing::shownTexts;
using runtime::AppSplitTunnelConfig;
using M = runtime::AppSplitTunnelMode;

// One of the three is domestic, which gives the "· 1" in the preset label and a single prefilled
// tick.
const std::vector<InstalledAppInfo> kApps = {
    {"ru.sberbankmobile", "СберБанк"},
    {"org.mozilla.firefox", "Firefox"},
    {"com.telegram.messenger", "Telegram"},
};

// The name becomes part of each screenshot's file name, so two variants with the same name would
// overwrite each other's pictures.
struct Variant {
  std::string name;
  brisel::BriselTheme theme;
  bool russian;
};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Drives the real sheet in a host window. Call open first, since it sets the variant, the window
// and the presenter that the other helpers use; then show puts up the sheet, and keyed, click and
// texts work on the top frame. Each helper that changes the screen settles the loop before it
// returns, so a test can check the result at once.
class AppSplitTunnelSheetUiTest : public brisel::testing::XvfbTest {
 protected:
  AppSplitTunnelSheetUiTest() {
    // Makes the folder before the first screenshot; one that already exists is no error.
    std::filesystem::create_directories(VANTORELL_SETTINGS_SCREENSHOTS);
  }
  // Runs before the members are destroyed, so the loop and the window still exist while open
  // sheets are dismissed.
  ~AppSplitTunnelSheetUiTest() override { closeWindow(); }
  void open(const Variant& v) {
    closeWindow();
    // Keeps only a pointer, so the variant must outlive its use by show, tr and screenshot. The
    // range-for in the tests holds the vector for the whole loop.
    variant_ = &v;
    win = std::make_unique<shell::testing::ModalHostWindow>(v.theme, 480, 900);
    modal = &win->modal;
    settle();
  }
  void closeWindow() {
    if (!win) return;
    // Sheets are dismissed and the loop settled while the window exists; only then is it
    // destroyed. The presenter pointer is cleared last because it points into the window. Without
    // a window the function returns at once, so a repeated call does nothing.
    win->dismissAll();
    settle();
    win.reset();
    modal = nullptr;
  }
  void settle() {
    if (win) win->settle(loop);
  }
  void screenshot(const std::string& name) {
    win->screenshot(loop, std::string(VANTORELL_SETTINGS_SCREENSHOTS) + "/app_split_tunnel_" +
                              variant_->name + "_" + name + ".png");
  }
  base::async::Future<std::optional<AppSplitTunnelConfig>> show(const AppSplitTunnelConfig& stored,
                                                                std::vector<InstalledAppInfo> apps,
                                                                bool lockdown = false) {
    // The future is normally still pending on return; a later click on Save or Cancel completes
    // it. The empty braces pass default accessibility preferences.
    auto f = showAppSplitTunnelSheet(*modal, variant_->theme, variant_->russian, {}, stored,
                                     std::move(apps), lockdown);
    settle();
    return f;
  }
  Gtk::Widget* keyed(const std::string& key) {
    return brisel::testing::keyedUnder(modal->topFrame(), key);
  }
  bool shown(const std::string& key) { return brisel::testing::drawnUnder(modal->topFrame(), key); }
  // The kit's primary and secondary buttons wrap a Gtk button, which has to be clicked itself;
  // mode cards are Gtk buttons already. A missing key fails the test but returns only from this
  // helper, so the caller continues.
  void click(const std::string& key) {
    Gtk::Widget* w = keyed(key);
    ASSERT_NE(w, nullptr) << key;
    if (auto* p = dynamic_cast<brisel::BriselPrimaryButton*>(w)) {
      p->button().clicked();
    } else if (auto* s = dynamic_cast<brisel::BriselSecondaryButton*>(w)) {
      s->button().clicked();
    } else {
      // The cast to a reference throws std::bad_cast when the key belongs to a widget that is not
      // a button.
      dynamic_cast<Gtk::Button&>(*w).clicked();
    }
    settle();
  }
  std::vector<std::string> texts() { return shownTexts(*modal->topFrame()); }
  std::string tr(const std::string& en, const std::string& ru) {
    return variant_->russian ? ru : en;
  }

  // Declared before the window and so destroyed after it, as members go in reverse order.
  base::async::FakeEventLoop loop;
  const Variant* variant_ = nullptr;
  std::unique_ptr<shell::testing::ModalHostWindow> win;
  shell::ModalPresenter* modal = nullptr;
};

// Language and theme change together, so two runs cover both languages and both themes instead of
// four.
std::vector<Variant> variants() {
  return {{"en_dark", brisel::BriselTheme::dark(), false},
          {"ru_light", brisel::BriselTheme::light(), true}};
}

TEST_F(AppSplitTunnelSheetUiTest, WithoutAnAppListEachModeAndSave) {
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    open(v);
    // With no apps there is nothing to prefill, so the sheet opens in Off with the manual section
    // expanded.
    auto result = show(AppSplitTunnelConfig::empty(), {});
    ASSERT_EQ(modal->shownCount(), 1u);
    for (M mode : {M::none, M::excludeOnly, M::includeOnly}) {
      EXPECT_TRUE(shown(app_split_tunnel_texts::modeKey(mode)));
    }
    EXPECT_FALSE(contains(texts(), tr("Installed apps", "Установленные приложения")));
    EXPECT_EQ(keyed("settings.app_split_tunnel.search"), nullptr);
    auto* manual = dynamic_cast<Gtk::Expander*>(keyed("settings.app_split_tunnel.manual"));
    ASSERT_NE(manual, nullptr);
    EXPECT_TRUE(manual->get_expanded());
    EXPECT_TRUE(shown("settings.app_split_tunnel.packages"));
    EXPECT_TRUE(contains(texts(), tr("Changes apply after you reconnect.",
                                     "Изменения применятся после переподключения.")));
    EXPECT_TRUE(shown("settings.app_split_tunnel.save"));
    EXPECT_TRUE(shown("settings.app_split_tunnel.cancel"));
    screenshot("off");

    click(app_split_tunnel_texts::modeKey(M::excludeOnly));
    EXPECT_TRUE(contains(texts(), tr("Nothing selected", "Ничего не выбрано")));
    EXPECT_EQ(keyed("settings.app_split_tunnel.domesticPreset"), nullptr)
        << "no domestic app installed";
    // Category chips appear without an app list, unlike the domestic one, which needs an installed
    // app.
    for (const auto& preset : domesticAppCategoryPresets()) {
      EXPECT_TRUE(shown("settings.app_split_tunnel.preset." + preset.id));
    }
    EXPECT_TRUE(
        contains(texts(), tr("Add at least one app ID.", "Добавьте хотя бы один ID приложения.")));
    // Save stays on the sheet but cannot be pressed, since no id has been entered for the chosen
    // mode.
    EXPECT_FALSE(keyed("settings.app_split_tunnel.save")->is_sensitive());
    screenshot("without_vpn_empty");

    click("settings.app_split_tunnel.preset.banks_and_pay");
    // This pointer is used again after the mode changes. That works because the text view is a
    // member of the sheet and lives as long as it does.
    auto* field = dynamic_cast<Gtk::TextView*>(keyed("settings.app_split_tunnel.packages"));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->get_buffer()->get_text(),
              "ru.sberbankmobile\ncom.idamob.tinkoff.android\nru.nspk.mirpay");
    EXPECT_TRUE(contains(texts(), tr("Selected apps: 3", "Выбрано приложений: 3")));
    screenshot("without_vpn_preset");

    click(app_split_tunnel_texts::modeKey(M::includeOnly));
    EXPECT_EQ(keyed("settings.app_split_tunnel.preset.banks_and_pay"), nullptr);
    // One own id, one malformed and one valid: the first two give a warning each, and the third
    // keeps Save open and is the only id returned.
    field->get_buffer()->set_text("app.vantorell.android\nbad id\norg.mozilla.firefox");
    settle();
    EXPECT_TRUE(contains(texts(), tr("Vantorell can’t be added.", "Vantorell добавить нельзя.")));
    EXPECT_TRUE(contains(texts(), tr("Lines in the wrong format will be skipped.",
                                     "Строки в неверном формате будут пропущены.")));
    EXPECT_TRUE(shown("settings.app_split_tunnel.validation"));
    screenshot("vpn_only_warnings");

    click("settings.app_split_tunnel.save");
    // The future must be done before its value is read, and the value must hold rules, as an empty
    // one means cancelled.
    ASSERT_TRUE(result.isDone());
    ASSERT_TRUE(result.value().has_value());
    EXPECT_EQ(result.value()->mode, M::includeOnly);
    EXPECT_EQ(result.value()->packages, std::vector<std::string>{"org.mozilla.firefox"});
    EXPECT_EQ(modal->shownCount(), 0u);
  }
}

TEST_F(AppSplitTunnelSheetUiTest, WithAppsRowsSearchLockdownAndCancel) {
  for (const auto& v : variants()) {
    SCOPED_TRACE(v.name);
    open(v);
    // The last argument turns the lockdown on, which together with the prefilled "Without VPN"
    // brings up the warning checked below.
    auto result = show(AppSplitTunnelConfig::empty(), kApps, true);
    // The domestic app installed is prefilled, in "Without VPN".
    auto* without =
        dynamic_cast<Gtk::ToggleButton*>(keyed(app_split_tunnel_texts::modeKey(M::excludeOnly)));
    ASSERT_NE(without, nullptr);
    EXPECT_TRUE(without->get_active());
    EXPECT_TRUE(shown("settings.app_split_tunnel.lockdown"));
    EXPECT_TRUE(shown("settings.app_split_tunnel.domesticPreset"));
    EXPECT_TRUE(
        contains(texts(), tr("Russian apps without VPN · 1", "Российские приложения без VPN · 1")));
    auto* manual = dynamic_cast<Gtk::Expander*>(keyed("settings.app_split_tunnel.manual"));
    ASSERT_NE(manual, nullptr);
    EXPECT_FALSE(manual->get_expanded());
    for (const auto& app : kApps)
      EXPECT_TRUE(shown("settings.app_split_tunnel.app." + app.packageId));
    auto* sber = dynamic_cast<AppRow*>(keyed("settings.app_split_tunnel.app.ru.sberbankmobile"));
    ASSERT_NE(sber, nullptr);
    EXPECT_TRUE(sber->check().get_active());
    screenshot("with_apps");

    // Toggles the inner check box, because the row is a plain box and click would not accept it.
    // The prefilled app and this one make the 2 expected below.
    dynamic_cast<AppRow*>(keyed("settings.app_split_tunnel.app.org.mozilla.firefox"))
        ->check()
        .set_active(true);
    settle();
    EXPECT_TRUE(contains(texts(), tr("Selected apps: 2", "Выбрано приложений: 2")));
    auto* search = dynamic_cast<Gtk::Entry*>(keyed("settings.app_split_tunnel.search"));
    ASSERT_NE(search, nullptr);
    // Matches one app by label and id, so the row just ticked must leave the screen.
    search->set_text("tele");
    settle();
    EXPECT_FALSE(shown("settings.app_split_tunnel.app.org.mozilla.firefox"));
    EXPECT_TRUE(shown("settings.app_split_tunnel.app.com.telegram.messenger"));
    search->set_text("zzz");
    settle();
    EXPECT_TRUE(contains(texts(), tr("Nothing found", "Ничего не найдено")));
    screenshot("search_nothing_found");

    click("settings.app_split_tunnel.cancel");
    ASSERT_TRUE(result.isDone());
    // Done but without a value: the tick made above is dropped, which tells Cancel apart from
    // saving.
    EXPECT_FALSE(result.value().has_value());
  }
}

}  // namespace
}  // namespace clientcore::settings
