#pragma once

#include <gtkmm/image.h>
#include <gtkmm/styleprovider.h>
#include <gtkmm/widget.h>

#include <functional>
#include <string>

#include "packages/ui_kit/src/theme/color_tokens.h"

namespace brisel {

// Style priorities: a component's defaults for parts it is given sit above the application
// theme, and a part's own look above those.
inline constexpr int kDefaultStylePriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1;
inline constexpr int kOwnStylePriority = GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2;

// Gives one widget its own declarations ("color: ...; font-weight: 500").
void setWidgetCss(Gtk::Widget& widget, const std::string& declarations,
                  int priority = kOwnStylePriority);

// Shows a symbolic icon of the desktop's icon theme in `image` at `size` logical pixels, in the
// image's own text colour, and loads it again when that colour, the icon theme or the scale
// changes. Where the theme has only pre-drawn pictures at other sizes, the nearest is scaled to
// the size: drawing its SVG instead would map the SVG renderer for the life of the process
// (several MiB). An icon the theme has only as SVG is drawn from that. A second call replaces
// the first.
void showSymbolicIcon(Gtk::Image& image, const std::string& iconName, int size);

// A symbolic icon of the desktop's icon theme at a pixel size, drawn in the colour.
Gtk::Image* makeSymbolicIcon(const std::string& iconName, int size, BriselColor color);

// Builds an icon given the colour it must take and the size it gets unless it brings its own;
// the returned widget is managed by its new parent.
using BriselIconBuilder = std::function<Gtk::Widget*(BriselColor color, int defaultSize)>;

// The builder of a plain symbolic icon.
BriselIconBuilder briselSymbolicIcon(std::string iconName);

// Whether the key activates a focused component: Enter or Space.
bool isActivationKey(guint keyval);

// Marks a decorative widget as one that assistive technology passes over; the component around
// it carries the label. GTK 3 lists every widget's node, so the role is the way to say so.
void hideFromAssistiveTechnology(Gtk::Widget& widget);

}  // namespace brisel
