/*
 * Declares a label pill whose variant picks a foreground and a background from the colour tokens,
 * and which keeps its own theme, variant and colours to measure and paint from.
 */
#pragma once

#include <gtkmm/drawingarea.h>

#include <string>

#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

enum class BriselStatusPillVariant { success, warning, danger, neutral };

struct StatusPillColors {
  // Colours both the dot and the label text.
  BriselColor foreground;
  BriselColor background;
};

StatusPillColors statusPillColors(const BriselColorTokens& tokens, BriselStatusPillVariant variant);

// A small stadium with a dot and a label; assistive technology reads it as its label text.
class BriselStatusPill : public Gtk::DrawingArea {
 public:
  BriselStatusPill(const BriselTheme& theme, std::string label, BriselStatusPillVariant variant);

  const std::string& label() const { return label_; }

 protected:
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  BriselTextStyle textStyle() const;
  Glib::RefPtr<Pango::Layout> layout() const;

  BriselTheme theme_;
  // Kept so that the colours can be picked again from a new theme's tokens.
  BriselStatusPillVariant variant_;
  std::string label_;
  StatusPillColors colors_;
  // Declared last, so it is built after the members its callback uses and destroyed before them.
  BriselThemeWatch watch_;
};

}  // namespace brisel
