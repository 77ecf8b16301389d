/*
 * Holds the dark and light colour sets and the arithmetic on them: replacing an alpha, blending
 * two sets and writing a colour as CSS. A blend of sets walks the table of member pointers and
 * blends the colours one channel at a time; equality walks the same table. A colour added to the
 * class therefore has to be added to the table and its size too, or lerp leaves it at 0 and
 * equality ignores it.
 */
#include "packages/ui_kit/src/theme/color_tokens.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace brisel {
namespace {

using ColorField = BriselColor BriselColorTokens::*;

// Every colour of the set, so lerp cannot forget one.
constexpr std::array<ColorField, 17> kColorFields = {
    &BriselColorTokens::canvas,        &BriselColorTokens::surface,
    &BriselColorTokens::raisedSurface, &BriselColorTokens::highSurface,
    &BriselColorTokens::hairline,      &BriselColorTokens::strongHairline,
    &BriselColorTokens::accent,        &BriselColorTokens::accentPressed,
    &BriselColorTokens::onAccent,      &BriselColorTokens::success,
    &BriselColorTokens::warning,       &BriselColorTokens::danger,
    &BriselColorTokens::primaryText,   &BriselColorTokens::secondaryText,
    &BriselColorTokens::tertiaryText,  &BriselColorTokens::overlay,
    &BriselColorTokens::shadow,
};

// Clamping comes before the shift because the results are joined with OR: 300 is 0x12C, and its
// ninth bit would spill into the neighbouring channel.
std::uint32_t channel(int value, int shift) {
  return static_cast<std::uint32_t>(std::clamp(value, 0, 255)) << shift;
}

// Clamped while still a double, so a large overshoot cannot exceed what the integer conversion
// holds. Halves round up: 11 to 242 at 0.5 is 126.5 and gives 127.
int lerpChannel(int a, int b, double t) {
  return static_cast<int>(std::lround(std::clamp(a + (b - a) * t, 0.0, 255.0)));
}

}  // namespace

BriselColor BriselColor::withAlpha(int a) const { return {(argb & 0x00FFFFFFu) | channel(a, 24)}; }

BriselColor BriselColor::lerp(BriselColor a, BriselColor b, double t) {
  // A fraction that is not a number would make every channel undefined; take the target.
  if (std::isnan(t)) return b;
  return {channel(lerpChannel(a.alpha(), b.alpha(), t), 24) |
          channel(lerpChannel(a.red(), b.red(), t), 16) |
          channel(lerpChannel(a.green(), b.green(), t), 8) |
          channel(lerpChannel(a.blue(), b.blue(), t), 0)};
}

// Adding 127, about half of 255, rounds the division to the nearest step: alpha 30 gives 300127 /
// 255 = 1176, written 0.1176. Alpha 255 gives exactly 10000, written 1.0000.
std::string BriselColor::css() const {
  // Integer formatting only: a decimal comma from the user's locale would break the CSS.
  const int tenThousandths = (alpha() * 10000 + 127) / 255;
  char text[48];
  // The zero padding carries the value: alpha 23 gives 902, which must read 0.0902 and not 0.902.
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%d.%04d)", red(), green(), blue(),
                tenThousandths / 10000, tenThousandths % 10000);
  return text;
}

BriselColorTokens BriselColorTokens::dark(bool highContrast) {
  BriselColorTokens t;
  t.brightness = Brightness::dark;
  t.canvas = {0xFF0B0D12};
  t.surface = {0xFF151820};
  t.raisedSurface = {0xFF1D2029};
  t.highSurface = {0xFF262A35};
  // The u suffixes are needed. These literals would otherwise be int, and a run-time int does not
  // convert to uint32_t inside braces.
  t.hairline = {highContrast ? 0x47FFFFFFu : 0x17FFFFFFu};
  t.strongHairline = {highContrast ? 0x80FFFFFFu : 0x24FFFFFFu};
  t.accent = {0xFF4ECDC4};
  t.accentPressed = {0xFF3DB5AD};
  t.onAccent = {0xFF052A27};
  t.success = {0xFF5BD6A2};
  t.warning = {0xFFF2B85B};
  t.danger = {0xFFFF7085};
  t.primaryText = {0xFFF2F4F8};
  t.secondaryText = {highContrast ? 0xFFD2D8E2u : 0xFFA4ADBDu};
  t.tertiaryText = {highContrast ? 0xFFB4BDCBu : 0xFF838D9Fu};
  // High contrast makes the overlay opaque, so nothing behind it can lower the contrast of its
  // text.
  t.overlay = {highContrast ? 0xFF151820u : 0xE6181B23u};
  t.shadow = {0x8C000000};
  return t;
}

BriselColorTokens BriselColorTokens::light(bool highContrast) {
  BriselColorTokens t;
  t.brightness = Brightness::light;
  t.canvas = {0xFFF2F3F6};
  t.surface = {0xFFFFFFFF};
  t.raisedSurface = {0xFFFFFFFF};
  t.highSurface = {0xFFE5E7ED};
  // Hairlines here are the primary text colour at low alpha, where the dark set uses white.
  t.hairline = {highContrast ? 0x520B0D12u : 0x1C0B0D12u};
  t.strongHairline = {highContrast ? 0x8C0B0D12u : 0x290B0D12u};
  t.accent = {0xFF0A7C75};
  t.accentPressed = {0xFF086660};
  t.onAccent = {0xFFFFFFFF};
  t.success = {0xFF13784A};
  t.warning = {0xFF8F5B00};
  t.danger = {0xFFC42640};
  t.primaryText = {0xFF0B0D12};
  t.secondaryText = {highContrast ? 0xFF2E3442u : 0xFF4D5566u};
  t.tertiaryText = {highContrast ? 0xFF424A5Au : 0xFF606879u};
  t.overlay = {highContrast ? 0xFFFFFFFFu : 0xEBFFFFFFu};
  t.shadow = {0x2E0B0D12};
  return t;
}

BriselColorTokens BriselColorTokens::of(Brightness b) {
  return b == Brightness::dark ? dark() : light();
}

BriselColor BriselColorTokens::accentSoft() const {
  return accent.withAlpha(brightness == Brightness::dark ? 30 : 24);
}

// Replacing the alpha means a translucent input does not get fainter: a hairline at alpha 23 comes
// out at 31 in the dark set.
BriselColor BriselColorTokens::toneSoft(BriselColor color) const {
  return color.withAlpha(brightness == Brightness::dark ? 31 : 22);
}

BriselColorTokens BriselColorTokens::lerp(const ThemeExtension* other, double t) const {
  // The cast gives null both for a null pointer and for another kind of extension, so one test
  // covers the two.
  const auto* target = dynamic_cast<const BriselColorTokens*>(other);
  if (target == nullptr) return *this;
  BriselColorTokens out;
  // Brightness has no middle value, so it switches at half. The NaN case picks the target, as the
  // colour blend does.
  out.brightness = (std::isnan(t) || t >= 0.5) ? target->brightness : brightness;
  for (ColorField field : kColorFields) {
    out.*field = BriselColor::lerp(this->*field, target->*field, t);
  }
  return out;
}

bool BriselColorTokens::operator==(const BriselColorTokens& other) const {
  if (brightness != other.brightness) return false;
  for (ColorField field : kColorFields) {
    if (this->*field != other.*field) return false;
  }
  return true;
}

}  // namespace brisel
