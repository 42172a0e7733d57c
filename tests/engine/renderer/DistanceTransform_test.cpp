/*
 * Checks the distance transform on small images whose answers can be worked out by hand. A Field
 * owns one width * height buffer for each array argument; the image tests fill its image, call
 * run() and then read dist. The edge formula is also tested directly, without a Field.
 */
#include "engine/renderer/DistanceTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Field {
  int w, h;
  std::vector<double> image, gx, gy, dist;
  std::vector<int16_t> dx, dy;
  Field(int width, int height, double fill)
      : w(width), h(height), image(width * height, fill), gx(width * height, 0.0),
        gy(width * height, 0.0), dist(width * height, -1.0), dx(width * height, 0),
        dy(width * height, 0) {}
  // The gradients must be computed first, because distanceTransform takes gx and gy as input.
  void run() {
    ge::computeGradient(image.data(), w, h, gx.data(), gy.data());
    ge::distanceTransform(image.data(), gx.data(), gy.data(), w, h, dx.data(), dy.data(),
                          dist.data());
  }
  double at(int x, int y) const { return dist[y * w + x]; }
};

TEST(DistanceTransform, HardVerticalEdge) {
  // Two covered columns, then background.
  Field f(6, 4, 0.0);
  for (int y = 0; y < f.h; ++y) f.image[y * f.w] = f.image[y * f.w + 1] = 1.0;
  f.run();
  for (int y = 0; y < f.h; ++y) {
    EXPECT_DOUBLE_EQ(0.0, f.at(1, y)) << "row " << y;
    EXPECT_DOUBLE_EQ(0.5, f.at(2, y)) << "row " << y;
    EXPECT_DOUBLE_EQ(1.5, f.at(3, y)) << "row " << y;
    // Column 5 is 4 pixels from the centre of covered column 1, and the edge lies half a pixel
    // nearer: 4 - 0.5 = 3.5.
    EXPECT_DOUBLE_EQ(3.5, f.at(5, y)) << "row " << y;
  }
}

TEST(DistanceTransform, EmptyAndFullImages) {
  Field empty(5, 5, 0.0);
  empty.run();
  for (double d : empty.dist) EXPECT_EQ(1000000.0, d);
  Field full(5, 5, 1.0);
  full.run();
  for (double d : full.dist) EXPECT_EQ(0.0, d);
}

TEST(DistanceTransform, EdgeDistanceCases) {
  // For (2, 1), an a below a1 expects 0.5 * (gx + gy) - sqrt(2 * gx * gy * a) with normalised
  // components: a = 0.1 gives 0.6708 - 0.2828 = 0.388, and a = 0.9 mirrors it to -0.388.
  static const struct { double gx, gy, a, want; } cases[] = {
      {1, 0, 0.5, 0.0},   // along one axis: 0.5 - a
      {0, 1, 0.25, 0.25},
      {1, 1, 0.5, 0.0},   // diagonal edge through the centre
      {1, 1, 0.0, 0.5 * 1.4142135623730951},
      // (2, 1) normalised is (0.8944, 0.4472), so a1 = 0.25: the three branches.
      {2, 1, 0.1, 0.5 * 3 / 2.23606797749979 - std::sqrt(2 * 0.4 * 0.1)},
      {1, -2, 0.3, (0.5 - 0.3) * 2 / 2.23606797749979},  // the larger component counts
      {2, 1, 0.9, -0.5 * 3 / 2.23606797749979 + std::sqrt(2 * 0.4 * 0.1)},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(c.want, ge::edgeDistance(c.gx, c.gy, c.a), 1e-9)
        << c.gx << "," << c.gy << " a=" << c.a;
}

TEST(DistanceTransform, DiagonalDistanceFromASinglePixel) {
  Field f(7, 7, 0.0);
  f.image[3 * 7 + 3] = 1.0;
  f.run();
  // Offset (2, 2) to the covered pixel: its length less half a pixel toward it.
  EXPECT_NEAR(2.0 * 1.4142135623730951 - 0.5 * 1.4142135623730951, f.at(5, 5), 1e-9);
  EXPECT_NEAR(2.5, f.at(6, 3), 1e-9);
}

}  // namespace
