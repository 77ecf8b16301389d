#pragma once

#include <gtkmm/box.h>
#include <gtkmm/eventbox.h>
#include <gtkmm/label.h>

#include <functional>
#include <optional>
#include <string>

#include "packages/ui_kit/src/components/component_style.h"
#include "packages/ui_kit/src/components/tap_surface.h"
#include "packages/ui_kit/src/components/tile.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

// Only red has colours of its own; the others look the same.
enum class BriselSettingsIconVariant { cyan, gray, red, violet };

struct SettingsIconColors {
  BriselColor tile;
  BriselColor icon;
};
SettingsIconColors settingsIconColors(const BriselColorTokens& tokens,
                                      BriselSettingsIconVariant variant);

// 1.0 for an enabled row, 0.45 for a disabled one.
double settingsRowDimming(bool enabled);
// The colour with its alpha multiplied by the factor (rounded on the 0-255 scale).
BriselColor dimmedColor(BriselColor color, double factor);

// What assistive technology reads after a row's title: the subtitle, then the value a trailing
// row value shows; empty when there is neither.
std::string settingsRowValue(const std::optional<std::string>& subtitle,
                             const std::optional<std::string>& trailingValue);

// How a row is exposed: as its tappable action, as its content alone (no node of its own), or
// wrapped in one node that carries its enabled and selected state.
enum class SettingsRowWrapping { action, plain, node };
SettingsRowWrapping settingsRowWrapping(bool hasTap, bool enabled, bool selectedGiven);

// The hairline along the bottom of a row, starting after the leading inset.
struct InsetSeparatorRect {
  double x, y, width, height;
};
// One physical pixel, never thinner than 0.5; a ratio of 0 or less counts as unknown (1).
double insetSeparatorThickness(double devicePixelRatio);
std::optional<InsetSeparatorRect> insetSeparatorRect(double width, double height, double inset,
                                                     bool rightToLeft, double devicePixelRatio);

struct BriselSettingsRowInputs {
  std::string title{};
  std::optional<std::string> subtitle{};
  BriselIconBuilder icon{};
  BriselSettingsIconVariant iconVariant = BriselSettingsIconVariant::cyan;
  Gtk::Widget* trailing = nullptr;  // the caller's unless managed
  std::function<void()> onTap{};
  bool enabled = true;
  bool autofocus = false;
  std::optional<bool> selected{};
  bool destructive = false;
  bool separator = true;
};

// One row of a settings list: icon tile, title and subtitle, and an optional trailing part.
// With a tap action the whole row is one focusable button; disabled, it is dimmed and inert.
// Selected, it lies on the accent soft colour and, without a trailing part, ends in a check.
class BriselSettingsRow : public BriselTapSurface {
 public:
  BriselSettingsRow(const BriselTheme& theme, BriselSettingsRowInputs inputs);

  SettingsRowWrapping wrapping() const { return wrapping_; }
  Gtk::Label& titleLabel() { return title_; }
  Gtk::Label& subtitleLabel() { return subtitle_; }
  Gtk::Widget* iconTile() { return inputs_.icon ? &tile_ : nullptr; }
  // The box that holds the trailing part; null without one.
  Gtk::EventBox* trailingBox() { return trailing_.get_parent() != nullptr ? &trailing_ : nullptr; }

 protected:
  void drawForeground(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  void placeIcon(const BriselColorTokens& tokens);
  void restyleParts(const BriselTheme& theme);

  BriselSettingsRowInputs inputs_;
  SettingsRowWrapping wrapping_;
  BriselColor separatorColor_;
  Gtk::Box content_{Gtk::ORIENTATION_HORIZONTAL};
  BriselTile tile_;
  Gtk::Box texts_{Gtk::ORIENTATION_VERTICAL, 2};
  Gtk::Label title_;
  Gtk::Label subtitle_;
  Gtk::EventBox trailing_;
  BriselThemeWatch watch_;
};

}  // namespace brisel
