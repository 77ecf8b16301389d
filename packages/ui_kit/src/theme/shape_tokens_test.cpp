#include "packages/ui_kit/src/theme/shape_tokens.h"

#include <cairomm/surface.h>
#include <gtest/gtest.h>

namespace brisel {
namespace {

// Alpha of one pixel after filling the shape in opaque black on a clear 100x60 image.
class ContinuousShapeTest : public ::testing::Test {
 protected:
  int alphaAt(const BriselContinuousShape& shape, int x, int y) {
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 100, 60);
    auto cr = Cairo::Context::create(surface);
    shape.appendPath(cr, 0, 0, 100, 60);
    setSourceColor(cr, BriselColor{0xFF000000});
    cr->fill();
    surface->flush();
    const unsigned char* row = surface->get_data() + y * surface->get_stride();
    return row[x * 4 + 3];
  }
};

TEST_F(ContinuousShapeTest, RoundsCornersAndFillsTheRest) {
  const BriselContinuousShape shape = BriselTokens::continuous(16);
  EXPECT_EQ(alphaAt(shape, 0, 0), 0);
  EXPECT_EQ(alphaAt(shape, 99, 59), 0);
  EXPECT_EQ(alphaAt(shape, 50, 30), 255);
  EXPECT_EQ(alphaAt(shape, 50, 0), 255);
  EXPECT_EQ(alphaAt(shape, 0, 30), 255);
  // A superellipse corner reaches closer to the corner than a circle quarter of that radius:
  // (3, 3) lies outside the circle but inside the continuous curve.
  EXPECT_GT(alphaAt(shape, 3, 3), 0);
  EXPECT_FALSE(shape.side.has_value());
}

TEST_F(ContinuousShapeTest, SquareBottomKeepsBottomCornersFilled) {
  BriselContinuousShape sheet = BriselTokens::continuous(24);
  sheet.squareBottom = true;
  EXPECT_EQ(alphaAt(sheet, 0, 0), 0);
  EXPECT_EQ(alphaAt(sheet, 0, 59), 255);
  EXPECT_EQ(alphaAt(sheet, 99, 59), 255);
}

TEST_F(ContinuousShapeTest, OversizedRadiusBecomesAStadium) {
  const BriselContinuousShape pill = BriselTokens::continuous(1000);
  EXPECT_EQ(alphaAt(pill, 50, 30), 255);
  EXPECT_GT(alphaAt(pill, 0, 30), 200);  // the curve's leftmost point, anti-aliased
  EXPECT_EQ(alphaAt(pill, 2, 2), 0);
}

}  // namespace
}  // namespace brisel
