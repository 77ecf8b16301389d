/*
 * Builds the three-tab bar from a fixed item list and turns a chosen index into one of three
 * callbacks. An item's position in the list, the numeric value of VantorellTab and the slot in the
 * callback array are the same number, so the three have to be reordered together. The constructor
 * gives the base class the items, the current index and a handler that forwards to select().
 */
#include "client/src/features/shell/vantorell_tab_bar.h"

#include "packages/ui_kit/src/components/component_style.h"

namespace clientcore::shell {

namespace {

std::vector<brisel::BriselNavItem> tabItems(bool russian) {
  auto icon = [](std::string selectedName, std::string otherName) {
    // The names are captured by value because the returned lambda outlives the parameters of
    // icon().
    return [selectedName, otherName](bool selected, brisel::BriselColor color) -> Gtk::Widget* {
      return brisel::makeSymbolicIcon(selected ? selectedName : otherName, 24, color);
    };
  };
  return {
      {"nav.home", icon("security-high-symbolic", "security-medium-symbolic"),
       russian ? "Главная" : "Home", russian ? "Вкладка «Главная»" : "Home tab"},
      {"nav.account", icon("avatar-default-symbolic", "system-users-symbolic"),
       russian ? "Аккаунт" : "Account", russian ? "Вкладка «Аккаунт»" : "Account tab"},
      {"nav.settings", icon("emblem-system-symbolic", "preferences-system-symbolic"),
       russian ? "Настройки" : "Settings", russian ? "Вкладка «Настройки»" : "Settings tab"},
  };
}

}  // namespace

void VantorellTabBar::select(VantorellTab current, int index, const std::function<void()>& onHome,
                             const std::function<void()>& onAccount,
                             const std::function<void()>& onSettings) {
  if (index == static_cast<int>(current)) return;
  const std::function<void()>* actions[3] = {&onHome, &onAccount, &onSettings};
  // An index outside 0 to 2 is dropped, and so is an empty callback, since calling an empty
  // std::function throws. With home current, index 2 runs onSettings.
  if (index >= 0 && index < 3 && *actions[index]) (*actions[index])();
}

VantorellTabBar::VantorellTabBar(const brisel::BriselTheme& theme, VantorellTab current,
                                 std::function<void()> onHome, std::function<void()> onAccount,
                                 std::function<void()> onSettings, bool russian)
    : BriselFloatingNav(theme, tabItems(russian), static_cast<int>(current),
                        [current, onHome, onAccount, onSettings](int index) {
                          select(current, index, onHome, onAccount, onSettings);
                        }) {}

}  // namespace clientcore::shell
