/*
 * Makes a widget's accessible node answer from a semantics record held by its C++ box, and lets
 * standard widgets report extra states. A GObject accessible class finds the box through a pointer
 * stored as qdata on the GTK widget and reads the record on each query, so setSemantics only has
 * to swap the record and announce differences. The second half registers subtypes of GTK
 * accessible types at run time, whose state set is the parent's plus a list also kept as widget
 * qdata. Both kinds of accessible type are attached during widget class initialisation.
 */
#include "packages/ui_kit/src/components/semantics_box.h"

#include <gtk/gtk-a11y.h>

#include <algorithm>
#include <map>

namespace brisel {
namespace {

GQuark ownerQuark() { return g_quark_from_static_string("brisel-semantics-owner"); }

// Gives null once the accessible has lost its widget or the box has unlinked itself, and each
// caller has to handle that. The result borrows the box's own record, so strings read through it
// last only until setSemantics replaces them.
const BriselSemantics* semanticsOf(AtkObject* node) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(node));
  if (widget == nullptr) return nullptr;
  auto* box = static_cast<BriselSemanticsBox*>(g_object_get_qdata(G_OBJECT(widget), ownerQuark()));
  return box != nullptr ? &box->semantics() : nullptr;
}

}  // namespace
}  // namespace brisel

extern "C" {

// Adds no fields, since the data is looked up through the widget. The parent instance has to come
// first because GObject casts between the two types by address.
struct BriselSemanticsAccessible {
  GtkContainerAccessible parent;
};

struct BriselSemanticsAccessibleClass {
  GtkContainerAccessibleClass parentClass;
};

static void brisel_semantics_accessible_action_init(AtkActionIface* iface);

// Generates the get_type function and the parent class pointer used below. The class and instance
// init functions must carry the prefix given here, or the macro will not find them.
G_DEFINE_TYPE_WITH_CODE(BriselSemanticsAccessible, brisel_semantics_accessible,
                        GTK_TYPE_CONTAINER_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION,
                                              brisel_semantics_accessible_action_init))

static AtkObjectClass* semanticsParentClass() {
  return ATK_OBJECT_CLASS(brisel_semantics_accessible_parent_class);
}

static const gchar* semanticsGetName(AtkObject* node) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s == nullptr) return semanticsParentClass()->get_name(node);
  // An empty label is reported as null and does not fall back to the name GTK would have worked
  // out. The text stays owned by the record.
  return s->label.empty() ? nullptr : s->label.c_str();
}

static const gchar* semanticsGetDescription(AtkObject* node) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s == nullptr) return semanticsParentClass()->get_description(node);
  return s->value.empty() ? nullptr : s->value.c_str();
}

static AtkRole semanticsGetRole(AtkObject* node) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  return s != nullptr ? s->role : semanticsParentClass()->get_role(node);
}

// Edits the parent's set and passes its reference on to the caller. Whether an optional holds a
// value decides selectable and checkable, and the value itself decides selected and checked:
// selected = false gives selectable alone, and an absent one adds neither. Enabled only ever
// removes states, so a widget that GTK reports as insensitive stays so when enabled is true.
static AtkStateSet* semanticsRefStateSet(AtkObject* node) {
  AtkStateSet* states = semanticsParentClass()->ref_state_set(node);
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s == nullptr) return states;
  if (!s->enabled) {
    atk_state_set_remove_state(states, ATK_STATE_ENABLED);
    atk_state_set_remove_state(states, ATK_STATE_SENSITIVE);
  }
  if (s->selected) {
    atk_state_set_add_state(states, ATK_STATE_SELECTABLE);
    if (*s->selected) atk_state_set_add_state(states, ATK_STATE_SELECTED);
  }
  if (s->toggled) {
    atk_state_set_add_state(states, ATK_STATE_CHECKABLE);
    if (*s->toggled) atk_state_set_add_state(states, ATK_STATE_CHECKED);
  }
  return states;
}

// The struct and both strings are allocated through GLib, because whoever receives the set
// releases it with atk_attribute_set_free.
static AtkAttribute* semanticsAttribute(const char* name, const char* value) {
  auto* attribute = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  attribute->name = g_strdup(name);
  attribute->value = g_strdup(value);
  return attribute;
}

static AtkAttributeSet* semanticsGetAttributes(AtkObject* node) {
  AtkObjectClass* parent = semanticsParentClass();
  AtkAttributeSet* attributes = parent->get_attributes ? parent->get_attributes(node) : nullptr;
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s == nullptr || !s->liveRegion) return attributes;
  attributes = g_slist_prepend(attributes, semanticsAttribute("container-live", "polite"));
  return g_slist_prepend(attributes, semanticsAttribute("live", "polite"));
}

// The parts' own nodes, unless the component stands for them.
static gint semanticsGetNChildren(AtkObject* node) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s != nullptr && !s->keepChildren) return 0;
  return semanticsParentClass()->get_n_children(node);
}

// Has to agree with the child count above: where that reports 0, no index may yield a node.
static AtkObject* semanticsRefChild(AtkObject* node, gint index) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s != nullptr && !s->keepChildren) return nullptr;
  return semanticsParentClass()->ref_child(node, index);
}

static void brisel_semantics_accessible_class_init(BriselSemanticsAccessibleClass* klass) {
  AtkObjectClass* atk = ATK_OBJECT_CLASS(klass);
  atk->get_name = semanticsGetName;
  atk->get_description = semanticsGetDescription;
  atk->get_role = semanticsGetRole;
  atk->ref_state_set = semanticsRefStateSet;
  atk->get_attributes = semanticsGetAttributes;
  atk->get_n_children = semanticsGetNChildren;
  atk->ref_child = semanticsRefChild;
}

static void brisel_semantics_accessible_init(BriselSemanticsAccessible*) {}

// Only the presence of a tap counts here, not enabled, so a disabled component has to leave its
// tap empty to offer no action.
static gint semanticsNActions(AtkAction* action) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(ATK_OBJECT(action));
  return s != nullptr && s->tap ? 1 : 0;
}

static gboolean semanticsDoAction(AtkAction* action, gint index) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(ATK_OBJECT(action));
  if (s == nullptr || !s->tap || index != 0) return FALSE;
  // A copy: the tap may replace the semantics it came from.
  const std::function<void()> tap = s->tap;
  tap();
  return TRUE;
}

static const gchar* semanticsActionName(AtkAction* action, gint index) {
  return index == 0 && semanticsNActions(action) == 1 ? "click" : nullptr;
}

static void brisel_semantics_accessible_action_init(AtkActionIface* iface) {
  iface->get_n_actions = semanticsNActions;
  iface->do_action = semanticsDoAction;
  iface->get_name = semanticsActionName;
}

// Runs while the widget's GType class is being initialised, so the accessible type is in place
// before GTK creates a node for an instance.
static void semanticsWidgetClassInit(void* gClass, void*) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(gClass),
                                       brisel_semantics_accessible_get_type());
}

}  // extern "C"

namespace brisel {

// The type name gives the widget a GType of its own, which keeps the accessible type set on its
// class away from plain event boxes.
BriselSemanticsBox::BriselSemanticsBox(BriselSemantics semantics)
    : Glib::ObjectBase(kSemanticsTypeName),
      Glib::ExtraClassInit(semanticsWidgetClassInit),
      semantics_(std::move(semantics)) {
  set_visible_window(false);
  // A raw pointer is enough, as the box can be neither copied nor moved and its destructor clears
  // the link.
  g_object_set_qdata(G_OBJECT(gobj()), ownerQuark(), this);
}

BriselSemanticsBox::~BriselSemanticsBox() {
  // A managed box is deleted after GTK has finalised its widget, and the link went with it.
  // A box deleted first unlinks itself, so a widget that outlives it is not read through it.
  if (GtkWidget* widget = GTK_WIDGET(gobj()))
    g_object_set_qdata(G_OBJECT(widget), ownerQuark(), nullptr);
}

void BriselSemanticsBox::setSemantics(BriselSemantics semantics) {
  // The new record is in place before the first notice goes out, so a listener that queries the
  // node in response already gets the new answers.
  const BriselSemantics before = std::exchange(semantics_, std::move(semantics));
  AtkObject* n = node();
  if (before.label != semantics_.label) g_object_notify(G_OBJECT(n), "accessible-name");
  if (before.value != semantics_.value) g_object_notify(G_OBJECT(n), "accessible-description");
  if (before.enabled != semantics_.enabled) {
    atk_object_notify_state_change(n, ATK_STATE_ENABLED, semantics_.enabled);
  }
  // Absent and false count as equal here and for toggled below: going from absent to false
  // announces nothing, while absent to true announces one change.
  if (before.selected.value_or(false) != semantics_.selected.value_or(false)) {
    atk_object_notify_state_change(n, ATK_STATE_SELECTED, semantics_.selected.value_or(false));
  }
  if (before.toggled.value_or(false) != semantics_.toggled.value_or(false)) {
    atk_object_notify_state_change(n, ATK_STATE_CHECKED, semantics_.toggled.value_or(false));
  }
}

}  // namespace brisel

namespace brisel {
namespace {

GQuark statesQuark() { return g_quark_from_static_string("brisel-extra-states"); }

const std::vector<AtkStateType>* extraStatesOf(GtkWidget* widget) {
  if (widget == nullptr) return nullptr;
  return static_cast<const std::vector<AtkStateType>*>(
      g_object_get_qdata(G_OBJECT(widget), statesQuark()));
}

// One function serves each registered subtype, so the parent is looked up from the node's class
// instead of a fixed pointer. This relies on that class being the registered subtype itself,
// directly above the GTK type whose states are extended.
AtkStateSet* refStatesWithExtra(AtkObject* node) {
  auto* parent = ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(node)));
  AtkStateSet* states = parent->ref_state_set(node);
  if (const auto* extra = extraStatesOf(gtk_accessible_get_widget(GTK_ACCESSIBLE(node)))) {
    for (AtkStateType state : *extra) atk_state_set_add_state(states, state);
  }
  return states;
}

void statesClassInit(gpointer klass, gpointer) {
  ATK_OBJECT_CLASS(klass)->ref_state_set = refStatesWithExtra;
}

}  // namespace

// A type name can be registered only once per process, hence the lookup first.
// GtkButtonAccessible, for example, becomes BriselStatesGtkButtonAccessible. The subtype adds no
// fields, so it takes the class and instance sizes queried from its parent.
GType accessibleTypeWithStates(GType parent) {
  // GTK runs on the main thread only, and so does this registry.
  static std::map<GType, GType> registered;
  if (auto it = registered.find(parent); it != registered.end()) return it->second;
  GTypeQuery query;
  g_type_query(parent, &query);
  const std::string name = std::string("BriselStates") + g_type_name(parent);
  const GType type = g_type_register_static_simple(
      parent, g_intern_string(name.c_str()), query.class_size, statesClassInit, query.instance_size,
      nullptr, static_cast<GTypeFlags>(0));
  registered.emplace(parent, type);
  return type;
}

// Replaces the whole list and does not merge. The old list is copied first because storing the new
// one frees it through the destroy function. Going from {busy} to {invalid entry} announces busy
// as off and then invalid entry as on; a state in both lists causes no notice.
void setAccessibleStates(Gtk::Widget& widget, std::vector<AtkStateType> states) {
  GObject* object = G_OBJECT(widget.gobj());
  const auto* before = extraStatesOf(widget.gobj());
  const std::vector<AtkStateType> old = before != nullptr ? *before : std::vector<AtkStateType>{};
  g_object_set_qdata_full(object, statesQuark(), new std::vector<AtkStateType>(states),
                          [](gpointer p) { delete static_cast<std::vector<AtkStateType>*>(p); });
  AtkObject* node = gtk_widget_get_accessible(widget.gobj());
  auto has = [](const std::vector<AtkStateType>& v, AtkStateType s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  for (AtkStateType s : old) {
    if (!has(states, s)) atk_object_notify_state_change(node, s, FALSE);
  }
  for (AtkStateType s : states) {
    if (!has(old, s)) atk_object_notify_state_change(node, s, TRUE);
  }
}

// The class data pointer carries the GType number itself, so it is converted back and not
// dereferenced.
void useAccessibleTypeWithStates(void* gClass, void* parentAccessibleType) {
  gtk_widget_class_set_accessible_type(
      GTK_WIDGET_CLASS(gClass), accessibleTypeWithStates(GPOINTER_TO_SIZE(parentAccessibleType)));
}

// Naming the type gives the button its own widget class, so other GTK buttons keep their standard
// accessible type.
BriselStatefulButton::BriselStatefulButton()
    : Glib::ObjectBase("BriselStatefulButton"),
      Glib::ExtraClassInit(useAccessibleTypeWithStates,
                           GSIZE_TO_POINTER(GTK_TYPE_BUTTON_ACCESSIBLE)) {}

}  // namespace brisel
