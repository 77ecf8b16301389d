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
        // Described from the start: a node renamed as it is made would be announced before it
        // is even shown.
        BriselSemanticsBox(semanticsFor(label, value, flags)),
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
  static BriselSemantics semanticsFor(const std::string& label, const std::string& value,
                                      const LiveRegionFlags& flags) {
    BriselSemantics s;
    s.role = flags.button ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_NOTIFICATION;
    s.liveRegion = true;
    s.label = label;
    s.value = value;
    s.enabled = flags.enabled.value_or(true);
    if (flags.onTap && flags.enabled.value_or(true)) s.tap = flags.onTap;
    return s;
  }

  void publish() {
    // An unchanged label emits nothing, so only a new key is announced.
    setSemantics(semanticsFor(capture_.label(), capture_.value(), flags_));
    set_sensitive(flags_.enabled.value_or(true));
  }

  LiveRegionCapture<Key> capture_;
  LiveRegionFlags flags_;
};

}  // namespace brisel
