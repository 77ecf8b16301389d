#include "packages/ui_kit/src/components/semantics_box.h"

#include <gtk/gtk-a11y.h>

namespace brisel {
namespace {

GQuark ownerQuark() { return g_quark_from_static_string("brisel-semantics-owner"); }

const BriselSemantics* semanticsOf(AtkObject* node) {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(node));
  if (widget == nullptr) return nullptr;
  auto* box = static_cast<BriselSemanticsBox*>(g_object_get_qdata(G_OBJECT(widget), ownerQuark()));
  return box != nullptr ? &box->semantics() : nullptr;
}

}  // namespace
}  // namespace brisel

extern "C" {

struct BriselSemanticsAccessible {
  GtkContainerAccessible parent;
};

struct BriselSemanticsAccessibleClass {
  GtkContainerAccessibleClass parentClass;
};

static void brisel_semantics_accessible_action_init(AtkActionIface* iface);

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

// The parts' own nodes, unless the component stands for them.
static gint semanticsGetNChildren(AtkObject* node) {
  const brisel::BriselSemantics* s = brisel::semanticsOf(node);
  if (s != nullptr && !s->keepChildren) return 0;
  return semanticsParentClass()->get_n_children(node);
}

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
  atk->get_n_children = semanticsGetNChildren;
  atk->ref_child = semanticsRefChild;
}

static void brisel_semantics_accessible_init(BriselSemanticsAccessible*) {}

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

static void semanticsWidgetClassInit(void* gClass, void*) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(gClass),
                                       brisel_semantics_accessible_get_type());
}

}  // extern "C"

namespace brisel {

BriselSemanticsBox::BriselSemanticsBox(BriselSemantics semantics)
    : Glib::ObjectBase(kSemanticsTypeName),
      Glib::ExtraClassInit(semanticsWidgetClassInit),
      semantics_(std::move(semantics)) {
  set_visible_window(false);
  g_object_set_qdata(G_OBJECT(gobj()), ownerQuark(), this);
}

BriselSemanticsBox::~BriselSemanticsBox() {
  // A managed box is deleted after GTK has finalised its widget, and the link went with it.
  // A box deleted first unlinks itself, so a widget that outlives it is not read through it.
  if (GtkWidget* widget = GTK_WIDGET(gobj())) g_object_set_qdata(G_OBJECT(widget), ownerQuark(), nullptr);
}

void BriselSemanticsBox::setSemantics(BriselSemantics semantics) {
  const BriselSemantics before = std::exchange(semantics_, std::move(semantics));
  AtkObject* n = node();
  if (before.label != semantics_.label) g_object_notify(G_OBJECT(n), "accessible-name");
  if (before.value != semantics_.value) g_object_notify(G_OBJECT(n), "accessible-description");
  if (before.enabled != semantics_.enabled) {
    atk_object_notify_state_change(n, ATK_STATE_ENABLED, semantics_.enabled);
  }
  if (before.selected.value_or(false) != semantics_.selected.value_or(false)) {
    atk_object_notify_state_change(n, ATK_STATE_SELECTED, semantics_.selected.value_or(false));
  }
  if (before.toggled.value_or(false) != semantics_.toggled.value_or(false)) {
    atk_object_notify_state_change(n, ATK_STATE_CHECKED, semantics_.toggled.value_or(false));
  }
}

}  // namespace brisel
