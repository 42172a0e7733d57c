// Geometric fits of CGeometryCalc: planes, circles, spheres, cylinders, cones, rotation
// centres and the closest approach of two lines.
#include <cmath>
#include <limits>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/CNumericSupport.h"
#include "desktop/qPane/qPane/numerics/fitModels.h"
#include "desktop/qPane/qPane/numerics/geometryFrame.h"
#include "desktop/qPane/qPane/numerics/lmFit.h"

using geomFrame::fitRecords;

namespace {

// Reported as a statistic where no fit exists, so that a failure cannot be read as a residual of
// 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double distance3(const double* a, const double* b) {
  const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Distance of p from the axis through P along D (any length).
double axisDistance(const double* p, const double* P, const double* D) {
  const double d[3] = {p[0] - P[0], p[1] - P[1], p[2] - P[2]};
  const double dd = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  // Pythagoras: the squared offset less the squared part along the axis; dividing by DD cancels
  // the length of D. For d = (3, 4, 0) and D = (2, 0, 0), dd = 25, dD = 6 and DD = 4, so 25 - 9 =
  // 16 and the distance is 4.
  const double dD = d[0] * D[0] + d[1] * D[1] + d[2] * D[2];
  const double DD = D[0] * D[0] + D[1] * D[1] + D[2] * D[2];
  // For a point on the axis, rounding can push the difference slightly below zero; the clamp keeps
  // sqrt from returning NaN.
  return std::sqrt(std::fmax(0.0, dd - dD * dD / DD));
}

}  // namespace

// The plane runs through the centroid, and its normal is the direction in which the covariance is
// smallest. It is stored as normal · x = d. Both rms and maxdist may be null.
bool CGeometryCalc::fit_plane(int n, const double* const* points, double* normal, double* d,
                              double* rms, double* maxdist) const {
  // Without points there is no centroid: normal and d stay unwritten, and only the statistics are
  // set.
  if (n < 1) {
    if (rms) *rms = kNaN;
    if (maxdist) *maxdist = 0.0;
    return false;
  }
  double mean[3], rows[3][3];
  double* cov[3] = {rows[0], rows[1], rows[2]};
  point_covariance(n, 3, points, mean, cov);
  // On this exit rms and maxdist have not been written, so a caller must test the return value
  // before reading them.
  if (!smallest_singular_vector(cov, 3, normal)) return false;
  *d = normal[0] * mean[0] + normal[1] * mean[1] + normal[2] * mean[2];
  double sum = 0.0, largest = 0.0;
  for (int i = 0; i < n; ++i) {
    // Measuring from the centroid instead of subtracting d from a dot product keeps precision when
    // the points lie far from the origin.
    const double t = (points[i][0] - mean[0]) * normal[0] + (points[i][1] - mean[1]) * normal[1] +
                     (points[i][2] - mean[2]) * normal[2];
    sum += t * t;
    largest = std::fmax(largest, std::fabs(t));
  }
  if (rms) *rms = std::sqrt(sum / n);
  if (maxdist) *maxdist = largest;
  return true;
}

bool CGeometryCalc::fit_plane_brief(int n, const double* const* points, double* normal,
                                    double* d) const {
  return fit_plane(n, points, normal, d, nullptr, nullptr);
}

// Solves x² + y² + Dx + Ey + F = 0, which is linear in D, E and F, by least squares. The centre is
// (-D/2, -E/2) and the radius sqrt((D² + E²)/4 - F). The points (0,0), (2,0) and (1,1) give D =
// -2, E = 0, F = 0, hence centre (1, 0) and radius 1.
bool CGeometryCalc::fit_circle_algebraic(int n, const double* const* points2d, double* cx,
                                         double* cy, double* radius) const {
  if (n < 3) return false;
  // Collinear (or coincident) points leave the conic undetermined.
  double mx = 0.0, my = 0.0;
  for (int i = 0; i < n; ++i) {
    mx += points2d[i][0] / n;
    my += points2d[i][1] / n;
  }
  double sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = points2d[i][0] - mx, dy = points2d[i][1] - my;
    sxx += dx * dx;
    syy += dy * dy;
    sxy += dx * dy;
  }
  // The determinant is the product of the two principal spreads and the trace their sum, so det /
  // trace² does not depend on the unit of length. The limit 1e-12 corresponds to a width across
  // the line of about a millionth of the extent along it. Writing !(trace > 0.0) also catches
  // coincident points and NaN coordinates.
  const double trace = sxx + syy, det = sxx * syy - sxy * sxy;
  if (!(trace > 0.0) || det <= 1e-12 * trace * trace) {
    CNumericSupport::numeric_error("FIT_CIRCLE: the points lie on a line");
    return false;
  }
  std::vector<double> store(3 * static_cast<size_t>(n)), rhs(n);
  std::vector<const double*> rows(n);
  for (int i = 0; i < n; ++i) {
    const double x = points2d[i][0], y = points2d[i][1];
    store[3 * i] = x;
    store[3 * i + 1] = y;
    store[3 * i + 2] = 1.0;
    rows[i] = &store[3 * i];
    rhs[i] = -(x * x + y * y);
  }
  double def[3];
  if (!svd_least_squares(n, 3, rows.data(), rhs.data(), def, nullptr, nullptr)) return false;
  *cx = -def[0] / 2.0;
  *cy = -def[1] / 2.0;
  *radius = std::sqrt((def[0] * def[0] + def[1] * def[1]) / 4.0 - def[2]);
  // A negative value under the root above gives a NaN radius, which becomes a false result here;
  // the outputs have been written by then.
  return std::isfinite(*cx) && std::isfinite(*cy) && std::isfinite(*radius);
}

bool CGeometryCalc::fit_circle_2d(int n, const double* const* points2d, double* cx, double* cy,
                                  double* radius, double* mean, double* maxdev) const {
  const bool ok = fit_circle_algebraic(n, points2d, cx, cy, radius);
  // The start value of largest survives when the fit fails, so maxdev is then -100000 while the
  // mean is NaN.
  double sum = 0.0, largest = -100000.0;
  for (int i = 0; ok && i < n; ++i) {
    const double dev =
        std::fabs(std::hypot(points2d[i][0] - *cx, points2d[i][1] - *cy) - *radius);
    sum += dev;
    largest = std::fmax(largest, dev);
  }
  *mean = ok ? sum / n : kNaN;
  *maxdev = largest;
  return ok;
}

// Turns a normal n and a direction u into x, y, z, yaw, pitch, roll, with the angles in degrees. Y
// = n × u and X = Y × n, so X is u without its component along n and the frame is right-handed.
// The vector u must therefore be neither zero nor parallel to n.
void CGeometryCalc::frame_pose(const double* origin, const double* u, const double* n,
                               double* out) const {
  constexpr double kDeg = 180.0 / geomFrame::kPi;
  const double ln = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  const double Z[3] = {n[0] / ln, n[1] / ln, n[2] / ln};
  double Y[3], X[3];
  cross3(n, u, Y);
  normalize3(&Y[0], &Y[1], &Y[2]);
  cross3(Y, n, X);
  normalize3(&X[0], &X[1], &X[2]);
  // X[2] is minus the sine of the pitch and the root is its cosine; as the root is never negative,
  // the pitch stays within -90 to 90 degrees.
  double pitch = std::atan2(-X[2], std::sqrt(X[0] * X[0] + X[1] * X[1])) * kDeg;
  double yaw = 0.0, roll = 0.0;
  // With X almost vertical, X[0], X[1], Y[2] and Z[2] all approach zero, and the atan2 calls of
  // the general branch would return noise. Yaw therefore stays 0 within 0.0005 degrees of either
  // pole.
  if (pitch > 89.9995 && pitch < 90.0005) {
    pitch = 90.0;
    roll = std::atan2(-Y[0], Y[1]) * kDeg;
  } else if (pitch > -90.0005 && pitch < -89.9995) {
    pitch = -90.0;
    roll = -std::atan2(-Y[0], Y[1]) * kDeg;
  } else {
    yaw = std::atan2(X[1], X[0]) * kDeg;
    roll = std::atan2(Y[2], Z[2]) * kDeg;
  }
  out[0] = origin[0];
  out[1] = origin[1];
  out[2] = origin[2];
  out[3] = yaw;
  out[4] = pitch;
  out[5] = roll;
}

// Rotates the points in place into a frame whose z axis is the fitted normal, and copies x and y
// to points2d. The height stays in points[i][2], and the angles stay in angles_; rotate_back needs
// both. If the plane fit fails, points and angles_ are unchanged.
bool CGeometryCalc::project_to_plane_frame(int n, double* const* points,
                                           double* const* points2d) {
  double normal[3], d = 0.0;
  if (!fit_plane_brief(n, points, normal, &d)) return false;
  double u[3], pose[6];
  // A zero origin makes this a pure rotation, so the plane keeps its distance from the world
  // origin as the frame's z value.
  const double origin[3] = {0, 0, 0};
  geomFrame::inPlaneDirection(normal, u);
  frame_pose(origin, u, normal, pose);
  const double rad = geomFrame::kPi / 180.0;
  const double yaw = pose[3] * rad, pitch = pose[4] * rad, roll = pose[5] * rad;
  // Stored in radians in the order pitch, roll, yaw, which differs from the argument order of
  // toFrame and toWorld; rotate_back reads them in this same order.
  angles_[0] = pitch;
  angles_[1] = roll;
  angles_[2] = yaw;
  for (int i = 0; i < n; ++i) {
    geomFrame::toFrame(points[i], yaw, pitch, roll);
    points2d[i][0] = points[i][0];
    points2d[i][1] = points[i][1];
  }
  return true;
}

// Takes x and y from points2d but the height from points[i][2], so points must still hold the
// frame coordinates left by project_to_plane_frame.
void CGeometryCalc::rotate_back(int count, const double* const* points2d,
                                double* const* points) {
  const double pitch = angles_[0], roll = angles_[1], yaw = angles_[2];
  for (int i = 0; i < count; ++i) {
    double p[3] = {points2d[i][0], points2d[i][1], points[i][2]};
    geomFrame::toWorld(p, yaw, pitch, roll);
    points[i][0] = p[0];
    points[i][1] = p[1];
    points[i][2] = p[2];
  }
  // The sign change means that a second call without a new projection would not repeat the same
  // rotation. Points that belong together must be converted in a single call.
  for (double& a : angles_) a = -a;
}

// Improves a circle iteratively from start = centre x, centre y, radius. The outputs are written
// even when the result is false.
bool CGeometryCalc::refine_circle(int n, const double* const* points2d, const double* start,
                                  double* cx, double* cy, double* radius, double* rms,
                                  double* maxdev, bool hold_radius) const {
  fitRecords data(n, 2);
  for (int i = 1; i <= n; ++i) {
    data.record(i)[1] = points2d[i - 1][0];
    data.record(i)[2] = points2d[i - 1][1];
  }
  // The fitter counts from 1, so element 0 of the parameter and index arrays is only a filler.
  double a[4] = {0, start[0], start[1], start[2]};
  int lista[4] = {0, 1, 2, 3};
  // The first two entries of lista are the centre. Fitting just those two holds the radius at
  // start[2].
  const bool ok = n > 0 && lm_fit(data.x.data(), data.y.data(), data.sig.data(), n, a, 3,
                                  lista, hold_radius ? 2 : 3, kFitCircle);
  *cx = a[1];
  *cy = a[2];
  *radius = a[3];
  // For n = 0 the loop is skipped: rms becomes 0/0 = NaN and maxdev keeps -10000.
  double sum = 0.0, largest = -10000.0;
  for (int i = 0; i < n; ++i) {
    const double dev = std::hypot(points2d[i][0] - *cx, points2d[i][1] - *cy) - *radius;
    sum += dev * dev;
    largest = std::fmax(largest, std::fabs(dev));
  }
  *rms = std::sqrt(sum / n);
  *maxdev = largest;
  return ok;
}

namespace {

// The circle of fit_circle_3d and, with `hold_radius` given, its refined form.
bool circleInPlane(CGeometryCalc& calc, int n, double* const* points, double* centre,
                   double* radius, double* normal, double* mean, double* maxdev,
                   const bool* hold_radius) {
  *mean = kNaN;
  *maxdev = -100000.0;
  double d = 0.0;
  // The mean and maxdev already hold their failure values here, so every early return leaves them
  // defined.
  if (!calc.fit_plane_brief(n, points, normal, &d)) return false;
  double u[3], pose[6];
  const double origin[3] = {0, 0, 0};
  geomFrame::inPlaneDirection(normal, u);
  calc.frame_pose(origin, u, normal, pose);
  const double rad = geomFrame::kPi / 180.0;
  const double yaw = pose[3] * rad, pitch = pose[4] * rad, roll = pose[5] * rad;
  std::vector<double> flat(2 * static_cast<size_t>(n));
  // These pointers refer into flat, which must not be resized while they are in use.
  std::vector<const double*> flatPoints(n);
  for (int i = 0; i < n; ++i) {
    // This overwrites the caller's points with frame coordinates, and nothing below turns them
    // back.
    geomFrame::toFrame(points[i], yaw, pitch, roll);
    flat[2 * i] = points[i][0];
    flat[2 * i + 1] = points[i][1];
    flatPoints[i] = &flat[2 * i];
  }
  double cx = 0.0, cy = 0.0, r = 0.0;
  bool ok = calc.fit_circle_algebraic(n, flatPoints.data(), &cx, &cy, &r);
  // The pointer carries two choices: null skips the refinement, otherwise its value says whether
  // the algebraic radius is held.
  if (ok && hold_radius) {
    const double start[3] = {cx, cy, r};
    double rms = 0.0, largest = 0.0;
    ok = calc.refine_circle(n, flatPoints.data(), start, &cx, &cy, &r, &rms, &largest,
                            *hold_radius);
  }
  if (!ok) return false;
  // The planar fit yields no height. The z of the first point, which all points share when they
  // lie exactly in the plane, supplies it before the centre is turned back. At least three points
  // exist here, since the algebraic fit rejects fewer.
  double c[3] = {cx, cy, points[0][2]};
  geomFrame::toWorld(c, yaw, pitch, roll);
  for (int i = 0; i < 3; ++i) centre[i] = c[i];
  *radius = r;
  // The deviations are absolute and measured inside the plane; distances of the points from the
  // plane do not enter them.
  double sum = 0.0, largest = -100000.0;
  for (int i = 0; i < n; ++i) {
    const double dev = std::fabs(std::hypot(flat[2 * i] - cx, flat[2 * i + 1] - cy) - r);
    sum += dev;
    largest = std::fmax(largest, dev);
  }
  *mean = sum / n;
  *maxdev = largest;
  return true;
}

}  // namespace

bool CGeometryCalc::fit_circle_3d(int n, double* const* points, double* centre, double* radius,
                                  double* normal, double* mean, double* maxdev) {
  return circleInPlane(*this, n, points, centre, radius, normal, mean, maxdev, nullptr);
}

bool CGeometryCalc::fit_circle_3d_refined(int n, double* const* points, double* centre,
                                          double* radius, double* normal, double* mean,
                                          double* maxdev, bool hold_radius) {
  // Passing the address makes the refinement run for both values of hold_radius; only the flag's
  // value decides whether the radius may move.
  return circleInPlane(*this, n, points, centre, radius, normal, mean, maxdev, &hold_radius);
}

// Returns the radius and leaves the centre, in world coordinates, in points[0]. The other points
// remain in the plane's frame. NaN signals failure; if it comes from the circle fit and not the
// plane fit, the points have already been rotated.
double CGeometryCalc::fit_circle_3d_basic(int n, double* const* points) {
  // A negative n must not reach the cast to size_t, where it would become an enormous size.
  std::vector<double> flat(2 * static_cast<size_t>(n > 0 ? n : 0));
  std::vector<double*> flatPoints(n > 0 ? n : 0);
  for (int i = 0; i < n; ++i) flatPoints[i] = &flat[2 * i];
  if (!project_to_plane_frame(n, points, flatPoints.data())) return kNaN;
  double cx = 0.0, cy = 0.0, r = 0.0;
  if (!fit_circle_algebraic(n, flatPoints.data(), &cx, &cy, &r)) return kNaN;
  // The centre takes the place of the first flat point, so that rotate_back with a count of 1
  // joins it to the height kept in points[0][2].
  flatPoints[0][0] = cx;
  flatPoints[0][1] = cy;
  rotate_back(1, flatPoints.data(), points);
  return r;
}

namespace {

// Shared by both sphere fits; start and out hold the centre and then the radius. Because the
// radius is last in lista, mfit = 4 fits everything and mfit = 3 only the centre.
bool sphereFit(int n, const double* const* points, const double* start, double* out,
               double* rms, double* maxdev, int mfit) {
  fitRecords data(n, 3);
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) data.record(i)[1 + k] = points[i - 1][k];
  double a[5] = {0, start[0], start[1], start[2], start[3]};
  int lista[5] = {0, 1, 2, 3, 4};
  const bool ok =
      n > 0 && lm_fit(data.x.data(), data.y.data(), data.sig.data(), n, a, 4, lista, mfit,
                      kFitSphere);
  for (int k = 0; k < 4; ++k) out[k] = a[k + 1];
  double sum = 0.0, largest = -10000.0;
  for (int i = 0; i < n; ++i) {
    // Signed distance from the surface, positive outside; the squares feed rms, and its size feeds
    // maxdev.
    const double dev = distance3(points[i], out) - out[3];
    sum += dev * dev;
    largest = std::fmax(largest, std::fabs(dev));
  }
  *rms = std::sqrt(sum / n);
  *maxdev = largest;
  return ok;
}

}  // namespace

bool CGeometryCalc::fit_sphere(int n, const double* const* points, const double* start,
                               double* out, double* rms, double* maxdev) const {
  return sphereFit(n, points, start, out, rms, maxdev, 4);
}

// The radius in start[3] is held, so it comes back as out[3], and the deviations are measured
// against it.
bool CGeometryCalc::fit_sphere_fixed_radius(int n, const double* const* points,
                                            const double* start, double* out, double* rms,
                                            double* maxdev) const {
  return sphereFit(n, points, start, out, rms, maxdev, 3);
}

// Fits a point on the axis, the axis direction and the radius together. Any point on the axis
// describes the same cylinder, as does any length of the direction, so the returned point is just
// one of many.
bool CGeometryCalc::fit_cylinder_from(int n, const double* const* points,
                                      const double* startPoint, const double* startDirection,
                                      double startRadius, double* direction, double* point,
                                      double* radius, double* mean, double* maxdev) const {
  fitRecords data(n, 3);
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) data.record(i)[1 + k] = points[i - 1][k];
  double a[8] = {0,
                 startPoint[0],
                 startPoint[1],
                 startPoint[2],
                 startDirection[0],
                 startDirection[1],
                 startDirection[2],
                 startRadius};
  int lista[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const bool ok = n > 0 && lm_fit(data.x.data(), data.y.data(), data.sig.data(), n, a, 7,
                                  lista, 7, kFitCylinder);
  // The fit does not hold the direction to unit length, so it is normalised before it is returned.
  const double length = std::sqrt(a[4] * a[4] + a[5] * a[5] + a[6] * a[6]);
  for (int k = 0; k < 3; ++k) {
    direction[k] = a[4 + k] / length;
    point[k] = a[1 + k];
  }
  *radius = a[7];
  double sum = 0.0, largest = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dev = std::fabs(axisDistance(points[i], point, direction) - *radius);
    sum += dev;
    largest = std::fmax(largest, dev);
  }
  *mean = sum / n;
  *maxdev = largest;
  return ok;
}

// Derives a start from the order of the points: the first half should surround one end of the axis
// and the second half the other. The line through the two centroids gives the direction and their
// midpoint the axis point.
bool CGeometryCalc::fit_cylinder(int n, const double* const* points, double* direction,
                                 double* point, double* radius, double* mean,
                                 double* maxdev) const {
  const int h = n / 2;
  double c1[3] = {0, 0, 0}, c2[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) (i < h ? c1 : c2)[k] += points[i][k];
  for (int k = 0; k < 3; ++k) {
    // The sums are divided by half the number of points: for n = 8 each half has 4 points and the
    // factor is 2/8.
    c1[k] = 2.0 * c1[k] / n;
    c2[k] = 2.0 * c2[k] / n;
  }
  double r = 0.0;
  // The mean distance of the first half from its own centroid; it comes near the radius when those
  // points form a ring around the axis.
  for (int i = 0; i < h; ++i) r += distance3(points[i], c1);
  r = 2.0 * r / n;
  const double mid[3] = {(c1[0] + c2[0]) / 2 * 0.999999, (c1[1] + c2[1]) / 2 * 1.00000001,
                         (c1[2] + c2[2]) / 2 * 0.9999999};
  const double length = distance3(c2, c1);
  // The two centroids must differ, or length is 0. The direction need not have unit length, as
  // fit_cylinder_from normalises the fitted one.
  const double dir[3] = {(c2[0] - c1[0]) / length * 0.999999,
                         (c2[1] - c1[1]) / length * 0.999999,
                         (c2[2] - c1[2]) / length * 0.999999};
  return fit_cylinder_from(n, points, mid, dir, r * 0.999999, direction, point, radius, mean,
                           maxdev);
}

// Does not depend on points being sorted into two rings: the direction comes from guide and the
// axis point from the centroid.
bool CGeometryCalc::fit_cylinder_guided(int n, const double* const* points,
                                        const double* guide, double* direction, double* point,
                                        double* radius, double* mean, double* maxdev) const {
  double m[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) m[k] += points[i][k] / n;
  double r = 0.0;
  // Only a rough radius, because distance along the axis counts too: a point 3 off the axis and 4
  // along it from the centroid contributes 5.
  for (int i = 0; i < n / 2; ++i) r += distance3(points[i], m);
  r = 2.0 * r / n;
  // The start is tilted slightly off the guide: (0, 0, 1) becomes (0.05, 0.05, 1.05), about 3.9
  // degrees away. The offset is absolute, so a shorter guide is tilted further.
  const double dir[3] = {guide[0] + 0.05, guide[1] + 0.05, guide[2] + 0.05};
  return fit_cylinder_from(n, points, m, dir, r, direction, point, radius, mean, maxdev);
}

// Fits the apex and axis of a cone whose half angle is fixed at 45 degrees. The argument axis is
// both input and output: it supplies the start direction and receives the fitted unit vector. The
// apex search starts at the centroid.
bool CGeometryCalc::fit_cone45(int n, const double* const* points, double* axis, double* apex,
                               double* deviation, double* maxdev) const {
  fitRecords data(n, 3);
  double m[3] = {0, 0, 0};
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) {
      data.record(i)[1 + k] = points[i - 1][k];
      m[k] += points[i - 1][k] / n;
    }
  double a[7] = {0, m[0], m[1], m[2], axis[0], axis[1], axis[2]};
  int lista[7] = {0, 1, 2, 3, 4, 5, 6};
  const bool ok = n > 0 && lm_fit(data.x.data(), data.y.data(), data.sig.data(), n, a, 6,
                                  lista, 6, kFitCone45);
  const double length = std::sqrt(a[4] * a[4] + a[5] * a[5] + a[6] * a[6]);
  for (int k = 0; k < 3; ++k) {
    apex[k] = a[1 + k];
    axis[k] = a[4 + k] / length;
  }
  double sum = 0.0, largest = -10000.0;
  for (int i = 0; i < n; ++i) {
    double dist = 0.0;
    point_line_distance_d(&dist, points[i], apex, axis);
    // On a 45 degree cone, the distance from the axis equals the distance from the apex times sin
    // 45°. With the apex at the origin and the axis along z, (1, 0, 1) gives 0.7071 · 1.4142 - 1 =
    // 0. The point (1, 0, -1) gives 0 as well, so both halves of the double cone count.
    const double dev = std::fabs(0.707106781186547 * distance3(points[i], apex) - dist);
    sum += dev;
    largest = std::fmax(largest, dev);
  }
  *deviation = std::sqrt(sum / n);
  *maxdev = largest;
  return ok;
}

// Runs the fit from ten starts and keeps the one with the lowest chi-square, which lowers the risk
// of ending in a local minimum.
bool CGeometryCalc::fit_rotation_centre(int n, const double* const* records,
                                        const double* start, double* result,
                                        double* rms) const {
  fitRecords data(n, 8);
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 8; ++k) data.record(i)[1 + k] = records[i - 1][k];
  minstdGenerator generator;
  int seed = 10;
  // The first draw is discarded; it serves to seed the local generator. The fixed seed gives the
  // same starts, and so the same result, for the same input.
  rand_minstd(generator, &seed);
  double best = 1000000.0;
  bool found = false;
  for (int attempt = 0; attempt < 10; ++attempt) {
    double a[7] = {0, start[0], start[1], start[2], start[3], start[4], start[5]};
    if (attempt == 1) {
      a[1] += 2.5;
      a[2] += 2.0;
    } else {
      // Attempt 0 uses the given start unshifted but still draws two numbers. From attempt 2 on,
      // each shift lies within ±3: r1 = 0.75 moves a[1] by 0.25 · 3 · 2 = 1.5.
      const double spread = attempt == 0 ? 0.0 : 3.0;
      const double r1 = rand_minstd(generator, &seed);
      const double r2 = rand_minstd(generator, &seed);
      a[1] += (r1 - 0.5) * spread * 2.0;
      a[2] += (r2 - 0.5) * spread * 2.0;
    }
    // Only the first two entries are fitted, namely a[1] and a[2]. Index 3 is moved to the end,
    // and it and the direction a[4] to a[6] keep their start values.
    int lista[7] = {0, 1, 2, 4, 5, 6, 3};
    double covarStore[7][7] = {}, alphaStore[7][7] = {};
    double* covar[7];
    double* alpha[7];
    for (int r = 0; r < 7; ++r) {
      covar[r] = covarStore[r];
      alpha[r] = alphaStore[r];
    }
    // Reset for each attempt together with the matrices, so that no start inherits the damping of
    // the previous one.
    double chisq = 0.0, alamda = -1.0;
    // Without records every start fits with chi-square 0: the first one stays.
    if (n > 0 && !lm_fit_coarse(data.x.data(), data.y.data(), data.sig.data(), n, a, 6, lista,
                                2, covar, alpha, &chisq, &alamda, kFitRotationPlane))
      continue;
    // On a tie the earlier start wins, and a chi-square of 1000000 or more is not accepted at all.
    if (chisq < best) {
      best = chisq;
      for (int k = 0; k < 6; ++k) result[k] = a[1 + k];
      found = true;
    }
  }
  normalize3(&result[3], &result[4], &result[5]);
  *rms = std::sqrt(best / n);
  return found && n > 0;
}

// Each line is a point followed by a direction of any nonzero length. The result lies on line1, so
// swapping the arguments moves it to the other line.
bool CGeometryCalc::closest_point_two_lines(const double* line1, const double* line2,
                                            double* point, double* distance) const {
  const double* P1 = line1;
  const double* D1 = line1 + 3;
  const double* P2 = line2;
  const double* D2 = line2 + 3;
  double rows[3][2];
  const double* A[3] = {rows[0], rows[1], rows[2]};
  double b[3];
  // Sets P1 + t0·D1 = P2 + t1·D2 as three equations in two unknowns; the least squares solution
  // marks the closest approach. For the x axis and a line through (2, 0, 5) along y, t0 = 2 and t1
  // = 0, so the point is (2, 0, 0) and the distance 5.
  for (int k = 0; k < 3; ++k) {
    rows[k][0] = D1[k];
    rows[k][1] = -D2[k];
    b[k] = P2[k] - P1[k];
  }
  double t[2];
  if (!svd_least_squares(3, 2, A, b, t, nullptr, nullptr)) return false;
  for (int k = 0; k < 3; ++k) point[k] = P1[k] + t[0] * D1[k];
  point_line_distance_d(distance, point, P2, D2);
  return std::isfinite(*distance);
}
