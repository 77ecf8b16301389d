#pragma once

#include <gtkmm/drawingarea.h>

#include <optional>
#include <string>

#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

// A country's flag drawn as its emoji from the colour-emoji font, or, for a code that is not
// two letters, the code itself in small capitals. Hidden from assistive technology: the card or
// row around it carries the label.
class BriselCountryFlag : public Gtk::DrawingArea {
 public:
  BriselCountryFlag(const BriselTheme& theme, std::string code, double size);

  // The flag emoji of a two-letter code (case and surrounding white space do not matter).
  static std::optional<std::string> emojiFor(const std::string& code);
  // What the flag shows without an emoji: the trimmed, upper-cased code.
  static std::string fallbackText(const std::string& code);

  // The text drawn and its style.
  const std::string& text() const { return text_; }
  const BriselTextStyle& style() const { return style_; }
  bool isEmoji() const { return emoji_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Glib::RefPtr<Pango::Layout> layout() const;

  bool emoji_;
  std::string text_;
  BriselTextStyle style_;
  BriselThemeWatch watch_;
};

}  // namespace brisel
