// Point-to-triangle distances and signed distances to a triangle mesh.
#include <cmath>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"

namespace {

// Start value for the squared distance searches. If no triangle is in reach, its root, about
// 3.16e152, is the size of the reported distance.
constexpr double kFar = 1e305;
// Used in two ways: as an absolute squared length for segments, so one shorter than 0.001 is a
// point, and as a relative limit for the area test of triangles.
constexpr double kFlat = 1e-6;

double dotv(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Needs no root and is never smaller than the straight-line distance, which suits it to a quick
// rejection test.
double cityBlock(const double* a, const double* b) {
  return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

// Closest point of the segment from A along E (|E|^2 = len2): squared distance and its
// parameter; a segment shorter than the threshold counts as its start.
double segmentDistanceSq(const double* X, const double* A, const double* E, double len2,
                         double* param) {
  const double d[3] = {X[0] - A[0], X[1] - A[1], X[2] - A[2]};
  const double dd = dotv(d, d);
  *param = 0.0;
  // This also keeps the division below away from a zero length.
  if (len2 < kFlat) return dd;
  const double along = dotv(E, d);
  const double k = along / len2;
  if (k <= 0.0) return dd;
  if (k >= 1.0) {
    *param = 1.0;
    const double e[3] = {X[0] - A[0] - E[0], X[1] - A[1] - E[1], X[2] - A[2] - E[2]};
    return dotv(e, e);
  }
  *param = k;
  // Pythagoras again: for A at the origin, E = (4, 0, 0) and X = (1, 2, 0), dd = 5 and along = 4,
  // so 5 - 16/16 = 4.
  return dd - along * along / len2;
}

// The region method on (B, E0, E1); s and t written always.
double edgesDistanceSq(const double* X, const double* B, const double* E0, const double* E1,
                       double* sOut, double* tOut) {
  const double D[3] = {B[0] - X[0], B[1] - X[1], B[2] - X[2]};
  // Minimises |B + s·E0 + t·E1 - X|² = a·s² + 2b·s·t + c·t² + 2d·s + 2e·t + f over s ≥ 0, t ≥ 0, s
  // + t ≤ 1. The signs of the unconstrained solution tell which edge or corner holds the minimum
  // when it falls outside the triangle.
  const double a = dotv(E0, E0), b = dotv(E0, E1), c = dotv(E1, E1);
  const double d = dotv(E0, D), e = dotv(E1, D), f = dotv(D, D);
  const double det = std::fabs(a * c - b * b);
  // Both values are still multiplied by det; only the interior case divides, so the region tests
  // need no division. With unit edges along x and y from the origin and X = (0.25, 0.25, 2), s = t
  // = 0.25 and sq = 4.
  double s = b * e - c * d, t = b * d - a * e, sq = 0.0;
  auto interior = [&] { return s * (a * s + b * t + 2 * d) + t * (b * s + c * t + 2 * e) + f; };
  // Edge s = 0 (t along E1) and edge t = 0 (s along E0), clamped.
  auto edgeT = [&] {
    s = 0;
    // A slope e that is not negative means the distance grows from B onwards, so the corner is
    // nearest.
    if (e >= 0) {
      t = 0;
      sq = f;
    } else if (-e >= c) {
      t = 1;
      sq = c + 2 * e + f;
    } else {
      t = -e / c;
      sq = e * t + f;
    }
  };
  auto edgeS = [&] {
    t = 0;
    if (d >= 0) {
      s = 0;
      sq = f;
    } else if (-d >= a) {
      s = 1;
      sq = a + 2 * d + f;
    } else {
      s = -d / a;
      sq = d * s + f;
    }
  };
  if (s + t <= det) {
    if (s < 0) {
      if (t < 0) {
        // Beyond corner B either adjoining edge can hold the minimum; a negative d says the
        // distance falls along E0.
        if (d < 0)
          edgeS();
        else
          edgeT();
      } else {
        edgeT();
      }
    } else if (t < 0) {
      edgeS();
    } else {
      // Requires det > 0, which means the edges must not be parallel.
      s /= det;
      t /= det;
      sq = interior();
    }
  } else {
    // Squared length of the edge opposite B, along which s + t = 1.
    const double denom = a - 2 * b + c;
    if (s < 0) {
      const double tmp0 = b + d, tmp1 = c + e;
      // Compares slopes at the corner s = 0, t = 1: if moving along the slanted edge shortens the
      // distance, the minimum is there, otherwise on the edge s = 0.
      if (tmp1 > tmp0) {
        const double numer = tmp1 - tmp0;
        if (numer >= denom) {
          s = 1;
          t = 0;
          sq = a + 2 * d + f;
        } else {
          s = numer / denom;
          t = 1 - s;
          sq = interior();
        }
      } else {
        edgeT();
      }
    } else if (t < 0) {
      // The mirror image of the case above, seen from the corner s = 1, t = 0.
      const double tmp0 = b + e, tmp1 = a + d;
      if (tmp1 > tmp0) {
        const double numer = tmp1 - tmp0;
        if (numer >= denom) {
          t = 1;
          s = 0;
          sq = c + 2 * e + f;
        } else {
          t = numer / denom;
          s = 1 - t;
          sq = interior();
        }
      } else {
        edgeS();
      }
    } else {
      // The projection lies beyond the slanted edge alone, so it is enough to clamp the position
      // on that edge between its two corners.
      const double numer = c + e - b - d;
      if (numer <= 0) {
        s = 0;
        t = 1;
        sq = c + 2 * e + f;
      } else if (numer >= denom) {
        s = 1;
        t = 0;
        sq = a + 2 * d + f;
      } else {
        s = numer / denom;
        t = 1 - s;
        sq = interior();
      }
    }
  }
  *sOut = s;
  *tOut = t;
  // For X on the triangle, rounding can leave a tiny negative value, which would turn a later sqrt
  // into NaN.
  return std::fabs(sq);
}

}  // namespace

// Expects one vertex followed by two edge vectors, not three vertices. There is no flatness test
// on this path, so the edges must not be parallel. Either of s and t may be null.
double CGeometryCalc::triangle_distance_sq_edges(const double* X, const double* triangle,
                                                 double* s, double* t) const {
  double ss = 0.0, tt = 0.0;
  const double d = edgesDistanceSq(X, triangle, triangle + 3, triangle + 6, &ss, &tt);
  if (s) *s = ss;
  if (t) *t = tt;
  return d;
}

double CGeometryCalc::triangle_distance_sq(const double* X, const double* triangle, double* s,
                                           double* t) const {
  const double* P0 = triangle;
  const double* P1 = triangle + 3;
  const double* P2 = triangle + 6;
  const double E0[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
  const double E1[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
  const double a = dotv(E0, E0), b = dotv(E0, E1), c = dotv(E1, E1);
  double ss = 0.0, tt = 0.0, d = 0.0;
  // Flat when the edges' angle is below about 0.06 degrees: a threshold relative to the
  // triangle's size, so small (or millimetre-scaled) triangles are not taken for flat.
  if (std::fabs(a * c - b * b) >= kFlat * a * c && a * c > 0.0) {
    d = edgesDistanceSq(X, P0, E0, E1, &ss, &tt);
  } else {
    // A flat triangle: the nearest of its three edges.
    const double E2[3] = {P2[0] - P1[0], P2[1] - P1[1], P2[2] - P1[2]};
    // On this path t no longer holds a coordinate but a code: -1 for edge P0P1, -2 for P0P2 and -3
    // for P1P2, with s the position along that edge. The regular path yields t from 0 to 1, so the
    // two cannot be confused.
    double k01 = 0.0, k02 = 0.0, k12 = 0.0;
    const double d01 = segmentDistanceSq(X, P0, E0, a, &k01);
    const double d02 = segmentDistanceSq(X, P0, E1, c, &k02);
    const double d12 = segmentDistanceSq(X, P1, E2, dotv(E2, E2), &k12);
    if (d12 < d01 && d12 < d02) {
      d = d12;
      ss = k12;
      tt = -3;
    } else if (d02 < d01) {
      d = d02;
      ss = k02;
      tt = -2;
    } else {
      d = d01;
      ss = k01;
      tt = -1;
    }
  }
  if (s) *s = ss;
  if (t) *t = tt;
  return d;
}

double CGeometryCalc::triangle_distance(const double* X, const double* triangle) const {
  return std::sqrt(triangle_distance_sq(X, triangle, nullptr, nullptr));
}

double CGeometryCalc::triangle_closest_point(const double* X, const double* triangle,
                                             double* out) const {
  double s = 0.0, t = 0.0;
  const double d = triangle_distance_sq(X, triangle, &s, &t);
  const double* P0 = triangle;
  const double* P1 = triangle + 3;
  const double* P2 = triangle + 6;
  // A flat triangle names its edge by a negative code in t.
  const bool flat = t < 0 && (t == -1 || t == -2 || t == -3);
  // Undoes the encoding of triangle_distance_sq: t = -3 with s = 0.5 gives the midpoint of P1P2,
  // for example.
  for (int k = 0; k < 3; ++k) {
    if (!flat)
      out[k] = P0[k] + s * (P1[k] - P0[k]) + t * (P2[k] - P0[k]);
    else if (t == -1)
      out[k] = P0[k] + s * (P1[k] - P0[k]);
    else if (t == -2)
      out[k] = P0[k] + s * (P2[k] - P0[k]);
    else
      out[k] = P1[k] + s * (P2[k] - P1[k]);
  }
  return std::sqrt(d);
}

// Each triangle is nine consecutive values. An edge shared by two triangles enters the mean twice.
double CGeometryCalc::triangle_edge_lengths(int count, const double* triangles,
                                            double* mean) const {
  double sum = 0.0, longest = -1e305;
  for (int i = 0; i < count; ++i) {
    const double* P = triangles + 9 * i;
    const int edges[3][2] = {{1, 2}, {2, 0}, {1, 0}};
    for (const auto& e : edges) {
      const double* A = P + 3 * e[0];
      const double* B = P + 3 * e[1];
      const double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
      const double sq = dotv(d, d);
      sum += std::sqrt(sq);
      // Compares squares, so that only the final maximum needs a root on return.
      longest = std::fmax(longest, sq);
    }
  }
  if (mean) *mean = sum / (3.0 * count);
  // Triangles that have all shrunk to points give 0, while an empty list gives -1e305.
  return longest > 0 ? std::sqrt(longest) : (count > 0 ? 0.0 : -1e305);
}

// Positive on the side from which the vertices run counter-clockwise. The value grows with the
// triangle's area as well as with the height of X, so only its sign is meaningful across
// triangles.
double CGeometryCalc::triangle_side(const double* X, const double* triangle) const {
  const double* P0 = triangle;
  const double E0[3] = {triangle[3] - P0[0], triangle[4] - P0[1], triangle[5] - P0[2]};
  const double E1[3] = {triangle[6] - P0[0], triangle[7] - P0[1], triangle[8] - P0[2]};
  double n[3];
  cross3(E0, E1, n);
  const double d[3] = {X[0] - P0[0], X[1] - P0[1], X[2] - P0[2]};
  return dotv(d, n);
}

// Replaces the coordinates in points by distances: point i is read from 3i onwards and its
// distance goes to points[i]. The sign follows triangle_side of the nearest triangle, so the mesh
// needs a consistent vertex order.
bool CGeometryCalc::mesh_signed_distances(int npoints, int ntri, double* points,
                                          const double* triangles, double margin,
                                          double spread) const {
  if (npoints < 1 || ntri < 1) return true;
  double mean = 0.0;
  const double maxedge = triangle_edge_lengths(ntri, triangles, &mean);
  const double re = maxedge + margin;
  const double rc = maxedge * spread + margin;
  // A cached list is complete for a point within ru of its centre as long as ru + re does not
  // exceed rc. With maxedge 1, margin 0.5 and spread 6, re = 1.5, rc = 6.5 and ru = 4, and 5.5
  // fits. For a spread up to 5, two fifths of rc must cover re.
  const double ru = spread > 5 ? (spread - 2) * maxedge : 3 * rc / 5;

  std::vector<const double*> cache;  // candidate triangles near the cache centre
  double centre[3] = {0, 0, 0};
  for (int i = 0; i < npoints; ++i) {
    // Copied first, because the result for point 0 overwrites its own x coordinate.
    const double X[3] = {points[3 * i], points[3 * i + 1], points[3 * i + 2]};
    double best = kFar;
    const double* nearest = nullptr;
    auto consider = [&](const double* tri) {
      // Only the triangle's first vertex is tested, which is why re includes the longest edge.
      if (cityBlock(tri, X) >= re) return;
      const double d = triangle_distance_sq(X, tri, nullptr, nullptr);
      if (d >= 0 && d < best) {
        best = d;
        nearest = tri;
      }
    };
    const double* firstSearched = triangles;
    // The first point has to search the full list, since no cache or centre exists yet.
    if (i > 0 && cityBlock(X, centre) < ru) {
      firstSearched = cache.empty() ? nullptr : cache.front();
      for (const double* tri : cache) consider(tri);
    } else {
      // One pass over all triangles both answers this point and collects the candidates for its
      // neighbours, so points ordered by position reuse the cache most.
      cache.clear();
      for (int k = 0; k < ntri; ++k) {
        const double* tri = triangles + 9 * k;
        if (cityBlock(tri, X) < rc) cache.push_back(tri);
        consider(tri);
      }
      centre[0] = X[0];
      centre[1] = X[1];
      centre[2] = X[2];
    }
    // Nothing within reach: the far value, signed by the first triangle of the list searched
    // (positive when that list was empty).
    const double* sideOf = nearest ? nearest : firstSearched;
    const double distance = std::sqrt(best);
    points[i] = sideOf && triangle_side(X, sideOf) < 0 ? -distance : distance;
  }
  return true;
}
