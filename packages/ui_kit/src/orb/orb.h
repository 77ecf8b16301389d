#pragma once

#include <cairomm/surface.h>
#include <glibmm/extraclassinit.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/gesturemultipress.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "packages/ui_kit/src/components/pressable.h"
#include "packages/ui_kit/src/orb/eclipse_painter.h"
#include "packages/ui_kit/src/orb/orb_motion.h"
#include "packages/ui_kit/src/theme/color_tokens.h"
#include "packages/ui_kit/src/theme/theme_watch.h"

namespace brisel {

class BriselOrb;

// The orb's drawing and its one accessibility node: with a tap action a focusable push button
// whose one action is the tap, without one a picture that assistive technology skips. It
// carries no label of its own; the screen that shows the orb names it.
class BriselOrbCanvas : public Glib::ExtraClassInit, public Gtk::DrawingArea {
 public:
  static constexpr const char* kTypeName = "BriselOrbCanvas";

  explicit BriselOrbCanvas(BriselOrb& orb);
  ~BriselOrbCanvas() override;
  BriselOrb& orb() { return orb_; }
  // Declines the focus the window hands its first focusable widget when it opens; a later Tab
  // or click still focuses the orb.
  void declineFirstFocus();

 protected:
  bool on_focus(Gtk::DirectionType direction) override;

 private:
  BriselOrb& orb_;
  bool decliningFocus_ = false;
  sigc::connection firstFocusOver_;
};

// The large round status emblem: an eclipse whose colour, brightness and motion show the
// tunnel's state.
//
//   BriselOrb orb(BriselOrbState::connecting, 240);
//   orb.setState(BriselOrbState::connected);   // blends over, with a burst
//
// It draws on the widget's own frame clock only while it orbits, drifts or blends, and while it
// only drifts, only for the drift's steps, about 30 a second; at rest, unmapped, in a minimised
// or wholly covered window or under reduced motion it leaves the frame clock alone. Reduced
// motion is what the caller passes (reduce motion or accessible navigation of the
// preferences). With a tap action it takes focus, hover and presses; without one it is a
// picture. It takes the focus when its window opens only when asked to (autofocus) and it has a
// tap action.
class BriselOrb : public BriselPressable {
 public:
  BriselOrb(BriselOrbState state, int size, bool reducedMotion = false,
            std::function<void()> onTap = nullptr, bool autofocus = false,
            const BriselColorTokens& tokens = BriselColorTokens::dark());
  ~BriselOrb() override;

  void setState(BriselOrbState state);
  void setReducedMotion(bool reducedMotion);
  void setTapAction(std::function<void()> onTap);
  void setSize(int size);
  // The current theme's tokens: the focus ring's accent, and a sky disc behind a light theme.
  // A theme announced while the orb is shown sets them too.
  void setTokens(const BriselColorTokens& tokens);
  const BriselColorTokens& tokens() const { return tokens_; }

  BriselOrbState state() const { return motion_.state(); }
  // Whether it has a tap action, and with it focus, hover, presses and its button node.
  bool enabled() const { return static_cast<bool>(onTap_); }
  const OrbMotion& motion() const { return motion_; }
  const EclipseResources& resources() const { return resources_; }
  const EclipseFrameImage& frame() const { return frame_; }
  // Whether a frame callback is installed, or due once the drift's next step is.
  bool ticking() const { return tickId_ != 0 || driftStep_.connected(); }
  // Frames painted so far, in the window's redraw or straight onto the window; and of those,
  // straight onto the window.
  long framesPainted() const { return framesPainted_; }
  long framesPaintedStraight() const { return straight_.frames; }
  // Of those, the frames whose focus ring was laid over the frame image on this side.
  long framesPaintedStraightWithTheRingLaid() const { return straight_.ringLaidFrames; }

 protected:
  void on_map() override;
  void on_unmap() override;

 private:
  void syncFrames();
  void stopFrames();
  // Leaves the frame clock until the monotonic time dueUs, then ticks again.
  void restUntil(std::int64_t dueUs);
  bool onTick(const Glib::RefPtr<Gdk::FrameClock>& clock);
  bool onDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  // Draws the frame image for the current clocks, like `target`; false where the orb is drawn
  // by the painter instead.
  bool renderFrame(cairo_surface_t* target, double w, double h);
  // The last frame and the focus ring, over what cr holds.
  void composeFrame(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, bool imaged);
  void watchPage(bool watch);
  bool onPageDrawStart(const Cairo::RefPtr<Cairo::Context>& cr);
  bool onPageDrawn(const Cairo::RefPtr<Cairo::Context>& cr);
  bool onViewportDraw(const Cairo::RefPtr<Cairo::Context>& cr);
  void copyUnder(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  void checkStraight(const Cairo::RefPtr<Cairo::Context>& cr);
  bool readyStraight() const;
  bool paintStraight();
  // What lies under the orb, then the last frame, as they are painted straight; whether the
  // focus ring was laid over the frame image for it.
  bool composeStraight(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h, bool imaged);
  void paintFrameImage(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  void paintFocusRing(const Cairo::RefPtr<Cairo::Context>& cr, double w, double h);
  // The focus ring's picture for a w x h canvas drawn on `target`, and where its top left corner
  // goes in user space.
  cairo_surface_t* focusRingFor(cairo_surface_t* target, double w, double h, double& left,
                                double& top, int& side);
  // Lays the focus ring over the last frame image, pixel for pixel as the display server lays
  // its picture over it; false where it cannot.
  bool foldFocusRing(cairo_surface_t* target, double w, double h);
  friend class BriselOrbCanvas;
  friend struct BriselOrbAccess;

  void _handleTap();
  void _handleHover(bool entered);
  void refreshInteraction();
  void watchToplevel(bool watch);
  bool onWindowState(GdkEventWindowState* event);
  bool onWindowVisibility(GdkEventVisibility* event);
  void updateVisibility();

  BriselOrbCanvas canvas_;
  OrbMotion motion_;
  EclipseResources resources_;
  EclipseFrameImage frame_;
  std::function<void()> onTap_;
  bool autofocus_;
  int size_;
  BriselColorTokens tokens_;
  Glib::RefPtr<Gtk::GestureMultiPress> taps_;
  guint tickId_ = 0;
  // Between the drift's steps, when the frame callback goes back in.
  sigc::connection driftStep_;
  bool iconified_ = false;
  // Another window covers the whole of this one.
  bool obscured_ = false;
  sigc::connection windowState_;
  sigc::connection windowVisibility_;
  // Draws again once the tables a stand-in waits for are in.
  static constexpr unsigned kStandInPollMs = 16;
  sigc::connection standInOver_;
  // The focus ring, stroked once into a surface like the one drawn on and painted from there
  // every frame: stroked anew, each frame of a focused orb made the display server rasterise
  // the same few hundred trapezoids again.
  struct FocusRingKey {
    double width = 0, height = 0;
    int size = 0;
    std::uint32_t accent = 0;
    cairo_surface_type_t targetType = CAIRO_SURFACE_TYPE_IMAGE;
    cairo_device_t* device = nullptr;
    double scaleX = 1, scaleY = 1;
    bool operator==(const FocusRingKey&) const = default;
  };
  FocusRingKey focusRingKey_;
  Cairo::RefPtr<Cairo::Surface> focusRing_;
  long framesPainted_ = 0;
  // A frame where only the orb changed is painted straight onto the window: what lies under the
  // orb from a copy, then the frame, rather than the window redrawing every container that
  // holds the orb (and a scrolled page's pixel cache) for it. The copy is taken while the window
  // redraws the orb: from under the orb's own drawing and, in a scrolled page, from under the
  // page's pixel cache. Frames go straight only once a redraw has shown, pixel for pixel, that
  // the copy and the frame give what the window drew; any redraw that reaches the orb checks
  // this again, so a change under or over the orb takes the frames back into the redraw.
  struct Straight {
    sigc::connection drawStart, drawEnd, viewportDraw;
    Gtk::Widget* viewport = nullptr;
    // While the window redraws.
    bool inPass = false;
    // This redraw's copies, where the whole orb was drawn, and the surfaces they came from.
    Cairo::RefPtr<Cairo::Surface> own, beneath;
    cairo_surface_t* ownFrom = nullptr;
    cairo_surface_t* beneathFrom = nullptr;
    bool drawn = false, drawnWhole = false, imaged = false;
    // What the last check found: what to paint first, and in a scrolled page what the pixel
    // cache held under the orb, which the frame is drawn over before it goes over the rest as
    // the cache does (the light's rounding depends on the order); and where the orb was.
    Cairo::RefPtr<Cairo::Surface> under, cached, scratch;
    // In a scrolled page whose pixel cache holds nothing under the orb, the cache holds the frame
    // with the focus ring over it: with the ring laid over the frame image here, the frame goes
    // straight over what lies beneath without the layer, which costs the display server two
    // passes over the orb's square every frame. The ring's pixels (none until read), and the ring
    // and frame offset they were read for.
    bool foldRing = false;
    std::vector<EclipseFrameImage::Overlay> ringPixels;
    FocusRingKey ringPixelsKey;
    int ringPixelsX = 0, ringPixelsY = 0;
    bool checked = false;
    int widgetX = 0, widgetY = 0, windowX = 0, windowY = 0, width = 0, height = 0;
    // After a failed check, the next one waits a while: a page where frames cannot go straight
    // does not pay for a check every frame.
    std::int64_t nextCheck = 0;
    long frames = 0, ringLaidFrames = 0;
  };
  Straight straight_;
  BriselThemeWatch themeWatch_{canvas_, [this](const BriselTheme& t) { setTokens(t.tokens()); }};
};

// The connected eclipse at rest, as a picture: the brand emblem.
class BriselEclipse : public Gtk::DrawingArea {
 public:
  explicit BriselEclipse(int size);
  // Draws the emblem into a size x size square whose top left corner is the origin.
  static void paintEmblem(cairo_t* cr, double size, EclipseResources& resources);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  EclipseResources resources_;
};

// The brand tile: the emblem on a near-black continuous-corner square, with a hairline outline
// in the dark theme. Decorative, so assistive technology skips it.
class BriselBrandMark : public Gtk::DrawingArea {
 public:
  BriselBrandMark(int size, const BriselColorTokens& tokens);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  int size_;
  BriselColorTokens tokens_;
  EclipseResources resources_;
  BriselThemeWatch themeWatch_{*this, [this](const BriselTheme& t) { tokens_ = t.tokens(); }};
};

}  // namespace brisel
