#include "packages/ui_kit/src/components/component_style.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/icontheme.h>

#include <map>
#include <utility>

namespace brisel {
void setWidgetCss(Gtk::Widget& widget, const std::string& declarations, int priority) {
  auto provider = Gtk::CssProvider::create();
  provider->load_from_data("* { " + declarations + " }");
  widget.get_style_context()->add_provider(provider, priority);
}

namespace {

// Kept on the image as its data; loads the icon again whenever the image's style or scale
// changes. GTK keeps one recoloured picture per colour set, so an unchanged look loads the same
// picture and is not set again.
class SymbolicIconSource : public sigc::trackable {
 public:
  SymbolicIconSource(Gtk::Image& image, std::string name, int size)
      : image_(image), name_(std::move(name)), size_(size) {
    image_.signal_style_updated().connect(sigc::mem_fun(*this, &SymbolicIconSource::load), true);
    image_.property_scale_factor().signal_changed().connect(
        sigc::mem_fun(*this, &SymbolicIconSource::load));
  }

  void load() {
    const int scale = image_.get_scale_factor();
    const auto flags = static_cast<GtkIconLookupFlags>(
        GTK_ICON_LOOKUP_NO_SVG | GTK_ICON_LOOKUP_FORCE_SIZE |
        (image_.get_direction() == Gtk::TEXT_DIR_RTL ? GTK_ICON_LOOKUP_DIR_RTL
                                                     : GTK_ICON_LOOKUP_DIR_LTR));
    GdkPixbuf* loaded = nullptr;
    if (GtkIconInfo* info = gtk_icon_theme_lookup_icon_for_scale(
            Gtk::IconTheme::get_for_screen(image_.get_screen())->gobj(), name_.c_str(), size_,
            scale, flags)) {
      loaded = gtk_icon_info_load_symbolic_for_context(info, image_.get_style_context()->gobj(),
                                                       nullptr, nullptr);
      g_object_unref(info);
    }
    if (loaded == nullptr) {
      shown_.reset();
      if (image_.get_storage_type() != Gtk::IMAGE_ICON_NAME) showByName();
      return;
    }
    Glib::RefPtr<Gdk::Pixbuf> pixbuf = Glib::wrap(loaded);
    if (pixbuf == shown_ && scale == shownScale_) return;
    shown_ = std::move(pixbuf);
    shownScale_ = scale;
    // At the device scale, so a scaled screen gets the picture's every pixel.
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(loaded, scale, nullptr);
    gtk_image_set_from_surface(image_.gobj(), surface);
    cairo_surface_destroy(surface);
  }

  bool shows(const std::string& name, int size) const { return name == name_ && size == size_; }
  const std::string& keptName() const { return keptName_; }
  void keepName(std::string name) { keptName_ = std::move(name); }

  void showByName() {
    image_.set_from_icon_name(name_, Gtk::ICON_SIZE_BUTTON);
    image_.set_pixel_size(size_);
  }

 private:
  Gtk::Image& image_;
  std::string name_;
  int size_;
  Glib::RefPtr<Gdk::Pixbuf> shown_;
  int shownScale_ = 0;
  // The accessible name this source gave the image, if any.
  std::string keptName_;
};

// The name the toolkit gives an image showing the icon by its name, for assistive technology.
const std::string& toolkitIconName(const std::string& iconName) {
  static std::map<std::string, std::string> names;
  auto [at, added] = names.try_emplace(iconName);
  if (added) {
    GtkWidget* probe = gtk_image_new_from_icon_name(iconName.c_str(), GTK_ICON_SIZE_BUTTON);
    g_object_ref_sink(probe);
    if (const char* name = atk_object_get_name(gtk_widget_get_accessible(probe))) {
      at->second = name;
    }
    gtk_widget_destroy(probe);
    g_object_unref(probe);
  }
  return at->second;
}

}  // namespace

void showSymbolicIcon(Gtk::Image& image, const std::string& iconName, int size) {
  static const Glib::Quark key("brisel-symbolic-icon");
  auto* old = static_cast<SymbolicIconSource*>(image.get_data(key));
  if (old != nullptr && old->shows(iconName, size)) return;
  auto* source = new SymbolicIconSource(image, iconName, size);
  source->showByName();
  // The toolkit names an image of some icons for assistive technology by the icon ("Back",
  // "Close"); a picture has no such name, so the image keeps it. A name its owner gave it stays.
  AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(image.gobj()));
  const char* current = atk_object_get_name(accessible);
  const std::string now = current != nullptr ? current : "";
  const std::string& toolkitName = toolkitIconName(iconName);
  const bool oursBefore = old != nullptr && !old->keptName().empty() && now == old->keptName();
  if (oursBefore || (!toolkitName.empty() && now == toolkitName)) {
    atk_object_set_name(accessible, toolkitName.c_str());
    source->keepName(toolkitName);
  }
  source->load();
  image.set_data(key, source, [](void* data) { delete static_cast<SymbolicIconSource*>(data); });
}

Gtk::Image* makeSymbolicIcon(const std::string& iconName, int size, BriselColor color) {
  auto* image = Gtk::make_managed<Gtk::Image>();
  setWidgetCss(*image, "color: " + color.css() + ";");
  showSymbolicIcon(*image, iconName, size);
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
