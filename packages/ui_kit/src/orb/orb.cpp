#include "packages/ui_kit/src/orb/orb.h"

#include <atk/atk.h>
#include <gdk/gdkkeysyms.h>
#include <gdkmm/frameclock.h>
#include <glibmm/main.h>
#include <gtk/gtk-a11y.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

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
  watchPage(true);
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
  watchPage(false);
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
  driftStep_.disconnect();
  tickId_ = canvas_.add_tick_callback(sigc::mem_fun(*this, &BriselOrb::onTick));
}

void BriselOrb::stopFrames() {
  driftStep_.disconnect();
  if (tickId_ == 0) return;
  canvas_.remove_tick_callback(tickId_);
  tickId_ = 0;
}

void BriselOrb::restUntil(std::int64_t dueUs) {
  const auto waitMs =
      static_cast<unsigned>((std::max<std::int64_t>(dueUs - now(), 0) + 999) / 1000);
  driftStep_ = Glib::signal_timeout().connect(
      [this] {
        syncFrames();
        return false;
      },
      waitMs);
}

bool BriselOrb::onTick(const Glib::RefPtr<Gdk::FrameClock>& clock) {
  // A repaint only where the clocks moved: straight onto the window where it has been shown to
  // look the same, else by the window.
  const std::int64_t frameUs = clock->get_frame_time();
  if (motion_.advance(frameUs) && !(readyStraight() && paintStraight())) canvas_.queue_draw();
  if (!motion_.needsFrames()) {
    tickId_ = 0;
    return false;
  }
  // While the drift alone moves, the frame clock rests until its next step: a frame the clock
  // ticks for nothing costs the loop nearly what a frame drawn does.
  if (const std::optional<std::int64_t> until = motion_.untilDriftStepUs()) {
    tickId_ = 0;
    restUntil(frameUs + *until);
    return false;
  }
  return true;
}

bool BriselOrb::onDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const double w = canvas_.get_allocated_width();
  const double h = canvas_.get_allocated_height();
  if (straight_.inPass) copyUnder(cr, w, h);
  const bool imaged = renderFrame(cairo_get_target(cr->cobj()), w, h);
  composeFrame(cr, w, h, imaged);
  straight_.imaged = imaged;
  ++framesPainted_;
  return true;
}

bool BriselOrb::renderFrame(cairo_surface_t* target, double w, double h) {
  const bool sky = tokens_.brightness == Brightness::light;
  const int s = static_cast<int>(std::min(w, h));
  if (!frame_.render(motion_.clocks(), s, canvas_.get_scale_factor(), sky, resources_, target)) {
    return false;
  }
  // A stand-in while the tables for this size are made off the loop: draw again once they are
  // in, whether or not the orb animates.
  if (frame_.pending() && !standInOver_.connected()) {
    standInOver_ = Glib::signal_timeout().connect(
        [this] {
          if (!frame_.ready()) return true;
          canvas_.queue_draw();
          return false;
        },
        kStandInPollMs);
  }
  return true;
}

void BriselOrb::composeFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h,
                             bool imaged) {
  if (imaged) {
    paintFrameImage(cr, w, h);
  } else {
    EclipsePainter::paint(cr->cobj(), w, h, motion_.clocks(), resources_,
                          tokens_.brightness == Brightness::light);
  }
  if (canvas_.has_focus()) paintFocusRing(cr, w, h);
}

void BriselOrb::paintFrameImage(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  // The frame is drawn apart and handed over as one image, so the display server only copies
  // it.
  const int s = static_cast<int>(std::min(w, h));
  cr->save();
  cairo_set_source_surface(cr->cobj(), frame_.surface(), std::floor((w - s) / 2),
                           std::floor((h - s) / 2));
  cr->paint();
  cr->restore();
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

// Whether the clip of cr holds the whole w x h rectangle at (x, y) of user space.
bool clipHolds(const Cairo::RefPtr<Cairo::Context>& cr, double x, double y, double w, double h) {
  cairo_rectangle_list_t* rects = cairo_copy_clip_rectangle_list(cr->cobj());
  bool holds = false;
  if (rects->status == CAIRO_STATUS_SUCCESS) {
    cairo_region_t* clip = cairo_region_create();
    for (int i = 0; i < rects->num_rectangles; ++i) {
      const cairo_rectangle_t& r = rects->rectangles[i];
      const cairo_rectangle_int_t whole{
          static_cast<int>(std::ceil(r.x)), static_cast<int>(std::ceil(r.y)),
          static_cast<int>(std::floor(r.x + r.width) - std::ceil(r.x)),
          static_cast<int>(std::floor(r.y + r.height) - std::ceil(r.y))};
      if (whole.width > 0 && whole.height > 0) cairo_region_union_rectangle(clip, &whole);
    }
    const cairo_rectangle_int_t wanted{static_cast<int>(x), static_cast<int>(y),
                                       static_cast<int>(w), static_cast<int>(h)};
    holds = cairo_region_contains_rectangle(clip, &wanted) == CAIRO_REGION_OVERLAP_IN;
    cairo_region_destroy(clip);
  }
  cairo_rectangle_list_destroy(rects);
  return holds;
}

Cairo::RefPtr<Cairo::Surface> owned(cairo_surface_t* surface) {
  return Cairo::RefPtr<Cairo::Surface>(new Cairo::Surface(surface, true));
}

// `to` filled with what `from` holds from the point (x, y) of its device space on.
Cairo::RefPtr<Cairo::Surface> filledFrom(Cairo::RefPtr<Cairo::Surface> to, cairo_surface_t* from,
                                         double x, double y) {
  cairo_t* c = cairo_create(to->cobj());
  cairo_set_operator(c, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(c, from, -x, -y);
  cairo_paint(c);
  cairo_destroy(c);
  return to;
}

// What `from` holds in the w x h rectangle at (x, y) of its device space, on a surface like it.
Cairo::RefPtr<Cairo::Surface> copyOf(cairo_surface_t* from, double x, double y, int w, int h) {
  return filledFrom(
      owned(cairo_surface_create_similar(from, cairo_surface_get_content(from), w, h)), from, x, y);
}

// What cr's target holds under the w x h rectangle at (x, y) of user space; null where user
// space is not whole device pixels.
Cairo::RefPtr<Cairo::Surface> copyUnderRect(const Cairo::RefPtr<Cairo::Context>& cr, double x,
                                            double y, int w, int h) {
  if (!unscaledWholePixels(cr)) return {};
  cairo_user_to_device(cr->cobj(), &x, &y);
  return copyOf(cairo_get_target(cr->cobj()), x, y, w, h);
}

// The pixels `from` holds in the w x h rectangle (in units of `scaledLike`'s device scale) at the
// point (x, y) of its device space, read back into an image at that scale.
Cairo::RefPtr<Cairo::Surface> readBack(cairo_surface_t* from, double x, double y, int w, int h,
                                       cairo_surface_t* scaledLike) {
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(scaledLike, &sx, &sy);
  auto image =
      owned(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(std::ceil(w * sx)),
                                       static_cast<int>(std::ceil(h * sy))));
  cairo_surface_set_device_scale(image->cobj(), sx, sy);
  filledFrom(image, from, x, y);
  cairo_surface_flush(image->cobj());
  return image;
}

// Whether a and b hold the same pixels in the w x h rectangles at their device points.
bool samePixels(cairo_surface_t* a, double ax, double ay, cairo_surface_t* b, double bx, double by,
                int w, int h) {
  const auto pa = readBack(a, ax, ay, w, h, a), pb = readBack(b, bx, by, w, h, a);
  const int pw = cairo_image_surface_get_width(pa->cobj());
  const int ph = cairo_image_surface_get_height(pa->cobj());
  const int stride = cairo_image_surface_get_stride(pa->cobj());
  const unsigned char* da = cairo_image_surface_get_data(pa->cobj());
  const unsigned char* db = cairo_image_surface_get_data(pb->cobj());
  for (int row = 0; row < ph; ++row) {
    if (std::memcmp(da + row * stride, db + row * stride, pw * 4) != 0) return false;
  }
  return true;
}

// Whether every pixel of the w x h rectangle at the origin of `surface` is fully clear.
bool allClear(cairo_surface_t* surface, int w, int h) {
  const auto image = readBack(surface, 0, 0, w, h, surface);
  const int pw = cairo_image_surface_get_width(image->cobj());
  const int ph = cairo_image_surface_get_height(image->cobj());
  const int stride = cairo_image_surface_get_stride(image->cobj());
  const unsigned char* data = cairo_image_surface_get_data(image->cobj());
  for (int row = 0; row < ph; ++row) {
    const unsigned char* line = data + row * stride;
    if (std::any_of(line, line + pw * 4, [](unsigned char c) { return c != 0; })) return false;
  }
  return true;
}

// A failed check of the frames painted straight is tried again no sooner than this.
constexpr std::int64_t kStraightRecheckUs = 1'000'000;

}  // namespace

void BriselOrb::paintFocusRing(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  // Shrunk by a press, the ring is stroked where it is.
  if (!unscaledWholePixels(cr)) {
    strokeFocusRing(cr, w / 2, h / 2, 0.4 * size_, tokens_.accent);
    return;
  }
  double left = 0, top = 0;
  int side = 0;
  cairo_surface_t* ring = focusRingFor(cairo_get_target(cr->cobj()), w, h, left, top, side);
  cr->save();
  cairo_set_source_surface(cr->cobj(), ring, left, top);
  cr->rectangle(left, top, side, side);
  cr->fill();
  cr->restore();
}

cairo_surface_t* BriselOrb::focusRingFor(cairo_surface_t* target, double w, double h, double& left,
                                         double& top, int& side) {
  const double radius = 0.4 * size_;
  // The 2 px line and its antialiasing stay within a pixel and a half of the circle.
  left = std::floor(w / 2 - radius - 2);
  top = std::floor(h / 2 - radius - 2);
  side = static_cast<int>(std::ceil(2 * radius + 4)) + 1;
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
  return focusRing_->cobj();
}

bool BriselOrb::foldFocusRing(cairo_surface_t* target, double w, double h) {
  double left = 0, top = 0;
  int side = 0;
  cairo_surface_t* ring = focusRingFor(target, w, h, left, top, side);
  const int s = static_cast<int>(std::min(w, h));
  const int frameX = static_cast<int>(std::floor((w - s) / 2));
  const int frameY = static_cast<int>(std::floor((h - s) / 2));
  if (straight_.ringPixels.empty() || straight_.ringPixelsKey != focusRingKey_ ||
      frameX != straight_.ringPixelsX || frameY != straight_.ringPixelsY) {
    straight_.ringPixels.clear();
    // The ring's pixels as the display server holds them: it rasterised the ring itself.
    double sx = 1, sy = 1;
    cairo_surface_get_device_scale(ring, &sx, &sy);
    const int scale = static_cast<int>(sx);
    cairo_surface_t* image = frame_.surface();
    if (sx != sy || sx != scale || cairo_image_surface_get_width(image) != s * scale) return false;
    const int pixels = side * scale;
    const auto read = readBack(ring, 0, 0, side, side, ring);
    const int readStride = cairo_image_surface_get_stride(read->cobj()) / 4;
    const auto* data =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(read->cobj()));
    const int rowPixels = cairo_image_surface_get_stride(image) / 4;
    const int x0 = (static_cast<int>(left) - frameX) * scale;
    const int y0 = (static_cast<int>(top) - frameY) * scale;
    for (int y = 0; y < pixels; ++y) {
      for (int x = 0; x < pixels; ++x) {
        const std::uint32_t pixel = data[y * readStride + x];
        if (pixel == 0) continue;
        const int fx = x0 + x, fy = y0 + y;
        if (fx < 0 || fy < 0 || fx >= s * scale || fy >= s * scale) {
          straight_.ringPixels.clear();
          return false;
        }
        straight_.ringPixels.push_back({static_cast<std::uint32_t>(fy * rowPixels + fx), pixel});
      }
    }
    straight_.ringPixelsKey = focusRingKey_;
    straight_.ringPixelsX = frameX;
    straight_.ringPixelsY = frameY;
  }
  return frame_.overlay(straight_.ringPixels);
}

void BriselOrb::watchPage(bool watch) {
  straight_.drawStart.disconnect();
  straight_.drawEnd.disconnect();
  straight_.viewportDraw.disconnect();
  straight_.viewport = nullptr;
  straight_.inPass = false;
  straight_.own.clear();
  straight_.beneath.clear();
  straight_.checked = false;
  straight_.under.clear();
  straight_.cached.clear();
  straight_.scratch.clear();
  straight_.foldRing = false;
  if (!watch) return;
  auto* window = dynamic_cast<Gtk::Window*>(canvas_.get_toplevel());
  if (window == nullptr || !window->get_window()) return;
  // Only a window on the display itself: an offscreen one is drawn for its pictures alone.
  GdkWindow* gdkWindow = window->get_window()->gobj();
  if (gdk_window_get_window_type(gdkWindow) != GDK_WINDOW_TOPLEVEL ||
      !gdk_window_has_native(gdkWindow)) {
    return;
  }
  straight_.drawStart =
      window->signal_draw().connect(sigc::mem_fun(*this, &BriselOrb::onPageDrawStart), false);
  straight_.drawEnd =
      window->signal_draw().connect(sigc::mem_fun(*this, &BriselOrb::onPageDrawn), true);
  for (Gtk::Widget* w = canvas_.get_parent(); w != nullptr; w = w->get_parent()) {
    if (GTK_IS_VIEWPORT(w->gobj())) {
      straight_.viewport = w;
      break;
    }
  }
  if (straight_.viewport != nullptr) {
    straight_.viewportDraw = straight_.viewport->signal_draw().connect(
        sigc::mem_fun(*this, &BriselOrb::onViewportDraw), false);
  }
}

bool BriselOrb::onPageDrawStart(const Cairo::RefPtr<Cairo::Context>& cr) {
  // The window's own redraws onto the display only; a picture of it drawn elsewhere is not one.
  straight_.inPass = gdk_cairo_get_drawing_context(cr->cobj()) != nullptr;
  straight_.own.clear();
  straight_.beneath.clear();
  straight_.ownFrom = straight_.beneathFrom = nullptr;
  straight_.drawn = straight_.drawnWhole = false;
  return false;
}

bool BriselOrb::onViewportDraw(const Cairo::RefPtr<Cairo::Context>& cr) {
  if (!straight_.inPass || g_get_monotonic_time() < straight_.nextCheck) return false;
  int x = 0, y = 0;
  if (!canvas_.translate_coordinates(*straight_.viewport, 0, 0, x, y)) return false;
  const int w = canvas_.get_allocated_width(), h = canvas_.get_allocated_height();
  // What lies under the page's pixel cache, which holds the orb's own drawing.
  if (!clipHolds(cr, x, y, w, h)) return false;
  straight_.beneath = copyUnderRect(cr, x, y, w, h);
  straight_.beneathFrom = cairo_get_target(cr->cobj());
  return false;
}

void BriselOrb::copyUnder(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h) {
  straight_.drawn = true;
  if (g_get_monotonic_time() < straight_.nextCheck || !clipHolds(cr, 0, 0, w, h)) return;
  straight_.own = copyUnderRect(cr, 0, 0, static_cast<int>(w), static_cast<int>(h));
  if (!straight_.own) return;
  straight_.ownFrom = cairo_get_target(cr->cobj());
  straight_.drawnWhole = true;
}

bool BriselOrb::onPageDrawn(const Cairo::RefPtr<Cairo::Context>& cr) {
  straight_.inPass = false;
  // A redraw that did not reach the orb leaves the last check standing.
  if (!straight_.drawn) return false;
  straight_.checked = false;
  straight_.under.clear();
  straight_.cached.clear();
  if (straight_.drawnWhole) checkStraight(cr);
  straight_.own.clear();
  straight_.beneath.clear();
  return false;
}

void BriselOrb::checkStraight(const Cairo::RefPtr<Cairo::Context>& cr) {
  Gtk::Widget* top = canvas_.get_toplevel();
  int x = 0, y = 0;
  if (!canvas_.translate_coordinates(*top, 0, 0, x, y) || !unscaledWholePixels(cr)) return;
  const int w = canvas_.get_allocated_width(), h = canvas_.get_allocated_height();
  if (!clipHolds(cr, x, y, w, h)) return;
  double wx = x, wy = y;
  cairo_user_to_device(cr->cobj(), &wx, &wy);
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  Cairo::RefPtr<Cairo::Surface> under, cached;
  bool fold = false;
  if (straight_.ownFrom == target) {
    under = straight_.own;
  } else if (straight_.beneath && straight_.beneathFrom == target) {
    under = straight_.beneath;
    cached = straight_.own;
    // With the cache clear under the orb, the frame composed on the layer is the frame itself
    // with the focus ring over it, and both can go straight over what lies beneath.
    fold = allClear(cached->cobj(), w, h);
  } else {
    return;
  }
  straight_.under = under;
  straight_.scratch.clear();
  // The frame as it would be painted straight, against what the window drew: first without the
  // layer where the cache allows, then, where the display server rounds the ring over the frame
  // otherwise than the frame image does, with it.
  cairo_surface_t* image = straight_.imaged ? frame_.surface() : nullptr;
  std::vector<unsigned char> unfolded;
  if (fold && image != nullptr) {
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    unfolded.assign(
        data, data + cairo_image_surface_get_stride(image) * cairo_image_surface_get_height(image));
  }
  bool same = false;
  for (bool folded : {true, false}) {
    if (folded && !fold) continue;
    if (!folded && !unfolded.empty()) {
      // The ring laid over the frame image stays there until the next frame: take it away.
      std::copy(unfolded.begin(), unfolded.end(), cairo_image_surface_get_data(image));
      cairo_surface_mark_dirty(image);
    }
    straight_.foldRing = folded;
    straight_.cached = folded ? Cairo::RefPtr<Cairo::Surface>() : cached;
    auto expected =
        owned(cairo_surface_create_similar(target, cairo_surface_get_content(target), w, h));
    composeStraight(
        Cairo::RefPtr<Cairo::Context>(new Cairo::Context(cairo_create(expected->cobj()), true)), w,
        h, straight_.imaged);
    same = samePixels(target, wx, wy, expected->cobj(), 0, 0, w, h);
    if (same) break;
  }
  if (!same) {
    straight_.under.clear();
    straight_.cached.clear();
    straight_.foldRing = false;
    straight_.nextCheck = g_get_monotonic_time() + kStraightRecheckUs;
    return;
  }
  straight_.checked = true;
  straight_.widgetX = x;
  straight_.widgetY = y;
  straight_.windowX = static_cast<int>(wx);
  straight_.windowY = static_cast<int>(wy);
  straight_.width = w;
  straight_.height = h;
}

bool BriselOrb::readyStraight() const {
  if (!straight_.checked || !canvas_.get_is_drawable() || currentScale() != 1.0) return false;
  if (canvas_.get_allocated_width() != straight_.width ||
      canvas_.get_allocated_height() != straight_.height) {
    return false;
  }
  int x = 0, y = 0;
  auto& canvas = const_cast<BriselOrbCanvas&>(canvas_);
  return canvas.translate_coordinates(*canvas.get_toplevel(), 0, 0, x, y) &&
         x == straight_.widgetX && y == straight_.widgetY;
}

bool BriselOrb::paintStraight() {
  Glib::RefPtr<Gdk::Window> window = canvas_.get_toplevel()->get_window();
  if (!window) return false;
  const cairo_rectangle_int_t area{straight_.windowX, straight_.windowY, straight_.width,
                                   straight_.height};
  cairo_region_t* region = cairo_region_create_rectangle(&area);
  GdkDrawingContext* context = gdk_window_begin_draw_frame(window->gobj(), region);
  cairo_region_destroy(region);
  if (context == nullptr) return false;
  auto cr = Cairo::RefPtr<Cairo::Context>(
      new Cairo::Context(gdk_drawing_context_get_cairo_context(context), false));
  cr->save();
  cr->translate(area.x, area.y);
  cr->rectangle(0, 0, area.width, area.height);
  cr->clip();
  const bool imaged = renderFrame(cairo_get_target(cr->cobj()), area.width, area.height);
  const bool ringLaid = composeStraight(cr, area.width, area.height, imaged);
  cr->restore();
  gdk_window_end_draw_frame(window->gobj(), context);
  ++framesPainted_;
  ++straight_.frames;
  if (ringLaid) ++straight_.ringLaidFrames;
  return true;
}

bool BriselOrb::composeStraight(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h,
                                bool imaged) {
  cr->save();
  cr->set_operator(Cairo::OPERATOR_SOURCE);
  cairo_set_source_surface(cr->cobj(), straight_.under->cobj(), 0, 0);
  cr->paint();
  cr->restore();
  if (!straight_.cached) {
    if (straight_.foldRing && imaged && canvas_.has_focus() &&
        foldFocusRing(cairo_get_target(cr->cobj()), w, h)) {
      paintFrameImage(cr, w, h);
      return true;
    }
    composeFrame(cr, w, h, imaged);
    return false;
  }
  cairo_surface_t* target = cairo_get_target(cr->cobj());
  if (!straight_.scratch ||
      cairo_surface_get_device(straight_.scratch->cobj()) != cairo_surface_get_device(target)) {
    straight_.scratch = owned(
        cairo_surface_create_similar(target, cairo_surface_get_content(straight_.cached->cobj()),
                                     static_cast<int>(w), static_cast<int>(h)));
  }
  {
    auto layer = Cairo::RefPtr<Cairo::Context>(
        new Cairo::Context(cairo_create(straight_.scratch->cobj()), true));
    layer->set_operator(Cairo::OPERATOR_SOURCE);
    cairo_set_source_surface(layer->cobj(), straight_.cached->cobj(), 0, 0);
    layer->paint();
    layer->set_operator(Cairo::OPERATOR_OVER);
    composeFrame(layer, w, h, imaged);
  }
  cr->save();
  cairo_set_source_surface(cr->cobj(), straight_.scratch->cobj(), 0, 0);
  cr->paint();
  cr->restore();
  return false;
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
