#include "packages/ui_kit/src/orb/eclipse_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "packages/ui_kit/src/orb/orb_motion.h"

namespace brisel {
namespace {

constexpr double kPi = std::numbers::pi;

EclipseClocks atRest(BriselOrbState state) {
  EclipseClocks c;
  c.scene = {EclipseStyle::forState(state), EclipseStyle::forState(state), false};
  return c;
}

TEST(EclipseRaysTest, PathsMatchTheirFixedSequence) {
  // Reference points worked out apart from this code for s = 200.
  struct Case {
    const char* name;
    RayPathSpec spec;
    int index;
    RayTriangle want;
  };
  const Case cases[] = {
      {"bright, first",
       kBrightRays,
       0,
       {{{64.018211598, -0.478522459}, {86.305778231, 0}, {64.018211598, 0.478522459}}}},
      {"bright, sixth",
       kBrightRays,
       5,
       {{{56.035641250, 30.960738196},
         {78.117571078, 44.017727672},
         {55.510226868, 31.893182862}}}},
      {"faint, last",
       kFaintRays,
       39,
       {{{63.496498777, -8.170375940},
         {91.221649041, -11.228583336},
         {63.582471516, -7.471928526}}}},
      {"long, sixth",
       kLongRays,
       5,
       {{{-63.966246121, 2.622929118},
         {-95.802100078, 0.223824935},
         {-63.977803784, -2.324010111}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto rays = eclipseRays(c.spec, 200);
    ASSERT_EQ(static_cast<int>(rays.size()), c.spec.count);
    for (int p = 0; p < 3; ++p) {
      EXPECT_NEAR(rays[c.index][p].x, c.want[p].x, 1e-6);
      EXPECT_NEAR(rays[c.index][p].y, c.want[p].y, 1e-6);
    }
  }
}

TEST(EclipseRaysTest, EveryRayStandsOnTheRimAndStaysInItsSlot) {
  for (const RayPathSpec& spec : {kBrightRays, kFaintRays, kLongRays}) {
    SCOPED_TRACE(spec.count);
    const double s = 300;
    const auto rays = eclipseRays(spec, s);
    for (int i = 0; i < spec.count; ++i) {
      const RayTriangle& t = rays[i];
      EXPECT_NEAR(std::hypot(t[0].x, t[0].y), 0.97 * 0.33 * s, 1e-9);
      EXPECT_NEAR(std::hypot(t[2].x, t[2].y), 0.97 * 0.33 * s, 1e-9);
      const double tip = std::hypot(t[1].x, t[1].y) - 0.33 * s;
      EXPECT_GE(tip, spec.shortest * s * 0.56 - 1e-9);
      EXPECT_LE(tip, spec.longest * s + 1e-9);
      double angle = std::atan2(t[1].y, t[1].x);
      if (angle < 0) angle += 2 * kPi;
      const double slot = 2 * kPi / spec.count;
      EXPECT_GE(angle, i * slot - 1e-9);
      EXPECT_LE(angle, (i + 0.5) * slot + 1e-9);
    }
  }
}

TEST(EclipseFrameTest, WhatEachStyleDrawsAtRest) {
  struct Case {
    BriselOrbState state;
    double wantOuterHalo, wantCorona;
    bool wantRays, wantWholeLimb, wantBrokenLimb, wantOrbit, wantFlare, wantAlert;
    double wantLimbAlpha;
  };
  const Case cases[] = {
      {BriselOrbState::disconnected, 0.2 * 0.9, 0.2 * 0.75, true, true, false, false, false, false,
       0.14},
      {BriselOrbState::connecting, 0.42 * 0.9, 0.42 * 0.75, true, true, false, true, false, false,
       0.30},
      {BriselOrbState::connected, 0.9, 0.75, true, true, false, false, true, false, 1},
      {BriselOrbState::warning, 0.5 * 0.9, 0.5 * 0.75, true, true, false, false, false, true, 0.8},
      {BriselOrbState::error, 0.16 * 0.9, 0.16 * 0.75, false, false, true, false, false, true, 0.9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    const EclipseFrame f = eclipseFrame(atRest(c.state));
    EXPECT_TRUE(f.drawHalo);
    EXPECT_NEAR(f.outerHaloOpacity, c.wantOuterHalo, 1e-12);
    EXPECT_NEAR(f.coronaOpacity, c.wantCorona, 1e-12);
    EXPECT_EQ(f.drawRays, c.wantRays);
    EXPECT_EQ(f.drawWholeLimb, c.wantWholeLimb);
    EXPECT_EQ(f.drawBrokenLimb, c.wantBrokenLimb);
    EXPECT_NEAR(c.wantBrokenLimb ? f.brokenLimbAlpha : f.wholeLimbAlpha, c.wantLimbAlpha, 1e-12);
    EXPECT_EQ(f.drawOrbit, c.wantOrbit);
    EXPECT_EQ(f.drawFlare, c.wantFlare);
    EXPECT_EQ(f.drawAlert, c.wantAlert);
  }
}

TEST(EclipseFrameTest, BurstAndHoverBrightenAndOpacitiesStayInRange) {
  EclipseClocks c = atRest(BriselOrbState::connected);
  c.scene.burst = true;
  c.mix = 0.3;  // near the burst's peak
  c.hover = 1;
  const EclipseFrame f = eclipseFrame(c);
  EXPECT_GT(f.burst, 0.5);
  EXPECT_GT(f.haloScale, 1.04);
  EXPECT_GT(f.flareStretch, 1.4);
  EXPECT_GT(f.flareBeadScale, 1.3);
  for (double opacity :
       {f.outerHaloOpacity, f.coronaOpacity, f.longRaysOpacity, f.brightRaysOpacity,
        f.faintRaysOpacity, f.ringOpacity, f.innerGlowOpacity, f.wholeLimbAlpha}) {
    EXPECT_GE(opacity, 0);
    EXPECT_LE(opacity, 1);
  }
  // The limb whitens with the burst.
  EXPECT_GT(f.limbColor.red(), EclipseStyle::forState(BriselOrbState::connected).color.red());
}

TEST(EclipseResourcesTest, RebuildsOnlyWhatChanged) {
  const BriselColor a = EclipseStyle::forState(BriselOrbState::connected).color;
  const BriselColor b = EclipseStyle::forState(BriselOrbState::error).color;
  EclipseResources r;
  r.prepare(a, 200);
  r.prepare(a, 200);
  EXPECT_EQ(r.geometryBuilds(), 1);
  EXPECT_EQ(r.lightBuilds(), 1);
  r.prepare(b, 200);
  EXPECT_EQ(r.geometryBuilds(), 1);
  EXPECT_EQ(r.lightBuilds(), 2);
  r.prepare(b, 120);  // a new size needs new light too
  EXPECT_EQ(r.geometryBuilds(), 2);
  EXPECT_EQ(r.lightBuilds(), 3);
  r.prepare(b, 120, 2);  // moved to a HiDPI screen
  EXPECT_EQ(r.geometryBuilds(), 3);
  EXPECT_EQ(r.lightBuilds(), 4);
}

TEST(EclipseResourcesTest, PicturesFollowTheTargetsPixelDensity) {
  EclipseResources r;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 320, 320);
  cairo_surface_set_device_scale(surface, 2, 2);
  cairo_t* cr = cairo_create(surface);
  EclipsePainter::paint(cr, 160, 160, atRest(BriselOrbState::warning), r, false);
  EXPECT_EQ(r.resolution(), 2);
  EXPECT_EQ(r.size(), 160);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // The whole 320 px surface is drawn on: the exclamation mark sits at its centre.
  const auto* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint32_t centre =
      reinterpret_cast<const std::uint32_t*>(data + (160 - 10) * stride)[160];
  EXPECT_GT(centre & 0xFF, 200u);
  cairo_surface_destroy(surface);
}

TEST(EclipseResourcesTest, ThinLinesStayAtLeastOneUnitWide) {
  EclipseResources r;
  r.prepare(BriselColor{0xFF4ECDC4}, 24);
  EXPECT_GE(r.rimWidth(), 1);
  EXPECT_GE(r.ringWidth(), 1);
  EXPECT_GE(r.horizontalStreakHeight(), 1);
  EXPECT_GE(r.verticalStreakWidth(), 1);
  r.prepare(BriselColor{0xFF4ECDC4}, 1000);
  EXPECT_DOUBLE_EQ(r.rimWidth(), 4);
  EXPECT_DOUBLE_EQ(r.ringWidth(), 5.5);
}

// Paints into an image surface of side s and reads pixels back, the origin at the centre.
class PaintedEclipse {
 public:
  PaintedEclipse(const EclipseClocks& clocks, int s, bool sky = false)
      : s_(s), surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s, s)) {
    cairo_t* cr = cairo_create(surface_);
    EclipsePainter::paint(cr, s, s, clocks, resources_, sky);
    cairo_destroy(cr);
    cairo_surface_flush(surface_);
  }
  ~PaintedEclipse() { cairo_surface_destroy(surface_); }
  PaintedEclipse(const PaintedEclipse&) = delete;
  PaintedEclipse& operator=(const PaintedEclipse&) = delete;

  // Premultiplied ARGB at (x, y) from the centre, in shares of s.
  std::uint32_t at(double x, double y) const {
    const int px = static_cast<int>(std::lround(s_ / 2.0 + x * s_));
    const int py = static_cast<int>(std::lround(s_ / 2.0 + y * s_));
    const auto* row =
        cairo_image_surface_get_data(surface_) + py * cairo_image_surface_get_stride(surface_);
    return reinterpret_cast<const std::uint32_t*>(row)[px];
  }
  static int alpha(std::uint32_t p) { return p >> 24; }
  static int lightness(std::uint32_t p) {
    return std::min({(p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF});
  }
  const EclipseResources& resources() const { return resources_; }
  cairo_surface_t* surface() const { return surface_; }

 private:
  int s_;
  cairo_surface_t* surface_;
  EclipseResources resources_;
};

TEST(EclipsePainterTest, StatesShowTheirMarks) {
  const double limbRadius = 0.33 - 0.009 / 2;
  auto onLimb = [limbRadius](double degrees) {
    const double a = degrees * kPi / 180;
    return std::pair{limbRadius * std::cos(a), limbRadius * std::sin(a)};
  };
  struct Case {
    BriselOrbState state;
    bool wantExclamation, wantBrightTop, wantDashes;
  };
  const Case cases[] = {
      {BriselOrbState::disconnected, false, false, false},
      {BriselOrbState::connecting, false, true, false},  // the orbit bead starts at the top
      {BriselOrbState::connected, false, true, false},   // the flare
      {BriselOrbState::warning, true, false, false},
      {BriselOrbState::error, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    const PaintedEclipse p(atRest(c.state), 400);
    // The disc is opaque and dark wherever no mark lies on it.
    EXPECT_EQ(PaintedEclipse::alpha(p.at(0.1, 0.1)), 255);
    EXPECT_LT(PaintedEclipse::lightness(p.at(0.1, 0.1)), 40);
    EXPECT_EQ(PaintedEclipse::lightness(p.at(0, -0.03)) > 200, c.wantExclamation);
    EXPECT_EQ(PaintedEclipse::lightness(p.at(0, -0.325)) > 200, c.wantBrightTop);
    const auto [dx, dy] = onLimb(10 * 20 + 0.6);  // inside dash 20
    const auto [gx, gy] = onLimb(10 * 20 + 5);    // between dashes 20 and 21
    const int dash = PaintedEclipse::lightness(p.at(dx, dy));
    const int gap = PaintedEclipse::lightness(p.at(gx, gy));
    EXPECT_EQ(dash > gap + 60, c.wantDashes) << "dash " << dash << " gap " << gap;
  }
}

TEST(EclipsePainterTest, SkyDiscOnlyInTheLightTheme) {
  for (bool sky : {false, true}) {
    SCOPED_TRACE(sky);
    const PaintedEclipse p(atRest(BriselOrbState::disconnected), 200, sky);
    // Near the edge, past the halo's visible light, only the sky is opaque.
    EXPECT_EQ(PaintedEclipse::alpha(p.at(0.47, 0)) > 200, sky);
    // Outside the circle nothing is drawn.
    EXPECT_EQ(PaintedEclipse::alpha(p.at(-0.499, -0.499)), 0);
  }
}

TEST(EclipsePainterTest, LightIsPicturedOnlyWhenNoBlendMovesIt) {
  EclipseResources r;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 160, 160);
  cairo_t* cr = cairo_create(surface);
  EclipseClocks c = atRest(BriselOrbState::connected);
  for (bool sky : {false, true, false}) EclipsePainter::paint(cr, 160, 160, c, r, sky);
  // Theme changes and repaints at rest rebuild nothing.
  EXPECT_EQ(r.geometryBuilds(), 1);
  EXPECT_EQ(r.lightBuilds(), 1);
  EXPECT_EQ(r.pictureBuilds(), 1);
  // While a blend moves the colour, the light follows it without pictures, even on a frame
  // where the rounded colour happens to repeat.
  c.scene.from = EclipseStyle::forState(BriselOrbState::error);
  for (double mix : {0.2, 0.3, 0.3}) {
    c.mix = mix;
    EclipsePainter::paint(cr, 160, 160, c, r, false);
  }
  EXPECT_EQ(r.lightBuilds(), 3);
  EXPECT_EQ(r.pictureBuilds(), 1);
  c.mix = 1;
  EclipsePainter::paint(cr, 160, 160, c, r, false);
  EclipsePainter::paint(cr, 160, 160, c, r, false);
  EXPECT_EQ(r.lightBuilds(), 4);
  EXPECT_EQ(r.pictureBuilds(), 2);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

TEST(EclipsePainterTest, PicturesLookLikeTheGradientsTheyReplace) {
  for (BriselOrbState state :
       {BriselOrbState::connecting, BriselOrbState::connected, BriselOrbState::warning}) {
    SCOPED_TRACE(static_cast<int>(state));
    EclipseClocks c = atRest(state);
    c.ambient = 1;
    c.driftClock = 2;
    c.orbitClock = 0.4;
    EclipseResources r;
    std::vector<std::uint32_t> frames[2];
    // Just short of the end of a blend between equal styles the colour is the same, but the
    // light is still drawn from its gradients; at the end it is drawn from pictures.
    const double mixes[2] = {0.999, 1};
    for (int frame = 0; frame < 2; ++frame) {
      std::vector<std::uint32_t>& pixels = frames[frame];
      c.mix = mixes[frame];
      cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200);
      cairo_t* cr = cairo_create(surface);
      EclipsePainter::paint(cr, 200, 200, c, r, false);
      cairo_destroy(cr);
      cairo_surface_flush(surface);
      const int stride = cairo_image_surface_get_stride(surface);
      for (int y = 0; y < 200; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            cairo_image_surface_get_data(surface) + y * stride);
        pixels.insert(pixels.end(), row, row + 200);
      }
      cairo_surface_destroy(surface);
    }
    ASSERT_EQ(r.pictureBuilds(), 1);
    // Resampling a turned picture softens sharp colour steps by a pixel, so a few pixels may
    // differ a little; a picture of the wrong light, size or place differs everywhere.
    int worst = 0;
    int off = 0;
    for (std::size_t i = 0; i < frames[0].size(); ++i) {
      int pixelWorst = 0;
      for (int shift : {0, 8, 16, 24}) {
        const int a = (frames[0][i] >> shift) & 0xFF;
        const int b = (frames[1][i] >> shift) & 0xFF;
        pixelWorst = std::max(pixelWorst, std::abs(a - b));
      }
      worst = std::max(worst, pixelWorst);
      if (pixelWorst > 4) ++off;
    }
    EXPECT_LE(worst, 32);
    EXPECT_LT(off, static_cast<int>(frames[0].size() / 200));
  }
}

}  // namespace
}  // namespace brisel

namespace brisel {
namespace {

// Draws the frame and, where a stand-in was drawn while the size's tables were being made,
// waits for them and draws again: the frame itself.
bool drawnFrame(EclipseFrameImage& frame, const EclipseClocks& c, int s, int scale, bool sky,
                EclipseResources& resources) {
  if (!frame.render(c, s, scale, sky, resources)) return false;
  if (!frame.pending()) return true;
  frame.settle();
  return frame.render(c, s, scale, sky, resources) && !frame.pending();
}

// The image's bytes, row padding and all.
std::vector<unsigned char> bytesOf(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const auto* data = cairo_image_surface_get_data(surface);
  return std::vector<unsigned char>(data, data + cairo_image_surface_get_stride(surface) *
                                                     cairo_image_surface_get_height(surface));
}

// The mean difference per channel between two images of the same size, 0-255.
double meanDifference(cairo_surface_t* a, cairo_surface_t* b) {
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  const int width = cairo_image_surface_get_width(a), height = cairo_image_surface_get_height(a);
  EXPECT_EQ(width, cairo_image_surface_get_width(b));
  EXPECT_EQ(height, cairo_image_surface_get_height(b));
  if (width != cairo_image_surface_get_width(b) || height != cairo_image_surface_get_height(b)) {
    return 255;
  }
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const unsigned char* ra =
        cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const unsigned char* rb =
        cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    for (int x = 0; x < 4 * width; ++x) sum += std::abs(ra[x] - rb[x]);
  }
  return sum / (4.0 * width * height);
}

// The frame laid over the dark page, as the orb is on screen.
CairoSurface overPage(cairo_surface_t* surface) {
  const int width = cairo_image_surface_get_width(surface);
  CairoSurface copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, width));
  cairo_t* cr = cairo_create(copy.get());
  cairo_set_source_rgb(cr, 0x0B / 255.0, 0x0D / 255.0, 0x12 / 255.0);
  cairo_paint(cr);
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(copy.get());
  return copy;
}

// The frame's own image, at rest and part way through blends, laid over a dark page, against
// the painter's gradients over the same page: the light must add to the page as the painter's
// does, and the turning parts read from tables must stand where the painter rasterises them.
TEST(EclipseFrameImageTest, LooksLikeThePainterOverThePage) {
  constexpr int kSide = 200;
  auto page = [] {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0x0B / 255.0, 0x0D / 255.0, 0x12 / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    return surface;
  };
  auto pixels = [](cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const auto* data =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    return std::vector<std::uint32_t>(data, data + kSide * kSide);
  };
  // Each state at rest, and blends part way between two states, with and without a burst.
  struct Case {
    BriselOrbState from, to;
    double mix;
    bool burst;
  };
  using S = BriselOrbState;
  const Case cases[] = {
      {S::disconnected, S::disconnected, 1, false},
      {S::connecting, S::connecting, 1, false},
      {S::connected, S::connected, 1, false},
      {S::warning, S::warning, 1, false},
      {S::error, S::error, 1, false},
      {S::disconnected, S::connecting, 0.3, false},
      {S::connecting, S::connected, 0.5, true},
      {S::connected, S::warning, 0.7, false},
      {S::error, S::connected, 0.15, true},
      {S::warning, S::error, 0.5, false},
  };
  for (const Case& k : cases) {
    for (bool sky : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(k.from) << " to " << static_cast<int>(k.to) << " at "
                   << k.mix << (sky ? " sky" : ""));
      const bool settled = k.from == k.to;
      EclipseClocks c;
      c.scene = {EclipseStyle::forState(k.from), EclipseStyle::forState(k.to), k.burst};
      c.ambient = k.to == BriselOrbState::connected ? 1 : 0;
      c.driftClock = 2.3;
      c.orbitClock = 0.77;
      c.hover = 0.5;

      // At rest, just short of the end of a blend between equal styles: the same style, drawn
      // by the painter from its gradients (as it draws every blend).
      EclipseClocks painted = c;
      painted.mix = settled ? 0.999 : k.mix;
      EclipseResources paintedResources;
      cairo_surface_t* expected = page();
      cairo_t* cr = cairo_create(expected);
      EclipsePainter::paint(cr, kSide, kSide, painted, paintedResources, sky);
      cairo_destroy(cr);

      EclipseResources resources;
      EclipseFrameImage frame;
      // A frame of another blend first, so that the one compared is drawn on kept images.
      c.mix = 0.9;
      ASSERT_TRUE(drawnFrame(frame, c, kSide, 1, sky, resources));
      c.mix = settled ? 1 : k.mix;
      ASSERT_TRUE(drawnFrame(frame, c, kSide, 1, sky, resources));
      cairo_surface_t* actual = page();
      cr = cairo_create(actual);
      cairo_set_source_surface(cr, frame.surface(), 0, 0);
      cairo_paint(cr);
      cairo_destroy(cr);

      const std::vector<std::uint32_t> want = pixels(expected), got = pixels(actual);
      cairo_surface_destroy(expected);
      cairo_surface_destroy(actual);
      int worst = 0;
      int off = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        int pixelWorst = 0;
        for (int shift : {0, 8, 16, 24}) {
          pixelWorst = std::max(pixelWorst, std::abs(static_cast<int>((want[i] >> shift) & 0xFF) -
                                                     static_cast<int>((got[i] >> shift) & 0xFF)));
        }
        worst = std::max(worst, pixelWorst);
        if (pixelWorst > 4) ++off;
      }
      // As for pictures against gradients: a few edge pixels a little off, none far off.
      EXPECT_LE(worst, 32);
      EXPECT_LT(off, static_cast<int>(want.size() / 200));
    }
  }
}

TEST(EclipseFrameImageTest, DrawsTheStillPartsOncePerStyleSizeAndTheme) {
  EclipseResources resources;
  EclipseFrameImage frame;
  EclipseClocks c = atRest(BriselOrbState::connecting);
  for (double orbit : {0.1, 0.2, 0.3}) {
    c.orbitClock = orbit;
    c.driftClock = orbit;
    ASSERT_TRUE(drawnFrame(frame, c, 120, 1, false, resources));
  }
  EXPECT_EQ(frame.restBuilds(), 1);
  ASSERT_TRUE(drawnFrame(frame, c, 120, 1, true, resources));
  EXPECT_EQ(frame.tableBuilds(), 1) << "a theme change keeps where each pixel lies";
  ASSERT_TRUE(drawnFrame(frame, c, 120, 2, true, resources));
  EXPECT_EQ(frame.restBuilds(), 3);
  EXPECT_EQ(frame.tableBuilds(), 2);
  // A HiDPI frame has twice the pixels and the same size in units.
  EXPECT_EQ(cairo_image_surface_get_width(frame.surface()), 240);
  double sx = 0, sy = 0;
  cairo_surface_get_device_scale(frame.surface(), &sx, &sy);
  EXPECT_EQ(sx, 2);
  c.scene.from = c.scene.to = EclipseStyle::forState(BriselOrbState::connected);
  ASSERT_TRUE(drawnFrame(frame, c, 120, 2, true, resources));
  EXPECT_EQ(frame.restBuilds(), 4);
  EXPECT_EQ(frame.tableBuilds(), 2) << "a new style at the same size keeps the tables";
}

TEST(EclipseFrameImageTest, ANewStyleOnTheSameTablesDrawsAsAFreshFrame) {
  EclipseClocks c = atRest(BriselOrbState::connected);
  c.ambient = 1;
  c.driftClock = 1.7;
  EclipseResources freshResources;
  EclipseFrameImage fresh;
  ASSERT_TRUE(drawnFrame(fresh, c, 120, 1, false, freshResources));

  // The error style draws no rays: the rays' tables it was drawn with still serve one that does.
  EclipseResources resources;
  EclipseFrameImage reused;
  ASSERT_TRUE(drawnFrame(reused, atRest(BriselOrbState::error), 120, 1, false, resources));
  ASSERT_TRUE(drawnFrame(reused, c, 120, 1, false, resources));
  EXPECT_EQ(reused.tableBuilds(), 1);
  EXPECT_EQ(bytesOf(reused.surface()), bytesOf(fresh.surface()));
}

// The disc's, rim's and sky's pictures are read only while the tables are made (the sky's again
// when the theme changes): the frame image lets them go after, and a theme change, a new size or
// the painter makes them again and draws what it drew with them kept.
TEST(EclipseFrameImageTest, TheStillPicturesAreLetGoAndMadeAgainWhenNeeded) {
  EclipseClocks c = atRest(BriselOrbState::connected);
  c.ambient = 1;
  c.driftClock = 1.7;
  auto freshFrame = [&](int s, int scale, bool sky) {
    EclipseResources resources;
    EclipseFrameImage frame;
    EXPECT_TRUE(drawnFrame(frame, c, s, scale, sky, resources));
    return bytesOf(frame.surface());
  };
  EclipseResources resources;
  EclipseFrameImage frame;
  const struct {
    int s, scale;
    bool sky;
  } steps[] = {{120, 1, false}, {120, 1, true}, {120, 1, false}, {97, 2, true}, {97, 2, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.s << " px x" << step.scale << (step.sky ? " sky" : ""));
    ASSERT_TRUE(drawnFrame(frame, c, step.s, step.scale, step.sky, resources));
    EXPECT_FALSE(resources.holdsStillPictures());
    EXPECT_EQ(bytesOf(frame.surface()), freshFrame(step.s, step.scale, step.sky));
  }
  EXPECT_EQ(frame.tableBuilds(), 2);

  // The painter on the same resources makes them again, and paints as with its own.
  for (bool sky : {false, true}) {
    SCOPED_TRACE(sky);
    const PaintedEclipse own(c, 120, sky);
    CairoSurface painted(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 120));
    cairo_t* cr = cairo_create(painted.get());
    EclipsePainter::paint(cr, 120, 120, c, resources, sky);
    cairo_destroy(cr);
    EXPECT_TRUE(resources.holdsStillPictures());
    EXPECT_EQ(bytesOf(painted.get()), bytesOf(own.surface()));
    resources.releaseStillPictures();
  }
}

// At a new size the tables are made off the loop. Until they are in, a frame is a stand-in the
// orb's size that looks like it: the painter at a coarse size while nothing was drawn yet, the
// last frame scaled after a resize. Then the frame itself; sizes passed over while a build was
// under way are never built.
TEST(EclipseFrameImageTest, ANewSizeShowsAStandInUntilItsTablesAreIn) {
  EclipseClocks c = atRest(BriselOrbState::connected);
  c.ambient = 1;
  c.driftClock = 1.7;
  EclipseResources resources;
  EclipseFrameImage frame;
  ASSERT_TRUE(frame.render(c, 200, 1, false, resources));
  ASSERT_TRUE(frame.pending());
  const CairoSurface coarse = overPage(frame.surface());
  ASSERT_TRUE(drawnFrame(frame, c, 200, 1, false, resources));
  EXPECT_EQ(frame.tableBuilds(), 1);
  const CairoSurface large = overPage(frame.surface());
  // Blurred a little, nowhere else.
  const double coarseOff = meanDifference(coarse.get(), large.get());
  EXPECT_LT(coarseOff, 1.5);
  // The orb lies further from the bare page than that.
  CairoSurface empty(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200));
  EXPECT_GT(meanDifference(overPage(empty.get()).get(), large.get()), 10 * coarseOff);

  ASSERT_TRUE(frame.render(c, 100, 1, false, resources));
  ASSERT_TRUE(frame.pending());
  const CairoSurface scaled = overPage(frame.surface());
  ASSERT_TRUE(drawnFrame(frame, c, 100, 1, false, resources));
  EXPECT_LT(meanDifference(scaled.get(), overPage(frame.surface()).get()), 1.5);

  // 150, then 130 while the tables for 150 are being made, then 120: a size passed over is
  // never taken for another, and the last one is built once the build under way is done.
  ASSERT_TRUE(frame.render(c, 150, 1, false, resources));
  ASSERT_TRUE(frame.render(c, 130, 1, false, resources));
  EXPECT_TRUE(frame.pending());
  frame.settle();
  ASSERT_TRUE(frame.render(c, 120, 1, false, resources));
  EXPECT_TRUE(frame.pending()) << "the tables for 150 are not taken for 120";
  ASSERT_TRUE(drawnFrame(frame, c, 120, 1, false, resources));
  EXPECT_EQ(frame.tableBuilds(), 3);
  EXPECT_EQ(cairo_image_surface_get_width(frame.surface()), 120);
  // Drawn as a fresh frame of that size is.
  EclipseResources freshResources;
  EclipseFrameImage fresh;
  ASSERT_TRUE(drawnFrame(fresh, c, 120, 1, false, freshResources));
  EXPECT_EQ(meanDifference(fresh.surface(), frame.surface()), 0);

  // Beyond what its tables can address (1,448 device pixels a side), the frame is left to the
  // painter, and the last one stays as it was.
  EXPECT_FALSE(frame.render(c, 725, 2, false, resources));
  EXPECT_FALSE(frame.pending());
  EXPECT_EQ(cairo_image_surface_get_width(frame.surface()), 120);
}

// A stand-in made like the screen's surface, as the orb makes it, is the stand-in made alone: the
// coarse painter's before the first frame and the scaled last frame after a resize, at both
// device scales.
TEST(EclipseFrameImageTest, AStandInMadeLikeATargetIsTheStandInMadeAlone) {
  EclipseClocks c = atRest(BriselOrbState::connected);
  c.ambient = 1;
  c.driftClock = 1.7;
  CairoSurface like(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    EclipseResources aloneResources, likeResources;
    EclipseFrameImage alone, liked;
    auto expectSameStandIns = [&](int s) {
      ASSERT_TRUE(alone.render(c, s, scale, false, aloneResources));
      ASSERT_TRUE(liked.render(c, s, scale, false, likeResources, like.get()));
      ASSERT_TRUE(alone.pending());
      ASSERT_TRUE(liked.pending());
      double aloneX = 0, aloneY = 0, likeX = 0, likeY = 0;
      cairo_surface_get_device_scale(alone.surface(), &aloneX, &aloneY);
      cairo_surface_get_device_scale(liked.surface(), &likeX, &likeY);
      EXPECT_EQ(likeX, aloneX);
      EXPECT_EQ(likeY, aloneY);
      EXPECT_EQ(bytesOf(overPage(liked.surface()).get()), bytesOf(overPage(alone.surface()).get()));
      alone.settle();
      liked.settle();
      ASSERT_TRUE(alone.render(c, s, scale, false, aloneResources));
      ASSERT_TRUE(liked.render(c, s, scale, false, likeResources, like.get()));
      ASSERT_FALSE(liked.pending());
    };
    expectSameStandIns(120);
    expectSameStandIns(90);
  }
}

// The flare's bead and streaks are coloured from lists of the pixels they reach rather than
// drawn as gradients. Through blends into the connected style with a burst, on one frame image
// whose kept light and shapes follow the bead's swell and the streaks' stretch from frame to
// frame, each frame must be the frame without the flare with cairo's gradients added over it.
TEST(EclipseFrameImageTest, TheFlareIsCairosGradientsAtEveryStepOfABurst) {
  constexpr int kSide = 200;
  auto pixelsOf = [](cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const auto* data =
        reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface));
    return std::vector<std::uint32_t>(data, data + kSide * kSide);
  };
  auto withoutFlare = [](EclipseStyle style) {
    style.flare = 0;
    return style;
  };
  // Without the alert the flare goes over the disc's layers, with it among them.
  for (BriselOrbState from : {BriselOrbState::connecting, BriselOrbState::warning}) {
    SCOPED_TRACE(static_cast<int>(from));
    const EclipseStyle a = EclipseStyle::forState(from);
    const EclipseStyle b = EclipseStyle::forState(BriselOrbState::connected);
    EclipseResources resources;
    EclipseFrameImage frame;
    // Out and back: the bead swells then shrinks, so light left from a larger one would show.
    for (double mix : {0.05, 0.2, 0.4, 0.6, 0.8, 0.95, 1.0}) {
      SCOPED_TRACE(mix);
      EclipseClocks c;
      c.scene = {a, b, true};
      c.mix = mix;
      c.ambient = 1;
      c.driftClock = 1 + mix;
      ASSERT_TRUE(drawnFrame(frame, c, kSide, 1, false, resources));
      const std::vector<std::uint32_t> got = pixelsOf(frame.surface());

      EclipseClocks bare = c;
      bare.scene = {withoutFlare(a), withoutFlare(b), true};
      EclipseResources bareResources;
      EclipseFrameImage bareFrame;
      ASSERT_TRUE(drawnFrame(bareFrame, bare, kSide, 1, false, bareResources));
      // Cairo's flare: its parts saturate beyond an opacity of 1, and the whole is added at the
      // opacity up to 1, in steps of 1/128; light adds colour and no alpha.
      const EclipseFrame f = eclipseFrame(c);
      ASSERT_TRUE(f.drawFlare);
      EclipseResources light;
      light.prepare(f.style.color, kSide, 1, false);
      CairoSurface flare(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide));
      cairo_t* cr = cairo_create(flare.get());
      cairo_translate(cr, kSide / 2.0, kSide / 2.0);
      EclipsePainter::flare(cr, f, light, kSide, std::max(f.flareOpacity, 1.0));
      cairo_destroy(cr);
      cairo_surface_flush(flare.get());
      auto* lit = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(flare.get()));
      int litPixels = 0;
      for (int i = 0; i < kSide * kSide; ++i) {
        lit[i] &= 0x00FFFFFF;
        if (lit[i] != 0) ++litPixels;
      }
      cairo_surface_mark_dirty(flare.get());
      CairoSurface want(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide));
      cr = cairo_create(want.get());
      cairo_set_source_surface(cr, bareFrame.surface(), 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr);
      cairo_set_source_surface(cr, flare.get(), 0, 0);
      cairo_set_operator(cr, CAIRO_OPERATOR_ADD);
      cairo_paint_with_alpha(cr, std::lround(std::clamp(f.flareOpacity, 0.0, 1.0) * 128) / 128.0);
      cairo_destroy(cr);
      const std::vector<std::uint32_t> expected = pixelsOf(want.get());

      int worst = 0, off = 0;
      for (std::size_t i = 0; i < expected.size(); ++i) {
        for (int shift : {0, 8, 16, 24}) {
          const int d = std::abs(static_cast<int>((expected[i] >> shift) & 0xFF) -
                                 static_cast<int>((got[i] >> shift) & 0xFF));
          worst = std::max(worst, d);
          if (d != 0) ++off;
        }
      }
      ASSERT_GT(litPixels, 1000);
      // The gradients' positions are rounded a little differently at a swollen bead's pixels.
      EXPECT_LE(worst, 1);
      EXPECT_LT(off, litPixels / 100);
    }
  }
}

// A frame drawn over the last one draws again only what may have changed: it must be, byte for
// byte, the frame drawn whole, through drifting, hovering, blends with and without the alert and
// the flare, orbiting, a theme change and a resize, with pixels laid over some frames (as the
// focus ring is) in between.
TEST(EclipseFrameImageTest, AFrameDrawnOverTheLastIsTheFrameDrawnWhole) {
  // still: the clocks stand, so nothing moves from one frame to the next; calm: no ambient
  // swell, so the halo, the flare and the disc stand while the rays and the ring turn.
  enum class Step { drift, still, calm, hover, leave, to, theme, resize };
  const struct {
    Step step;
    BriselOrbState state;
    int frames;
  } steps[] = {
      {Step::drift, BriselOrbState::connected, 24},
      {Step::still, {}, 6},
      {Step::calm, {}, 18},
      {Step::hover, {}, 12},
      {Step::leave, {}, 12},
      {Step::to, BriselOrbState::warning, 30},
      {Step::to, BriselOrbState::connected, 30},
      {Step::to, BriselOrbState::connecting, 12},
      {Step::to, BriselOrbState::connected, 24},
      {Step::theme, {}, 12},
      {Step::to, BriselOrbState::error, 18},
      {Step::to, BriselOrbState::disconnected, 18},
      {Step::hover, {}, 12},
      {Step::leave, {}, 12},
      {Step::to, BriselOrbState::connected, 24},
      {Step::resize, {}, 12},
  };
  const struct {
    int s, scale;
    bool sky;
  } orbs[] = {{120, 1, false}, {120, 1, true}, {97, 2, false}, {97, 2, true}};
  for (const auto& orb : orbs) {
    SCOPED_TRACE(testing::Message() << orb.s << " px x" << orb.scale << (orb.sky ? " sky" : ""));
    int s = orb.s;
    bool sky = orb.sky;
    OrbMotion motion(BriselOrbState::connected, false, 0);
    std::int64_t t = 0;
    EclipseResources keptResources, wholeResources;
    EclipseFrameImage kept, whole;
    int compared = 0, laid = 0;
    for (const auto& step : steps) {
      SCOPED_TRACE(static_cast<int>(step.step));
      switch (step.step) {
        case Step::drift:
        case Step::still:
        case Step::calm:
          break;
        case Step::hover:
        case Step::leave:
          motion.setHovered(step.step == Step::hover, t);
          break;
        case Step::to:
          motion.update(step.state, false, t);
          break;
        case Step::theme:
          sky = !sky;
          break;
        case Step::resize:
          s += 17;
          break;
      }
      for (int i = 0; i < step.frames; ++i) {
        if (step.step != Step::still) t += 33'333;
        motion.advance(t);
        EclipseClocks c = motion.clocks();
        if (step.step == Step::calm) c.ambient = 0;
        ASSERT_TRUE(kept.render(c, s, orb.scale, sky, keptResources));
        if (kept.pending()) {
          kept.settle();
          continue;
        }
        // Whole: after a frame of another style, which draws what a style adds again.
        EclipseClocks other = atRest(BriselOrbState::error);
        if (c.style() == other.style()) other = atRest(BriselOrbState::disconnected);
        ASSERT_TRUE(drawnFrame(whole, other, s, orb.scale, sky, wholeResources));
        ASSERT_TRUE(drawnFrame(whole, c, s, orb.scale, sky, wholeResources));
        ASSERT_EQ(bytesOf(kept.surface()), bytesOf(whole.surface()))
            << "frame " << i << " of the step, at t " << t;
        ++compared;
        // A ring of pixels laid over every third frame, until the next one.
        if (i % 3 == 0) {
          const int pixels = s * orb.scale;
          const int row = cairo_image_surface_get_stride(kept.surface()) / 4;
          std::vector<EclipseFrameImage::Overlay> ring;
          for (int a = 0; a < 720; ++a) {
            const double angle = a * kPi / 360;
            const int x = static_cast<int>(pixels / 2.0 + 0.4 * pixels * std::cos(angle));
            const int y = static_cast<int>(pixels / 2.0 + 0.4 * pixels * std::sin(angle));
            ring.push_back({static_cast<std::uint32_t>(y * row + x), 0x80804000u});
          }
          // And one pixel on the disc's middle.
          ring.push_back({static_cast<std::uint32_t>(pixels / 2 * row + pixels / 2), 0xC0102030u});
          ASSERT_TRUE(kept.overlay(ring));
          ASSERT_TRUE(whole.overlay(ring));
          ASSERT_EQ(bytesOf(kept.surface()), bytesOf(whole.surface()));
          ++laid;
        }
      }
    }
    EXPECT_GT(compared, 200);
    EXPECT_GT(laid, 60);
    // And against a frame image that never drew before.
    EclipseResources freshResources;
    EclipseFrameImage fresh;
    ASSERT_TRUE(drawnFrame(fresh, motion.clocks(), s, orb.scale, sky, freshResources));
    ASSERT_TRUE(kept.render(motion.clocks(), s, orb.scale, sky, keptResources));
    EXPECT_EQ(bytesOf(kept.surface()), bytesOf(fresh.surface()));
  }
}

}  // namespace
}  // namespace brisel
