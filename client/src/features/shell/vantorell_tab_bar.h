#pragma once

// The floating bottom navigation with the three tabs, for layouts other than the desktop's.

#include <functional>
#include <memory>

#include "packages/ui_kit/src/components/floating_nav.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace clientcore::shell {

enum class VantorellTab { home, account, settings };

class VantorellTabBar : public brisel::BriselFloatingNav {
 public:
  VantorellTabBar(const brisel::BriselTheme& theme, VantorellTab current,
                  std::function<void()> onHome, std::function<void()> onAccount,
                  std::function<void()> onSettings, bool russian = false);

  // Selecting the current tab does nothing; another runs its action when given.
  static void select(VantorellTab current, int index, const std::function<void()>& onHome,
                     const std::function<void()>& onAccount,
                     const std::function<void()>& onSettings);
};

}  // namespace clientcore::shell
