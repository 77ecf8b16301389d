#include "packages/ui_kit/src/orb/orb.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtk/gtk-a11y.h>
#include <gtkmm/window.h>

#include <cmath>
#include <numbers>

#include "packages/ui_kit/src/theme/shape_tokens.h"

namespace brisel {

// What the accessible node reads of its orb.
struct BriselOrbAccess {
  static BriselOrbCanvas* canvasOf(AtkObject* node) {
    GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(node));
    if (widget == nullptr) return nullptr;
    // Only while the C++ side of the widget is alive.
    return dynamic_cast<BriselOrbCanvas*>(Glib::ObjectBase::_get_current_wrapper(G_OBJECT(widget)));
  }
  static bool enabled(AtkObject* node) {
    BriselOrbCanvas* canvas = canvasOf(node);
    return canvas != nullptr && canvas->orb().enabled();
  }
  static bool tap(AtkObject* node) {
    BriselOrbCanvas* canvas = canvasOf(node);
    if (canvas == nullptr || !canvas->orb().enabled()) return false;
    canvas->orb()._handleTap();
    return true;
  }
};

}  // namespace brisel

extern "C" {

struct BriselOrbAccessible {
  GtkWidgetAccessible parent;
};

struct BriselOrbAccessibleClass {
  GtkWidgetAccessibleClass parentClass;
};

static void brisel_orb_accessible_action_init(AtkActionIface* iface);

G_DEFINE_TYPE_WITH_CODE(BriselOrbAccessible, brisel_orb_accessible, GTK_TYPE_WIDGET_ACCESSIBLE,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, brisel_orb_accessible_action_init))

static AtkRole orbGetRole(AtkObject* node) {
  if (brisel::BriselOrbAccess::canvasOf(node) == nullptr) {
    return ATK_OBJECT_CLASS(brisel_orb_accessible_parent_class)->get_role(node);
  }
  // Without a tap action the orb is only a picture.
  return brisel::BriselOrbAccess::enabled(node) ? ATK_ROLE_PUSH_BUTTON : ATK_ROLE_REDUNDANT_OBJECT;
}

static void brisel_orb_accessible_class_init(BriselOrbAccessibleClass* klass) {
  ATK_OBJECT_CLASS(klass)->get_role = orbGetRole;
}

static void brisel_orb_accessible_init(BriselOrbAccessible*) {}

static gint orbNActions(AtkAction* action) {
  return brisel::BriselOrbAccess::enabled(ATK_OBJECT(action)) ? 1 : 0;
}

static gboolean orbDoAction(AtkAction* action, gint index) {
  return index == 0 && brisel::BriselOrbAccess::tap(ATK_OBJECT(action));
}

static const gchar* orbActionName(AtkAction* action, gint index) {
  return index == 0 && orbNActions(action) == 1 ? "click" : nullptr;
}

static void brisel_orb_accessible_action_init(AtkActionIface* iface) {
  iface->get_n_actions = orbNActions;
  iface->do_action = orbDoAction;
  iface->get_name = orbActionName;
}

static void orbCanvasClassInit(void* gClass, void*) {
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(gClass), brisel_orb_accessible_get_type());
}

}  // extern "C"

namespace brisel {

BriselOrbCanvas::BriselOrbCanvas(BriselOrb& orb)
    : Glib::ObjectBase(kTypeName), Glib::ExtraClassInit(orbCanvasClassInit), orb_(orb) {}

BriselOrbCanvas::~BriselOrbCanvas() { firstFocusOver_.disconnect(); }

void BriselOrbCanvas::declineFirstFocus() {
  decliningFocus_ = true;
  firstFocusOver_.disconnect();
  // The window moves its first focus while it is being shown, before the loop runs again.
  firstFocusOver_ = Glib::signal_idle().connect(
      [this] {
        decliningFocus_ = false;
        return false;
      },
      Glib::PRIORITY_HIGH);
}

bool BriselOrbCanvas::on_focus(Gtk::DirectionType direction) {
  if (decliningFocus_) return false;
  return Gtk::DrawingArea::on_focus(direction);
}

namespace {

std::int64_t now() { return g_get_monotonic_time(); }

BriselAccessibilityPreferences pressPreferences(bool reducedMotion) {
  BriselAccessibilityPreferences prefs;
  prefs.reduceMotion = reducedMotion;
  return prefs;
}

}  // namespace

BriselOrb::BriselOrb(BriselOrbState state, int size, bool reducedMotion,
                     std::function<void()> onTap, bool autofocus, const BriselColorTokens& tokens)
    : BriselPressable(pressPreferences(reducedMotion), 0.97),
      canvas_(*this),
      motion_(state, reducedMotion, now()),
      onTap_(std::move(onTap)),
      autofocus_(autofocus),
      size_(size),
      tokens_(tokens) {
  canvas_.set_size_request(size, size);
  canvas_.set_halign(Gtk::ALIGN_CENTER);
  canvas_.set_valign(Gtk::ALIGN_CENTER);
  canvas_.add_events(Gdk::ENTER_NOTIFY_MASK | Gdk::LEAVE_NOTIFY_MASK | Gdk::BUTTON_PRESS_MASK |
                     Gdk::BUTTON_RELEASE_MASK | Gdk::KEY_PRESS_MASK | Gdk::FOCUS_CHANGE_MASK);
  canvas_.signal_draw().connect(sigc::mem_fun(*this, &BriselOrb::onDraw));
  canvas_.signal_enter_notify_event().connect([this](GdkEventCrossing*) {
    _handleHover(true);
    return false;
  });
  canvas_.signal_leave_notify_event().connect([this](GdkEventCrossing*) {
    _handleHover(false);
    return false;
  });
  canvas_.signal_key_press_event().connect([this](GdkEventKey* event) {
    switch (event->keyval) {
      case GDK_KEY_Return:
      case GDK_KEY_KP_Enter:
      case GDK_KEY_space:
      case GDK_KEY_KP_Space:
        if (!enabled()) return false;
        _handleTap();
        return true;
      default:
        return false;
    }
  });
  // The focus ring comes and goes with the focus.
  canvas_.signal_focus_in_event().connect([this](GdkEventFocus*) {
    canvas_.queue_draw();
    return false;
  });
  canvas_.signal_focus_out_event().connect([this](GdkEventFocus*) {
    canvas_.queue_draw();
    return false;
  });
  add(canvas_);
  canvas_.show();
  refreshInteraction();
}

BriselOrb::~BriselOrb() {
  standInOver_.disconnect();
  stopFrames();
  windowState_.disconnect();
  windowVisibility_.disconnect();
}

void BriselOrb::setState(BriselOrbState state) {
  if (state == motion_.state()) return;
  motion_.update(state, motion_.reducedMotion(), now());
  canvas_.queue_draw();
  syncFrames();
}

void BriselOrb::setReducedMotion(bool reducedMotion) {
  if (reducedMotion == motion_.reducedMotion()) return;
  motion_.update(motion_.state(), reducedMotion, now());
  setPreferences(pressPreferences(reducedMotion));
  canvas_.queue_draw();
  syncFrames();
}

void BriselOrb::setTapAction(std::function<void()> onTap) {
  onTap_ = std::move(onTap);
  refreshInteraction();
}

void BriselOrb::setSize(int size) {
  size_ = size;
  canvas_.set_size_request(size, size);
  canvas_.queue_draw();
}

void BriselOrb::setTokens(const BriselColorTokens& tokens) {
  tokens_ = tokens;
  canvas_.queue_draw();
}

void BriselOrb::refreshInteraction() {
  setEnabled(enabled());
  if (canvas_.get_can_focus() != enabled()) {
    canvas_.set_can_focus(enabled());
    // A button with a tap action, a picture without one.
    g_object_notify(G_OBJECT(gtk_widget_get_accessible(GTK_WIDGET(canvas_.gobj()))),
                    "accessible-role");
  }
  if (!enabled()) {
    taps_.reset();
    motion_.setHovered(false, now());
    syncFrames();
    return;
  }
  if (taps_) return;
  taps_ = Gtk::GestureMultiPress::create(canvas_);
  taps_->set_button(GDK_BUTTON_PRIMARY);
  taps_->signal_released().connect([this](int, double, double) { _handleTap(); });
}

void BriselOrb::_handleTap() {
  // The desktop has no haptic feedback to give before the action.
  if (onTap_) onTap_();
}

void BriselOrb::_handleHover(bool entered) {
  if (!enabled()) return;
  motion_.setHovered(entered, now());
  canvas_.queue_draw();
  syncFrames();
}

void BriselOrb::on_map() {
  BriselPressable::on_map();
  watchToplevel(true);
  updateVisibility();
  // Autofocus applies only with a tap action; otherwise the orb does not take the focus a
  // window gives its first focusable widget as it opens.
  if (autofocus_ && enabled()) {
    canvas_.grab_focus();
    return;
  }
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window != nullptr && window->get_focus() == nullptr) canvas_.declineFirstFocus();
}

void BriselOrb::on_unmap() {
  watchToplevel(false);
  BriselPressable::on_unmap();
  updateVisibility();
}

void BriselOrb::watchToplevel(bool watch) {
  windowState_.disconnect();
  windowVisibility_.disconnect();
  iconified_ = false;
  obscured_ = false;
  if (!watch) return;
  auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
  if (window == nullptr) return;
  if (auto gdkWindow = window->get_window()) {
    iconified_ = (gdkWindow->get_state() & Gdk::WINDOW_STATE_ICONIFIED) != 0;
  }
  windowState_ = window->signal_window_state_event().connect(
      sigc::mem_fun(*this, &BriselOrb::onWindowState), false);
  // The display server says when the window becomes wholly covered (without a compositor; with
  // one, a window always counts as seen). Until it says so the window counts as seen.
  window->add_events(Gdk::VISIBILITY_NOTIFY_MASK);
  windowVisibility_ = window->signal_visibility_notify_event().connect(
      sigc::mem_fun(*this, &BriselOrb::onWindowVisibility), false);
}

bool BriselOrb::onWindowState(GdkEventWindowState* event) {
  iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  updateVisibility();
  return false;
}

bool BriselOrb::onWindowVisibility(GdkEventVisibility* event) {
  obscured_ = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  updateVisibility();
  return false;
}

void BriselOrb::updateVisibility() {
  const bool visible = get_mapped() && !iconified_ && !obscured_;
  motion_.setVisible(visible, now());
  if (visible) {
    syncFrames();
    return;
  }
  // Nothing is seen, so nothing is drawn; the clocks pick up from here when shown again.
  stopFrames();
  motion_.suspendFrames();
}

void BriselOrb::syncFrames() {
  if (!motion_.needsFrames()) {
    stopFrames();
    return;
  }
  if (tickId_ != 0 || !get_mapped() || iconified_ || obscured_) return;
  tickId_ = canvas_.add_tick_callback(sigc::mem_fun(*this, &BriselOrb::onTick));
}

void BriselOrb::stopFrames() {
  if (tickId_ == 0) return;
  canvas_.remove_tick_callback(tickId_);
  tickId_ = 0;
}

bool BriselOrb::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  // While only drifting the clocks move every other frame, and only then is there a repaint.
  if (motion_.advance(clock->get_frame_time())) canvas_.queue_draw();
  if (motion_.needsFrames()) return true;
  tickId_ = 0;
  return false;
}

bool BriselOrb::onDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = canvas_.get_allocated_width();
  const double h = canvas_.get_allocated_height();
  const bool sky = tokens_.brightness == Brightness::light;
  const int s = static_cast<int>(std::min(w, h));
  // The frame is drawn here and handed over as one image, so the display server only copies it.
  if (frame_.render(motion_.clocks(), s, canvas_.get_scale_factor(), sky, resources_,
                    cairo_get_target(cr->cobj()))) {
    // A stand-in while the tables for this size are made off the loop: draw again once they
    // are in, whether or not the orb animates.
    if (frame_.pending() && !standInOver_.connected()) {
      standInOver_ = Glib::signal_timeout().connect(
          [this] {
            if (!frame_.ready()) return true;
            canvas_.queue_draw();
            return false;
          },
          kStandInPollMs);
    }
    cr->save();
    cairo_set_source_surface(cr->cobj(), frame_.surface(), std::floor((w - s) / 2),
                             std::floor((h - s) / 2));
    cr->paint();
    cr->restore();
  } else {
    EclipsePainter::paint(cr->cobj(), w, h, motion_.clocks(), resources_, sky);
  }
  if (canvas_.has_focus()) paintFocusRing(cr, w, h);
  return true;
}

namespace {

void strokeFocusRing(const Cairo::RefPtr<Cairo::Context>& cr, double cx, double cy, double radius,
                     BriselColor color) {
  cr->begin_new_path();
  cr->arc(cx, cy, radius, 0, 2 * std::numbers::pi);
  setSourceColor(cr, color);
  cr->set_line_width(2);
  cr->stroke();
}

// Whether user space maps onto whole device pixels one to one, so that a picture painted at a
// whole offset lands on the pixels it was drawn for.
bool unscaledWholePixels(const Cairo::RefPtr<Cairo::Context>& cr) {
  cairo_matrix_t m;
  cairo_get_matrix(cr->cobj(), &m);
  return m.xx == 1 && m.yy == 1 && m.xy == 0 && m.yx == 0 && m.x0 == std::floor(m.x0) &&
         m.y0 == std::floor(m.y0);
}

}  // namespace

void BriselOrb::paintFocusRing(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  const double radius = 0.4 * size_;
  // Shrunk by a press, the ring is stroked where it is.
  if (!unscaledWholePixels(cr)) {
    strokeFocusRing(cr, w / 2, h / 2, radius, tokens_.accent);
    return;
  }
  // The 2 px line and its antialiasing stay within a pixel and a half of the circle.
  const double left = std::floor(w / 2 - radius - 2);
  const double top = std::floor(h / 2 - radius - 2);
  const int side = static_cast<int>(std::ceil(2 * radius + 4)) + 1;
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  FocusRingKey key;
  key.width = w;
  key.height = h;
  key.size = size_;
  key.accent = tokens_.accent.argb;
  key.targetType = cairo_surface_get_type(target);
  key.device = cairo_surface_get_device(target);
  cairo_surface_get_device_scale(target, &key.scaleX, &key.scaleY);
  if (!focusRing_ || key != focusRingKey_) {
    // Like the target: on the display server for a window, so painting it copies nothing over
    // the connection; at the target's device scale.
    focusRing_ = Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(
        cairo_surface_create_similar(target, CAIRO_CONTENT_COLOR_ALPHA, side, side), true));
    strokeFocusRing(Cairo::Context::create(focusRing_), w / 2 - left, h / 2 - top, radius,
                    tokens_.accent);
    focusRingKey_ = key;
  }
  cr->save();
  cairo_set_source_surface(cr->cobj(), focusRing_->cobj(), left, top);
  cr->rectangle(left, top, side, side);
  cr->fill();
  cr->restore();
}

BriselEclipse::BriselEclipse(int size) { set_size_request(size, size); }

void BriselEclipse::paintEmblem(cairo_t* cr, double size, EclipseResources& resources) {
  const EclipseStyle& connected = EclipseStyle::forState(BriselOrbState::connected);
  EclipseClocks rest;
  rest.scene = {connected, connected, false};
  EclipsePainter::paint(cr, size, size, rest, resources, false);
}

bool BriselEclipse::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double s = std::min(get_allocated_width(), get_allocated_height());
  cr->translate((get_allocated_width() - s) / 2, (get_allocated_height() - s) / 2);
  paintEmblem(cr->cobj(), s, resources_);
  return true;
}

BriselBrandMark::BriselBrandMark(int size, const BriselColorTokens& tokens)
    : size_(size), tokens_(tokens) {
  set_size_request(size, size);
  atk_object_set_role(gtk_widget_get_accessible(GTK_WIDGET(gobj())), ATK_ROLE_REDUNDANT_OBJECT);
}

bool BriselBrandMark::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double s = size_;
  BriselTokens::continuous(0.225 * s).appendPath(cr, 0, 0, s, s);
  setSourceColor(cr, {0xFF0B0D12});
  cr->fill();
  if (tokens_.brightness == Brightness::dark) {
    // Half a pixel inside, so the whole 1 px line stays on the tile.
    BriselTokens::continuous(0.225 * s - 0.5).appendPath(cr, 0.5, 0.5, s - 1, s - 1);
    setSourceColor(cr, tokens_.hairline);
    cr->set_line_width(1);
    cr->stroke();
  }
  const double emblem = 700.0 / 1024.0 * s;
  cr->save();
  cr->translate((s - emblem) / 2, (s - emblem) / 2);
  BriselEclipse::paintEmblem(cr->cobj(), emblem, resources_);
  cr->restore();
  return true;
}

}  // namespace brisel
