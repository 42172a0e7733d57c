/*
 * Answers questions of angle, collinearity, projection and distance for vectors given as raw
 * triples. Inputs are loaded into a small value type and mostly normalised before use. The
 * collinearity and plane tests reduce to angleBetween, with planes represented by the normalised
 * cross product of their two spanning vectors. IsPointInTriangle first projects onto the
 * triangle's plane and then works within it, and the 2D distance is the 3D one with z set to 0. No
 * state is kept between calls.
 */
#include "desktop/qPane/qPane/numerics/vectorGeometry.h"

#include <algorithm>
#include <cmath>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/mvMatrix.h"

namespace {

// The address of x is passed on as a pointer to three doubles, so the members must stay adjacent
// and in this order.
struct V3 {
  double x, y, z;
};

V3 load(const double* p) { return {p[0], p[1], p[2]}; }
V3 sub(const V3& a, const V3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const V3& a, const V3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(const V3& a, const V3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double length(const V3& a) { return std::sqrt(dot(a, a)); }

// Normalised in place unless of length 0.
void normalizeNonZero(V3* a) {
  if (length(*a) != 0.0) CGeometryCalc().normalize3(&a->x, &a->y, &a->z);
}

double angleBetween(V3 u, V3 v) {
  // Too short a vector has no usable direction and reports 0, the same as parallel vectors;
  // callers that must tell these apart have to check lengths themselves.
  if (length(u) < 1e-4 || length(v) < 1e-4) return 0.0;
  normalizeNonZero(&u);
  normalizeNonZero(&v);
  // Rounding can take the product of unit vectors just past 1, where acos has no value.
  const double angle = std::acos(std::clamp(dot(u, v), -1.0, 1.0));
  if (std::fabs(angle) < 1e-4) return 0.0;
  // With this value of pi, opposite vectors give about 180.00015, which the 0.001 degree
  // tolerances below absorb.
  return angle * 180.0 / 3.14159;
}

// The angle between w and the unit normal of the plane spanned by u and v.
double angleToNormal(const double* w, const double* u, const double* v) {
  V3 a = load(u), b = load(v), d = load(w);
  normalizeNonZero(&a);
  normalizeNonZero(&b);
  // u and v must not be parallel, or the normal has no meaningful direction; when the product is
  // exactly zero, the angle comes out as 0.
  V3 n = cross(a, b);
  normalizeNonZero(&n);
  normalizeNonZero(&d);
  return angleBetween(n, d);
}

}  // namespace

double AngleBetween(const double* u, const double* v) { return angleBetween(load(u), load(v)); }

bool AreCollinear(const double* a, const double* b, const double* c, double tolerance) {
  const V3 pa = load(a);
  V3 ab = sub(pa, load(b)), ac = sub(pa, load(c));
  // Normalising first keeps the 1e-4 length cut-off in angleBetween from catching points that are
  // merely close together. If a coincides with b or c, the angle is 0 and the points count as
  // collinear.
  normalizeNonZero(&ab);
  normalizeNonZero(&ac);
  const double angle = angleBetween(ab, ac);
  return std::fabs(angle) <= tolerance || std::fabs(angle - 180.0) <= tolerance;
}

bool IsParallelToPlane(const double* w, const double* u, const double* v, double* angle) {
  *angle = angleToNormal(w, u, v);
  return std::fabs(*angle - 90.0) <= 0.001;
}

bool IsPerpendicularToPlane(const double* w, const double* u, const double* v) {
  const double angle = angleToNormal(w, u, v);
  return std::fabs(angle) <= 0.001 || std::fabs(angle - 180.0) <= 0.001;
}

double* ProjectPointOnSpannedPlane(const double* p, const double* u, const double* v,
                                   const double* o, double* out) {
  V3 a = load(u), b = load(v);
  normalizeNonZero(&a);
  normalizeNonZero(&b);
  V3 n = cross(a, b);
  normalizeNonZero(&n);
  // o enters only through its product with n, which is the same across the plane, so any point of
  // the plane serves.
  CGeometryCalc().plane_projection(&out[0], &out[1], &out[2], p[0], p[1], p[2], n.x, n.y, n.z,
                                   dot(n, load(o)));
  return out;
}

bool IsPointInTriangle(const double* p, const double* a, const double* b, const double* c,
                       double tolerance) {
  const V3 pa = load(a), pb = load(b), pc = load(c);
  const V3 ac = sub(pa, pc), bc = sub(pb, pc);
  double projected[3];
  ProjectPointOnSpannedPlane(p, &ac.x, &bc.x, c, projected);
  const V3 q = load(projected);
  // Corners are tested first and by squared distance: a tolerance of 0.01 accepts points up to 0.1
  // away, even outside the triangle.
  for (const V3& corner : {pa, pb, pc}) {
    const V3 d = sub(q, corner);
    if (dot(d, d) <= tolerance) return true;
  }
  // The edges are taken in one circular order, so inside the triangle the three products point the
  // same way, whichever way the corners wind. With corners (0, 0), (1, 0), (0, 1) and q = (0.25,
  // 0.25) their z values are -0.25, -0.25 and -0.5. A point on an edge gives a zero product and
  // still passes.
  const V3 X = cross(sub(q, pa), sub(pa, pc));
  const V3 Y = cross(sub(q, pb), sub(pb, pa));
  const V3 Z = cross(sub(q, pc), sub(pc, pb));
  return dot(X, Y) >= 0 && dot(Y, Z) >= 0 && dot(Z, X) >= 0;
}

double DistancePointToLine(const double* p, const double* a, const double* b) {
  V3 d = sub(load(b), load(a));
  // distance_to_unit_line takes a unit direction, so a and b must be different points.
  normalizeNonZero(&d);
  return CGeometryCalc().distance_to_unit_line(&d.x, p, a);
}

double DistancePointToLine2D(const int* p, const int* a, const int* b) {
  const double p3[3] = {double(p[0]), double(p[1]), 0.0};
  const double a3[3] = {double(a[0]), double(a[1]), 0.0};
  const double b3[3] = {double(b[0]), double(b[1]), 0.0};
  return DistancePointToLine(p3, a3, b3);
}

bool ProjectOnDirection(const double* p, const double* d, double* out) {
  const V3 dir = load(d);
  const double dd = dot(dir, dir);
  if (dd == 0.0) {
    out[0] = out[1] = out[2] = 0.0;
    return false;
  }
  // Dividing by dd means d need not be a unit vector: p = (3, 4, 0) and d = (2, 0, 0) give 6 / 4 =
  // 1.5 and the output (3, 0, 0). Both inputs are read before out is written, so out may be either
  // array.
  const double scale = dot(load(p), dir) / dd;
  out[0] = dir.x * scale;
  out[1] = dir.y * scale;
  out[2] = dir.z * scale;
  return true;
}

double* RotatePointAboutAxis(const double* p, const double* k, double* out, double angle) {
  V3 axis = load(k);
  normalizeNonZero(&axis);
  const double theta = angle / 180.0 * 3.14159265358979;
  // Axis-angle rotation matrix, valid for a unit axis, so k must not be zero. For k = (0, 0, 1)
  // and 90 degrees, (1, 0, 0) turns to (0, 1, 0).
  const double c = std::cos(theta), s = std::sin(theta), t = 1 - c;
  const double x = axis.x, y = axis.y, z = axis.z;
  mv_math::Matrix r(4, 4);
  r.SetRow(0, {t * x * x + c, t * x * y - z * s, t * x * z + y * s, 0});
  r.SetRow(1, {t * x * y + z * s, t * y * y + c, t * y * z - x * s, 0});
  r.SetRow(2, {t * x * z - y * s, t * y * z + x * s, t * z * z + c, 0});
  mv_math::Vector point(4);
  // Set refuses an empty vector, so point is created with its four elements first.
  point.Set({p[0], p[1], p[2], 1.0});
  const mv_math::Vector turned = r * point;
  // Only three elements are copied, so the matrix's last row, which is not set above, has no
  // effect on out.
  for (int i = 0; i < 3; ++i) out[i] = turned.data[i];
  return out;
}
