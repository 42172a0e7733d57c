#pragma once

/// Model routines of the Levenberg-Marquardt fits: for one data point and one parameter
/// vector each returns the model value and its analytic partial derivatives.
///
/// Conventions: data records x and parameters a are indexed from 1 (element 0 unused),
/// dyda[1..ma] receives d value / d a_k. Angles marked in degrees are converted with
/// pi = 3.14159265358979 and differentiated per degree. The routines keep no state and
/// may run on any thread.

/// The model kinds of `fit_model`.
enum fitModelKind {
  kFitGaussians = 0,        ///< sum of Gaussians, triples (amplitude, centre, width)
  kFitPlanarMotion = 1,     ///< |R p + t - p|^2
  kFitCylinder = 2,         ///< squared distance to the axis minus r^2
  kFitCameraPlanar = 3,     ///< camera seeing a planar target, angles in degrees
  kFitCameraMatrix = 5,     ///< as 3 with a free rotation matrix
  kFitSphere = 6,           ///< |x - c|^2 - r^2
  kFitDirectionSphere = 7,  ///< |p + s v|^2 - r^2
  kFitDirectionSphereCentre = 8,
  kFitTurnedSphere = 9,     ///< carried along v and turned about a vertical axis
  kFitTurnedSphereOffset = 10,
  kFitRotationPlane = 11,   ///< point turned about an axis, distance to a plane
  kFitTriangulatedPlane = 12,
  kFitCircle = 13,
  kFitCone45 = 14,
};

/// Evaluates the model `kind` at x; a kind without a model (4, or outside 0..14)
/// writes nothing and returns false.
bool fit_model(const double* x, const double* a, double* value, double* dyda, int ma,
               int kind);

/// Pinhole camera with two radial distortion terms, one image coordinate
/// (component 1 or 2) at a time. a1..a12; x1..x3 a world point.
void camera_model(const double* x, const double* a, double* value, double* dyda,
                  int component);

/// Direct linear transform with radial and tangential distortion about centre[0..1]:
/// the corrected observed coordinate (x4 or x5) minus the projected one. a1..a16.
void dlt_model(const double* x, const double* a, double* value, double* dyda,
               const double* centre, int component);

/// Image point (x1, x2) triangulated onto a plane, carried by the tool offset x3..x5,
/// turned by x6 radians about the axis (a21..a23, a24..a26), then compared with a
/// target point (three doubles: squared distance) or plane (m1, m2, m3, offset:
/// squared signed distance). 26 parameters. Only kind 11 has a model; another kind
/// writes nothing and returns false. A singular triangulation contributes 0 with
/// zero derivatives.
bool fit_model_target3(const double* x, const double* a, double* value, double* dyda,
                       int ma, int kind, const double* target);
bool fit_model_target4(const double* x, const double* a, double* value, double* dyda,
                       int ma, int kind, const double* target);

/// Distance of the rigidly moved point T(x) = Rz(a1) Ry(a2) Rx(a3) x + (a4, a5, a6)
/// (angles in degrees) to the nearest of the segments (six doubles each: A then B);
/// 10000000 with zero derivatives when there are none. `i` is the point's number.
void segment_distance_model(const double* x, int i, const double* a, double* value,
                            double* dyda, int nseg, const double* const* segments);

/// T(p) as above (p and out indexed from 0; a from 1) and dT/da as jacobian[3][6].
void rigid_transform_jacobian(const double* p, double* out, double jacobian[3][6],
                              const double* a);

/// Nearest point to p on the segment A = seg[0..2], B = seg[3..5].
void closest_point_on_segment(const double* p, const double* segment, double* out);

/// The point (X, Y, Z) seen at the image point (u, v) through the direct linear
/// transform a1..a11 on the plane a12 X + a13 Y + a14 Z = 1, by Cramer's rule, and its
/// derivatives dX/da (dx[1..14]), dY/da, dZ/da. A determinant of magnitude 1e-5 or less
/// gives the point (0, 0, 0) with zero derivatives and returns false.
bool triangulate_point(double u, double v, const double* a, double* dx, double* dy,
                       double* dz, double* point);

/// The fixed mounting transform (x, y, z) -> (x + 6.8, z, 53.2 - y) as 16 doubles,
/// row by row.
void mount_transform_init(double* m);

/// m . q - x8 for the point x1..x3 turned by x4 degrees about the axis through
/// (a1, a2, 0) with direction (a3, a4, 1 - sqrt(a3^2 + a4^2)); m = (x5, x6, x7).
void rotated_plane_residual(const double* x, const double* a, double* value);

/// |p - q| and its gradient (p - q) / |p - q| with respect to p (indexed from 0).
void point_distance_gradient(const double* p, const double* q, double* distance,
                             double* gradient);

/// |(p - A) x (A - B)|^2 / |A - B|^4 for the line through A = line[0..2] and
/// B = line[3..5], and its gradient with respect to p.
void line_distance_gradient(const double* p, const double* line, double* value,
                            double* gradient);
