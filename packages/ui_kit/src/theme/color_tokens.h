#pragma once

#include <cstdint>
#include <string>

namespace brisel {

enum class Brightness { dark, light };

// One colour as ARGB, alpha in the top byte.
struct BriselColor {
  std::uint32_t argb = 0;

  constexpr int alpha() const { return static_cast<int>(argb >> 24); }
  constexpr int red() const { return static_cast<int>((argb >> 16) & 0xFF); }
  constexpr int green() const { return static_cast<int>((argb >> 8) & 0xFF); }
  constexpr int blue() const { return static_cast<int>(argb & 0xFF); }

  // The same red, green and blue with the alpha replaced (0-255, clamped).
  BriselColor withAlpha(int alpha) const;
  // Channel by channel interpolation, clamped to the channel range.
  static BriselColor lerp(BriselColor a, BriselColor b, double t);
  // "rgba(r,g,b,a)" for GTK CSS and cairo callers.
  std::string css() const;

  friend constexpr bool operator==(BriselColor, BriselColor) = default;
};

// Values the theme carries beside its standard settings; the colour tokens are one kind.
class ThemeExtension {
 public:
  virtual ~ThemeExtension() = default;
};

class BriselColorTokens : public ThemeExtension {
 public:
  Brightness brightness = Brightness::dark;
  BriselColor canvas;
  BriselColor surface;
  BriselColor raisedSurface;
  BriselColor highSurface;
  BriselColor hairline;
  BriselColor strongHairline;
  BriselColor accent;
  BriselColor accentPressed;
  BriselColor onAccent;
  BriselColor success;
  BriselColor warning;
  BriselColor danger;
  BriselColor primaryText;
  BriselColor secondaryText;
  BriselColor tertiaryText;
  BriselColor overlay;
  BriselColor shadow;

  static BriselColorTokens dark(bool highContrast = false);
  static BriselColorTokens light(bool highContrast = false);
  static BriselColorTokens of(Brightness brightness);

  BriselColor accentSoft() const;
  BriselColor toneSoft(BriselColor color) const;

  // Interpolates towards another extension; one of another kind leaves this set unchanged.
  BriselColorTokens lerp(const ThemeExtension* other, double t) const;

  bool operator==(const BriselColorTokens& other) const;
};

}  // namespace brisel
