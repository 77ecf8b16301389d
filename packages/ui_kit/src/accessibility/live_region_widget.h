#pragma once

#include <atk/atk.h>
#include <gtkmm/eventbox.h>

#include <functional>
#include <optional>
#include <string>

#include "packages/ui_kit/src/accessibility/live_region.h"

namespace brisel {

struct LiveRegionFlags {
  bool button = false;
  std::optional<bool> enabled{};
  std::function<void()> onTap{};
};

// Wraps a child in one accessible node that assistive technology re-announces only when the
// announcement key changes; the child's own nodes are not exposed.
template <typename Key>
class BriselLiveRegion : public Gtk::EventBox {
 public:
  BriselLiveRegion(Gtk::Widget& child, Key key, std::string label, std::string value,
                   LiveRegionFlags flags = {})
      : capture_(std::move(key), std::move(label), std::move(value)), flags_(std::move(flags)) {
    set_visible_window(false);
    add(child);
    signal_button_release_event().connect([this](GdkEventButton*) {
      if (!tapAllowed()) return false;
      flags_.onTap();
      return true;
    });
    publish();
  }

  // New inputs; label and value are taken only with a new key.
  void update(const Key& key, const std::string& label, const std::string& value,
              LiveRegionFlags flags = {}) {
    flags_ = std::move(flags);
    capture_.update(key, label, value);
    publish();
  }

  bool tapAllowed() const { return flags_.onTap && flags_.enabled.value_or(true); }

 private:
  void publish() {
    AtkObject* node = gtk_widget_get_accessible(GTK_WIDGET(gobj()));
    atk_object_set_role(node, flags_.button ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_NOTIFICATION);
    // Setting an unchanged name emits nothing, so only a new key is announced.
    if (!name_ || *name_ != capture_.label()) atk_object_set_name(node, capture_.label().c_str());
    atk_object_set_description(node, capture_.value().c_str());
    name_ = capture_.label();
    set_sensitive(flags_.enabled.value_or(true));
  }

  LiveRegionCapture<Key> capture_;
  LiveRegionFlags flags_;
  std::optional<std::string> name_;
};

}  // namespace brisel
