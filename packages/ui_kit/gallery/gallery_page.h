#pragma once

#include <gtkmm/box.h>
#include <gtkmm/cssprovider.h>

#include <functional>
#include <string>

#include "packages/ui_kit/gallery/gallery_variant.h"

namespace brisel::gallery {

// Puts a style sheet on the default screen for as long as it lives, so a page's theme is
// removed again when the page makes way for another variant.
class ScreenStyle {
 public:
  explicit ScreenStyle(Glib::RefPtr<Gtk::CssProvider> provider);
  ~ScreenStyle();
  ScreenStyle(const ScreenStyle&) = delete;
  ScreenStyle& operator=(const ScreenStyle&) = delete;

 private:
  Glib::RefPtr<Gtk::CssProvider> provider_;
};

// Called with the label of a primary button that took a press.
using ActivationReport = std::function<void(const std::string& label)>;

// Every component of the kit, in the states its screens use, drawn in one variant's theme.
class GalleryPage : public Gtk::Box {
 public:
  GalleryPage(GalleryVariant variant, ActivationReport onActivated);

 private:
  Gtk::Box& column(const std::string& title);
  // A caption naming the component above the examples of it.
  Gtk::Box& section(Gtk::Box& column, const std::string& name);

  void addOrbs();
  void addActions(Gtk::Box& column);
  void addStandardControls(Gtk::Box& column);
  void addFeedback(Gtk::Box& column);
  void addTypeScale(Gtk::Box& column);
  void addSurfaces(Gtk::Box& column);
  void addScaffold(Gtk::Box& column);
  void addLists(Gtk::Box& column);

  // Members in this order: the widgets below read the theme, and the style sheets must be on
  // the screen before the widgets are built.
  const BriselTheme theme_;
  const BriselAccessibilityPreferences prefs_;
  ActivationReport onActivated_;
  ScreenStyle themeStyle_;
  ScreenStyle galleryStyle_;
  Gtk::Box columns_{Gtk::ORIENTATION_HORIZONTAL, 24};
};

}  // namespace brisel::gallery
