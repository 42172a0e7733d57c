#pragma once

// Triangle meshes for the distance tests: a unit cube and a sphere, outward normals,
// nine doubles per triangle.
#include <cmath>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"

namespace meshFixtures {

inline void addTriangle(std::vector<double>& out, const double* a, const double* b,
                        const double* c) {
  out.insert(out.end(), a, a + 3);
  out.insert(out.end(), b, b + 3);
  out.insert(out.end(), c, c + 3);
}

inline std::vector<double> unitCube() {
  // Each face as two triangles, counter-clockwise seen from outside.
  static const double v[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                 {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  static const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                  {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
  std::vector<double> out;
  for (const auto& f : faces) {
    addTriangle(out, v[f[0]], v[f[1]], v[f[2]]);
    addTriangle(out, v[f[0]], v[f[2]], v[f[3]]);
  }
  return out;
}

// A UV sphere of radius r about c with rings x segments quads split in two.
inline std::vector<double> sphere(double r, const double* c, int rings, int segments) {
  std::vector<double> out;
  const double pi = 3.14159265358979323846;
  auto at = [&](int i, int j, double* p) {
    const double th = pi * i / rings, ph = 2 * pi * j / segments;
    p[0] = c[0] + r * std::sin(th) * std::cos(ph);
    p[1] = c[1] + r * std::sin(th) * std::sin(ph);
    p[2] = c[2] + r * std::cos(th);
  };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < segments; ++j) {
      double a[3], b[3], d[3], e[3];
      at(i, j, a);
      at(i + 1, j, b);
      at(i + 1, j + 1, d);
      at(i, j + 1, e);
      if (i != rings - 1) addTriangle(out, a, b, d);
      if (i != 0) addTriangle(out, a, d, e);
    }
  return out;
}

// Signed distance by looking at every triangle.
inline double bruteSignedDistance(const std::vector<double>& mesh, const double* X) {
  CGeometryCalc calc;
  double best = 1e305;
  const double* nearest = mesh.data();
  for (size_t k = 0; k + 9 <= mesh.size(); k += 9) {
    const double d = calc.triangle_distance_sq(X, &mesh[k], nullptr, nullptr);
    if (d < best) {
      best = d;
      nearest = &mesh[k];
    }
  }
  const double dist = std::sqrt(best);
  return calc.triangle_side(X, nearest) < 0 ? -dist : dist;
}

}  // namespace meshFixtures
