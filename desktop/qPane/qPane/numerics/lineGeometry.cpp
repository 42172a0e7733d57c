/*
 * Computes feet of perpendiculars, distances and crossings of lines, planes, segments and
 * quadrilateral outlines. The crossing tests build on one another: a quadrilateral is cut by
 * intersecting its plane with the given one and then testing the common line against the edges in
 * turn, and such a test uses the least-squares solve for two lines. Vec3 steps run in float, so
 * results that pass through them have float precision even when returned as doubles.
 */
#include "desktop/qPane/qPane/numerics/lineGeometry.h"

#include <cmath>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/CNumericSupport.h"
#include "engine/math/Vec3.h"

namespace {

ge::Vec3 toVec3(const double* v) {
  return ge::Vec3(static_cast<float>(v[0]), static_cast<float>(v[1]),
                  static_cast<float>(v[2]));
}

}  // namespace

void closest_point_on_line(float* x, float* y, float* z, float px, float py, float pz,
                           float qx, float qy, float qz, float dx, float dy, float dz) {
  const float qd = qx * dx + qy * dy + qz * dz;
  const double pd = static_cast<double>(px) * dx + static_cast<double>(py) * dy +
                    static_cast<double>(pz) * dz;
  const double dd = static_cast<double>(dx) * dx + static_cast<double>(dy) * dy +
                    static_cast<double>(dz) * dz;
  // D needs no unit length because t is divided by D . D: P = (0, 0, 0), D = (2, 0, 0) and Q = (3,
  // 4, 0) give t = 6 / 4 = 1.5 and the foot (3, 0, 0). A zero D divides by zero.
  const double t = (qd - pd) / dd;
  *x = static_cast<float>(px + t * dx);
  *y = static_cast<float>(py + t * dy);
  *z = static_cast<float>(pz + t * dz);
}

// Q comes before P here, the reverse of closest_point_on_line; either order compiles, so check it
// at the call.
void line_foot_point(float* x, float* y, float* z, float qx, float qy, float qz, float px,
                     float py, float pz, float dx, float dy, float dz) {
  double fx, fy, fz;
  line_foot_point_d(&fx, &fy, &fz, qx, qy, qz, px, py, pz, dx, dy, dz);
  *x = static_cast<float>(fx);
  *y = static_cast<float>(fy);
  *z = static_cast<float>(fz);
}

void line_foot_point_d(double* x, double* y, double* z, double qx, double qy, double qz,
                       double px, double py, double pz, double dx, double dy, double dz) {
  CGeometryCalc().line_foot_point_d(x, y, z, qx, qy, qz, px, py, pz, dx, dy, dz);
}

float point_line_distance(float qx, float qy, float qz, float px, float py, float pz,
                          float dx, float dy, float dz) {
  float x, y, z;
  line_foot_point(&x, &y, &z, qx, qy, qz, px, py, pz, dx, dy, dz);
  return ge::Vec3(qx, qy, qz).distance(ge::Vec3(x, y, z));
}

void line_plane_intersection(double* x, double* y, double* z, double px, double py,
                             double pz, double dx, double dy, double dz, double nx, double ny,
                             double nz, double k) {
  CGeometryCalc().line_plane_intersection(x, y, z, px, py, pz, dx, dy, dz, nx, ny, nz, k);
}

bool closest_point_between_lines(const double* line1, const double* line2, double* out) {
  const double* p1 = line1;
  const double* e1 = line1 + 3;
  const double* p2 = line2;
  const double* e2 = line2 + 3;
  const double rows[3][2] = {{e1[0], -e2[0]}, {e1[1], -e2[1]}, {e1[2], -e2[2]}};
  const double* A[3] = {rows[0], rows[1], rows[2]};
  const double b[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  double ts[2];
  if (!svd_least_squares(3, 2, A, b, ts, nullptr, nullptr)) return false;
  for (int i = 0; i < 3; ++i) out[i] = p1[i] + ts[0] * e1[i];
  return true;
}

bool plane_plane_intersection(double* px, double* py, double* pz, double* dx, double* dy,
                              double* dz, double p1x, double p1y, double p1z, double n1x,
                              double n1y, double n1z, double p2x, double p2y, double p2z,
                              double n2x, double n2y, double n2z) {
  const double n1d[3] = {n1x, n1y, n1z};
  const double n2d[3] = {n2x, n2y, n2z};
  const ge::Vec3 n1 = toVec3(n1d);
  const ge::Vec3 n2 = toVec3(n2d);
  ge::Vec3 c;
  ge::Vec3::cross(n1, n2, &c);
  // The normals' lengths count here: perpendicular normals of length 0.001 have a cross product of
  // 1e-6 and are refused.
  if (c.length() < 1e-5f) return false;
  const double d1 = p1x * n1x + p1y * n1y + p1z * n1z;
  const double d2 = p2x * n2x + p2y * n2y + p2z * n2z;
  const float dot = n1.dot(n2);
  const float len1 = n1.lengthSquared();
  const float len2 = n2.lengthSquared();
  // The point is sought as a combination of both normals, which makes it the one nearest to the
  // origin; h and g solve the two plane equations by Cramer's rule. For normals (1, 0, 0) and (0,
  // 1, 0) with d1 = 2 and d2 = 3, det is 1 and the point is (2, 3, 0).
  const float h = static_cast<float>(len2 * d1 - d2 * dot);
  const float g = static_cast<float>(d2 * len1 - d1 * dot);
  const float det = len1 * len2 - dot * dot;
  const ge::Vec3 point = (n1 * h + n2 * g) / det;
  *px = point.x;
  *py = point.y;
  *pz = point.z;
  c.normalize();
  *dx = c.x;
  *dy = c.y;
  *dz = c.z;
  return true;
}

bool line_crosses_segment(const double* L, const double* A, const double* B, double* X) {
  const ge::Vec3 a = toVec3(A);
  const ge::Vec3 b = toVec3(B);
  ge::Vec3 e = a - b;
  if (e.length() <= 0.0f) return false;
  e.normalize();
  float angle = ge::Vec3::angle(toVec3(L + 3), e);
  if (angle > 3.14f) angle -= 3.1415926f;
  if (std::fabs(angle) < 0.01f) return false;
  const double segmentLine[6] = {A[0], A[1], A[2], e.x, e.y, e.z};
  if (!closest_point_between_lines(L, segmentLine, X)) return false;
  const ge::Vec3 x = toVec3(X);
  const float ab = a.distance(b);
  const float tolerance = ab > 1.0f ? 0.01f : 0.001f;
  // The distances to both ends add up to the segment's length just for points on it. The tolerance
  // applies to that sum, not to the sideways gap: 0.1 beside the middle of a segment of length 2
  // gives about 2.00998, which passes.
  return ab + tolerance >= x.distance(a) + x.distance(b);
}

bool plane_quad_crossing(const double* P1, const double* N1, const double* quad, double* E1,
                         double* E2) {
  const ge::Vec3 c0 = toVec3(quad), c1 = toVec3(quad + 3), c2 = toVec3(quad + 6);
  ge::Vec3 n2;
  // Three corners define the quadrilateral's plane, so c3 is taken to lie in it. Unit length keeps
  // the parallel test above independent of the quadrilateral's size.
  ge::Vec3::cross(c0 - c1, c1 - c2, &n2);
  n2.normalize();
  double line[6];
  if (!plane_plane_intersection(&line[0], &line[1], &line[2], &line[3], &line[4], &line[5],
                                P1[0], P1[1], P1[2], N1[0], N1[1], N1[2], quad[0], quad[1],
                                quad[2], n2.x, n2.y, n2.z))
    return false;
  bool first = true;
  for (int edge = 0; edge < 4; ++edge) {
    const double* from = quad + 3 * edge;
    const double* to = quad + 3 * ((edge + 1) % 4);
    double crossing[3];
    if (!line_crosses_segment(line, from, to, crossing)) continue;
    double* target = first ? E1 : E2;
    for (int i = 0; i < 3; ++i) target[i] = crossing[i];
    if (!first) return true;
    first = false;
  }
  return false;
}
