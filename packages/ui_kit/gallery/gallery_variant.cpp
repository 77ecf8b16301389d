/*
 * Converts brightness and contrast flags to a variant and back, and derives the name, theme and
 * preferences from the variant alone, without shared state.
 */
#include "packages/ui_kit/gallery/gallery_variant.h"

namespace brisel::gallery {

GalleryVariant galleryVariant(bool dark, bool highContrast) {
  if (dark) return highContrast ? GalleryVariant::darkHighContrast : GalleryVariant::dark;
  return highContrast ? GalleryVariant::lightHighContrast : GalleryVariant::light;
}

bool isDark(GalleryVariant variant) {
  return variant == GalleryVariant::dark || variant == GalleryVariant::darkHighContrast;
}

bool isHighContrast(GalleryVariant variant) {
  return variant == GalleryVariant::darkHighContrast ||
         variant == GalleryVariant::lightHighContrast;
}

std::string galleryVariantName(GalleryVariant variant) {
  switch (variant) {
    case GalleryVariant::dark:
      return "dark";
    case GalleryVariant::light:
      return "light";
    case GalleryVariant::darkHighContrast:
      return "dark-high-contrast";
    case GalleryVariant::lightHighContrast:
      return "light-high-contrast";
  }
  // Reached only by a value outside the four enumerators; leaving out a default label lets the
  // compiler warn about an unhandled one.
  return "dark";
}

std::optional<GalleryVariant> galleryVariantNamed(const std::string& name) {
  // Comparing against galleryVariantName keeps both directions in step; the match is exact, so
  // "Dark" gives nullopt.
  for (GalleryVariant v : kGalleryVariants) {
    if (galleryVariantName(v) == name) return v;
  }
  return std::nullopt;
}

BriselTheme galleryTheme(GalleryVariant variant) {
  return isDark(variant) ? BriselTheme::dark(isHighContrast(variant))
                         : BriselTheme::light(isHighContrast(variant));
}

BriselAccessibilityPreferences galleryPreferences(GalleryVariant variant) {
  // Flags not named here keep their false defaults, whatever the desktop's settings say.
  return {.highContrast = isHighContrast(variant)};
}

}  // namespace brisel::gallery
