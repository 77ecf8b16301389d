#pragma once

#include <optional>
#include <string>

#include "packages/ui_kit/src/accessibility/accessibility_preferences.h"
#include "packages/ui_kit/src/theme/brisel_theme.h"

namespace brisel::gallery {

// The four looks the client installs: each brightness in normal and high contrast.
enum class GalleryVariant { dark, light, darkHighContrast, lightHighContrast };

inline constexpr GalleryVariant kGalleryVariants[] = {
    GalleryVariant::dark,
    GalleryVariant::light,
    GalleryVariant::darkHighContrast,
    GalleryVariant::lightHighContrast,
};

// Every variant is drawn into a frame of this size; content that does not fit grows the
// picture, which the screenshot test catches.
inline constexpr int kGalleryWidth = 1680;
inline constexpr int kGalleryHeight = 1200;

GalleryVariant galleryVariant(bool dark, bool highContrast);
bool isDark(GalleryVariant variant);
bool isHighContrast(GalleryVariant variant);

// "dark", "light", "dark-high-contrast", "light-high-contrast": the screenshot's file stem.
std::string galleryVariantName(GalleryVariant variant);
std::optional<GalleryVariant> galleryVariantNamed(const std::string& name);

BriselTheme galleryTheme(GalleryVariant variant);
// High contrast comes from the desktop's setting, so the variant sets that flag too.
BriselAccessibilityPreferences galleryPreferences(GalleryVariant variant);

}  // namespace brisel::gallery
