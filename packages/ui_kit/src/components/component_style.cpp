#include "packages/ui_kit/src/components/component_style.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/cssprovider.h>

namespace brisel {
void setWidgetCss(Gtk::Widget& widget, const std::string& declarations, int priority) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("* { " + declarations + " }");
  widget.get_style_context()->add_provider(provider, priority);
}

Gtk::Image* makeSymbolicIcon(const std::string& iconName, int size, BriselColor color) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  image->set_from_icon_name(iconName, Gtk::ICON_SIZE_BUTTON);
  image->set_pixel_size(size);
  setWidgetCss(*image, "color: " + color.css() + ";");
  return image;
}

BriselIconBuilder briselSymbolicIcon(std::string iconName) {
  return [iconName = std::move(iconName)](BriselColor color, int defaultSize) -> Gtk::Widget* {
    return makeSymbolicIcon(iconName, defaultSize, color);
  };
}

bool isActivationKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
    case GDK_KEY_space:
    case GDK_KEY_KP_Space:
      return true;
    default:
      return false;
  }
}

void hideFromAssistiveTechnology(Gtk::Widget& widget) {
  atk_object_set_role(gtk_widget_get_accessible(widget.gobj()), ATK_ROLE_REDUNDANT_OBJECT);
}

}  // namespace brisel
