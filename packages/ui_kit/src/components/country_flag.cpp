/*
 * Turns a country code into drawable text and paints it centred in the widget. The constructor
 * settles once whether the code becomes an emoji or stays as letters, and fixes text and style to
 * match; later theme changes touch the colour alone. Measuring and drawing both go through
 * layout(), so the size requested and the text painted agree.
 */
#include "packages/ui_kit/src/components/country_flag.h"

#include <glib.h>

#include "base/text/text.h"
#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/theme/text_layout.h"

namespace brisel {
namespace {

// 'A' is 65, and 65 + 127397 = 127462, which is 0x1F1E6. "DE" thus becomes U+1F1E9 U+1F1EA, the
// pair that fonts draw as one flag.
constexpr gunichar kRegionalIndicatorOffset = 127397;  // 'A' becomes U+1F1E6

void appendUtf8(std::string& out, gunichar cp) {
  // GLib asks for room for six bytes and writes no terminator, so the returned length decides what
  // is appended.
  char buffer[6];
  const int n = g_unichar_to_utf8(cp, buffer);
  out.append(buffer, static_cast<size_t>(n));
}

// Unicode upper case, letter by letter and the same in every locale, so a dotless i or a long
// s counts as the capital it becomes.
std::string upperCase(std::string_view text) {
  // Invalid bytes are replaced first, because the g_utf8 stepping below requires valid UTF-8. The
  // result is a new string that must be freed.
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out;
  for (const gchar* p = valid; *p != '\0'; p = g_utf8_next_char(p)) {
    appendUtf8(out, g_unichar_toupper(g_utf8_get_char(p)));
  }
  g_free(valid);
  return out;
}

}  // namespace

std::string BriselCountryFlag::fallbackText(const std::string& code) {
  return upperCase(base::text::trimSpace(code));
}

std::optional<std::string> BriselCountryFlag::emojiFor(const std::string& code) {
  const std::string upper = fallbackText(code);
  // The size is in bytes and is taken after upper-casing, so a dotless i followed by "t" passes as
  // "IT". A single two-byte letter such as "É" also has size 2, but the range check below rejects
  // it. Whether the pair is a real country is not checked.
  if (upper.size() != 2) return std::nullopt;
  std::string emoji;
  for (char c : upper) {
    if (c < 'A' || c > 'Z') return std::nullopt;
    appendUtf8(emoji, static_cast<gunichar>(c) + kRegionalIndicatorOffset);
  }
  return emoji;
}

// The watch callback reads emoji_ and writes style_; watch_ is declared after both, so it is
// destroyed before them.
BriselCountryFlag::BriselCountryFlag(const BriselTheme& theme, std::string code, double size)
    : watch_(*this, [this](const BriselTheme& t) {
        style_.color = emoji_ ? t.tokens().primaryText : t.tokens().secondaryText;
      }) {
  const std::optional<std::string> emoji = emojiFor(code);
  emoji_ = emoji.has_value();
  if (emoji_) {
    text_ = *emoji;
    style_.family = "Noto Color Emoji";
    style_.size = size;
    style_.height = 1.0;
    style_.color = theme.tokens().primaryText;
  } else {
    text_ = fallbackText(code);
    style_.size = 0.55 * size;
    style_.weight = 700;
    style_.letterSpacing = 0.5;
    style_.color = theme.tokens().secondaryText;
  }
  hideFromAssistiveTechnology(*this);
}

Glib::RefPtr<Pango::Layout> BriselCountryFlag::layout() const {
  auto l = textLayout(const_cast<BriselCountryFlag&>(*this), text_, style_);
  if (emoji_) {
    // The emoji fonts only: the text family would otherwise draw the letters it stands for.
    PangoFontDescription* font =
        pango_font_description_copy(pango_layout_get_font_description(l->gobj()));
    // The layout owns its description, so a copy is edited and set back; Pango copies it again,
    // which is why ours is freed.
    pango_font_description_set_family(font, "Noto Color Emoji, Apple Color Emoji");
    pango_layout_set_font_description(l->gobj(), font);
    pango_font_description_free(font);
  }
  return l;
}

// Minimum equals natural, so the text is never offered as shrinkable.
void BriselCountryFlag::get_preferred_width_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  minimum = natural = w;
}

void BriselCountryFlag::get_preferred_height_vfunc(int& minimum, int& natural) const {
  int w = 0, h = 0;
  layout()->get_pixel_size(w, h);
  minimum = natural = h;
}

bool BriselCountryFlag::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  auto l = layout();
  int w = 0, h = 0;
  l->get_pixel_size(w, h);
  paintText(cr, l, style_, (get_allocated_width() - w) / 2.0, (get_allocated_height() - h) / 2.0);
  return true;
}

}  // namespace brisel
