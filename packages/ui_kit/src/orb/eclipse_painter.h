#pragma once

#include <cairo.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "packages/ui_kit/src/orb/eclipse_style.h"

namespace brisel {

struct EclipsePoint {
  double x = 0;
  double y = 0;
};

// One ring of thin triangles around the disc. The sequence is a fixed function of the seed, so
// the rays look the same on every run.
struct RayPathSpec {
  int count;
  int seed;
  double halfWidth;
  double shortest;
  double longest;
};
inline constexpr RayPathSpec kBrightRays{64, 0, 0.012, 0.03, 0.12};
inline constexpr RayPathSpec kFaintRays{40, 101, 0.008, 0.07, 0.16};
inline constexpr RayPathSpec kLongRays{11, 211, 0.05, 0.10, 0.17};

using RayTriangle = std::array<EclipsePoint, 3>;
std::vector<RayTriangle> eclipseRays(const RayPathSpec& spec, double s);

// What one frame draws and how strongly, derived from the clocks alone. A part whose flag is
// off is not drawn at all.
struct EclipseFrame {
  EclipseStyle style;
  double burst = 0;
  double pulse = 0;
  double halo = 0;

  bool drawHalo = false;
  double haloScale = 1;
  double outerHaloOpacity = 0;
  double coronaOpacity = 0;

  bool drawRays = false;
  double longRaysAngle = 0, longRaysOpacity = 0;
  double brightRaysAngle = 0, brightRaysOpacity = 0;
  double faintRaysAngle = 0, faintRaysOpacity = 0;

  bool drawRing = false;
  double ringAngle = 0;
  double ringOpacity = 0;

  double innerGlowOpacity = 0;  // drawn with the halo

  BriselColor limbColor;
  bool drawWholeLimb = false;
  double wholeLimbAlpha = 0;
  bool drawBrokenLimb = false;
  double brokenLimbAlpha = 0;

  bool drawOrbit = false;
  double orbitAngle = 0;
  double orbitOpacity = 0;

  bool drawFlare = false;
  double flareOpacity = 0;
  double flareBeadScale = 1;
  double flareStretch = 1;

  bool drawAlert = false;
  double alertOpacity = 0;
};

EclipseFrame eclipseFrame(const EclipseClocks& clocks);

struct CairoPatternDeleter {
  void operator()(cairo_pattern_t* p) const { cairo_pattern_destroy(p); }
};
struct CairoPathDeleter {
  void operator()(cairo_path_t* p) const { cairo_path_destroy(p); }
};
using CairoPattern = std::unique_ptr<cairo_pattern_t, CairoPatternDeleter>;
using CairoPath = std::unique_ptr<cairo_path_t, CairoPathDeleter>;

// One coloured light: its gradient, and, once no blend moves its colour, a picture of it. While
// a blend changes the colour every frame, drawing the gradient costs less than making a picture
// that is thrown away after one use.
struct EclipseLight {
  CairoPattern gradient;
  CairoPattern picture;
  double extent = 0;  // the disc's radius, or half the side of the square the picture covers
  bool disc = false;

  cairo_pattern_t* source() const { return picture ? picture.get() : gradient.get(); }
};

// The painting resources of one orb: gradients and paths built once per size and, for the
// coloured gradients, once per colour, then reused by every frame.
class EclipseResources {
 public:
  // Rebuilds the geometry when s or the resolution (device pixels per unit) changed, and the
  // light's gradients when q changed or the geometry was rebuilt; makes the light's pictures
  // once settled (no blend under way).
  void prepare(BriselColor q, double s, double resolution = 1, bool settled = true);

  int geometryBuilds() const { return geometryBuilds_; }
  int lightBuilds() const { return lightBuilds_; }
  int pictureBuilds() const { return pictureBuilds_; }

  double size() const { return size_; }
  double resolution() const { return resolution_; }
  double rimWidth() const { return rimWidth_; }
  double limbWidth() const { return limbWidth_; }
  double ringWidth() const { return ringWidth_; }
  double brokenLimbWidth() const { return brokenLimbWidth_; }
  double orbitTrailWidth() const { return orbitTrailWidth_; }
  double alertWidth() const { return alertWidth_; }
  double horizontalStreakHeight() const { return horizontalStreakHeight_; }
  double verticalStreakWidth() const { return verticalStreakWidth_; }

  // The pictures of the still parts (disc, rim, sky) are made when first drawn. The frame image
  // reads them only while it makes its tables, and the sky's again when its theme changes, and
  // then lets them go; a later read makes them again, the same.
  void releaseStillPictures();
  bool holdsStillPictures() const { return disc_ || sky_ || rim_; }

 private:
  friend class EclipsePainter;
  friend class EclipseFrameImage;

  void _buildGeometry();
  void _buildLight();
  void _buildSweeps(bool ring, bool trail);
  void _pictureSweep(EclipseLight& light);
  void _buildPictures();
  const CairoPattern& _disc() const;
  const CairoPattern& _sky() const;
  const CairoPattern& _rim() const;

  double size_ = 0;
  double resolution_ = 1;
  std::optional<BriselColor> color_;
  int geometryBuilds_ = 0;
  int lightBuilds_ = 0;
  int pictureBuilds_ = 0;
  bool pictured_ = false;

  double rimWidth_ = 1, limbWidth_ = 0, ringWidth_ = 1, brokenLimbWidth_ = 0;
  double orbitTrailWidth_ = 0, alertWidth_ = 0;
  double horizontalStreakHeight_ = 1, verticalStreakWidth_ = 1;

  // Geometry; the still pictures are made on first read, also through a const reference.
  mutable CairoPattern disc_, sky_, rim_;
  CairoPath brightRays_, faintRays_, longRays_, brokenLimb_;
  // Light.
  EclipseLight outerHalo_, corona_, rays_, longRaysLight_, innerGlow_, ring_, orbitTrail_;
  CairoPattern orbitBead_, flareBead_, horizontalStreak_, verticalStreak_;
};

// Draws the eclipse with plain 2-D operations, centred in a width x height canvas.
class EclipsePainter {
 public:
  static void paint(cairo_t* cr, double width, double height, const EclipseClocks& clocks,
                    EclipseResources& resources, bool sky);

  // Parts of a frame, drawn about the origin for a canvas of side s.
  static void limb(cairo_t* cr, const EclipseFrame& f, const EclipseResources& r, double s);
  static void flare(cairo_t* cr, const EclipseFrame& f, const EclipseResources& r, double s,
                    double opacity);
  static void alert(cairo_t* cr, const EclipseFrame& f, const EclipseResources& r, double s);
};

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// The orb drawn into one image of its own, for one paint on screen. What stands still is drawn
// once per size and theme, what a style adds once per style (so every frame of a blend); what
// turns (rays, ring, orbit trail) is looked up per pixel by angle and radius rather than
// rasterised again every frame.
//
// The image is premultiplied ARGB whose alpha is the cover of the opaque parts only (sky, disc,
// rim, alert mark): the additive light adds colour and no alpha, so painting the image over the
// background with the plain over operator adds the light to the background, as the painter does.
class EclipseFrameImage {
 public:
  EclipseFrameImage();
  ~EclipseFrameImage();
  EclipseFrameImage(const EclipseFrameImage&) = delete;
  EclipseFrameImage& operator=(const EclipseFrameImage&) = delete;

  // Draws the frame for an s x s orb at the given scale (device pixels per unit); false, and
  // nothing drawn, for an empty orb or one of over 1,448 device pixels a side, which the
  // painter draws. With `like`, the image is made like that surface
  // (cairo_surface_create_similar_image).
  bool render(const EclipseClocks& clocks, int s, int scale, bool sky, EclipseResources& resources,
              cairo_surface_t* like = nullptr);
  // The last frame, s x s in units (its device scale is set).
  cairo_surface_t* surface() const { return standingIn_ ? standIn_.get() : image_.get(); }
  // Whether the last frame was a stand-in: at a new size the tables of where each pixel lies
  // are made off the loop, and until they are in, a frame is the last one at the old size
  // scaled, or, with none, the painter at a coarse size scaled up, either held as it was first
  // drawn. The caller draws again once ready() to get the frame itself.
  bool pending() const { return standingIn_; }
  // A premultiplied pixel at an offset in the last frame's image, counted in pixels along its
  // rows.
  struct Overlay {
    std::uint32_t offset, pixel;
  };
  // Lays the pixels over the last frame as cairo's over operator would, until the next render,
  // which draws every pixel again; false, and nothing laid, over a stand-in (which is held from
  // one frame to the next) or a pixel beyond the image.
  bool overlay(const std::vector<Overlay>& pixels);
  // Waits until the tables being made are done; the next render draws the frame itself.
  void settle();
  // Whether no tables are being made any more: a render now draws the frame itself (or, where
  // the size changed meanwhile, starts on the tables for the new one).
  bool ready() const;
  // How often what a style adds was drawn again, and how often the tables of where each pixel
  // lies were made (once per size).
  int restBuilds() const { return restBuilds_; }
  int tableBuilds() const { return tableBuilds_; }

 private:
  struct Rest;
  struct Built;
  struct Job;
  static std::unique_ptr<Rest> restFor(int s, int scale, bool sky);
  static void makeTables(Rest& rest, const EclipseResources& resources, int rowPixels);
  static void drawStill(Rest& rest, const EclipseResources& resources, int rowPixels);
  static void discMarks(Rest& rest, const EclipseResources& resources, int rowPixels);
  static void drawStyle(Rest& rest, const EclipseFrame& f, const EclipseResources& resources);
  static void drawFlare(Rest& rest, const EclipseFrame& f, const EclipseResources& resources);
  static Built build(int s, int scale, bool sky, EclipseFrame f);
  bool adopt(int s, int scale, bool sky, const EclipseFrame& f, EclipseResources& resources,
             cairo_surface_t* like);
  void drawStandIn(const EclipseClocks& clocks, int s, int scale, bool sky, cairo_surface_t* like);
  void buildStill(bool sky, const EclipseResources& resources);
  void buildStyle(const EclipseFrame& f, const EclipseResources& resources);

  // The halo's light by radius for the frame, kept to save allocating it every frame.
  struct Scratch {
    std::vector<std::uint32_t> halo;  // rounded to pixels, added as they are
    // Cairo's level for each opacity in steps of 1/128, plus one; 0 until first asked.
    std::array<std::uint16_t, 129> levels{};
  };

  // What the image holds of the last frame. The next frame of the same size, theme and style
  // draws again only what may have changed since: the band of light round the disc, the box
  // its stack goes over and where the flare was added; the rest is as it was.
  struct Drawn {
    bool valid = false;
    // In device pixels, as x0, y0, x1, y1.
    std::array<int, 4> composed{}, flare{};
    // Which of the stacks the disc's middle was copied from.
    int stack = -1;
    // Beyond this radius (in sixteenths of a device pixel) it lit nothing.
    std::uint32_t reach = 0;
    // What the overlays since replaced, in the order they were laid.
    std::vector<Overlay> under;
  };

  CairoSurface image_;
  Drawn drawn_;
  std::unique_ptr<Rest> rest_;
  // The tables for a new size, being made.
  std::unique_ptr<Job> job_;
  CairoSurface standIn_, coarseImage_;
  std::unique_ptr<EclipseResources> coarse_;
  bool standingIn_ = false;
  bool standInHeld_ = false;
  Scratch scratch_;
  int restBuilds_ = 0;
  int tableBuilds_ = 0;
};

}  // namespace brisel
