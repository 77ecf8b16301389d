#pragma once

#include <gtkmm/cssprovider.h>

#include <string>
#include <vector>

#include "packages/ui_kit/src/theme/color_tokens.h"
#include "packages/ui_kit/src/theme/typography.h"

namespace brisel {

// One CSS rule: a selector and its declarations in order.
struct CssRule {
  std::string selector;
  std::vector<std::pair<std::string, std::string>> declarations;
};

// The system bars' look for a token set (transparent bars, icons of the opposite brightness).
struct BriselOverlayStyle {
  bool statusBarTransparent = true;
  bool navigationBarTransparent = true;
  Brightness statusBarBrightness = Brightness::dark;
  Brightness iconBrightness = Brightness::light;
  bool enforceNavigationBarContrast = false;
};

// The application theme: the tokens, the type scale in primary text, and the GTK style sheet
// that dresses the standard controls from them.
class BriselTheme {
 public:
  static BriselTheme dark(bool highContrast = false);
  static BriselTheme light(bool highContrast = false);
  static BriselOverlayStyle overlayStyle(const BriselColorTokens& tokens);

  const BriselColorTokens& tokens() const { return tokens_; }
  // Built from a high-contrast token set: surfaces then carry a strong hairline outline.
  bool highContrast() const { return highContrast_; }
  const BriselTextTheme& textTheme() const { return textTheme_; }
  const std::vector<CssRule>& rules() const { return rules_; }

  // The declarations of a selector, for callers that draw what CSS cannot; null when absent.
  const CssRule* rule(const std::string& selector) const;
  std::string css() const;
  // A provider loaded with css(); throws Gtk::CssProviderError when GTK refuses the sheet.
  Glib::RefPtr<Gtk::CssProvider> provider() const;

  // The CSS class that gives a label a text role ("brisel-body-medium", "brisel-data-mono").
  static std::string roleClass(const std::string& role);

 private:
  explicit BriselTheme(const BriselColorTokens& tokens);
  static BriselTheme _build(const BriselColorTokens& tokens, bool highContrast);

  BriselColorTokens tokens_;
  bool highContrast_ = false;
  BriselTextTheme textTheme_;
  std::vector<CssRule> rules_;
  // Colours GTK looks up by name rather than through a selector.
  std::vector<std::pair<std::string, BriselColor>> namedColors_;
};

}  // namespace brisel
