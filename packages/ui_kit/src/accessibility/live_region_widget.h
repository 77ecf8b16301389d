#pragma once

#include <functional>
#include <optional>
#include <string>

#include "packages/ui_kit/src/accessibility/live_region.h"
#include "packages/ui_kit/src/components/semantics_box.h"

namespace brisel {

struct LiveRegionFlags {
  bool button = false;
  std::optional<bool> enabled{};
  std::function<void()> onTap{};
};

// Wraps a child in one accessible node that assistive technology re-announces only when the
// announcement key changes; the child's own nodes are not exposed. The tap is the node's "click"
// action for assistive technology; pointer presses stay with the child, which handles its own.
template <typename Key>
class BriselLiveRegion : public BriselSemanticsBox {
 public:
  BriselLiveRegion(Gtk::Widget& child, Key key, std::string label, std::string value,
                   LiveRegionFlags flags = {})
      : Glib::ObjectBase(kSemanticsTypeName),
        capture_(std::move(key), std::move(label), std::move(value)),
        flags_(std::move(flags)) {
    add(child);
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
  const std::string& label() const { return capture_.label(); }
  const std::string& value() const { return capture_.value(); }

 private:
  void publish() {
    BriselSemantics s;
    s.role = flags_.button ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_NOTIFICATION;
    // An unchanged label emits nothing, so only a new key is announced.
    s.label = capture_.label();
    s.value = capture_.value();
    s.enabled = flags_.enabled.value_or(true);
    if (tapAllowed()) s.tap = flags_.onTap;
    setSemantics(std::move(s));
    set_sensitive(flags_.enabled.value_or(true));
  }

  LiveRegionCapture<Key> capture_;
  LiveRegionFlags flags_;
};

}  // namespace brisel
