#pragma once
#include <cstdint>

namespace ge {

/// Anti-aliased Euclidean distance transform of a coverage image (0 outside, 1 inside,
/// partial coverage on edge pixels), for distance-field glyphs. All arrays are row-major
/// w x h, allocated by the caller; nothing is allocated here.

/// Unit gradient estimate of every inner edge pixel (0 < coverage < 1); other pixels keep
/// the values in gx and gy (zero-filled by the caller).
void computeGradient(const double* image, int w, int h, double* gx, double* gy);

/// Distance from a pixel's centre to the edge inside it, for coverage a and edge normal
/// (gx, gy).
double edgeDistance(double gx, double gy, double a);

/// Distance of pixel c to the edge pixel c - xc - yc * w, reached with offset (xi, yi);
/// 1,000,000 when that pixel has no coverage.
double candidateDistance(const double* image, const double* gx, const double* gy, int w, int c,
                         int xc, int yc, int xi, int yi);

/// Fills dist with each pixel's distance to the shape's edge (0 inside), sweeping until
/// nothing changes; distx and disty receive the offsets to the nearest edge pixel.
void distanceTransform(const double* image, const double* gx, const double* gy, int w, int h,
                       int16_t* distx, int16_t* disty, double* dist);

}  // namespace ge
