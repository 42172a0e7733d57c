/*
 * Turns a coverage image into distances from the shape's edge in two stages. computeGradient
 * estimates the edge direction in partly covered pixels; distanceTransform uses it to place the
 * edge inside those pixels and then spreads the result outwards. Spreading works by each pixel
 * trying the nearest edge pixel of its neighbours and measuring to it with candidateDistance. The
 * gradient has to be ready first, because distanceTransform reads gx and gy from its first loop
 * on.
 */
#include "engine/renderer/DistanceTransform.h"

#include <cmath>
#include <utility>

namespace ge {
namespace {

constexpr double kSqrt2 = 1.4142136;
constexpr double kFar = 1000000.0;
// Smallest gain that counts as an improvement; without it rounding noise could keep the sweeps
// going.
constexpr double kEpsilon = 0.001;

}  // namespace

void computeGradient(const double* img, int w, int h, double* gx, double* gy) {
  // The outermost pixels are left out because the kernel reaches one pixel in each direction.
  for (int y = 1; y < h - 1; ++y) {
    for (int x = 1; x < w - 1; ++x) {
      const int k = y * w + x;
      if (img[k] <= 0.0 || img[k] >= 1.0) continue;
      const double gradx = -img[k - w - 1] - kSqrt2 * img[k - 1] - img[k + w - 1] +
                           img[k - w + 1] + kSqrt2 * img[k + 1] + img[k + w + 1];
      const double grady = -img[k - w - 1] - kSqrt2 * img[k - w] - img[k + w - 1] +
                           img[k - w + 1] + kSqrt2 * img[k + w] + img[k + w + 1];
      gx[k] = gradx;
      gy[k] = grady;
      const double length = gradx * gradx + grady * grady;
      // A zero gradient cannot be normalised; it stays 0, and edgeDistance then takes its first
      // branch.
      if (length > 0.0) {
        const double inv = 1.0 / std::sqrt(length);
        gx[k] = gradx * inv;
        gy[k] = grady * inv;
      }
    }
  }
}

double edgeDistance(double gx, double gy, double a) {
  // An edge parallel to a pixel side moves linearly with coverage: a = 0.25 gives a distance of
  // 0.25.
  if (gx == 0.0 || gy == 0.0) return 0.5 - a;
  const double length = std::sqrt(gx * gx + gy * gy);
  gx = std::fabs(gx / length);
  gy = std::fabs(gy / length);
  // Symmetry allows folding the normal so that gx >= gy, and one set of formulas serves all
  // directions.
  if (gx < gy) std::swap(gx, gy);
  // a1 is the area of the triangle cut off when the edge runs through a pixel corner. With gx = gy
  // = 0.7071 it is 0.5, and a = 0.125 then gives 0.7071 - 0.3536 = 0.3536.
  const double a1 = 0.5 * gy / gx;
  if (a < a1) return 0.5 * (gx + gy) - std::sqrt(2.0 * gx * gy * a);
  if (a < 1.0 - a1) return (0.5 - a) * gx;
  return -0.5 * (gx + gy) + std::sqrt(2.0 * gx * gy * (1.0 - a));
}

double candidateDistance(const double* img, const double* gx, const double* gy, int w, int c,
                         int xc, int yc, int xi, int yi) {
  const int closest = c - xc - yc * w;
  double a = img[closest];
  if (a > 1.0) a = 1.0;
  if (a < 0.0) a = 0.0;
  if (a == 0.0) return kFar;
  const double dx = xi;
  const double dy = yi;
  const double d = std::sqrt(dx * dx + dy * dy);
  // At offset 0 there is no direction to the edge pixel, so its stored gradient is used; elsewhere
  // the offset itself serves as the normal.
  if (d == 0.0) return edgeDistance(gx[closest], gy[closest], a);
  return d + edgeDistance(dx, dy, a);
}

namespace {

struct Sweep {
  const double* img;
  const double* gx;
  const double* gy;
  int w;
  int16_t* distx;
  int16_t* disty;
  double* dist;
  bool changed;

  // Pixel i tests neighbour n, which lies at (dx, dy) from i.
  void test(int i, int n, int dx, int dy) {
    // Full pixels and edge pixels more than half covered already have a distance of 0 or less and
    // keep it.
    if (dist[i] <= 0.0) return;
    const int cdistx = distx[n];
    const int cdisty = disty[n];
    // A left neighbour (dx = -1) with offset 0 gives newdistx = 1; if its coverage is 0.5, the
    // candidate distance is 1 + 0 = 1.
    const int newdistx = cdistx - dx;
    const int newdisty = cdisty - dy;
    const double newdist = candidateDistance(img, gx, gy, w, n, cdistx, cdisty, newdistx, newdisty);
    if (newdist < dist[i] - kEpsilon) {
      distx[i] = static_cast<int16_t>(newdistx);
      disty[i] = static_cast<int16_t>(newdisty);
      dist[i] = newdist;
      changed = true;
    }
  }
};

}  // namespace

void distanceTransform(const double* img, const double* gx, const double* gy, int w, int h,
                       int16_t* distx, int16_t* disty, double* dist) {
  for (int i = 0; i < w * h; ++i) {
    distx[i] = 0;
    disty[i] = 0;
    if (img[i] <= 0.0)
      dist[i] = kFar;
    else if (img[i] < 1.0)
      dist[i] = edgeDistance(gx[i], gy[i], img[i]);
    else
      dist[i] = 0.0;
  }
  if (h < 2) return;
  // A neighbour n = i + (dx, dy) offers its edge pixel n - offset(n), which seen from i
  // has the offset offset(n) - (dx, dy).
  Sweep s{img, gx, gy, w, distx, disty, dist, false};
  // Offsets taken over late in one round can shorten other pixels' routes in the next, hence the
  // repetition.
  do {
    s.changed = false;
    for (int y = 1; y < h; ++y) {
      int i = y * w;
      // Leftmost pixel: above, above right.
      s.test(i, i - w, 0, -1);
      if (w > 1) s.test(i, i - w + 1, 1, -1);
      for (int x = 1; x < w - 1; ++x) {
        ++i;
        s.test(i, i - 1, -1, 0);
        s.test(i, i - w - 1, -1, -1);
        s.test(i, i - w, 0, -1);
        s.test(i, i - w + 1, 1, -1);
      }
      if (w > 1) {
        ++i;  // rightmost pixel: left, above left, above
        s.test(i, i - 1, -1, 0);
        s.test(i, i - w - 1, -1, -1);
        s.test(i, i - w, 0, -1);
      }
      // Right to left from the second-to-last pixel: right neighbour.
      for (int x = w - 2; x >= 0; --x) {
        i = y * w + x;
        s.test(i, i + 1, 1, 0);
      }
    }
    for (int y = h - 2; y >= 0; --y) {
      int i = y * w + w - 1;
      // Rightmost pixel: below, below left.
      s.test(i, i + w, 0, 1);
      if (w > 1) s.test(i, i + w - 1, -1, 1);
      for (int x = w - 2; x > 0; --x) {
        --i;
        s.test(i, i + 1, 1, 0);
        s.test(i, i + w + 1, 1, 1);
        s.test(i, i + w, 0, 1);
        s.test(i, i + w - 1, -1, 1);
      }
      if (w > 1) {
        --i;  // leftmost pixel: right, below right, below
        s.test(i, i + 1, 1, 0);
        s.test(i, i + w + 1, 1, 1);
        s.test(i, i + w, 0, 1);
      }
      // Left to right from the second pixel: left neighbour.
      for (int x = 1; x < w; ++x) {
        i = y * w + x;
        s.test(i, i - 1, -1, 0);
      }
    }
  } while (s.changed);
}

}  // namespace ge
