// Shape fits of CGeometryCalc: lines, ellipses, and outline points of circles and arcs.
#include <algorithm>
#include <cmath>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/CNumericSupport.h"
#include "desktop/qPane/qPane/numerics/geometryFrame.h"

namespace {

// Full turn in radians. arc_points_3d wraps angles with it and also measures the remaining arc
// with it, so the two uses have to agree.
constexpr double kShapeTurn = 6.2831852;

// Distances of the points from the line through m along d: rms and the largest.
void lineStatistics(int count, const double* const* points, const double* m, const double* d,
                    double* rms, double* maxdist) {
  double sum = 0.0, largest = 0.0;
  for (int i = 0; i < count; ++i) {
    const double w[3] = {points[i][0] - m[0], points[i][1] - m[1], points[i][2] - m[2]};
    // The projection holds only for a d of unit length. With m at the origin, d = (1,0,0) and the
    // point (5,3,4), along is 5, r is (0,3,4) and the distance is 5.
    const double along = w[0] * d[0] + w[1] * d[1] + w[2] * d[2];
    const double r[3] = {w[0] - along * d[0], w[1] - along * d[1], w[2] - along * d[2]};
    const double dist = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    sum += dist * dist;
    largest = std::fmax(largest, dist);
  }
  *rms = std::sqrt(sum / count);
  *maxdist = largest;
}

// Frame (yaw, pitch, roll in radians) of the plane through centre with the given normal.
void circleFrame(const CGeometryCalc& calc, const double* centre, const double* normal,
                 double* unit, double* pose) {
  // The normal may have any length except zero, since it is divided by that length here.
  const double ln = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
  for (int k = 0; k < 3; ++k) unit[k] = normal[k] / ln;
  double u[3];
  // The normal alone leaves the turn about itself open; u settles it, and with it where angle 0
  // lies on the circle.
  geomFrame::inPlaneDirection(unit, u);
  calc.frame_pose(centre, u, unit, pose);
}

// Writes one outline record of six numbers: the point at angle phi, then the three pose angles
// when flag is 1, or else the unit normal.
void circleRecord(const double* centre, double radius, const double* pose, const double* unit,
                  int flag, double phi, double* out) {
  // The angles in pose are in degrees and geomFrame takes radians, so they are converted at each
  // call; the record keeps them in degrees.
  const double rad = geomFrame::kPi / 180.0;
  double p[3] = {radius * std::cos(phi), radius * std::sin(phi), 0.0};
  geomFrame::toWorld(p, pose[3] * rad, pose[4] * rad, pose[5] * rad);
  // toWorld is given angles only, so the centre is added separately.
  for (int k = 0; k < 3; ++k) out[k] = centre[k] + p[k];
  for (int k = 0; k < 3; ++k) out[3 + k] = flag == 1 ? pose[3 + k] : unit[k];
}

}  // namespace

// The line runs through the centroid along the main direction of the covariance, which minimises
// the squared perpendicular distances. rms and maxdist must not be null, because lineStatistics
// writes both.
bool CGeometryCalc::fit_line_3d(int count, const double* const* points, double* direction,
                                double* point, double* rms, double* maxdist) const {
  if (count < 1) return false;
  double m[3], rows[3][3];
  double* cov[3] = {rows[0], rows[1], rows[2]};
  point_covariance(count, 3, points, m, cov);
  if (!largest_singular_vector(cov, 3, direction)) return false;
  lineStatistics(count, points, m, direction, rms, maxdist);
  const double md = m[0] * direction[0] + m[1] * direction[1] + m[2] * direction[2];
  const double dd = direction[0] * direction[0] + direction[1] * direction[1] +
                    direction[2] * direction[2];
  // Reports the point of the line nearest the origin instead of the centroid, so the result does
  // not depend on how the points are spread along the line. With m = (3,4,0) and direction
  // (1,0,0), md is 3 and the point is (0,4,0).
  for (int k = 0; k < 3; ++k) point[k] = m[k] - md / dd * direction[k];
  return true;
}

bool CGeometryCalc::fit_line_through_origin(int count, const double* const* points,
                                            double* direction, double* rms,
                                            double* maxdist) const {
  if (count < 1) return false;
  double rows[3][3];
  // Second moments about the origin, with no mean removed; centring them would fit a line through
  // the centroid instead.
  const double* moments[3] = {rows[0], rows[1], rows[2]};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double sum = 0.0;
      for (int p = 0; p < count; ++p) sum += points[p][i] * points[p][j];
      rows[i][j] = sum / count;
    }
  if (!largest_singular_vector(moments, 3, direction)) return false;
  const double origin[3] = {0, 0, 0};
  lineStatistics(count, points, origin, direction, rms, maxdist);
  return true;
}

// Fits y = params[0] * x + params[1]; note that y comes before x in the arguments. The points
// (0,1) and (1,3) give params 2 and 1. A single point passes the check here but is refused by the
// solver, which needs at least as many rows as unknowns.
bool CGeometryCalc::fit_line_2d(int count, double* params, const double* y, const double* x,
                                double* rms) const {
  if (count <= 0) return false;
  std::vector<double> store(2 * static_cast<size_t>(count));
  // The solver takes row pointers. They point into store, which must not be resized after they are
  // set.
  std::vector<const double*> rows(count);
  for (int i = 0; i < count; ++i) {
    store[2 * i] = x[i];
    store[2 * i + 1] = 1.0;
    rows[i] = &store[2 * i];
  }
  return svd_least_squares(count, 2, rows.data(), y, params, rms, nullptr);
}

// Fits x^2 + A xy + B y^2 + C x + D y + E = 0 by linear least squares, then turns the conic into
// centre, half axes and angle. The five unknowns are why at least five points are needed. The last
// five outputs may be null.
bool CGeometryCalc::fit_ellipse(int count, const double* const* points, int nout,
                                double* const* out, double* p0, double* q0, double* a,
                                double* b, double* theta) const {
  if (count < 5) return false;
  std::vector<double> store(5 * static_cast<size_t>(count)), rhs(count);
  std::vector<const double*> rows(count);
  for (int i = 0; i < count; ++i) {
    const double x = points[i][0], y = points[i][1];
    double* row = &store[5 * i];
    row[0] = x * y;
    row[1] = y * y;
    row[2] = x;
    row[3] = y;
    row[4] = 1.0;
    rows[i] = row;
    // The x^2 coefficient is fixed at 1 and its term moved to the right-hand side, which rules out
    // the trivial all-zero solution.
    rhs[i] = -x * x;
  }
  double conic[5];
  if (!svd_least_squares(count, 5, rows.data(), rhs.data(), conic, nullptr, nullptr))
    return false;
  const double A = conic[0], B = conic[1], C = conic[2], D = conic[3], E = conic[4];
  // Turning the axes by th removes the xy term. For x^2 - xy + y^2 = 1, A is -1 and B is 1, so th
  // is -45 degrees, k is 0.577, m is 0.667, ha is 0.816 and hb is 1.414: th points along the
  // shorter axis.
  const double th = 0.5 * std::atan2(A, 1.0 - B);
  const double t = std::tan(th);
  // k is the ratio ha / hb, and m below is the reciprocal of the u^2 coefficient in the turned
  // axes.
  const double k = std::sqrt((2 * t - A) / (A * t * t + 2 * t));
  const double c = std::cos(th), s = std::sin(th);
  const double m = c * c + k * k * s * s;
  // pc and qc are the centre in the turned axes, not in x and y; a caller has to rotate them by th
  // to get the real centre.
  const double pc = -0.5 * (c * C * m + s * D * m);
  const double qc = (s * C * m - c * D * m) / (2 * k * k);
  const double ha = std::sqrt(pc * pc + k * k * qc * qc - m * E);
  const double hb = ha / k;
  // Counting from 1 puts the first point one step past angle 0 and the last on the full turn: nout
  // = 4 gives 90, 180, 270 and 360 degrees.
  for (int i = 1; i <= nout; ++i) {
    const double phi = i * (6.28318530717958 / nout);
    const double u = ha * std::cos(phi) + pc, v = hb * std::sin(phi) + qc;
    out[i - 1][0] = u * c - v * s;
    out[i - 1][1] = v * c + u * s;
  }
  if (p0) *p0 = pc;
  if (q0) *q0 = qc;
  if (a) *a = ha;
  if (b) *b = hb;
  if (theta) *theta = th;
  // A conic that is not an ellipse can put a negative number under a square root, and the
  // resulting NaN is caught here. The outputs have been written by then, so they mean nothing when
  // the result is false.
  return std::isfinite(ha) && std::isfinite(hb);
}

bool CGeometryCalc::fit_ellipse_points(int count, const double* const* points, int nout,
                                       double* const* out) const {
  return fit_ellipse(count, points, nout, out, nullptr, nullptr, nullptr, nullptr, nullptr);
}

namespace {

// Ellipse through the points of one plane: 2D fit on the two coordinates the normal
// weighs least, lifted back onto the plane.
bool ellipseInPlane(const CGeometryCalc& calc, int count, const double* const* points,
                    int nout, double* const* out, double* plane, double* centre, double* a,
                    double* b, double* theta) {
  double normal[3], d = 0.0;
  // The plane is held as normal . p = d, the form that lift solves below.
  if (!calc.fit_plane_brief(count, points, normal, &d)) return false;
  plane[0] = normal[0];
  plane[1] = normal[1];
  plane[2] = normal[2];
  plane[3] = d;
  const double ax = std::fabs(normal[0]), ay = std::fabs(normal[1]), az = std::fabs(normal[2]);
  int drop = 2;
  if (ax > ay && ax > az)
    drop = 0;
  else if (ay > ax && ay > az)
    drop = 1;
  // The two kept coordinates stay in ascending order: dropping y (1) keeps x (0) and z (2).
  const int k0 = drop == 0 ? 1 : 0;
  const int k1 = drop == 2 ? 1 : 2;
  std::vector<double> flat(2 * static_cast<size_t>(count)), outFlat(2 * static_cast<size_t>(nout > 0 ? nout : 0));
  std::vector<const double*> flatPoints(count);
  std::vector<double*> outPoints(nout > 0 ? nout : 0);
  for (int i = 0; i < count; ++i) {
    flat[2 * i] = points[i][k0];
    flat[2 * i + 1] = points[i][k1];
    flatPoints[i] = &flat[2 * i];
  }
  for (int i = 0; i < nout; ++i) outPoints[i] = &outFlat[2 * i];
  double p0 = 0.0, q0 = 0.0, th = 0.0;
  // a, b and th come from the flat fit, so they are measured in the two kept coordinates; only the
  // outline and the centre are lifted into space.
  if (!calc.fit_ellipse(count, flatPoints.data(), nout, outPoints.data(), &p0, &q0, a, b, &th))
    return false;
  // Solves the plane equation for the dropped coordinate. With normal (0, 0.6, 0.8), d = 4, u = 1
  // and v = 2 it is (4 - 1.2) / 0.8 = 3.5.
  auto lift = [&](double u, double v, double* p) {
    p[k0] = u;
    p[k1] = v;
    p[drop] = (d - normal[k0] * u - normal[k1] * v) / normal[drop];
  };
  for (int i = 0; i < nout; ++i) lift(outFlat[2 * i], outFlat[2 * i + 1], out[i]);
  const double c = std::cos(th), s = std::sin(th);
  // The centre arrives in the axes turned by th and must be rotated back before it is lifted.
  lift(p0 * c - q0 * s, p0 * s + q0 * c, centre);
  *theta = th;
  return true;
}

}  // namespace

// Not const, because the fitted plane is stored in plane_. That happens before the ellipse fit, so
// plane_ can change even when the result is false, while cx, cy and cz are set only on success.
bool CGeometryCalc::fit_ellipse_in_plane(int count, const double* const* points, int nout,
                                         double* const* out, double* cx, double* cy,
                                         double* cz, double* a, double* b, double* theta) {
  double centre[3];
  if (!ellipseInPlane(*this, count, points, nout, out, plane_, centre, a, b, theta))
    return false;
  *cx = centre[0];
  *cy = centre[1];
  *cz = centre[2];
  return true;
}

// Uses a local plane, so this variant leaves plane_ as it was.
bool CGeometryCalc::fit_ellipse_in_plane_points(int count, const double* const* points,
                                                int nout, double* const* out) const {
  double plane[4], centre[3], a = 0.0, b = 0.0, theta = 0.0;
  return ellipseInPlane(*this, count, points, nout, out, plane, centre, &a, &b, &theta);
}

// Returns the angles of the best plane's frame in radians and also rewrites the caller's points in
// place, rotated into that frame. The frame's origin is zero, so the points are not centred.
bool CGeometryCalc::plane_frame_angles(int count, double* const* points,
                                       double* angles) const {
  double normal[3], d = 0.0;
  if (!fit_plane_brief(count, points, normal, &d)) return false;
  normalize3(&normal[0], &normal[1], &normal[2]);
  double u[3], pose[6];
  const double origin[3] = {0, 0, 0};
  geomFrame::inPlaneDirection(normal, u);
  frame_pose(origin, u, normal, pose);
  const double rad = geomFrame::kPi / 180.0;
  angles[0] = pose[3] * rad;
  angles[1] = pose[4] * rad;
  angles[2] = pose[5] * rad;
  for (int i = 0; i < count; ++i) geomFrame::toFrame(points[i], angles[0], angles[1], angles[2]);
  return true;
}

// Fills out with count records of six numbers, so it needs room for 6 * count doubles.
void CGeometryCalc::circle_points_3d(int count, int flag, double* out, const double* centre,
                                     double radius, const double* normal) const {
  double unit[3], pose[6];
  circleFrame(*this, centre, normal, unit, pose);
  for (int i = 0; i < count; ++i) {
    // Dividing by count keeps the last point one step short of the start, which is therefore not
    // repeated: count = 4 gives 0, 1/4, 1/2 and 3/4 of the turn.
    const double phi = (static_cast<double>(i) / count) * 2 * 3.1415926;
    circleRecord(centre, radius, pose, unit, flag, phi, out + 6 * i);
  }
}

// three holds three points, nine numbers in a row: one end of the arc, a point on it and the other
// end. The middle point only decides which of the two arcs between the ends is meant.
void CGeometryCalc::arc_points_3d(int count, const double* three, int flag, double* out,
                                  const double* centre, double radius,
                                  const double* normal) const {
  double unit[3], pose[6];
  circleFrame(*this, centre, normal, unit, pose);
  if (count <= 0) return;
  const double rad = geomFrame::kPi / 180.0;
  double angle[3];
  for (int p = 0; p < 3; ++p) {
    double local[3] = {three[3 * p] - centre[0], three[3 * p + 1] - centre[1],
                       three[3 * p + 2] - centre[2]};
    geomFrame::toFrame(local, pose[3] * rad, pose[4] * rad, pose[5] * rad);
    angle[p] = std::atan2(local[1], local[0]);
    // atan2 gives angles from -pi to pi; moving the negative ones up by a turn lets the three be
    // compared on one scale.
    if (angle[p] < 0) angle[p] += kShapeTurn;
  }
  // Sorting the ends makes the records run by rising angle, whichever end was given first.
  const double lo = std::min(angle[0], angle[2]), hi = std::max(angle[0], angle[2]);
  const double mid = angle[1];
  if (lo < mid && mid < hi) {
    // The record at lo is written but the one at hi is not, since i / count stays below 1.
    for (int i = 0; i < count; ++i)
      circleRecord(centre, radius, pose, unit, flag,
                   (static_cast<double>(i) / count) * (hi - lo) + lo, out + 6 * i);
    return;
  }
  // The arc passes through angle 0: from 0 up to lo, then from hi to the full turn.
  const int k = static_cast<int>(count * lo / (kShapeTurn + lo - hi));
  for (int j = 0; j < k; ++j)
    circleRecord(centre, radius, pose, unit, flag, (static_cast<double>(j) / k) * lo,
                 out + 6 * j);
  // These records follow the first piece in out, so the outline jumps from near lo to hi at record
  // k.
  for (int j = 0; j < count - k; ++j)
    circleRecord(centre, radius, pose, unit, flag,
                 hi + (static_cast<double>(j) / (count - k)) * (kShapeTurn - hi),
                 out + 6 * (k + j));
}
