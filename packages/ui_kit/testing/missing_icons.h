#pragma once

// The icons under a widget that the screen's icon theme cannot draw: GTK puts its missing-image
// picture in their place. The kit draws a symbolic icon it found as a picture of its own, so an
// image still named by its icon is one that the theme lacks, or one shown by GTK directly.

#include <gtkmm/icontheme.h>
#include <gtkmm/image.h>

#include <functional>
#include <string>
#include <vector>

#include "packages/ui_kit/testing/widget_tree.h"

namespace brisel::testing {

// Each icon name under `root` (internal children included) that the theme has no icon for,
// with the key or type of the nearest named widget above it, as "name (in key)".
inline std::vector<std::string> missingIcons(Gtk::Widget& root) {
  std::vector<std::string> missing;
  auto theme = Gtk::IconTheme::get_for_screen(root.get_screen());
  auto has = [&](const char* name) {
    GtkIconInfo* info =
        gtk_icon_theme_lookup_icon(theme->gobj(), name, 16, GTK_ICON_LOOKUP_USE_BUILTIN);
    if (info == nullptr) return false;
    g_object_unref(info);
    return true;
  };
  std::function<void(Gtk::Widget&, const std::string&)> walk = [&](Gtk::Widget& w,
                                                                   std::string where) {
    if (!w.get_name().empty() && w.get_name() != G_OBJECT_TYPE_NAME(w.gobj())) {
      where = w.get_name();
    }
    if (auto* image = dynamic_cast<Gtk::Image*>(&w)) {
      GtkImage* gtk = image->gobj();
      if (gtk_image_get_storage_type(gtk) == GTK_IMAGE_ICON_NAME) {
        const gchar* name = nullptr;
        gtk_image_get_icon_name(gtk, &name, nullptr);
        if (name != nullptr && !has(name))
          missing.push_back(std::string(name) + " (in " + where + ")");
      } else if (gtk_image_get_storage_type(gtk) == GTK_IMAGE_GICON) {
        GIcon* icon = nullptr;
        gtk_image_get_gicon(gtk, &icon, nullptr);
        GtkIconInfo* info = icon == nullptr
                                ? nullptr
                                : gtk_icon_theme_lookup_by_gicon(theme->gobj(), icon, 16,
                                                                 GTK_ICON_LOOKUP_USE_BUILTIN);
        if (info != nullptr) {
          g_object_unref(info);
        } else if (icon != nullptr) {
          gchar* text = g_icon_to_string(icon);
          missing.push_back(std::string(text != nullptr ? text : "?") + " (in " + where + ")");
          g_free(text);
        }
      }
    }
    for (auto* child : children(w)) walk(*child, where);
  };
  walk(root, G_OBJECT_TYPE_NAME(root.gobj()));
  return missing;
}

}  // namespace brisel::testing
