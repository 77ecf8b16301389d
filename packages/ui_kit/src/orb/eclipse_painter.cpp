#include "packages/ui_kit/src/orb/eclipse_painter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <numbers>
#include <set>
#include <stdexcept>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace brisel {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTwoPi = 2 * kPi;
constexpr double kDisc = 0.33;  // disc radius as a share of s
constexpr BriselColor kWhite{0xFFFFFFFF};
constexpr BriselColor kCoolTint{0xFF3B6CFF};

struct Rgba {
  double r = 0, g = 0, b = 0, a = 0;
};

// The colour with its alpha replaced by a (0-1).
Rgba at(BriselColor c, double a) {
  return {c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0, a};
}
Rgba opaque(BriselColor c) { return at(c, c.alpha() / 255.0); }

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

struct Stop {
  double offset;
  Rgba color;
};

void addStops(cairo_pattern_t* p, std::initializer_list<Stop> stops) {
  for (const Stop& s : stops) {
    cairo_pattern_add_color_stop_rgba(p, s.offset, s.color.r, s.color.g, s.color.b, s.color.a);
  }
}

CairoPattern radial(double cx, double cy, double radius, std::initializer_list<Stop> stops) {
  CairoPattern p(cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius));
  addStops(p.get(), stops);
  return p;
}

CairoPattern linear(double x0, double y0, double x1, double y1, std::initializer_list<Stop> stops) {
  CairoPattern p(cairo_pattern_create_linear(x0, y0, x1, y1));
  addStops(p.get(), stops);
  return p;
}

Rgba colorAt(const std::vector<Stop>& stops, double f) {
  if (f <= stops.front().offset) return stops.front().color;
  for (std::size_t i = 1; i < stops.size(); ++i) {
    if (f <= stops[i].offset) {
      const Stop& a = stops[i - 1];
      const Stop& b = stops[i];
      const double t = b.offset > a.offset ? (f - a.offset) / (b.offset - a.offset) : 1;
      return {a.color.r + (b.color.r - a.color.r) * t, a.color.g + (b.color.g - a.color.g) * t,
              a.color.b + (b.color.b - a.color.b) * t, a.color.a + (b.color.a - a.color.a) * t};
    }
  }
  return stops.back().color;
}

// Cubic Bezier control points of the arc from a0 to a1 on radius r.
struct ArcCurve {
  EclipsePoint c1, c2, end;
};
ArcCurve arcCurve(double r, double a0, double a1) {
  const double k = 4.0 / 3.0 * std::tan((a1 - a0) / 4) * r;
  return {{r * std::cos(a0) - k * std::sin(a0), r * std::sin(a0) + k * std::cos(a0)},
          {r * std::cos(a1) + k * std::sin(a1), r * std::sin(a1) - k * std::cos(a1)},
          {r * std::cos(a1), r * std::sin(a1)}};
}

// A sweep gradient about the origin, starting at angle 0, over the band between two radii.
// Cairo has none, so it is a ring of mesh patches, each spanning at most 1/64 turn and split at
// every stop, with the colours of its two edges.
CairoPattern sweepMesh(const std::vector<Stop>& stops, double inner, double outer) {
  std::set<double> cuts = {0.0, 1.0};
  for (const Stop& s : stops) cuts.insert(s.offset);
  for (int i = 1; i < 64; ++i) cuts.insert(i / 64.0);
  CairoPattern p(cairo_pattern_create_mesh());
  inner = std::max(inner, 0.0);
  for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
    const double f0 = *it, f1 = *std::next(it);
    const double a0 = f0 * kTwoPi, a1 = f1 * kTwoPi;
    const Rgba c0 = colorAt(stops, f0), c1 = colorAt(stops, f1);
    const ArcCurve out = arcCurve(outer, a0, a1);
    const ArcCurve back = arcCurve(inner, a1, a0);
    cairo_mesh_pattern_begin_patch(p.get());
    cairo_mesh_pattern_move_to(p.get(), inner * std::cos(a0), inner * std::sin(a0));
    cairo_mesh_pattern_line_to(p.get(), outer * std::cos(a0), outer * std::sin(a0));
    cairo_mesh_pattern_curve_to(p.get(), out.c1.x, out.c1.y, out.c2.x, out.c2.y, out.end.x,
                                out.end.y);
    cairo_mesh_pattern_line_to(p.get(), inner * std::cos(a1), inner * std::sin(a1));
    cairo_mesh_pattern_curve_to(p.get(), back.c1.x, back.c1.y, back.c2.x, back.c2.y, back.end.x,
                                back.end.y);
    for (int corner : {0, 1}) {
      cairo_mesh_pattern_set_corner_color_rgba(p.get(), corner, c0.r, c0.g, c0.b, c0.a);
    }
    for (int corner : {2, 3}) {
      cairo_mesh_pattern_set_corner_color_rgba(p.get(), corner, c1.r, c1.g, c1.b, c1.a);
    }
    cairo_mesh_pattern_end_patch(p.get());
  }
  return p;
}

// Draws once into an image centred on the origin and reaching half out on each side, at the
// given resolution (device pixels per unit). Painting the picture each frame costs a copy, where
// a gradient or a mesh costs work on every pixel.
template <typename Draw>
CairoPattern picture(double half, double resolution, Draw draw) {
  const int h = static_cast<int>(std::ceil(half * resolution)) + 1;
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2 * h, 2 * h);
  cairo_t* cr = cairo_create(image);
  cairo_translate(cr, h, h);
  cairo_scale(cr, resolution, resolution);
  draw(cr);
  cairo_destroy(cr);
  CairoPattern p(cairo_pattern_create_for_surface(image));
  cairo_surface_destroy(image);
  cairo_matrix_t toImage;
  cairo_matrix_init(&toImage, resolution, 0, 0, resolution, h, h);
  cairo_pattern_set_matrix(p.get(), &toImage);
  cairo_pattern_set_filter(p.get(), CAIRO_FILTER_BILINEAR);
  return p;
}

// A disc of radius r filled with the gradient.
CairoPattern discPicture(const CairoPattern& gradient, double r, double resolution) {
  return picture(r, resolution, [&](cairo_t* cr) {
    cairo_arc(cr, 0, 0, r, 0, kTwoPi);
    cairo_set_source(cr, gradient.get());
    cairo_fill(cr);
  });
}

// The gradient over the whole square.
CairoPattern squarePicture(const CairoPattern& gradient, double half, double resolution) {
  return picture(half, resolution, [&](cairo_t* cr) {
    cairo_set_source(cr, gradient.get());
    cairo_paint(cr);
  });
}

EclipseLight discLight(CairoPattern gradient, double r) {
  return {std::move(gradient), {}, r, true};
}
EclipseLight squareLight(CairoPattern gradient, double half) {
  return {std::move(gradient), {}, half, false};
}
EclipseLight bandLight(const std::vector<Stop>& stops, double inner, double outer) {
  return {sweepMesh(stops, inner, outer), {}, outer, false};
}

// Pictures at one resolution.
struct PictureMaker {
  double resolution;

  CairoPattern disc(const CairoPattern& gradient, double r) const {
    return discPicture(gradient, r, resolution);
  }
  CairoPattern square(const CairoPattern& gradient, double half) const {
    return squarePicture(gradient, half, resolution);
  }
  // A sweep gradient's band.
  CairoPattern band(const std::vector<Stop>& stops, double inner, double outer) const {
    return squarePicture(sweepMesh(stops, inner, outer), outer, resolution);
  }
};

// Paths are recorded on a scratch context and replayed in the painter's own transform.
class PathRecorder {
 public:
  PathRecorder()
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1)), cr_(cairo_create(surface_)) {}
  ~PathRecorder() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  PathRecorder(const PathRecorder&) = delete;
  PathRecorder& operator=(const PathRecorder&) = delete;

  cairo_t* cr() { return cr_; }
  CairoPath take() {
    CairoPath path(cairo_copy_path(cr_));
    cairo_new_path(cr_);
    return path;
  }

 private:
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

CairoPath rayPath(PathRecorder& recorder, const RayPathSpec& spec, double s) {
  cairo_t* cr = recorder.cr();
  for (const RayTriangle& t : eclipseRays(spec, s)) {
    cairo_move_to(cr, t[0].x, t[0].y);
    cairo_line_to(cr, t[1].x, t[1].y);
    cairo_line_to(cr, t[2].x, t[2].y);
    cairo_close_path(cr);
  }
  return recorder.take();
}

void circle(cairo_t* cr, double cx, double cy, double r) {
  cairo_new_path(cr);
  cairo_arc(cr, cx, cy, r, 0, kTwoPi);
}

// The band a stroke of this width along the circle covers.
void annulus(cairo_t* cr, double r, double width) {
  cairo_new_path(cr);
  cairo_arc(cr, 0, 0, r + width / 2, 0, kTwoPi);
  cairo_new_sub_path(cr);
  cairo_arc_negative(cr, 0, 0, std::max(r - width / 2, 0.0), kTwoPi, 0);
}

// Paints a picture (or any pattern) as it is, at the given opacity.
void paintPicture(cairo_t* cr, cairo_pattern_t* picture, double opacity, bool additive) {
  cairo_save(cr);
  cairo_set_operator(cr, additive ? CAIRO_OPERATOR_ADD : CAIRO_OPERATOR_OVER);
  cairo_set_source(cr, picture);
  cairo_paint_with_alpha(cr, clamp01(opacity));
  cairo_restore(cr);
}

// Paints the gradient inside the current path at the given opacity; consumes the path.
void paintInside(cairo_t* cr, cairo_pattern_t* pattern, double opacity, bool additive) {
  cairo_save(cr);
  cairo_clip(cr);
  paintPicture(cr, pattern, opacity, additive);
  cairo_restore(cr);
}

// A disc light: its picture as it is, or, while it has none, its gradient inside its disc.
void paintLight(cairo_t* cr, const EclipseLight& light, double opacity, bool additive = true) {
  if (light.picture) {
    paintPicture(cr, light.picture.get(), opacity, additive);
    return;
  }
  circle(cr, 0, 0, light.extent);
  paintInside(cr, light.gradient.get(), opacity, additive);
}

void setSource(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

double rnd(double k) {
  const double x = std::sin(k * 12.9898) * 43758.5453;
  return x - std::floor(x);
}

}  // namespace

std::vector<RayTriangle> eclipseRays(const RayPathSpec& spec, double s) {
  std::vector<RayTriangle> out;
  out.reserve(spec.count);
  const double base = 0.97 * kDisc * s;
  for (int i = 0; i < spec.count; ++i) {
    const double theta = (i + 0.5 * rnd(spec.seed + i)) * kTwoPi / spec.count;
    const double length =
        (spec.shortest + rnd(spec.seed + 7 * i + 1) * (spec.longest - spec.shortest)) * s *
        (0.78 + 0.22 * std::cos(2 * (theta - 0.5)));
    const double w = (0.6 + 0.4 * rnd(spec.seed + 13 * i + 2)) * spec.halfWidth;
    const double tip = kDisc * s + length;
    out.push_back({EclipsePoint{base * std::cos(theta - w), base * std::sin(theta - w)},
                   EclipsePoint{tip * std::cos(theta), tip * std::sin(theta)},
                   EclipsePoint{base * std::cos(theta + w), base * std::sin(theta + w)}});
  }
  return out;
}

EclipseFrame eclipseFrame(const EclipseClocks& clocks) {
  EclipseFrame f;
  const EclipseStyle style = clocks.style();
  f.style = style;
  f.burst = clocks.burst();
  const double gather = clocks.gather(style);
  f.pulse = clocks.pulse();
  const double hover = 0.12 * clocks.hover;
  f.halo = style.glow + 0.16 * gather + 0.05 * f.pulse + hover;
  const double d = clocks.driftClock;

  f.drawHalo = f.halo > 0;
  f.haloScale = 1 + 0.08 * f.burst + 0.015 * f.pulse;
  f.outerHaloOpacity = clamp01(0.9 * f.halo);
  f.coronaOpacity = clamp01((0.75 + 0.5 * f.burst) * f.halo);
  f.innerGlowOpacity = f.drawHalo ? std::min(f.halo, 1.0) : 0;

  f.drawRays = style.rays > 0;
  const double amount = style.rays * (1 + 0.35 * f.burst) + 0.6 * hover;
  const double h = 0.22 * clocks.ambient;
  f.longRaysAngle = 0.018 * d;
  f.longRaysOpacity = clamp01(0.26 * amount * (1 + h * std::sin(0.5 * d + 4)));
  f.brightRaysAngle = 0.05 * d + 0.1 * clocks.orbitClock;
  f.brightRaysOpacity = clamp01(0.46 * amount * (1 + h * std::sin(0.9 * d)));
  f.faintRaysAngle = -0.032 * d;
  f.faintRaysOpacity = clamp01(0.32 * amount * (1 + h * std::sin(0.7 * d + 2)));

  f.drawRing = style.ring > 0;
  f.ringAngle = 0.32 * d - kPi / 2;
  f.ringOpacity = clamp01(style.ring * (0.85 + 0.15 * f.pulse));

  f.limbColor = BriselColor::lerp(style.color, kWhite, std::min(0.45 + 0.5 * f.burst, 1.0));
  const double whole = (1 - style.limbBreak) * style.limb;
  const double broken = style.limb * style.limbBreak;
  f.drawWholeLimb = style.limb > 0 && whole > 0;
  f.wholeLimbAlpha = clamp01(whole);
  f.drawBrokenLimb = style.limb > 0 && broken > 0;
  f.brokenLimbAlpha = clamp01(broken);

  f.drawOrbit = style.orbit > 0;
  f.orbitAngle = clocks.orbitAngle();
  f.orbitOpacity = clamp01(style.orbit);

  f.drawFlare = style.flare > 0;
  const double b9 = 0.9 * f.burst;
  f.flareOpacity = (0.82 + 0.18 * clocks.ambient * std::sin(d * kTwoPi / 4.2)) * style.flare + b9;
  f.flareStretch = style.flare * 0.45 + 0.55 + b9;
  f.flareBeadScale = 1 + 0.6 * f.burst;

  f.drawAlert = style.alert > 0;
  f.alertOpacity = clamp01(0.92 * style.alert);
  return f;
}

void EclipseResources::prepare(BriselColor q, double s, double resolution, bool settled) {
  if (s != size_ || resolution != resolution_) {
    size_ = s;
    resolution_ = resolution;
    color_.reset();
    pictured_ = false;
    _buildGeometry();
  }
  if (color_ != q) {
    color_ = q;
    pictured_ = false;
    _buildLight();
  }
  // Once the blend is over the colour holds, and the light is worth a picture.
  if (settled && !pictured_) _buildPictures();
}

void EclipseResources::_buildPictures() {
  ++pictureBuilds_;
  pictured_ = true;
  const PictureMaker make{resolution_};
  for (EclipseLight* light : {&outerHalo_, &corona_, &rays_, &longRaysLight_, &innerGlow_}) {
    light->picture = light->disc ? make.disc(light->gradient, light->extent)
                                 : make.square(light->gradient, light->extent);
  }
  for (EclipseLight* sweep : {&ring_, &orbitTrail_}) {
    if (sweep->gradient) _pictureSweep(*sweep);
  }
}

void EclipseResources::_buildGeometry() {
  ++geometryBuilds_;
  const double s = size_;
  rimWidth_ = std::max(0.004 * s, 1.0);
  limbWidth_ = 0.009 * s;
  ringWidth_ = std::max(0.0055 * s, 1.0);
  brokenLimbWidth_ = 0.013 * s;
  orbitTrailWidth_ = 0.014 * s;
  alertWidth_ = 0.02 * s;
  horizontalStreakHeight_ = std::max(0.006 * s, 1.0);
  verticalStreakWidth_ = std::max(0.005 * s, 1.0);
  // Made again at this size when next drawn.
  releaseStillPictures();

  PathRecorder recorder;
  brightRays_ = rayPath(recorder, kBrightRays, s);
  faintRays_ = rayPath(recorder, kFaintRays, s);
  longRays_ = rayPath(recorder, kLongRays, s);
  const double limbRadius = kDisc * s - limbWidth_ / 2;
  for (int k = 0; k < 36; ++k) {
    cairo_new_sub_path(recorder.cr());
    cairo_arc(recorder.cr(), 0, 0, limbRadius, k * kPi / 18, k * kPi / 18 + kPi / 150);
  }
  brokenLimb_ = recorder.take();
}

const CairoPattern& EclipseResources::_disc() const {
  if (!disc_) {
    const double s = size_;
    disc_ = PictureMaker{resolution_}.disc(
        radial(
            0, -0.099 * s, 0.4125 * s,
            {{0, opaque({0xFF181B23})}, {0.55, opaque({0xFF0A0B10})}, {1, opaque({0xFF030406})}}),
        kDisc * s);
  }
  return disc_;
}

const CairoPattern& EclipseResources::_sky() const {
  if (!sky_) {
    const double s = size_;
    sky_ = PictureMaker{resolution_}.disc(
        radial(0, -0.0825 * s, 0.5 * s,
               {{0, opaque({0xFF141924})}, {0.6, opaque({0xFF0B0D12})}, {1, opaque({0xFF07080C})}}),
        0.5 * s - 0.5);
  }
  return sky_;
}

const CairoPattern& EclipseResources::_rim() const {
  if (!rim_) {
    const double rimRadius = kDisc * size_ - rimWidth_ / 2;
    rim_ = PictureMaker{resolution_}.band({{0, at(kWhite, 0.07)},
                                           {0.25, at(kWhite, 0.03)},
                                           {0.5, at(kWhite, 0.10)},
                                           {0.625, at(kWhite, 0.30)},
                                           {0.75, at(kWhite, 0.20)},
                                           {1, at(kWhite, 0.07)}},
                                          rimRadius - rimWidth_ / 2 - 1,
                                          rimRadius + rimWidth_ / 2 + 1);
  }
  return rim_;
}

void EclipseResources::releaseStillPictures() {
  disc_.reset();
  sky_.reset();
  rim_.reset();
}

// The frame image looks the ring and the orbit trail up per pixel; only the painter draws their
// sweeps, so each is made when the painter first draws it. A sweep is a mesh of about 100 KB,
// let go once it has its picture.
void EclipseResources::_buildSweeps(bool ring, bool trail) {
  const BriselColor q = *color_;
  const BriselColor hot = BriselColor::lerp(q, kWhite, 0.62);
  auto build = [this](EclipseLight& light, const std::vector<Stop>& stops, double radius,
                      double width) {
    light = bandLight(stops, radius - width / 2 - 1, radius + width / 2 + 1);
    if (pictured_) _pictureSweep(light);
  };
  if (ring && ring_.source() == nullptr) {
    build(ring_,
          {{0, at(hot, 0.95)},
           {0.14, at(q, 0.55)},
           {0.32, at(q, 0.16)},
           {0.5, at(q, 0.08)},
           {0.68, at(q, 0.16)},
           {0.86, at(q, 0.55)},
           {1, at(hot, 0.95)}},
          1.055 * kDisc * size_, ringWidth_);
  }
  if (trail && orbitTrail_.source() == nullptr) {
    build(orbitTrail_, {{0, at(q, 0)}, {0.5, at(q, 0)}, {0.95, at(q, 0.9)}, {1, opaque(hot)}},
          kDisc * size_, orbitTrailWidth_);
  }
}

void EclipseResources::_pictureSweep(EclipseLight& light) {
  light.picture = PictureMaker{resolution_}.square(light.gradient, light.extent);
  light.gradient.reset();
}

void EclipseResources::_buildLight() {
  ++lightBuilds_;
  const double s = size_;
  const BriselColor q = *color_;
  const BriselColor hot = BriselColor::lerp(q, kWhite, 0.62);
  const BriselColor cool = BriselColor::lerp(q, kCoolTint, 0.45);
  // The disc's edge as a share of the halo radius.
  const double h = kDisc / 0.5;

  outerHalo_ = discLight(radial(0, 0, 0.5 * s,
                                {{0, at(q, 0.9)},
                                 {h, at(q, 0.9)},
                                 {h + 0.04, at(q, 0.46)},
                                 {h + 0.10, at(q, 0.2)},
                                 {h + 0.18, at(cool, 0.085)},
                                 {h + 0.27, at(cool, 0.03)},
                                 {0.99, at(cool, 0)}}),
                         0.5 * s);
  corona_ = discLight(radial(0, 0, 0.5 * s,
                             {{0, opaque(hot)},
                              {h, opaque(hot)},
                              {h + 0.025, at(hot, 0.42)},
                              {h + 0.07, at(q, 0.12)},
                              {h + 0.14, at(q, 0)}}),
                      0.5 * s);
  rays_ = squareLight(
      radial(0, 0, 0.5 * s,
             {{0, at(hot, 0.95)}, {h, at(hot, 0.95)}, {h + 0.10, at(q, 0.4)}, {0.96, at(q, 0)}}),
      0.5 * s);
  longRaysLight_ = squareLight(
      radial(0, 0, 0.5 * s,
             {{0, at(q, 0.7)}, {h, at(q, 0.7)}, {h + 0.16, at(cool, 0.22)}, {1.0, at(cool, 0)}}),
      0.5 * s);
  innerGlow_ = discLight(
      radial(0, 0, kDisc * s, {{0, at(q, 0)}, {0.76, at(q, 0)}, {1, at(q, 0.34)}}), kDisc * s);

  ring_ = {};
  orbitTrail_ = {};
  orbitBead_ =
      radial(kDisc * s, 0, 0.075 * s,
             {{0, opaque(kWhite)}, {0.14, at(hot, 0.9)}, {0.4, at(q, 0.35)}, {1, at(q, 0)}});
  flareBead_ = radial(0, 0, 0.11 * s,
                      {{0, opaque(kWhite)},
                       {0.08, opaque(kWhite)},
                       {0.2, at(hot, 0.75)},
                       {0.5, at(q, 0.22)},
                       {1, at(q, 0)}});
  horizontalStreak_ = linear(-0.24 * s, 0, 0.24 * s, 0,
                             {{0, at(q, 0)},
                              {0.4, at(hot, 0.85)},
                              {0.5, opaque(kWhite)},
                              {0.6, at(hot, 0.85)},
                              {1, at(q, 0)}});
  verticalStreak_ = linear(0, -0.1488 * s, 0, 0.1488 * s,
                           {{0, at(q, 0)},
                            {0.38, at(hot, 0.7)},
                            {0.5, opaque(kWhite)},
                            {0.62, at(hot, 0.7)},
                            {1, at(q, 0)}});
}

void EclipsePainter::limb(cairo_t* cr, const EclipseFrame& f, const EclipseResources& r, double s) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
  if (f.drawWholeLimb) {
    circle(cr, 0, 0, kDisc * s - r.limbWidth_ / 2);
    setSource(cr, at(f.limbColor, f.wholeLimbAlpha));
    cairo_set_line_width(cr, r.limbWidth_);
    cairo_stroke(cr);
  }
  if (f.drawBrokenLimb) {
    cairo_new_path(cr);
    cairo_append_path(cr, r.brokenLimb_.get());
    setSource(cr, at(f.limbColor, f.brokenLimbAlpha));
    cairo_set_line_width(cr, r.brokenLimbWidth_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  }
  cairo_restore(cr);
}

void EclipsePainter::flare(cairo_t* cr, const EclipseFrame& f, const EclipseResources& r, double s,
                           double opacity) {
  cairo_save(cr);
  cairo_translate(cr, 0, -0.985 * kDisc * s);
  cairo_save(cr);
  cairo_scale(cr, f.flareBeadScale, f.flareBeadScale);
  circle(cr, 0, 0, 0.11 * s);
  paintInside(cr, r.flareBead_.get(), opacity, true);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_scale(cr, f.flareStretch, 1);
  const double hh = r.horizontalStreakHeight_;
  cairo_new_path(cr);
  cairo_rectangle(cr, -0.24 * s, -hh / 2, 0.48 * s, hh);
  paintInside(cr, r.horizontalStreak_.get(), 0.9 * opacity, true);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_scale(cr, 1, f.flareStretch);
  const double vw = r.verticalStreakWidth_;
  cairo_new_path(cr);
  cairo_rectangle(cr, -vw / 2, -0.15 * s, vw, 0.3 * s);
  paintInside(cr, r.verticalStreak_.get(), 0.7 * opacity, true);
  cairo_restore(cr);
  cairo_restore(cr);
}

void EclipsePainter::alert(cairo_t* cr, const EclipseFrame& f, const EclipseResources& r,
                           double s) {
  setSource(cr, at(kWhite, f.alertOpacity));
  cairo_set_line_width(cr, r.alertWidth_);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_new_path(cr);
  cairo_move_to(cr, 0, -0.075 * s);
  cairo_line_to(cr, 0, 0.012 * s);
  cairo_stroke(cr);
  circle(cr, 0, 0.058 * s, r.alertWidth_ / 2);
  cairo_fill(cr);
}

void EclipsePainter::paint(cairo_t* cr, double width, double height, const EclipseClocks& clocks,
                           EclipseResources& r, bool sky) {
  const double s = std::min(width, height);
  if (s <= 0) return;
  const EclipseFrame f = eclipseFrame(clocks);
  // Pictures are made at the target's own pixel density, so they stay sharp on a HiDPI screen.
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &scaleX, &scaleY);
  r.prepare(f.style.color, s, std::max(scaleX, scaleY), clocks.mix >= 1);
  r._buildSweeps(f.drawRing, f.drawOrbit);
  const double disc = kDisc * s;

  cairo_save(cr);
  cairo_translate(cr, width / 2, height / 2);

  if (sky) {
    paintPicture(cr, r._sky().get(), 1, false);
    circle(cr, 0, 0, 0.5 * s - 0.5);
    setSource(cr, at({0xFF0B0D12}, 0x1F / 255.0));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }

  if (f.drawHalo) {
    cairo_save(cr);
    cairo_scale(cr, f.haloScale, f.haloScale);
    paintLight(cr, r.outerHalo_, f.outerHaloOpacity);
    paintLight(cr, r.corona_, f.coronaOpacity);
    cairo_restore(cr);
  }

  if (f.drawRays) {
    struct RayLayer {
      double angle;
      cairo_path_t* path;
      cairo_pattern_t* light;
      double opacity;
    };
    const RayLayer layers[] = {
        {f.longRaysAngle, r.longRays_.get(), r.longRaysLight_.source(), f.longRaysOpacity},
        {f.brightRaysAngle, r.brightRays_.get(), r.rays_.source(), f.brightRaysOpacity},
        {f.faintRaysAngle, r.faintRays_.get(), r.rays_.source(), f.faintRaysOpacity},
    };
    for (const RayLayer& layer : layers) {
      cairo_save(cr);
      // The light is even all round, so it is set before the turn and stays a plain copy.
      cairo_set_source(cr, layer.light);
      cairo_rotate(cr, layer.angle);
      cairo_new_path(cr);
      cairo_append_path(cr, layer.path);
      cairo_clip(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
      cairo_paint_with_alpha(cr, clamp01(layer.opacity));
      cairo_restore(cr);
    }
  }

  if (f.drawRing) {
    cairo_save(cr);
    cairo_rotate(cr, f.ringAngle);
    annulus(cr, 1.055 * disc, r.ringWidth_);
    paintInside(cr, r.ring_.source(), f.ringOpacity, true);
    cairo_restore(cr);
  }

  paintPicture(cr, r._disc().get(), 1, false);
  if (f.drawHalo) paintLight(cr, r.innerGlow_, f.innerGlowOpacity, false);

  annulus(cr, disc - r.rimWidth_ / 2, r.rimWidth_);
  paintInside(cr, r._rim().get(), 1, false);

  if (f.drawWholeLimb || f.drawBrokenLimb) EclipsePainter::limb(cr, f, r, s);

  if (f.drawOrbit) {
    cairo_save(cr);
    cairo_rotate(cr, f.orbitAngle);
    annulus(cr, disc, r.orbitTrailWidth_);
    paintInside(cr, r.orbitTrail_.source(), f.orbitOpacity, true);
    circle(cr, disc, 0, 0.075 * s);
    paintInside(cr, r.orbitBead_.get(), f.orbitOpacity, true);
    cairo_restore(cr);
  }

  if (f.drawFlare) EclipsePainter::flare(cr, f, r, s, f.flareOpacity);
  if (f.drawAlert) EclipsePainter::alert(cr, f, r, s);

  cairo_restore(cr);
}

}  // namespace brisel

namespace brisel {
namespace {

constexpr int kAngleBits = 13;  // ray tables: 8192 steps a turn
constexpr int kAngleSteps = 1 << kAngleBits;
constexpr int kBucketSteps = 32;  // steps of angle per bucket of a ring's pixels
constexpr int kBuckets = kAngleSteps / kBucketSteps;
constexpr int kSweepBits = 12;  // sweep colours: 4096 steps a turn
constexpr int kSweepSteps = 1 << kSweepBits;
constexpr double kFine = 16;  // light tables: steps per device pixel of radius
// Beyond this share of s nothing shines, even when a burst swells the halo.
constexpr double kReach = 0.55;

// How far the flare reaches from its centre at the top of the disc, across and up or down, in
// units; a burst swells the bead and stretches the streaks.
// Up to 1 the flare's parts fade together and its picture is dimmed as a whole; beyond, each
// part saturates at its own opacity, and the picture is drawn at it.
double flarePictureOpacity(const EclipseFrame& f) { return std::max(f.flareOpacity, 1.0); }

EclipsePoint flareReach(const EclipseFrame& f, double s) {
  const double bead = 0.11 * s * std::max(f.flareBeadScale, 1.0);
  const double stretch = std::max(f.flareStretch, 1.0);
  return {std::max(0.24 * s * stretch, bead) + 1, std::max(0.15 * s * stretch, bead) + 1};
}

// An angle as a fraction of a turn in 32 bits, so that turning wraps by itself.
std::uint32_t turnOf(double radians) {
  const double turns = radians / kTwoPi;
  return static_cast<std::uint32_t>(
      static_cast<std::int64_t>(std::llround((turns - std::floor(turns)) * 4294967296.0)));
}

struct Rgb {
  float r = 0, g = 0, b = 0;
};

// A gradient's premultiplied colour at f, as 0-255 floats: pixman interpolates the straight
// colour and alpha between stops and premultiplies afterwards.
Rgb premultiplied(const std::vector<Stop>& stops, double f) {
  const Rgba c = colorAt(stops, f);
  const float a = static_cast<float>(c.a * 255);
  return {static_cast<float>(c.r) * a, static_cast<float>(c.g) * a, static_cast<float>(c.b) * a};
}

// A rectangle of an image, in device pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The device pixels of an s x s image at this scale that the square from (left, up) to
// (right, bottom) about its centre, in units, touches.
Box boxAbout(int s, int scale, double left, double up, double right, double bottom) {
  const int pixels = s * scale;
  const int x0 = std::clamp(static_cast<int>(std::floor((s / 2.0 + left) * scale)) - 1, 0, pixels);
  const int y0 = std::clamp(static_cast<int>(std::floor((s / 2.0 + up) * scale)) - 1, 0, pixels);
  const int x1 = std::clamp(static_cast<int>(std::ceil((s / 2.0 + right) * scale)) + 1, 0, pixels);
  const int y1 = std::clamp(static_cast<int>(std::ceil((s / 2.0 + bottom) * scale)) + 1, 0, pixels);
  return {x0, y0, x1 - x0, y1 - y0};
}

CairoSurface deviceImage(int pixels, int scale, cairo_format_t format = CAIRO_FORMAT_ARGB32) {
  CairoSurface s(cairo_image_surface_create(format, pixels, pixels));
  cairo_surface_set_device_scale(s.get(), scale, scale);
  return s;
}

// An image made like the screen's surface can be shared with the display server, so handing it
// over copies nothing through the connection; with no such surface, an image of our own.
CairoSurface imageLike(cairo_surface_t* like, int pixels, int scale) {
  if (like == nullptr) return deviceImage(pixels, scale);
  CairoSurface s(cairo_surface_create_similar_image(like, CAIRO_FORMAT_ARGB32, pixels, pixels));
  cairo_surface_set_device_scale(s.get(), scale, scale);
  return s;
}

// Draws into a fresh s x s image with the origin at its centre, in units. In A8, what is drawn
// opaque is how much of each device pixel cairo covers.
template <typename Draw>
CairoSurface drawn(int s, int scale, Draw draw, cairo_format_t format = CAIRO_FORMAT_ARGB32) {
  CairoSurface image = deviceImage(s * scale, scale, format);
  cairo_t* cr = cairo_create(image.get());
  cairo_translate(cr, s / 2.0, s / 2.0);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image.get());
  return image;
}

// The point of the segment from b to t at distance r from the origin (|b| <= r <= |t|).
EclipsePoint onSegmentAt(EclipsePoint b, EclipsePoint t, double r) {
  const double dx = t.x - b.x, dy = t.y - b.y;
  const double a = dx * dx + dy * dy;
  const double h = b.x * dx + b.y * dy;
  const double c = b.x * b.x + b.y * b.y - r * r;
  const double u = std::clamp((-h + std::sqrt(std::max(h * h - a * c, 0.0))) / a, 0.0, 1.0);
  return {b.x + u * dx, b.y + u * dy};
}

// One ring of rays: its covers, and the runs of angle in each ring of radius that it covers at
// all, so that a frame visits only the pixels that may catch a ray.
// Covers are kept for rings of half a pixel, and visited in rings of kRowsPerVisit of them.
constexpr int kRowsPerVisit = 4;

struct RayRun {
  std::uint16_t visit, start, length;
  std::uint32_t first;  // where its covers start: kRowsPerVisit rows of `length` values
};
struct RayRing {
  std::vector<std::uint8_t> values;  // the covers inside the runs, run after run
  std::vector<RayRun> runs;
};

// How much of the pixel at each (ring, angle) the ring of rays covers, 0-255, kept only within
// its runs. A pixel is taken as one pixel of arc by one pixel of radius around its centre,
// sampled at four radii. The covers are summed a visit ring at a time, and only over the steps
// some ray reaches.
RayRing rayRing(const RayPathSpec& spec, double s, double firstRadius, int rings) {
  struct Ray {
    RayTriangle t;
    double base, tip, centre;
  };
  std::vector<Ray> rays;
  for (const RayTriangle& t : eclipseRays(spec, s)) {
    rays.push_back(
        {t, std::hypot(t[0].x, t[0].y), std::hypot(t[1].x, t[1].y), std::atan2(t[1].y, t[1].x)});
  }
  const double step = kTwoPi / kAngleSteps;
  std::vector<float> cover(static_cast<std::size_t>(kRowsPerVisit) * kAngleSteps, 0.0f);
  // Spans of steps, wrapped into one turn, that this visit ring's rays touched.
  std::vector<std::pair<int, int>> touched;
  auto touch = [&touched](long first, long last) {
    if (last - first + 1 >= kAngleSteps) {
      touched.emplace_back(0, kAngleSteps - 1);
      return;
    }
    const long a = ((first % kAngleSteps) + kAngleSteps) % kAngleSteps;
    const long b = a + (last - first);
    if (b < kAngleSteps) {
      touched.emplace_back(a, b);
    } else {
      touched.emplace_back(a, kAngleSteps - 1);
      touched.emplace_back(0, b - kAngleSteps);
    }
  };
  auto rounded = [](float c) {
    return static_cast<std::uint8_t>(std::lround(std::min(c, 1.0f) * 255));
  };
  RayRing out;
  const int visits = (rings + kRowsPerVisit - 1) / kRowsPerVisit;
  for (int visit = 0; visit < visits; ++visit) {
    touched.clear();
    for (int row = 0; row < kRowsPerVisit && visit * kRowsPerVisit + row < rings; ++row) {
      const int ring = visit * kRowsPerVisit + row;
      float* values = cover.data() + static_cast<std::size_t>(row) * kAngleSteps;
      for (const Ray& ray : rays) {
        for (double o : {-0.375, -0.125, 0.125, 0.375}) {
          const double r = firstRadius + (ring + 0.5) / 2 + o;
          if (r < ray.base || r > ray.tip) continue;
          const EclipsePoint p1 = onSegmentAt(ray.t[0], ray.t[1], r);
          const EclipsePoint p2 = onSegmentAt(ray.t[2], ray.t[1], r);
          const double a1 =
              ray.centre + std::remainder(std::atan2(p1.y, p1.x) - ray.centre, kTwoPi);
          const double a2 =
              ray.centre + std::remainder(std::atan2(p2.y, p2.x) - ray.centre, kTwoPi);
          const double lo = std::min(a1, a2), hi = std::max(a1, a2);
          const double arc = 1 / r;
          const long first = static_cast<long>(std::floor((lo - arc / 2) / step));
          const long last = static_cast<long>(std::ceil((hi + arc / 2) / step));
          for (long j = first; j <= last; ++j) {
            const double at = j * step;
            const double overlap = std::min(hi, at + arc / 2) - std::max(lo, at - arc / 2);
            if (overlap <= 0) continue;
            const long wrapped = ((j % kAngleSteps) + kAngleSteps) % kAngleSteps;
            values[wrapped] += static_cast<float>(overlap / arc / 4);
          }
          touch(first, last);
        }
      }
    }
    std::sort(touched.begin(), touched.end());
    // Touched spans that meet or overlap are one; between two spans lies an untouched step.
    std::size_t merged = 0;
    for (std::size_t i = 0; i < touched.size(); ++i) {
      if (merged > 0 && touched[i].first <= touched[merged - 1].second + 1) {
        touched[merged - 1].second = std::max(touched[merged - 1].second, touched[i].second);
      } else {
        touched[merged++] = touched[i];
      }
    }
    touched.resize(merged);
    auto anyAt = [&](int at) {
      for (int row = 0; row < kRowsPerVisit; ++row) {
        if (rounded(cover[static_cast<std::size_t>(row) * kAngleSteps + at]) != 0) return true;
      }
      return false;
    };
    for (const auto& [from, to] : touched) {
      for (int at = from; at <= to;) {
        if (!anyAt(at)) {
          ++at;
          continue;
        }
        const int start = at;
        while (at <= to && anyAt(at)) ++at;
        out.runs.push_back({static_cast<std::uint16_t>(visit), static_cast<std::uint16_t>(start),
                            static_cast<std::uint16_t>(at - start),
                            static_cast<std::uint32_t>(out.values.size())});
        for (int row = 0; row < kRowsPerVisit; ++row) {
          const float* values = cover.data() + static_cast<std::size_t>(row) * kAngleSteps;
          for (int i = start; i < at; ++i) out.values.push_back(rounded(values[i]));
        }
      }
      for (int row = 0; row < kRowsPerVisit; ++row) {
        std::fill_n(cover.data() + static_cast<std::size_t>(row) * kAngleSteps + from,
                    to - from + 1, 0.0f);
      }
    }
  }
  return out;
}

// A band pixel for the rays, in one word: where it is in the image, its step of angle within
// its bucket, and which of its visit ring's places it lies at. A visit ring spans two pixels of
// radius, so 33 radii x kFine at most, cut by its rows into at most 36 places.
constexpr int kPlaceBits = 6;
constexpr int kStepBits = 5;
static_assert(1 << kStepBits == kBucketSteps);
constexpr int kOffsetShift = kPlaceBits + kStepBits;
constexpr std::uint32_t kMaxBandOffset = std::uint32_t{1} << (32 - kOffsetShift);

struct BandPlace {
  std::uint16_t fine;  // radius x kFine
  std::uint16_t row;   // its row of covers in its visit ring
};

// One pixel that a per-pixel pass visits: where it is in the image, its radius in device
// pixels, its angle as a fraction of a turn and its ring in the ray tables.
struct PolarPixel {
  std::uint32_t offset;
  std::uint32_t turn;
  std::uint16_t fine;  // radius x kFine
  std::uint16_t ring;
  std::uint8_t cover;  // how much of it the ring's (or the trail's) band covers, 0-255
};

// A pixel the ring covers: where it is in the image with how much of it the ring covers in
// the top byte (band pixels lie within the first 2^21), and its angle as a fraction of a turn.
struct RingPixel {
  std::uint32_t at;
  std::uint32_t turn;
};

// A radius no pixel has, beyond every light's.
constexpr std::uint16_t kNoFine = 0xFFFF;

// How much of each device pixel a band between two radii covers, as cairo fills it.
std::vector<std::uint8_t> bandCover(int s, int scale, double radius, double width) {
  CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, s * scale, s * scale));
  cairo_surface_set_device_scale(mask.get(), scale, scale);
  cairo_t* cr = cairo_create(mask.get());
  cairo_translate(cr, s / 2.0, s / 2.0);
  annulus(cr, radius, width);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mask.get());
  std::vector<std::uint8_t> cover;
  const unsigned char* data = cairo_image_surface_get_data(mask.get());
  const int stride = cairo_image_surface_get_stride(mask.get());
  for (int y = 0; y < s * scale; ++y)
    cover.insert(cover.end(), data + y * stride, data + y * stride + s * scale);
  return cover;
}

// Blue, green, red and a lane for alpha that stays 0, as 0-255 floats: one pixel's light,
// added and scaled four channels at a time, in the order a pixel holds them in memory.
using Light = float __attribute__((vector_size(16)));

Light lightOf(Rgb c) { return Light{c.b, c.g, c.r, 0}; }

// Adds light to a premultiplied pixel, each channel rounded and saturated; alpha is kept.
inline std::uint32_t plus(std::uint32_t p, Light light) {
#ifdef __SSE2__
  __m128i v = _mm_cvtps_epi32(reinterpret_cast<__m128>(light));
  v = _mm_packs_epi32(v, v);
  v = _mm_packus_epi16(v, v);
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_adds_epu8(v, _mm_cvtsi32_si128(static_cast<int>(p)))));
#else
  std::uint32_t out = p & 0xFF000000u;
  for (int lane = 0; lane < 3; ++lane) {
    const float sum = static_cast<float>((p >> (8 * lane)) & 0xFF) + light[lane] + 0.5f;
    out |= static_cast<std::uint32_t>(std::clamp(sum, 0.0f, 255.0f)) << (8 * lane);
  }
  return out;
#endif
}

// Pixman's own arithmetic on premultiplied pixels, two channels at a time, so that layers
// combined here come out exactly as cairo combines them: each channel times a level (0-255)
// rounded to the nearest, and sums that saturate.
inline std::uint32_t times(std::uint32_t x, std::uint32_t level) {
  std::uint32_t rb = (x & 0xFF00FFu) * level + 0x800080u;
  rb = ((rb + ((rb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
  std::uint32_t ag = ((x >> 8) & 0xFF00FFu) * level + 0x800080u;
  ag = (ag + ((ag >> 8) & 0xFF00FFu)) & 0xFF00FF00u;
  return rb | ag;
}
inline std::uint32_t sum(std::uint32_t x, std::uint32_t y) {
  auto pair = [](std::uint32_t a, std::uint32_t b) {
    std::uint32_t t = a + b;
    t |= 0x10000100u - ((t >> 8) & 0xFF00FFu);
    return t & 0xFF00FFu;
  };
  return pair(x & 0xFF00FFu, y & 0xFF00FFu) | pair((x >> 8) & 0xFF00FFu, (y >> 8) & 0xFF00FFu) << 8;
}
// s plus d times a level: the same arithmetic, four channels at once where the processor can.
inline std::uint32_t plusTimes(std::uint32_t s, std::uint32_t d, std::uint32_t level) {
#ifdef __SSE2__
  // (x + 0x80) * 0x101 >> 16 rounds as pixman's (t + (t >> 8)) >> 8 does.
  __m128i v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(d)), _mm_setzero_si128());
  v = _mm_mullo_epi16(v, _mm_set1_epi16(static_cast<short>(level)));
  v = _mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(0x80)), _mm_set1_epi16(0x101));
  v = _mm_packus_epi16(v, v);
  return static_cast<std::uint32_t>(
      _mm_cvtsi128_si32(_mm_adds_epu8(v, _mm_cvtsi32_si128(static_cast<int>(s)))));
#else
  return sum(s, times(d, level));
#endif
}
// Each channel of a plus b, saturated.
inline std::uint32_t added(std::uint32_t a, std::uint32_t b) {
#ifdef __SSE2__
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_adds_epu8(
      _mm_cvtsi32_si128(static_cast<int>(a)), _mm_cvtsi32_si128(static_cast<int>(b)))));
#else
  return sum(a, b);
#endif
}
// s over d.
inline std::uint32_t over(std::uint32_t s, std::uint32_t d) {
  return plusTimes(s, d, 255 - (s >> 24));
}

// What cairo paints into one clear pixel, read back, so that the arithmetic here starts from
// the very values cairo would composite.
template <typename Draw>
std::uint32_t onePixel(Draw draw) {
  std::uint32_t pixel = 0;
  cairo_surface_t* one = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(&pixel), CAIRO_FORMAT_ARGB32, 1, 1, 4);
  cairo_t* cr = cairo_create(one);
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_flush(one);
  cairo_surface_destroy(one);
  return pixel;
}

// The premultiplied pixel cairo makes of a colour.
std::uint32_t pixelOf(Rgba c) {
  return onePixel([&](cairo_t* cr) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    setSource(cr, c);
    cairo_paint(cr);
  });
}

// The level (0-255) cairo paints a picture at for this opacity.
std::uint32_t levelOf(double opacity) {
  const std::uint32_t white = onePixel([&](cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint_with_alpha(cr, clamp01(opacity));
  });
  return white >> 24;
}

// How much of each device pixel a path covers, as cairo fills or strokes it.
template <typename Draw>
CairoSurface coverOf(int s, int scale, Draw draw) {
  return drawn(s, scale, draw, CAIRO_FORMAT_A8);
}

std::uint8_t coverAt(cairo_surface_t* mask, int x, int y) {
  return cairo_image_surface_get_data(mask)[y * cairo_image_surface_get_stride(mask) + x];
}

// The gradients of the flare and the orbit bead: their stops keep their places and alphas, and
// only the style's colour moves them, so the pixels they reach are found once per shape and
// each frame only colours them.
std::vector<Stop> flareBeadStops(BriselColor q) {
  const BriselColor hot = BriselColor::lerp(q, kWhite, 0.62);
  return {{0, opaque(kWhite)},
          {0.08, opaque(kWhite)},
          {0.2, at(hot, 0.75)},
          {0.5, at(q, 0.22)},
          {1, at(q, 0)}};
}
// A streak: white in its middle, hot at `inner` either side of it.
std::vector<Stop> streakStops(BriselColor q, double inner, double hotAlpha) {
  const BriselColor hot = BriselColor::lerp(q, kWhite, 0.62);
  return {{0, at(q, 0)},
          {0.5 - inner, at(hot, hotAlpha)},
          {0.5, opaque(kWhite)},
          {0.5 + inner, at(hot, hotAlpha)},
          {1, at(q, 0)}};
}
std::vector<Stop> horizontalStreakStops(BriselColor q) { return streakStops(q, 0.1, 0.85); }
std::vector<Stop> verticalStreakStops(BriselColor q) { return streakStops(q, 0.12, 0.7); }
std::vector<Stop> orbitBeadStops(BriselColor q) {
  const BriselColor hot = BriselColor::lerp(q, kWhite, 0.62);
  return {{0, opaque(kWhite)}, {0.14, at(hot, 0.9)}, {0.4, at(q, 0.35)}, {1, at(q, 0)}};
}

// Where a gradient's stops lie, in pixman's 16.16 fixed point, as cairo hands them over.
std::vector<std::int32_t> stopPlaces(const std::vector<Stop>& stops) {
  std::vector<std::int32_t> places;
  for (const Stop& stop : stops) {
    places.push_back(static_cast<std::int32_t>(std::nearbyint(stop.offset * 65536)));
  }
  return places;
}

// The segment between two stops that a position falls in: 0 before the first, stops.size()
// after the last, the stop on a boundary starting the segment after it.
std::uint8_t segmentOf(const std::vector<std::int32_t>& places, std::int64_t position) {
  std::size_t n = 0;
  while (n < places.size() && position >= places[n]) ++n;
  return static_cast<std::uint8_t>(n);
}

// A gradient's colour along one segment, worked out with pixman's own float arithmetic (straight
// colour and alpha interpolated, then premultiplied and rounded), so that a pixel coloured from
// it is the pixel cairo would draw.
struct RampSegment {
  float as = 0, ab = 0, rs = 0, rb = 0, gs = 0, gb = 0, bs = 0, bb = 0;

  std::uint32_t pixel(std::int32_t position) const {
    const float y = static_cast<float>(position) * (1.0f / 65536.0f);
    const float a = as * y + ab;
    const float r = a * (rs * y + rb);
    const float g = a * (gs * y + gb);
    const float b = a * (bs * y + bb);
    auto channel = [](float v) {
      return static_cast<std::uint32_t>(static_cast<std::uint8_t>(v + 0.5f));
    };
    return channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
  }
};

// Every segment of the gradient in these colours, by the index segmentOf gives.
std::vector<RampSegment> rampOf(const std::vector<Stop>& stops) {
  struct Colour {
    std::int64_t x;
    float a, r, g, b;
  };
  auto shortOf = [](double d) { return static_cast<std::uint16_t>(d * 65535.0 + 0.5); };
  const std::vector<std::int32_t> places = stopPlaces(stops);
  std::vector<Colour> colours;
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const Rgba& c = stops[i].color;
    colours.push_back({places[i], shortOf(c.a) * (1.0f / 257.0f), shortOf(c.r) * (1.0f / 257.0f),
                       shortOf(c.g) * (1.0f / 257.0f), shortOf(c.b) * (1.0f / 257.0f)});
  }
  std::vector<RampSegment> ramp(stops.size() + 1);
  for (std::size_t n = 0; n <= stops.size(); ++n) {
    RampSegment& out = ramp[n];
    // Beyond either end the gradient pads with its end colour.
    if (n == 0 || n == stops.size()) {
      const Colour& c = colours[n == 0 ? 0 : n - 1];
      out.ab = (c.a + c.a) / 2.0f;
      out.rb = (c.r + c.r) / 510.0f;
      out.gb = (c.g + c.g) / 510.0f;
      out.bb = (c.b + c.b) / 510.0f;
      continue;
    }
    const Colour& l = colours[n - 1];
    const Colour& r = colours[n];
    const float lx = static_cast<float>(l.x) * (1.0f / 65536.0f);
    const float rx = static_cast<float>(r.x) * (1.0f / 65536.0f);
    if (std::fabs(rx - lx) < 0.00001f) {
      out.ab = (l.a + r.a) / 2.0f;
      out.rb = (l.r + r.r) / 510.0f;
      out.gb = (l.g + r.g) / 510.0f;
      out.bb = (l.b + r.b) / 510.0f;
      continue;
    }
    const float w = 1.0f / (rx - lx);
    out.ab = (l.a * rx - r.a * lx) * w;
    out.rb = (l.r * rx - r.r * lx) * w * (1.0f / 255.0f);
    out.gb = (l.g * rx - r.g * lx) * w * (1.0f / 255.0f);
    out.bb = (l.b * rx - r.b * lx) * w * (1.0f / 255.0f);
    out.as = (r.a - l.a) * w;
    out.rs = (r.r - l.r) * w * (1.0f / 255.0f);
    out.gs = (r.g - l.g) * w * (1.0f / 255.0f);
    out.bs = (r.b - l.b) * w * (1.0f / 255.0f);
  }
  return ramp;
}

// Where along a gradient some of a shape's pixels fall: a place in 16.16 and its segment.
struct GradientPlace {
  std::int32_t position;
  std::uint8_t segment;
};

// One pixel a gradient shape reaches: where it is, how much of it the shape's clip covers, and
// which of the shape's places along the gradient it takes its colour from.
struct ShapePixel {
  std::uint32_t offset;
  std::uint32_t place;
  std::uint8_t cover;
};

// A shape's pixels and the places along its gradient they lie at. A round shape's pixels share
// few distances from its centre, so each distance is coloured once a frame, not once a pixel.
struct GradientShape {
  std::vector<ShapePixel> pixels;
  std::vector<GradientPlace> places;
};

// Cairo's cover of each device pixel of `box` by the path `clip`, drawn about the centre of an
// s x s image; `visit(x, y, cover)` for each pixel it covers at all.
template <typename Clip, typename Visit>
void forEachCovered(int s, int scale, Box box, Clip clip, Visit visit) {
  if (box.width <= 0 || box.height <= 0) return;
  CairoSurface mask(cairo_image_surface_create(CAIRO_FORMAT_A8, box.width, box.height));
  cairo_surface_set_device_scale(mask.get(), scale, scale);
  cairo_t* cr = cairo_create(mask.get());
  cairo_translate(cr, -static_cast<double>(box.x) / scale, -static_cast<double>(box.y) / scale);
  cairo_translate(cr, s / 2.0, s / 2.0);
  clip(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(mask.get());
  const unsigned char* data = cairo_image_surface_get_data(mask.get());
  const int stride = cairo_image_surface_get_stride(mask.get());
  for (int y = 0; y < box.height; ++y) {
    for (int x = 0; x < box.width; ++x) {
      const std::uint8_t cover = data[y * stride + x];
      if (cover != 0) visit(box.x + x, box.y + y, cover);
    }
  }
}

// The pixels of `box` that the path `clip` covers, for an image whose rows hold rowPixels, each
// with its place along the gradient, given by positionOf(x, y) for the device pixel's corner;
// with `shared`, pixels at the same place share one.
template <typename Clip, typename PositionOf>
void shapePixels(int s, int scale, Box box, int rowPixels, const std::vector<std::int32_t>& stops,
                 Clip clip, PositionOf positionOf, GradientShape& out, bool shared = false) {
  out.pixels.clear();
  out.places.clear();
  forEachCovered(s, scale, box, clip, [&](int x, int y, std::uint8_t cover) {
    const std::int64_t position = positionOf(x, y);
    out.pixels.push_back({static_cast<std::uint32_t>(y * rowPixels + x),
                          static_cast<std::uint32_t>(out.places.size()), cover});
    out.places.push_back({static_cast<std::int32_t>(position), segmentOf(stops, position)});
  });
  if (!shared) return;
  std::vector<std::int32_t> positions;
  for (const GradientPlace& place : out.places) positions.push_back(place.position);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  for (ShapePixel& p : out.pixels) {
    const std::int32_t position = out.places[p.place].position;
    p.place = static_cast<std::uint32_t>(
        std::lower_bound(positions.begin(), positions.end(), position) - positions.begin());
  }
  out.places.clear();
  for (std::int32_t position : positions) {
    out.places.push_back({position, segmentOf(stops, position)});
  }
}

// The colour of each of the shape's places, for this frame.
void colourPlaces(const GradientShape& shape, const std::vector<RampSegment>& ramp,
                  std::vector<std::uint32_t>& colours) {
  colours.resize(shape.places.size());
  for (std::size_t i = 0; i < shape.places.size(); ++i) {
    colours[i] = ramp[shape.places[i].segment].pixel(shape.places[i].position);
  }
}

// The flare's centre: on the top of the disc, in units from the image's centre.
double flareTopOf(int s) { return -0.985 * kDisc * s; }

// The flare's bead at a swell of b: its clip and each pixel's place along its gradient.
struct FlareBead {
  int s, scale;
  double b;

  double top() const { return flareTopOf(s); }
  double radius() const { return 0.11 * s * b; }
  Box box() const {
    const double r = radius();
    return boxAbout(s, scale, -r, top() - r, r, top() + r);
  }
  void clip(cairo_t* cr) const {
    cairo_translate(cr, 0, top());
    cairo_scale(cr, b, b);
    circle(cr, 0, 0, 0.11 * s);
  }
  std::int64_t positionOf(int x, int y) const {
    const double dx = x + 0.5 - s / 2.0 * scale, dy = y + 0.5 - (s / 2.0 + top()) * scale;
    const double t = std::sqrt(dx * dx + dy * dy) / (radius() * scale);
    return static_cast<std::int64_t>(t * 65536);
  }
};

// The flare's light added over `pixels` at this level, where it was drawn.
template <typename Flare>
void addFlare(std::uint32_t* pixels, const Flare& flare, std::uint32_t level) {
  for (std::size_t i = 0; i < flare.lit.size(); ++i) {
    const std::uint32_t offset = flare.lit[i];
    pixels[offset] = plusTimes(pixels[offset], flare.light[i], level);
  }
}

// Cairo's level for a clip's cover under a paint at this level: the cover times the level.
inline std::uint32_t coverLevel(std::uint32_t cover, std::uint32_t level) {
  const std::uint32_t t = cover * level + 0x80;
  return ((t >> 8) + t) >> 8;
}

// Adds a pixel's light, colour only and saturating, into `light`; notes each pixel it first
// lights in `lit`.
inline void addLight(std::uint32_t* light, std::vector<std::uint32_t>& lit, std::uint32_t offset,
                     std::uint32_t value) {
  value &= 0x00FFFFFFu;
  if (value == 0) return;
  std::uint32_t& pixel = light[offset];
  if (pixel == 0) lit.push_back(offset);
  pixel = added(pixel, value);
}

// Adds the shape's light, in the colours of its places, painted at `level`.
void addShape(const GradientShape& shape, const std::vector<std::uint32_t>& colours,
              std::uint32_t level, std::uint32_t* light, std::vector<std::uint32_t>& lit) {
  for (const ShapePixel& p : shape.pixels) {
    addLight(light, lit, p.offset, times(colours[p.place], coverLevel(p.cover, level)));
  }
}

}  // namespace

// Everything that stays the same while the size, the theme and the style rest: the pictures of
// the still parts and the tables the turning parts are read from.
struct EclipseFrameImage::Rest {
  // What depends on the size, the scale and the theme alone.
  int s = 0, scale = 1;
  bool sky = false;
  CairoSurface base;                      // the sky, or nothing, while it is made
  std::vector<std::uint32_t> basePixels;  // the same, row by row as in the frame's image
  double firstRayRadius = 0;
  int rings = 0;  // rings of half a pixel from firstRayRadius out, for the rays

  // What a style adds; made again for every style, so for every frame of a blend.
  std::optional<EclipseStyle> style;
  double burst = 0;  // swells the flare and whitens the limb
  // The flare's picture is drawn at this opacity: 1, or more while a burst saturates its parts.
  double flarePicture = 1;
  // The colours the disc's marks are drawn in, as cairo's premultiplied pixels.
  std::uint32_t glowColor = 0, wholeLimbColor = 0, brokenLimbColor = 0, alertColor = 0;
  // The disc with everything on it at the glow's and the flare's last steps.
  CairoSurface stack;
  int stackGlow = -1, stackFlare = -1;
  int stackBuilds = 0;
  std::vector<Rgb> outerHalo, corona, raysLight, longRaysLight;  // by radius x kFine
  std::vector<Light> ringSweep, trailSweep;                      // by turn

  struct Span {
    std::uint32_t first, count;
  };
  // Where each pixel lies and which pixels the turning parts may reach: they depend on the
  // size alone, and a new style or theme takes them over.
  struct Tables {
    // Light below the disc, on the band around it: the band's runs of pixels in the image's
    // order, which a frame starts again from the sky between, and the halo and the ring.
    std::vector<Span> spans;
    // The halo's radii (x kFine), row by row. The pixel grid is symmetric about the centre's
    // row and column, so the rows and columns |dy| = iy and |dx| = ix from them (as
    // forEachPixelWithin counts them) share one quarter of the band: in such a row its pixels
    // lie at ix in [quarterFrom[iy], quarterTo[iy]), with their radii from quarterFirst[iy] on
    // (kNoFine where the band would leave a gap).
    std::vector<std::uint16_t> quarterFine, quarterFrom, quarterTo;
    std::vector<std::uint32_t> quarterFirst;
    // Beyond these radii (x kFine) the rays, the ring and a stack light nothing.
    std::uint32_t raysReach = 0, ringReach = 0, stackReach = 0;
    // In order of angle, so that the ring's light is read in its own order.
    std::vector<RingPixel> ring;
    // The orbit trail, drawn over the disc.
    std::vector<PolarPixel> trail;
    // The rings of rays, and the band's pixels visit ring by visit ring in order of angle,
    // with where each visit ring and each 1/kBuckets of its turn starts, to find the pixels a
    // run covers. A pixel is one word (its offset, step and place, as kPlaceBits lays them
    // out), so that a frame reads a fraction of the lines four arrays took.
    RayRing brightRays, faintRays, longRays;
    std::vector<std::uint32_t> band;
    std::vector<std::uint32_t> visitFirst, bucketFirst;
    // Each visit ring's places (its row of covers and radius), from placeFirst[visit] on.
    std::vector<BandPlace> places;
    std::vector<std::uint32_t> placeFirst;
    // The disc's picture within the box its pixels lie in (clear beyond), row by row.
    std::vector<std::uint32_t> disc;
    int discX = 0, discY = 0, discWidth = 0, discHeight = 0;
    // In each row of the image, the pixels [from, to) that the disc covers whole and that no
    // light, ring or ray reaches: they show the disc's stack alone, whatever lies under it.
    std::vector<std::uint16_t> coreFrom, coreTo;
    // In each row, the pixels [from, to) beyond which a stack holds nothing but the flare.
    std::vector<std::uint16_t> stackFrom, stackTo;
    // The pixels the marks on the disc reach, each with how much of it they cover: the inner
    // glow (how much of the style's colour it takes), the rim (its own pixel) with the whole
    // and the broken limb, and the alert mark's stroke and dot. Layers on the disc are combined
    // over these pixels only, as cairo would over the whole square.
    struct Glow {
      std::uint32_t offset;
      std::uint8_t cover;
    };
    struct Rim {
      std::uint32_t offset, rim;
      std::uint8_t whole, broken;
    };
    struct Alert {
      std::uint32_t offset;
      std::uint8_t stroke, dot;
    };
    std::vector<Glow> glow;
    std::vector<Rim> rim;
    std::vector<Alert> alert;
    // The flare's bead as it is but in a burst, its streaks at their last stretch (made again
    // as a blend stretches them), its light, clear but where `lit` says it was last drawn, and
    // the colours of a shape's places for this frame.
    struct Flare {
      struct Free {
        void operator()(std::uint32_t* p) const { std::free(p); }
      };
      double stretch = 0;
      GradientShape bead, horizontal, vertical;
      // Where its light is summed over the square, clear but where it was last summed. From
      // calloc: a block this large comes zeroed from the system and takes memory only where a
      // flare writes, so an orb that draws no flare keeps none of it.
      std::unique_ptr<std::uint32_t[], Free> summed;
      // The pixels it lights, in the order they were first lit, each one's light beside it,
      // the box they lie in (x0, y0, x1, y1) and those of them on the disc's middle.
      std::vector<std::uint32_t> lit, light, colours, onMiddle;
      std::array<int, 4> box{};
      std::uint32_t reach = 0;         // beyond this radius (x kFine) it lights nothing
      Box horizontalBox, verticalBox;  // what the streaks were listed over
    } flare;
    // The orbit bead's picture, round about its own centre, so turning it only moves it, and
    // the pixels it covers.
    CairoSurface bead;
    double beadHalf = 0;  // half its side, in units
    GradientShape beadShape;
  } tables;

  // The stack's pixels that a frame drawn over the last lays over the light (the disc's edge
  // and marks beyond its middle, and the flare where the stack holds it), in runs along the
  // rows, for the stack, the box and the flare they were gathered for. Read in one stream
  // rather than a few pixels from each row of the whole square.
  struct StackEdge {
    int builds = -1;
    std::array<int, 4> box{};
    bool flare = false;
    std::vector<Span> runs;
    std::vector<std::uint32_t> pixels;
  } edge;
};

namespace {

// A turn in kAngleSteps steps, rounded to the nearest.
std::uint16_t stepOf(std::uint32_t turn) {
  return static_cast<std::uint16_t>(((turn >> (31 - kAngleBits)) + 1) / 2 % kAngleSteps);
}

// The pixels of the square whose centres lie at least `inner` and less than `outer` device
// pixels from its centre, in the image's order, each with its radius and angle. Radius and angle
// are worked out for one eighth of the square and mirrored: the pixel grid is symmetric about
// the centre and its diagonals.
template <typename Visit>
void forEachPixelWithin(int pixels, double inner, double outer, Visit visit) {
  // (ix, iy) holds the pixels that lie |dx| = ix + o and |dy| = iy + o from the centre.
  const int q = (pixels + 1) / 2;
  const double o = pixels % 2 == 0 ? 0.5 : 0;
  std::vector<double> radii(static_cast<std::size_t>(q) * q);
  std::vector<std::uint32_t> turns(radii.size());
  for (int iy = 0; iy < q; ++iy) {
    for (int ix = iy; ix < q; ++ix) {
      const double ux = ix + o, uy = iy + o;
      const double radius = std::hypot(ux, uy);
      const std::size_t at = static_cast<std::size_t>(iy) * q + ix;
      const std::size_t mirrored = static_cast<std::size_t>(ix) * q + iy;
      radii[at] = radii[mirrored] = radius;
      if (radius < inner || radius >= outer) continue;
      const std::uint32_t a = turnOf(std::atan2(uy, ux));
      turns[at] = a;
      turns[mirrored] = 0x40000000u - a;
    }
  }
  for (int y = 0; y < pixels; ++y) {
    const int iy = std::abs(2 * y + 1 - pixels) / 2;
    const bool down = 2 * y + 1 > pixels;
    for (int x = 0; x < pixels; ++x) {
      const int ix = std::abs(2 * x + 1 - pixels) / 2;
      const std::size_t at = static_cast<std::size_t>(iy) * q + ix;
      const double radius = radii[at];
      if (radius < inner || radius >= outer) continue;
      const std::uint32_t a = turns[at];
      const bool right = 2 * x + 1 > pixels;
      // The image's y points down, as the angle's does.
      const std::uint32_t turn =
          right ? (down ? a : 0u - a) : (down ? 0x80000000u - a : a + 0x80000000u);
      visit(x, y, radius, turn);
    }
  }
}

}  // namespace

namespace {

// The length of an image's rows in pixels, as cairo lays out an image of this width.
int rowPixelsFor(int pixels) {
  return cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixels) / 4;
}

// A radius (x kFine) beyond that of the pixel's centre in a square of this many pixels a side,
// with a pixel to spare.
std::uint32_t fineReachOf(int x, int y, int pixels) {
  const double radius = std::hypot(x + 0.5 - pixels / 2.0, y + 0.5 - pixels / 2.0);
  return static_cast<std::uint32_t>((radius + 1) * kFine) + 1;
}

}  // namespace

// The pictures of the still parts for this theme, and the sky's pixels laid out in rows of
// rowPixels.
void EclipseFrameImage::drawStill(Rest& rest, const EclipseResources& r, int rowPixels) {
  const int s = rest.s, scale = rest.scale;
  const bool sky = rest.sky;
  const int pixels = s * scale;
  // Without the sky a frame starts from nothing, which takes no picture.
  if (!sky) {
    rest.basePixels.clear();
    rest.basePixels.shrink_to_fit();
    return;
  }
  rest.base = drawn(s, scale, [&](cairo_t* cr) {
    paintPicture(cr, r._sky().get(), 1, false);
    circle(cr, 0, 0, 0.5 * s - 0.5);
    setSource(cr, at({0xFF0B0D12}, 0x1F / 255.0));
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  });
  cairo_surface_flush(rest.base.get());
  const unsigned char* data = cairo_image_surface_get_data(rest.base.get());
  const int stride = cairo_image_surface_get_stride(rest.base.get());
  rest.basePixels.assign(static_cast<std::size_t>(rowPixels) * pixels, 0);
  for (int y = 0; y < pixels; ++y) {
    std::memcpy(rest.basePixels.data() + static_cast<std::size_t>(y) * rowPixels,
                data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(pixels) * 4);
  }
  // Its pixels are all that is read from here on.
  rest.base.reset();
}

namespace {

// The square of device pixels the disc's layers are combined over, and the square in its middle
// that the glow and the rim leave alone.
struct DiscRegion {
  Box box, hole;

  bool inHole(int x, int y) const {
    return x >= hole.x && x < hole.x + hole.width && y >= hole.y && y < hole.y + hole.height;
  }
};

DiscRegion discRegion(int s, int scale) {
  const double edge = kDisc * s + 1;
  // What the marks were drawn over, and what the layers were copied over, where both are.
  const Box drawnBox = boxAbout(s, scale, -edge, -edge, edge, edge);
  const int from = static_cast<int>(std::floor(s / 2.0 - edge)) * scale;
  const int to = from + (static_cast<int>(std::ceil(2 * edge)) + 2) * scale;
  const int x0 = std::max(drawnBox.x, from), y0 = std::max(drawnBox.y, from);
  const int x1 = std::min(drawnBox.x + drawnBox.width, to);
  const int y1 = std::min(drawnBox.y + drawnBox.height, to);
  DiscRegion region{{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)}, {}};
  // The inner glow is clear within 0.76 of the disc's radius, the rim and limb further out.
  const double clear = 0.76 * kDisc * s / std::numbers::sqrt2 - 1;
  if (clear >= 1) {
    const int inside = static_cast<int>(std::floor(clear));
    const int centre = static_cast<int>(std::floor(s / 2.0));
    region.hole = {(centre - inside) * scale, (centre - inside) * scale, 2 * inside * scale,
                   2 * inside * scale};
  }
  return region;
}

}  // namespace

// The disc's picture and the pixels its marks reach, for an image whose rows hold rowPixels.
void EclipseFrameImage::discMarks(Rest& rest, const EclipseResources& r, int rowPixels) {
  const int s = rest.s, scale = rest.scale;
  const int pixels = s * scale;
  Rest::Tables& tables = rest.tables;
  {
    const CairoSurface disc = drawn(s, scale, [&](cairo_t* cr) {
      cairo_set_source(cr, r._disc().get());
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
    });
    const unsigned char* data = cairo_image_surface_get_data(disc.get());
    const int stride = cairo_image_surface_get_stride(disc.get());
    // Only the box the disc's pixels lie in is kept: the square's corners are clear.
    int x0 = pixels, y0 = pixels, x1 = 0, y1 = 0;
    for (int y = 0; y < pixels; ++y) {
      const auto* row =
          reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
      for (int x = 0; x < pixels; ++x) {
        if (row[x] == 0) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y + 1);
      }
    }
    tables.discX = x0;
    tables.discY = y0;
    tables.discWidth = std::max(x1 - x0, 0);
    tables.discHeight = std::max(y1 - y0, 0);
    tables.disc.resize(static_cast<std::size_t>(tables.discWidth) * tables.discHeight);
    for (int y = 0; y < tables.discHeight; ++y) {
      std::memcpy(tables.disc.data() + static_cast<std::size_t>(y) * tables.discWidth,
                  data + static_cast<std::size_t>(y0 + y) * stride + 4 * x0,
                  static_cast<std::size_t>(tables.discWidth) * 4);
    }
  }
  // The inner glow's alpha as its gradient gives it, inside the band it is drawn in.
  const CairoSurface glow = coverOf(s, scale, [&](cairo_t* cr) {
    annulus(cr, (0.76 + 1) / 2 * kDisc * s, (1 - 0.76) * kDisc * s + 2);
    cairo_clip(cr);
    circle(cr, 0, 0, kDisc * s);
    cairo_clip(cr);
    const CairoPattern shape =
        radial(0, 0, kDisc * s, {{0, at(kWhite, 0)}, {0.76, at(kWhite, 0)}, {1, at(kWhite, 0.34)}});
    cairo_set_source(cr, shape.get());
    cairo_paint(cr);
  });
  const CairoSurface rim = drawn(s, scale, [&](cairo_t* cr) {
    annulus(cr, kDisc * s - r.rimWidth_ / 2, r.rimWidth_);
    paintInside(cr, r._rim().get(), 1, false);
  });
  const CairoSurface wholeLimb = coverOf(s, scale, [&](cairo_t* cr) {
    circle(cr, 0, 0, kDisc * s - r.limbWidth_ / 2);
    cairo_set_line_width(cr, r.limbWidth_);
    cairo_stroke(cr);
  });
  const CairoSurface brokenLimb = coverOf(s, scale, [&](cairo_t* cr) {
    cairo_append_path(cr, r.brokenLimb_.get());
    cairo_set_line_width(cr, r.brokenLimbWidth_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  });
  const CairoSurface alertStroke = coverOf(s, scale, [&](cairo_t* cr) {
    cairo_set_line_width(cr, r.alertWidth_);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr, 0, -0.075 * s);
    cairo_line_to(cr, 0, 0.012 * s);
    cairo_stroke(cr);
  });
  const CairoSurface alertDot = coverOf(s, scale, [&](cairo_t* cr) {
    circle(cr, 0, 0.058 * s, r.alertWidth_ / 2);
    cairo_fill(cr);
  });
  const unsigned char* rimData = cairo_image_surface_get_data(rim.get());
  const int rimStride = cairo_image_surface_get_stride(rim.get());
  const DiscRegion region = discRegion(s, scale);
  for (int y = region.box.y; y < region.box.y + region.box.height; ++y) {
    for (int x = region.box.x; x < region.box.x + region.box.width; ++x) {
      const auto offset = static_cast<std::uint32_t>(y * rowPixels + x);
      const std::uint8_t stroke = coverAt(alertStroke.get(), x, y);
      const std::uint8_t dot = coverAt(alertDot.get(), x, y);
      if (stroke != 0 || dot != 0) tables.alert.push_back({offset, stroke, dot});
      if (region.inHole(x, y)) continue;
      const std::uint8_t glowCover = coverAt(glow.get(), x, y);
      if (glowCover != 0) tables.glow.push_back({offset, glowCover});
      std::uint32_t rimPixel = 0;
      std::memcpy(&rimPixel, rimData + y * rimStride + 4 * x, 4);
      const std::uint8_t whole = coverAt(wholeLimb.get(), x, y);
      const std::uint8_t broken = coverAt(brokenLimb.get(), x, y);
      if (rimPixel != 0 || whole != 0 || broken != 0) {
        tables.rim.push_back({offset, rimPixel, whole, broken});
      }
    }
  }
}

// Where each pixel of an s x s orb lies, for an image whose rows hold rowPixels pixels. Reads
// nothing but its arguments, so it may run off the loop.
void EclipseFrameImage::makeTables(Rest& rest, const EclipseResources& r, int rowPixels) {
  const int s = rest.s, scale = rest.scale;
  const int pixels = s * scale;
  const double S = pixels;  // s in device pixels
  const double disc = kDisc * S;
  const double inner = rest.firstRayRadius;
  const double outer = kReach * S + 1.5;
  const int rings = rest.rings;
  Rest::Tables& tables = rest.tables;
  discMarks(rest, r, rowPixels);
  const double trailWidth = r.orbitTrailWidth_ * scale;
  const std::vector<std::uint8_t> ringCover = bandCover(s, scale, 1.055 * kDisc * s, r.ringWidth_);
  const std::vector<std::uint8_t> trailCover = bandCover(s, scale, kDisc * s, r.orbitTrailWidth_);
  const int visits = (rings + kRowsPerVisit - 1) / kRowsPerVisit;
  // The band's pixels and the trail's, in the image's order.
  std::vector<PolarPixel> band;
  const double trailReach = std::max(trailWidth / 2 + 2, 0.0);
  const double from = std::min(inner, disc - trailReach);
  const double to = std::max(outer, disc + trailReach + 1e-9);
  forEachPixelWithin(pixels, from, to, [&](int x, int y, double radius, std::uint32_t turn) {
    const std::size_t at = static_cast<std::size_t>(y) * pixels + x;
    PolarPixel p{static_cast<std::uint32_t>(y * rowPixels + x), turn,
                 static_cast<std::uint16_t>(radius * kFine),
                 static_cast<std::uint16_t>(std::max((radius - inner) * 2, 0.0)), ringCover[at]};
    if (radius >= inner && radius < outer) band.push_back(p);
    p.cover = trailCover[at];
    if (p.cover > 0 && std::abs(radius - disc) <= trailWidth / 2 + 2) {
      tables.trail.push_back(p);
    }
  });
  // The halo and the ring go through the band in the image's own order.
  const int q = (pixels + 1) / 2;
  tables.quarterFrom.assign(q, std::numeric_limits<std::uint16_t>::max());
  tables.quarterTo.assign(q, 0);
  auto quarterOf = [&](std::uint32_t offset) {
    const auto y = static_cast<int>(offset / rowPixels), x = static_cast<int>(offset % rowPixels);
    return std::pair{std::abs(2 * x + 1 - pixels) / 2, std::abs(2 * y + 1 - pixels) / 2};
  };
  for (const PolarPixel& p : band) {
    if (tables.spans.empty() || tables.spans.back().first + tables.spans.back().count != p.offset) {
      tables.spans.push_back({p.offset, 0});
    }
    ++tables.spans.back().count;
    const auto [ix, iy] = quarterOf(p.offset);
    tables.quarterFrom[iy] = std::min<std::uint16_t>(tables.quarterFrom[iy], ix);
    tables.quarterTo[iy] = std::max<std::uint16_t>(tables.quarterTo[iy], ix + 1);
    if (p.cover > 0) {
      tables.ring.push_back({p.offset | std::uint32_t{p.cover} << 24, p.turn});
      tables.ringReach = std::max<std::uint32_t>(tables.ringReach, p.fine + 1u);
    }
  }
  tables.quarterFirst.resize(q);
  for (int iy = 0; iy < q; ++iy) {
    tables.quarterFrom[iy] = std::min(tables.quarterFrom[iy], tables.quarterTo[iy]);
    tables.quarterFirst[iy] = static_cast<std::uint32_t>(tables.quarterFine.size());
    tables.quarterFine.resize(
        tables.quarterFine.size() + tables.quarterTo[iy] - tables.quarterFrom[iy], kNoFine);
  }
  // Each pixel of a quarter has the radius of its mirror images.
  for (const PolarPixel& p : band) {
    const auto [ix, iy] = quarterOf(p.offset);
    tables.quarterFine[tables.quarterFirst[iy] + ix - tables.quarterFrom[iy]] = p.fine;
  }
  std::sort(tables.ring.begin(), tables.ring.end(), [](const RingPixel& a, const RingPixel& b) {
    return a.turn != b.turn ? a.turn < b.turn : a.at < b.at;
  });
  // Where the disc and its marks lie, row by row.
  {
    tables.stackFrom.assign(pixels, 0);
    tables.stackTo.assign(pixels, 0);
    auto reach = [&](std::uint32_t offset) {
      const auto y = static_cast<int>(offset / rowPixels), x = static_cast<int>(offset % rowPixels);
      tables.stackReach = std::max(tables.stackReach, fineReachOf(x, y, pixels));
      if (tables.stackFrom[y] == tables.stackTo[y]) {
        tables.stackFrom[y] = static_cast<std::uint16_t>(x);
        tables.stackTo[y] = static_cast<std::uint16_t>(x + 1);
        return;
      }
      tables.stackFrom[y] = std::min<std::uint16_t>(tables.stackFrom[y], x);
      tables.stackTo[y] = std::max<std::uint16_t>(tables.stackTo[y], x + 1);
    };
    for (int y = 0; y < tables.discHeight; ++y) {
      for (int x = 0; x < tables.discWidth; ++x) {
        if (tables.disc[static_cast<std::size_t>(y) * tables.discWidth + x] != 0) {
          reach(static_cast<std::uint32_t>((tables.discY + y) * rowPixels + tables.discX + x));
        }
      }
    }
    for (const Rest::Tables::Glow& p : tables.glow) reach(p.offset);
    for (const Rest::Tables::Rim& p : tables.rim) reach(p.offset);
    for (const Rest::Tables::Alert& p : tables.alert) reach(p.offset);
  }
  // The disc's middle: covered whole by the disc, so by every stack made on it, and reached by
  // no light. A row's such pixels lie in one run, the disc's and the band's inner edge being
  // round; where they would not, the row keeps none.
  {
    std::vector<std::uint8_t> reached(static_cast<std::size_t>(rowPixels) * pixels, 0);
    for (const PolarPixel& p : band) reached[p.offset] = 1;
    for (const PolarPixel& p : tables.trail) reached[p.offset] = 1;
    auto middle = [&](int x, int y) {
      const int dx = x - tables.discX, dy = y - tables.discY;
      return dx >= 0 && dy >= 0 && dx < tables.discWidth && dy < tables.discHeight &&
             tables.disc[static_cast<std::size_t>(dy) * tables.discWidth + dx] >> 24 == 0xFF &&
             reached[static_cast<std::size_t>(y) * rowPixels + x] == 0;
    };
    tables.coreFrom.assign(pixels, 0);
    tables.coreTo.assign(pixels, 0);
    for (int y = 0; y < pixels; ++y) {
      int from = -1, to = -1;
      for (int x = 0; x < pixels; ++x) {
        if (!middle(x, y)) continue;
        if (from < 0) from = x;
        to = x + 1;
      }
      if (from < 0) continue;
      bool run = true;
      for (int x = from; x < to && run; ++x) run = middle(x, y);
      if (!run) continue;
      tables.coreFrom[y] = static_cast<std::uint16_t>(from);
      tables.coreTo[y] = static_cast<std::uint16_t>(to);
    }
  }

  // Ring by ring, round each ring, for the rays: sorted by visit ring and step of angle, by
  // counting (the keys are few and small).
  auto visitOf = [](const PolarPixel& p) { return p.ring / kRowsPerVisit; };
  const std::size_t keys = static_cast<std::size_t>(visits) * kAngleSteps;
  std::vector<std::uint32_t> first(keys + 1, 0);
  for (const PolarPixel& p : band)
    ++first[std::size_t(visitOf(p)) * kAngleSteps + stepOf(p.turn) + 1];
  for (std::size_t k = 0; k < keys; ++k) first[k + 1] += first[k];
  tables.visitFirst.resize(visits + 1);
  for (int visit = 0; visit <= visits; ++visit) {
    tables.visitFirst[visit] = first[std::size_t(visit) * kAngleSteps];
  }
  tables.bucketFirst.resize(static_cast<std::size_t>(visits) * kBuckets + 1);
  for (std::size_t b = 0; b <= static_cast<std::size_t>(visits) * kBuckets; ++b) {
    tables.bucketFirst[b] = first[b * kBucketSteps];
  }
  // Each visit ring's places in order of radius and row. Both grow with the radius, so a visit
  // ring's places are few: its radii span two pixels.
  {
    std::vector<int> fineFrom(visits, std::numeric_limits<int>::max()), fineTo(visits, 0);
    for (const PolarPixel& p : band) {
      fineFrom[visitOf(p)] = std::min<int>(fineFrom[visitOf(p)], p.fine);
      fineTo[visitOf(p)] = std::max<int>(fineTo[visitOf(p)], p.fine + 1);
    }
    // Each (radius, row) of a visit ring, marked where a pixel lies, then numbered in order.
    std::vector<std::size_t> slotFirst(visits + 1, 0);
    for (int visit = 0; visit < visits; ++visit) {
      slotFirst[visit + 1] =
          slotFirst[visit] +
          static_cast<std::size_t>(std::max(fineTo[visit] - fineFrom[visit], 0)) * kRowsPerVisit;
    }
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::vector<std::uint32_t> slots(slotFirst[visits], kNone);
    auto slotOf = [&](const PolarPixel& p) {
      return slotFirst[visitOf(p)] +
             static_cast<std::size_t>(p.fine - fineFrom[visitOf(p)]) * kRowsPerVisit +
             p.ring % kRowsPerVisit;
    };
    for (const PolarPixel& p : band) slots[slotOf(p)] = 0;
    tables.placeFirst.resize(visits + 1);
    for (int visit = 0; visit < visits; ++visit) {
      tables.placeFirst[visit] = static_cast<std::uint32_t>(tables.places.size());
      for (std::size_t k = slotFirst[visit]; k < slotFirst[visit + 1]; ++k) {
        if (slots[k] == kNone) continue;
        slots[k] = static_cast<std::uint32_t>(tables.places.size() - tables.placeFirst[visit]);
        const std::size_t at = k - slotFirst[visit];
        tables.places.push_back({static_cast<std::uint16_t>(fineFrom[visit] + at / kRowsPerVisit),
                                 static_cast<std::uint16_t>(at % kRowsPerVisit)});
      }
      if (tables.places.size() - tables.placeFirst[visit] > (std::size_t{1} << kPlaceBits)) {
        throw std::length_error("band places");
      }
    }
    tables.placeFirst[visits] = static_cast<std::uint32_t>(tables.places.size());
    tables.band.resize(band.size());
    for (const PolarPixel& p : band) {
      const std::uint16_t step = stepOf(p.turn);
      const std::uint32_t i = first[std::size_t(visitOf(p)) * kAngleSteps + step]++;
      tables.band[i] =
          p.offset << kOffsetShift | (step % kBucketSteps) << kPlaceBits | slots[slotOf(p)];
    }
  }
  // The rays' tables too, so that no frame of a blend into a style with rays makes them.
  tables.brightRays = rayRing(kBrightRays, S, inner, rings);
  tables.faintRays = rayRing(kFaintRays, S, inner, rings);
  tables.longRays = rayRing(kLongRays, S, inner, rings);
  for (const RayRing* rays : {&tables.brightRays, &tables.faintRays, &tables.longRays}) {
    for (const RayRun& run : rays->runs) {
      // A visit ring spans kRowsPerVisit rings of half a pixel.
      const double beyond = inner + (run.visit + 1) * kRowsPerVisit / 2.0;
      tables.raysReach =
          std::max(tables.raysReach, static_cast<std::uint32_t>(std::ceil(beyond * kFine)) + 1);
    }
  }
  // Likewise the orbit bead's picture and pixels, and the flare's light with its bead as it is
  // but in a burst. The light is written here, so that no frame is the first to touch it.
  const int half = static_cast<int>(std::ceil(0.075 * s)) + 2;
  const int beadPixels = 2 * half * scale;
  tables.beadHalf = half;
  tables.bead = deviceImage(beadPixels, scale);
  shapePixels(
      2 * half, scale, {0, 0, beadPixels, beadPixels},
      cairo_image_surface_get_stride(tables.bead.get()) / 4, stopPlaces(orbitBeadStops(kWhite)),
      [&](cairo_t* cr) { circle(cr, 0, 0, 0.075 * s); },
      [&](int x, int y) {
        const double dx = x + 0.5 - half * scale, dy = y + 0.5 - half * scale;
        return static_cast<std::int64_t>(std::sqrt(dx * dx + dy * dy) / (0.075 * s * scale) *
                                         65536);
      },
      tables.beadShape, true);
  tables.flare.summed.reset(static_cast<std::uint32_t*>(
      std::calloc(static_cast<std::size_t>(rowPixels) * pixels, sizeof(std::uint32_t))));
  if (!tables.flare.summed) throw std::bad_alloc();
  const FlareBead flareBead{s, scale, 1};
  shapePixels(
      s, scale, flareBead.box(), rowPixels, stopPlaces(flareBeadStops(kWhite)),
      [&](cairo_t* cr) { flareBead.clip(cr); },
      [&](int x, int y) { return flareBead.positionOf(x, y); }, tables.flare.bead, true);
}

// A rest for s x s at this scale, with the size's tables still to be made.
std::unique_ptr<EclipseFrameImage::Rest> EclipseFrameImage::restFor(int s, int scale, bool sky) {
  auto rest = std::make_unique<Rest>();
  rest->s = s;
  rest->scale = scale;
  rest->sky = sky;
  const double S = s * scale;
  // The band below the disc's edge is hidden by the disc; beyond kReach nothing shines.
  const double inner = kDisc * S - 2;
  const double outer = kReach * S + 1.5;
  rest->firstRayRadius = inner;
  rest->rings = static_cast<int>(std::ceil((outer - inner) * 2)) + 1;
  return rest;
}

void EclipseFrameImage::buildStyle(const EclipseFrame& f, const EclipseResources& r) {
  ++restBuilds_;
  drawn_.valid = false;
  drawStyle(*rest_, f, r);
}

void EclipseFrameImage::drawStyle(Rest& rest, const EclipseFrame& f, const EclipseResources& r) {
  const int s = rest.s, scale = rest.scale;
  const double S = s * scale;
  rest.style = f.style;
  rest.burst = f.burst;
  rest.flarePicture = flarePictureOpacity(f);
  rest.stackGlow = rest.stackFlare = -1;

  // The disc's marks are combined from the size's covers in these colours.
  rest.glowColor = pixelOf(opaque(f.style.color));
  rest.wholeLimbColor = f.drawWholeLimb ? pixelOf(at(f.limbColor, f.wholeLimbAlpha)) : 0;
  rest.brokenLimbColor = f.drawBrokenLimb ? pixelOf(at(f.limbColor, f.brokenLimbAlpha)) : 0;
  rest.alertColor = f.drawAlert ? pixelOf(at(kWhite, f.alertOpacity)) : 0;
  if (f.drawFlare) drawFlare(rest, f, r);
  if (f.drawOrbit) {
    // Light only: the picture's alpha stays clear.
    Rest::Tables& tables = rest.tables;
    std::vector<std::uint32_t>& colours = tables.flare.colours;
    colourPlaces(tables.beadShape, rampOf(orbitBeadStops(f.style.color)), colours);
    cairo_surface_flush(tables.bead.get());
    auto* bead = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(tables.bead.get()));
    for (const ShapePixel& p : tables.beadShape.pixels) {
      bead[p.offset] = times(colours[p.place], p.cover) & 0x00FFFFFFu;
    }
    cairo_surface_mark_dirty(tables.bead.get());
  }

  const double outer = kReach * S + 1.5;
  const int fine = static_cast<int>(std::ceil(outer * kFine)) + 2;
  const BriselColor q = f.style.color;
  const BriselColor hot = BriselColor::lerp(q, kWhite, 0.62);
  const BriselColor cool = BriselColor::lerp(q, kCoolTint, 0.45);
  const double h = kDisc / 0.5;
  const std::vector<Stop> outerHaloStops = {{0, at(q, 0.9)},
                                            {h, at(q, 0.9)},
                                            {h + 0.04, at(q, 0.46)},
                                            {h + 0.10, at(q, 0.2)},
                                            {h + 0.18, at(cool, 0.085)},
                                            {h + 0.27, at(cool, 0.03)},
                                            {0.99, at(cool, 0)}};
  const std::vector<Stop> coronaStops = {{0, opaque(hot)},
                                         {h, opaque(hot)},
                                         {h + 0.025, at(hot, 0.42)},
                                         {h + 0.07, at(q, 0.12)},
                                         {h + 0.14, at(q, 0)}};
  const std::vector<Stop> raysStops = {
      {0, at(hot, 0.95)}, {h, at(hot, 0.95)}, {h + 0.10, at(q, 0.4)}, {0.96, at(q, 0)}};
  const std::vector<Stop> longRaysStops = {
      {0, at(q, 0.7)}, {h, at(q, 0.7)}, {h + 0.16, at(cool, 0.22)}, {1.0, at(cool, 0)}};
  rest.outerHalo.resize(fine);
  rest.corona.resize(fine);
  rest.raysLight.resize(fine);
  rest.longRaysLight.resize(fine);
  // A frame reads these from the band's inner edge out, the halo's shrunk by its swell at most
  // (under 1.1 even at a burst's peak).
  const int firstRead = static_cast<int>(rest.firstRayRadius * kFine / 1.25);
  for (int i = std::max(firstRead, 0); i < fine; ++i) {
    const double radius = (i + 0.5) / kFine;
    const double t = radius / (0.5 * S);
    // The halo's two lights end at the edge of their disc.
    rest.outerHalo[i] = t <= 1 ? premultiplied(outerHaloStops, t) : Rgb{};
    rest.corona[i] = t <= 1 ? premultiplied(coronaStops, t) : Rgb{};
    rest.raysLight[i] = premultiplied(raysStops, t);
    rest.longRaysLight[i] = premultiplied(longRaysStops, t);
  }
  const std::vector<Stop> ringStops = {{0, at(hot, 0.95)}, {0.14, at(q, 0.55)}, {0.32, at(q, 0.16)},
                                       {0.5, at(q, 0.08)}, {0.68, at(q, 0.16)}, {0.86, at(q, 0.55)},
                                       {1, at(hot, 0.95)}};
  const std::vector<Stop> trailStops = {
      {0, at(q, 0)}, {0.5, at(q, 0)}, {0.95, at(q, 0.9)}, {1, opaque(hot)}};
  // Each sweep only for a style that draws it.
  rest.ringSweep.resize(kSweepSteps);
  rest.trailSweep.resize(kSweepSteps);
  for (int i = 0; i < kSweepSteps; ++i) {
    const double turn = static_cast<double>(i) / kSweepSteps;
    if (f.drawRing) rest.ringSweep[i] = lightOf(premultiplied(ringStops, turn));
    if (f.drawOrbit) rest.trailSweep[i] = lightOf(premultiplied(trailStops, turn));
  }
}

// The flare's light for this frame, into the size's light buffer: the bead and the two streaks,
// each a gradient through its clip, added as cairo adds them, with no alpha.
void EclipseFrameImage::drawFlare(Rest& rest, const EclipseFrame& f, const EclipseResources& r) {
  const int s = rest.s, scale = rest.scale;
  const int rowPixels = rowPixelsFor(s * scale);
  Rest::Tables::Flare& flare = rest.tables.flare;
  const double flareTop = flareTopOf(s);
  // The flare's centre, in device pixels.
  const double cx = s / 2.0 * scale, cy = (s / 2.0 + flareTop) * scale;
  if (flare.stretch != f.flareStretch) {
    const double k = f.flareStretch;
    flare.stretch = k;
    const double hh = r.horizontalStreakHeight_, vw = r.verticalStreakWidth_;
    flare.horizontalBox =
        boxAbout(s, scale, -0.24 * s * k, flareTop - hh / 2, 0.24 * s * k, flareTop + hh / 2);
    flare.verticalBox =
        boxAbout(s, scale, -vw / 2, flareTop - 0.15 * s * k, vw / 2, flareTop + 0.15 * s * k);
    shapePixels(
        s, scale, flare.horizontalBox, rowPixels, stopPlaces(horizontalStreakStops(kWhite)),
        [&](cairo_t* cr) {
          cairo_translate(cr, 0, flareTop);
          cairo_scale(cr, k, 1);
          cairo_new_path(cr);
          cairo_rectangle(cr, -0.24 * s, -hh / 2, 0.48 * s, hh);
        },
        [&](int x, int) {
          const double along = (x + 0.5 - cx) / (k * scale);
          return static_cast<std::int64_t>(std::llround((along + 0.24 * s) / (0.48 * s) * 65536));
        },
        flare.horizontal);
    shapePixels(
        s, scale, flare.verticalBox, rowPixels, stopPlaces(verticalStreakStops(kWhite)),
        [&](cairo_t* cr) {
          cairo_translate(cr, 0, flareTop);
          cairo_scale(cr, 1, k);
          cairo_new_path(cr);
          cairo_rectangle(cr, -vw / 2, -0.15 * s, vw, 0.3 * s);
        },
        [&](int, int y) {
          const double along = (y + 0.5 - cy) / (k * scale);
          return static_cast<std::int64_t>(
              std::llround((along + 0.1488 * s) / (0.2976 * s) * 65536));
        },
        flare.vertical);
  }
  // The light is summed over the square, then kept beside the pixels it lit.
  std::uint32_t* light = flare.summed.get();
  for (std::uint32_t offset : flare.lit) light[offset] = 0;
  flare.lit.clear();
  const BriselColor q = f.style.color;
  const double opacity = rest.flarePicture;
  const std::vector<RampSegment> beadRamp = rampOf(flareBeadStops(q));
  const std::uint32_t beadLevel = levelOf(opacity);
  if (f.flareBeadScale == 1) {
    colourPlaces(flare.bead, beadRamp, flare.colours);
    addShape(flare.bead, flare.colours, beadLevel, light, flare.lit);
  } else {
    // A burst swells the bead a little every frame: its pixels are coloured as they are found.
    const FlareBead bead{s, scale, f.flareBeadScale};
    const std::vector<std::int32_t> stops = stopPlaces(flareBeadStops(kWhite));
    forEachCovered(
        s, scale, bead.box(), [&](cairo_t* cr) { bead.clip(cr); },
        [&](int x, int y, std::uint8_t cover) {
          const std::int64_t position = bead.positionOf(x, y);
          const std::uint32_t colour =
              beadRamp[segmentOf(stops, position)].pixel(static_cast<std::int32_t>(position));
          addLight(light, flare.lit, static_cast<std::uint32_t>(y * rowPixels + x),
                   times(colour, coverLevel(cover, beadLevel)));
        });
  }
  colourPlaces(flare.horizontal, rampOf(horizontalStreakStops(q)), flare.colours);
  addShape(flare.horizontal, flare.colours, levelOf(0.9 * opacity), light, flare.lit);
  colourPlaces(flare.vertical, rampOf(verticalStreakStops(q)), flare.colours);
  addShape(flare.vertical, flare.colours, levelOf(0.7 * opacity), light, flare.lit);
  // Kept in the image's order, so that a frame adds it in one sweep down the box it lies in:
  // the boxes its bead and streaks were found in hold it.
  flare.box = {s * scale, s * scale, 0, 0};
  for (const Box& b :
       {FlareBead{s, scale, f.flareBeadScale}.box(), flare.horizontalBox, flare.verticalBox}) {
    if (b.width <= 0 || b.height <= 0) continue;
    flare.box = {std::min(flare.box[0], b.x), std::min(flare.box[1], b.y),
                 std::max(flare.box[2], b.x + b.width), std::max(flare.box[3], b.y + b.height)};
  }
  const std::size_t lit = flare.lit.size();
  const Rest::Tables& t = rest.tables;
  auto collect = [&] {
    flare.lit.clear();
    flare.light.clear();
    flare.onMiddle.clear();
    for (int y = flare.box[1]; y < flare.box[3]; ++y) {
      for (int x = flare.box[0]; x < flare.box[2]; ++x) {
        const auto offset = static_cast<std::uint32_t>(y * rowPixels + x);
        if (light[offset] == 0) continue;
        flare.lit.push_back(offset);
        flare.light.push_back(light[offset]);
        if (x >= t.coreFrom[y] && x < t.coreTo[y]) flare.onMiddle.push_back(offset);
      }
    }
  };
  collect();
  if (flare.lit.size() != lit) {
    // Light beyond those boxes: look for it over the whole square.
    flare.box = {0, 0, s * scale, s * scale};
    collect();
  }
  flare.reach = 0;
  if (flare.box[0] < flare.box[2] && flare.box[1] < flare.box[3]) {
    for (int x : {flare.box[0], flare.box[2] - 1}) {
      for (int y : {flare.box[1], flare.box[3] - 1}) {
        flare.reach = std::max(flare.reach, fineReachOf(x, y, s * scale));
      }
    }
  }
}

void EclipseFrameImage::buildStill(bool sky, const EclipseResources& r) {
  drawn_.valid = false;
  auto rest = restFor(rest_->s, rest_->scale, sky);
  rest->tables = std::move(rest_->tables);
  rest->stack = std::move(rest_->stack);
  drawStill(*rest, r, cairo_image_surface_get_stride(image_.get()) / 4);
  rest_ = std::move(rest);
}

// What a worker makes for one size: the painting resources at that size, and the rest with its
// tables and the style of the frame it was asked on.
struct EclipseFrameImage::Built {
  EclipseResources resources;
  std::unique_ptr<Rest> rest;
  int rowPixels = 0;
};

struct EclipseFrameImage::Job {
  int s = 0, scale = 1;
  std::future<Built> done;

  bool ready() const { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
};

EclipseFrameImage::EclipseFrameImage() = default;
EclipseFrameImage::~EclipseFrameImage() = default;

EclipseFrameImage::Built EclipseFrameImage::build(int s, int scale, bool sky, EclipseFrame f) {
  Built built;
  built.resources.prepare(f.style.color, s, scale, false);
  built.rest = restFor(s, scale, sky);
  built.rowPixels = rowPixelsFor(s * scale);
  makeTables(*built.rest, built.resources, built.rowPixels);
  drawStill(*built.rest, built.resources, built.rowPixels);
  drawStyle(*built.rest, f, built.resources);
  // The disc's stack is combined on the first frame: made and written here, so that the frame
  // does not take the faults of its first touch.
  built.rest->stack = deviceImage(s * scale, scale);
  cairo_surface_flush(built.rest->stack.get());
  std::memset(cairo_image_surface_get_data(built.rest->stack.get()), 0,
              static_cast<std::size_t>(cairo_image_surface_get_stride(built.rest->stack.get())) *
                  s * scale);
  cairo_surface_mark_dirty(built.rest->stack.get());
  return built;
}

bool EclipseFrameImage::adopt(int s, int scale, bool sky, const EclipseFrame& f,
                              EclipseResources& resources, cairo_surface_t* like) {
  if (job_ && (job_->s != s || job_->scale != scale)) {
    // Made for a size no longer wanted: let it end before the next one starts, so that a
    // window being dragged wider keeps one worker busy rather than one per size.
    if (!job_->ready()) return false;
    job_.reset();
  }
  if (!job_) {
    job_ = std::make_unique<Job>();
    job_->s = s;
    job_->scale = scale;
    // A thread of its own that owns what it makes until it is taken: an orb going away does
    // not wait for it, which would hold up the loop.
    std::promise<Built> made;
    job_->done = made.get_future();
    std::thread([made = std::move(made), s, scale, sky, f]() mutable {
      made.set_value(build(s, scale, sky, f));
    }).detach();
    return false;
  }
  if (!job_->ready()) return false;
  Built built = job_->done.get();
  job_.reset();
  const int pixels = s * scale;
  // The stand-in goes first: what the display server was handed of it can then hold the frame.
  standIn_.reset();
  coarse_.reset();
  coarseImage_.reset();
  standInHeld_ = false;
  image_ = imageLike(like, pixels, scale);
  // The tables were laid out for cairo's own rows.
  if (like != nullptr && cairo_image_surface_get_stride(image_.get()) / 4 != built.rowPixels) {
    image_ = deviceImage(pixels, scale);
  }
  drawn_ = {};
  resources = std::move(built.resources);
  resources.releaseStillPictures();
  rest_ = std::move(built.rest);
  ++tableBuilds_;
  ++restBuilds_;
  return true;
}

// The stand-in's painter works on at most this many device pixels a side, so that it costs a
// few milliseconds whatever the size.
constexpr int kCoarsePixels = 140;

void EclipseFrameImage::drawStandIn(const EclipseClocks& clocks, int s, int scale, bool sky,
                                    cairo_surface_t* like) {
  const int pixels = s * scale;
  if (!standIn_ || cairo_image_surface_get_width(standIn_.get()) != pixels) {
    // Like the frame image: the frame image then takes its place in the memory shared with the
    // display server.
    standIn_ = imageLike(like, pixels, scale);
    standInHeld_ = false;
  }
  cairo_t* cr = cairo_create(standIn_.get());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  if (image_ && rest_) {
    // The last frame at the old size, scaled once and held until the new tables are in.
    if (!standInHeld_) {
      const double k = static_cast<double>(s) / rest_->s;
      cairo_scale(cr, k, k);
      cairo_set_source_surface(cr, image_.get(), 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_paint(cr);
      standInHeld_ = true;
    }
    cairo_destroy(cr);
    return;
  }
  // Nothing drawn yet: the painter at a coarse size, scaled up, drawn once and held like the
  // scaled frame, so that the loop has its time for the rest of the window meanwhile.
  if (standInHeld_) {
    cairo_destroy(cr);
    return;
  }
  standInHeld_ = true;
  const int c = std::min(pixels, kCoarsePixels);
  if (!coarse_) coarse_ = std::make_unique<EclipseResources>();
  if (!coarseImage_ || cairo_image_surface_get_width(coarseImage_.get()) != c) {
    coarseImage_ = deviceImage(c, 1);
  }
  cairo_t* small = cairo_create(coarseImage_.get());
  cairo_set_operator(small, CAIRO_OPERATOR_CLEAR);
  cairo_paint(small);
  cairo_set_operator(small, CAIRO_OPERATOR_OVER);
  // Just short of the end of a blend, so that the painter draws its gradients as they are
  // rather than first making pictures of them for frames that will not come.
  EclipseClocks moving = clocks;
  moving.mix = std::min(moving.mix, 0.999);
  EclipsePainter::paint(small, c, c, moving, *coarse_, sky);
  cairo_destroy(small);
  // The painter's light added alpha where it lay on nothing; in the frame light adds colour
  // only, so beyond the disc (or the sky) its alpha goes.
  cairo_surface_flush(coarseImage_.get());
  const double solid = (sky ? 0.5 * c - 0.5 : kDisc * c) + 1;
  unsigned char* data = cairo_image_surface_get_data(coarseImage_.get());
  const int stride = cairo_image_surface_get_stride(coarseImage_.get());
  for (int y = 0; y < c; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    const double dy = y + 0.5 - c / 2.0;
    for (int x = 0; x < c; ++x) {
      const double dx = x + 0.5 - c / 2.0;
      if (dx * dx + dy * dy > solid * solid) row[x] &= 0x00FFFFFF;
    }
  }
  cairo_surface_mark_dirty(coarseImage_.get());
  const double k = static_cast<double>(s) / c * scale;
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, coarseImage_.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
  cairo_paint(cr);
  cairo_destroy(cr);
}

void EclipseFrameImage::settle() {
  if (job_) job_->done.wait();
}

bool EclipseFrameImage::ready() const { return !job_ || job_->ready(); }

bool EclipseFrameImage::overlay(const std::vector<Overlay>& pixels) {
  if (standingIn_ || !image_) return false;
  const auto size = static_cast<std::uint32_t>(cairo_image_surface_get_stride(image_.get()) / 4 *
                                               cairo_image_surface_get_height(image_.get()));
  if (std::any_of(pixels.begin(), pixels.end(),
                  [size](const Overlay& p) { return p.offset >= size; })) {
    return false;
  }
  cairo_surface_flush(image_.get());
  auto* out = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image_.get()));
  for (const Overlay& p : pixels) {
    drawn_.under.push_back({p.offset, out[p.offset]});
    out[p.offset] = over(p.pixel, out[p.offset]);
  }
  cairo_surface_mark_dirty(image_.get());
  return true;
}

bool EclipseFrameImage::render(const EclipseClocks& clocks, int s, int scale, bool sky,
                               EclipseResources& resources, cairo_surface_t* like) {
  if (s <= 0) return false;
  const EclipseFrame f = eclipseFrame(clocks);
  const bool newSize = !rest_ || rest_->s != s || rest_->scale != scale;
  // Beyond what a band pixel's word can address the painter draws the orb: some 1,400 device
  // pixels a side, far larger than any window shows it.
  if (newSize && static_cast<std::uint64_t>(rowPixelsFor(s * scale)) * s * scale > kMaxBandOffset) {
    return false;
  }
  // A new size's tables take tens of milliseconds at the larger sizes: they are made off the
  // loop, and a stand-in is shown meanwhile.
  if (newSize && !adopt(s, scale, sky, f, resources, like)) {
    drawStandIn(clocks, s, scale, sky, like);
    standingIn_ = true;
    drawn_.valid = false;
    return true;
  }
  standingIn_ = false;
  // The frame reads only the geometry here, the sky's and the disc's pictures among it: the
  // lights' gradients, which a blend would make again every frame, are for the painter, which
  // makes them itself when it draws.
  if (resources.size() != s || resources.resolution() != scale) {
    resources.prepare(f.style.color, s, scale, false);
  }
  // A theme change at the same size keeps where each pixel lies.
  if (rest_->sky != sky) {
    buildStill(sky, resources);
    resources.releaseStillPictures();
  }
  // During a blend the style moves every frame, and what it adds is made again each time.
  if (rest_->style != f.style || rest_->burst != f.burst ||
      rest_->flarePicture != flarePictureOpacity(f)) {
    buildStyle(f, resources);
  }
  Rest& rest = *rest_;
  const int pixels = s * scale;
  const int rowPixels = cairo_image_surface_get_stride(image_.get()) / 4;

  // The disc with its inner glow, rim, limb, flare and alert mark goes over the light, in a box
  // that holds the flare where it is drawn.
  const double edge = kDisc * s + 1;
  const double flareTop = -0.985 * kDisc * s;
  const EclipsePoint reach = f.drawFlare ? flareReach(f, s) : EclipsePoint{0, 0};
  const double top = f.drawFlare ? std::min(-edge, flareTop - reach.y) : -edge;
  // Half the width of what the disc's stack covers.
  const double side = std::max(edge, reach.x);
  const int boxLeft = static_cast<int>(std::floor(s / 2.0 - side)) * scale;
  const int boxTop = static_cast<int>(std::floor(s / 2.0 + top)) * scale;
  const std::array<int, 4> composed{
      std::clamp(boxLeft, 0, pixels), std::clamp(boxTop, 0, pixels),
      std::clamp(boxLeft + (static_cast<int>(std::ceil(2 * side)) + 2) * scale, 0, pixels),
      std::clamp(boxTop + (static_cast<int>(std::ceil(edge - top)) + 2) * scale, 0, pixels)};
  // Without the alert mark over it the flare is added to the frame after the disc rather than
  // kept in the disc's stack: it flickers while connected, and the stack would be made again on
  // most frames.
  const bool flareOnTop = f.drawFlare && !f.drawAlert;
  // Asked of cairo once per step: a frame that asks it again runs through code that the
  // processor has let go of while it idled between frames, which costs more than the frame's
  // own arithmetic.
  auto stepLevel = [this](int step) {
    std::uint16_t& known = scratch_.levels[static_cast<std::size_t>(step)];
    if (known == 0) known = static_cast<std::uint16_t>(levelOf(step / 128.0) + 1);
    return static_cast<std::uint32_t>(known - 1);
  };

  // A frame of the same size, theme and style as the last draws over it: what lies beyond the
  // band of light and the disc's box is as it was. The orbit's bead and trail reach round the
  // whole disc, so an orbiting frame and the one after it draw everything.
  const bool again = drawn_.valid && !f.drawOrbit;
  cairo_surface_flush(image_.get());
  auto* out = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(image_.get()));
  const std::uint32_t* base = rest.basePixels.data();
  std::array<int, 4> redrawn = composed;
  if (again) {
    for (auto p = drawn_.under.rbegin(); p != drawn_.under.rend(); ++p) out[p->offset] = p->pixel;
    for (const std::array<int, 4>& box : {drawn_.composed, drawn_.flare}) {
      if (box[0] >= box[2] || box[1] >= box[3]) continue;
      redrawn = {std::min(redrawn[0], box[0]), std::min(redrawn[1], box[1]),
                 std::max(redrawn[2], box[2]), std::max(redrawn[3], box[3])};
    }
  }
  const std::uint16_t* coreFrom = rest.tables.coreFrom.data();
  const std::uint16_t* coreTo = rest.tables.coreTo.data();

  // Halo, rays and ring, below the disc, on the sky or on nothing. The image starts again from
  // the sky, so that no light lingers from the last frame where this one draws none.
  auto fill = [&](std::uint32_t from, std::uint32_t to) {
    if (from >= to) return;
    const std::size_t bytes = (to - from) * sizeof(std::uint32_t);
    if (sky) {
      std::memcpy(out + from, base + from, bytes);
    } else {
      std::memset(out + from, 0, bytes);
    }
  };
  // From the sky, or cleared, between `from` and `to`; drawing again, only within the boxes
  // the disc and the flare took, this frame or the last, and not in the disc's middle, which
  // shows the disc's stack alone.
  auto restart = [&](std::uint32_t from, std::uint32_t to) {
    if (!again) {
      fill(from, to);
      return;
    }
    while (from < to) {
      const std::uint32_t y = from / rowPixels;
      const std::uint32_t row = y * rowPixels;
      const std::uint32_t end = std::min<std::uint32_t>(to, row + rowPixels);
      if (static_cast<int>(y) >= redrawn[1] && static_cast<int>(y) < redrawn[3]) {
        const std::uint32_t a = std::max<std::uint32_t>(from, row + redrawn[0]);
        const std::uint32_t b = std::min<std::uint32_t>(end, row + redrawn[2]);
        if (coreFrom[y] < coreTo[y]) {
          fill(a, std::min<std::uint32_t>(b, row + coreFrom[y]));
          fill(std::max<std::uint32_t>(a, row + coreTo[y]), b);
        } else {
          fill(a, b);
        }
      }
      from = end;
    }
  };
  // The band's pixels are all written from the sky below by the halo's pass.
  std::uint32_t copied = 0;
  for (const Rest::Span& span : rest.tables.spans) {
    restart(copied, span.first);
    copied = span.first + span.count;
  }
  restart(copied,
          static_cast<std::uint32_t>(rowPixels * cairo_image_surface_get_height(image_.get())));
  // What depends on the radius alone is worked out once per radius for this frame.
  const std::size_t fineSize = rest.raysLight.size();
  std::vector<std::uint32_t>& halo = scratch_.halo;
  // Every entry from the band's inner edge out is written below; nothing reads those within.
  halo.resize(fineSize);
  const auto firstFine = static_cast<std::size_t>(rest.firstRayRadius * kFine);
  std::uint32_t haloReach = 0;
  for (std::size_t i = firstFine; i < fineSize; ++i) {
    halo[i] = 0;
    if (f.drawHalo) {
      const auto scaled = static_cast<std::size_t>((i + 0.5) / f.haloScale);
      if (scaled < fineSize) {
        // Rounded once here as adding it to each pixel would round it.
        halo[i] = plus(0, lightOf(rest.outerHalo[scaled]) * static_cast<float>(f.outerHaloOpacity) +
                              lightOf(rest.corona[scaled]) * static_cast<float>(f.coronaOpacity));
        if (halo[i] != 0) haloReach = static_cast<std::uint32_t>(i + 1);
      }
    }
  }
  const std::uint32_t ringTurn = turnOf(f.ringAngle);
  // Without the sky the light lies on nothing.
  // Beyond the radius that anything lights, this frame or the last, the band is its sky.
  const Rest::Tables& t = rest.tables;
  std::uint32_t lit = std::max(haloReach, t.stackReach);
  if (f.drawRays) lit = std::max(lit, t.raysReach);
  if (f.drawRing) lit = std::max(lit, t.ringReach);
  if (f.drawFlare) lit = std::max(lit, t.flare.reach);
  const std::uint32_t limit = again ? std::max(lit, drawn_.reach) : UINT32_MAX;
  auto halos = [&](auto baseAt) {
    // The columns of |dx| = 0 right and left of the centre: one and the same on an odd side.
    const int right = pixels / 2, left = pixels - 1 - right;
    const auto below = static_cast<std::uint16_t>(std::min<std::uint32_t>(limit, kNoFine));
    for (int y = 0; y < pixels; ++y) {
      const int iy = std::abs(2 * y + 1 - pixels) / 2;
      const int from = t.quarterFrom[iy], to = t.quarterTo[iy];
      const std::uint16_t* fine = t.quarterFine.data() + t.quarterFirst[iy] - from;
      const auto row = static_cast<std::uint32_t>(y * rowPixels);
      for (int ix = std::max(from, pixels % 2); ix < to; ++ix) {
        const std::uint32_t at = row + left - ix;
        if (fine[ix] < below) out[at] = added(baseAt(at), halo[fine[ix]]);
      }
      for (int ix = from; ix < to; ++ix) {
        const std::uint32_t at = row + right + ix;
        if (fine[ix] < below) out[at] = added(baseAt(at), halo[fine[ix]]);
      }
    }
  };
  if (sky) {
    halos([base](std::uint32_t at) { return base[at]; });
  } else {
    halos([](std::uint32_t) { return std::uint32_t{0}; });
  }
  if (f.drawRing) {
    const float opacity = static_cast<float>(f.ringOpacity / 255);
    for (const RingPixel& p : rest.tables.ring) {
      const std::uint32_t at = p.at & 0xFFFFFFu;
      out[at] = plus(out[at], rest.ringSweep[(p.turn - ringTurn) >> (32 - kSweepBits)] *
                                  (static_cast<float>(p.at >> 24) * opacity));
    }
  }
  // The rays over it: only the pixels that the runs of each turned ring of rays reach.
  if (f.drawRays) {
    // Each pixel's light is its radius's light at the layer's opacity, worked out where it is
    // read rather than into tables of their own: those cost more to write than it does.
    const struct {
      const RayRing& rays;
      const std::vector<Rgb>& light;
      float opacity;
      double angle;
    } layers[] = {{t.longRays, rest.longRaysLight, static_cast<float>(f.longRaysOpacity / 255),
                   f.longRaysAngle},
                  {t.brightRays, rest.raysLight, static_cast<float>(f.brightRaysOpacity / 255),
                   f.brightRaysAngle},
                  {t.faintRays, rest.raysLight, static_cast<float>(f.faintRaysOpacity / 255),
                   f.faintRaysAngle}};
    for (const auto& layer : layers) {
      const std::uint16_t shift = stepOf(turnOf(layer.angle));
      // The pixels of a ring whose angle lies in [from, to), with the covers of the run
      // from its step `into` on. A pixel's step is its bucket's first and its own within it.
      auto along = [&](std::size_t visit, int from, int to, const std::uint8_t* cover, int into,
                       int length) {
        std::size_t bucket = visit * kBuckets + from / kBucketSteps;
        int bucketStep = from / kBucketSteps * kBucketSteps;
        std::uint32_t i = t.bucketFirst[bucket], next = t.bucketFirst[bucket + 1];
        const std::uint32_t end = t.visitFirst[visit + 1];
        const BandPlace* places = t.places.data() + t.placeFirst[visit];
        for (; i < end; ++i) {
          while (i == next) {
            next = t.bucketFirst[++bucket + 1];
            bucketStep += kBucketSteps;
          }
          const std::uint32_t pixel = t.band[i];
          const int step = bucketStep + static_cast<int>(pixel >> kPlaceBits & (kBucketSteps - 1));
          if (step < from) continue;
          if (step >= to) break;
          const BandPlace place = places[pixel & ((1u << kPlaceBits) - 1)];
          const std::uint8_t c = cover[place.row * length + step - from + into];
          if (c != 0) {
            const std::uint32_t at = pixel >> kOffsetShift;
            out[at] = plus(
                out[at], lightOf(layer.light[place.fine]) * layer.opacity * static_cast<float>(c));
          }
        }
      };
      for (const RayRun& run : layer.rays.runs) {
        const std::uint8_t* cover = layer.rays.values.data() + run.first;
        const int from = (run.start + shift) & (kAngleSteps - 1);
        const int to = from + run.length;
        along(run.visit, from, std::min(to, kAngleSteps), cover, 0, run.length);
        if (to > kAngleSteps) {
          along(run.visit, 0, to - kAngleSteps, cover, kAngleSteps - from, run.length);
        }
      }
    }
  }
  cairo_surface_mark_dirty(image_.get());

  // The disc's stack over it. The glow and the flare only brighten and dim, so the stack is
  // made again only when one of them moves by a step of 1/128, less than a level of any channel
  // for the glow and one for the flare.
  const int glowStep = f.drawHalo ? static_cast<int>(std::lround(f.innerGlowOpacity * 128)) : 0;
  const int flareStep =
      f.drawFlare ? static_cast<int>(std::lround(clamp01(f.flareOpacity) * 128)) : 0;
  const int stackFlare = flareOnTop ? -2 : flareStep;
  if (!rest.stack || glowStep != rest.stackGlow || stackFlare != rest.stackFlare) {
    rest.stackGlow = glowStep;
    rest.stackFlare = stackFlare;
    ++rest.stackBuilds;
    if (!rest.stack) rest.stack = deviceImage(s * scale, scale);
    // The layers are combined here over the pixels each one reaches, with cairo's arithmetic,
    // rather than by cairo over the whole square once per layer.
    cairo_surface_flush(rest.stack.get());
    auto* stack = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(rest.stack.get()));
    const int stackRow = cairo_image_surface_get_stride(rest.stack.get()) / 4;
    // The disc straight from its picture, over the square the frame takes from the stack.
    const int x0 = composed[0], y0 = composed[1];
    const int x1 = std::clamp(x0 + (static_cast<int>(std::ceil(2 * side)) + 2) * scale, 0, pixels);
    const int y1 =
        std::clamp(y0 + (static_cast<int>(std::ceil(edge - top)) + 2) * scale, 0, pixels);
    for (int y = y0; y < y1; ++y) {
      std::uint32_t* row = stack + static_cast<std::size_t>(y) * stackRow;
      std::memset(row + x0, 0, static_cast<std::size_t>(x1 - x0) * 4);
      const int dy = y - t.discY;
      const int from = std::max(x0, t.discX), to = std::min(x1, t.discX + t.discWidth);
      if (dy < 0 || dy >= t.discHeight || from >= to) continue;
      std::memcpy(row + from,
                  t.disc.data() + static_cast<std::size_t>(dy) * t.discWidth + (from - t.discX),
                  static_cast<std::size_t>(to - from) * 4);
    }
    if (f.drawHalo) {
      // The glow's pixel and what it leaves of the one below, for each of the 256 covers.
      const std::uint32_t level = stepLevel(glowStep);
      std::array<std::uint32_t, 256> glow{}, below{};
      for (std::uint32_t cover = 0; cover < 256; ++cover) {
        glow[cover] = times(times(rest.glowColor, cover), level);
        below[cover] = 255 - (glow[cover] >> 24);
      }
      for (const Rest::Tables::Glow& p : rest.tables.glow) {
        stack[p.offset] = plusTimes(glow[p.cover], stack[p.offset], below[p.cover]);
      }
    }
    // The limb's light adds colour to the rim's pixels and no alpha.
    const bool whole = f.drawWholeLimb, broken = f.drawBrokenLimb;
    for (const Rest::Tables::Rim& p : rest.tables.rim) {
      std::uint32_t pixel = p.rim;
      if (whole || broken) {
        std::uint32_t light = whole ? times(rest.wholeLimbColor, p.whole) : 0;
        if (broken) light = sum(light, times(rest.brokenLimbColor, p.broken));
        pixel = sum(pixel, light & 0x00FFFFFFu);
      }
      stack[p.offset] = over(pixel, stack[p.offset]);
    }
    if (f.drawFlare && !flareOnTop) {
      // The bead and the two streaks around the top of the disc, added where they were drawn.
      addFlare(stack, rest.tables.flare, stepLevel(flareStep));
    }
    if (f.drawAlert) {
      for (const Rest::Tables::Alert& p : rest.tables.alert) {
        const std::uint32_t stroke = times(rest.alertColor, p.stroke);
        stack[p.offset] = over(over(times(rest.alertColor, p.dot), stroke), stack[p.offset]);
      }
    }
    cairo_surface_mark_dirty(rest.stack.get());
  }
  cairo_surface_flush(rest.stack.get());
  const auto* stack =
      reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(rest.stack.get()));
  const bool sameRows = cairo_image_surface_get_stride(rest.stack.get()) / 4 == rowPixels;
  if (again && sameRows) {
    // The stack over the box with cairo's arithmetic; the disc's middle is the stack's own
    // pixels, which stay as they were while the stack does.
    // Beyond the disc and its marks a stack is clear, so over it nothing changes, but where
    // the flare is kept in it.
    const bool newStack = drawn_.stack != rest.stackBuilds;
    const std::array<int, 4>& flare = rest.tables.flare.box;
    const bool flareInStack = f.drawFlare && !flareOnTop;
    // In each row of the box, the disc's middle [from, to) and what the stack may hold
    // [left, right).
    auto rowOf = [&](int y) {
      int left = rest.tables.stackFrom[y], right = rest.tables.stackTo[y];
      if (flareInStack && y >= flare[1] && y < flare[3] && flare[0] < flare[2]) {
        left = left < right ? std::min(left, flare[0]) : flare[0];
        right = std::max(right, flare[2]);
      }
      left = std::clamp(left, composed[0], composed[2]);
      right = std::clamp(right, left, composed[2]);
      const int from = std::clamp<int>(coreFrom[y], composed[0], composed[2]);
      const int to = std::clamp<int>(coreTo[y], from, composed[2]);
      return std::array<int, 4>{left, right, from, to};
    };
    Rest::StackEdge& edge = rest.edge;
    if (edge.builds != rest.stackBuilds || edge.box != composed || edge.flare != flareInStack) {
      edge.builds = rest.stackBuilds;
      edge.box = composed;
      edge.flare = flareInStack;
      edge.runs.clear();
      edge.pixels.clear();
      for (int y = composed[1]; y < composed[3]; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * rowPixels;
        const auto [left, right, from, to] = rowOf(y);
        // Clear pixels leave what lies under them as it is: a run holds none at its ends.
        auto gather = [&](int a, int b) {
          a = std::max(a, left);
          b = std::min(b, right);
          while (a < b && stack[row + a] == 0) ++a;
          while (a < b && stack[row + b - 1] == 0) --b;
          if (a >= b) return;
          edge.runs.push_back(
              {static_cast<std::uint32_t>(row + a), static_cast<std::uint32_t>(b - a)});
          edge.pixels.insert(edge.pixels.end(), stack + row + a, stack + row + b);
        };
        if (from < to) {
          gather(composed[0], from);
          gather(to, composed[2]);
        } else {
          gather(composed[0], composed[2]);
        }
      }
    }
    const std::uint32_t* pixel = edge.pixels.data();
    for (const Rest::Span& run : edge.runs) {
      for (std::uint32_t at = run.first; at < run.first + run.count; ++at) {
        out[at] = over(*pixel++, out[at]);
      }
    }
    if (newStack) {
      for (int y = composed[1]; y < composed[3]; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * rowPixels;
        const auto [left, right, from, to] = rowOf(y);
        if (from < to) {
          std::memcpy(out + row + from, stack + row + from,
                      static_cast<std::size_t>(to - from) * 4);
        }
      }
    }
    // Where the last frame's flare lay on the disc's middle, the stack again.
    if (!newStack && drawn_.flare[0] < drawn_.flare[2]) {
      for (std::uint32_t offset : rest.tables.flare.onMiddle) out[offset] = stack[offset];
    }
  } else {
    cairo_t* cr = cairo_create(image_.get());
    cairo_set_source_surface(cr, rest.stack.get(), 0, 0);
    cairo_rectangle(cr, std::floor(s / 2.0 - side), std::floor(s / 2.0 + top),
                    std::ceil(2 * side) + 2, std::ceil(edge - top) + 2);
    cairo_fill(cr);
    if (f.drawOrbit) {
      const double d = kDisc * s;
      const double half = rest.tables.beadHalf;
      cairo_set_source_surface(cr, rest.tables.bead.get(),
                               s / 2.0 + d * std::cos(f.orbitAngle) - half,
                               s / 2.0 + d * std::sin(f.orbitAngle) - half);
      cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
      cairo_paint_with_alpha(cr, f.orbitOpacity);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image_.get());
  }
  std::array<int, 4> flareBox{};
  if (flareOnTop) {
    addFlare(out, rest.tables.flare, stepLevel(flareStep));
    flareBox = rest.tables.flare.box;
  }

  if (f.drawOrbit) {
    const float opacity = static_cast<float>(f.orbitOpacity / 255);
    const std::uint32_t turn = turnOf(f.orbitAngle);
    for (const PolarPixel& p : rest.tables.trail) {
      const float cover = p.cover * opacity;
      out[p.offset] =
          plus(out[p.offset], rest.trailSweep[(p.turn - turn) >> (32 - kSweepBits)] * cover);
    }
  }
  cairo_surface_mark_dirty(image_.get());
  drawn_.valid = !f.drawOrbit && sameRows;
  drawn_.reach = lit;
  drawn_.composed = composed;
  drawn_.flare = flareBox;
  drawn_.stack = rest.stackBuilds;
  drawn_.under.clear();
  return true;
}

}  // namespace brisel
