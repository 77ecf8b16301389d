#pragma once

#include <atk/atk.h>
#include <glibmm/extraclassinit.h>
#include <gtkmm/button.h>
#include <gtkmm/eventbox.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace brisel {

// What one component tells assistive technology about itself.
struct BriselSemantics {
  AtkRole role = ATK_ROLE_PANEL;
  std::string label{};
  std::string value{};  // read after the label, as the node's description
  bool enabled = true;
  std::optional<bool> selected{};  // absent: the component is not selectable
  std::optional<bool> toggled{};   // absent: the component is not a toggle
  bool keepChildren = false;       // otherwise the parts' own nodes are not exposed
  // A live region: assistive technology reads its changes out without being asked (the node's
  // "live" and "container-live" attributes, as the web's polite live regions carry them).
  bool liveRegion = false;
  std::function<void()> tap{};  // offered as the node's one action
};

// A container that assistive technology sees as one node described by its semantics, not by
// its parts. Components derive from it and name their GType kSemanticsTypeName (the virtual
// base is initialised by the most derived class).
class BriselSemanticsBox : public Glib::ExtraClassInit, public Gtk::EventBox {
 public:
  static constexpr const char* kSemanticsTypeName = "BriselSemanticsBox";

  explicit BriselSemanticsBox(BriselSemantics semantics = {});
  ~BriselSemanticsBox() override;
  BriselSemanticsBox(const BriselSemanticsBox&) = delete;
  BriselSemanticsBox& operator=(const BriselSemanticsBox&) = delete;

  // Replaces the description and tells assistive technology what changed.
  void setSemantics(BriselSemantics semantics);
  const BriselSemantics& semantics() const { return semantics_; }
  AtkObject* node() { return gtk_widget_get_accessible(GTK_WIDGET(gobj())); }

 private:
  BriselSemantics semantics_;
};

// States a standard widget reports to assistive technology besides its own (busy, invalid
// entry), for widgets whose accessible type comes from accessibleTypeWithStates. Notifies the
// change.
void setAccessibleStates(Gtk::Widget& widget, std::vector<AtkStateType> states);

// A subtype of a GTK accessible type that adds the states set above; registered once per parent.
GType accessibleTypeWithStates(GType parentAccessibleType);

// The ExtraClassInit of a widget class whose node is accessibleTypeWithStates of the parent
// accessible type passed as the class data (GSIZE_TO_POINTER of the GType).
void useAccessibleTypeWithStates(void* gClass, void* parentAccessibleType);

// A GTK button whose node can also report busy.
class BriselStatefulButton : public Glib::ExtraClassInit, public Gtk::Button {
 public:
  BriselStatefulButton();
};

}  // namespace brisel
