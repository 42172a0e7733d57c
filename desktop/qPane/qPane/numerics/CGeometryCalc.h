#pragma once

#include <random>

/// The uniform generator behind `rand_minstd` and `gauss_deviate`: its shuffle table,
/// last value and spare normal deviate. Owned by the caller, so runs repeat exactly and
/// no other random-number user is disturbed; one thread draws from one generator.
struct minstdGenerator {
  std::minstd_rand engine;
  double v[98] = {};
  double y = 0.0;
  bool initialised = false;
  bool haveSpare = false;
  double spare = 0.0;
};

/// The geometry and fitting object of the desktop viewer: principal directions of point
/// clouds, closed-form point, line and plane operations and rotations, the geometric and
/// shape fits, all on doubles. Points and directions are three doubles; point lists are
/// arrays of pointers to point records, indexed from 0.
///
/// State: the plane kept by `fit_ellipse_in_plane` and three frame-angle fields that
/// `project_to_plane_frame` sets and `rotate_back` reads; every other member touches only
/// its arguments. Fits keep their working storage per call, so two objects may fit on
/// two threads at once; one object serves one thread at a time.
class CGeometryCalc {
 public:
  // Principal directions.

  /// mean = the average of the count points of n doubles; cov[i][j] = average of
  /// p_i p_j minus mean_i mean_j. count must be positive.
  void point_covariance(int count, int n, const double* const* points, double* mean,
                        double** cov) const;
  /// The left singular vector of the n x n matrix (n row pointers) belonging to its
  /// smallest singular value, of unit length (for a covariance: the eigenvector of the
  /// smallest eigenvalue, with either sign). The first of equal values wins.
  /// @return false (out unchanged) when the decomposition fails.
  bool smallest_singular_vector(const double* const* matrix, int n, double* out) const;
  /// As above for the largest singular value; the column is returned as decomposed.
  bool largest_singular_vector(const double* const* matrix, int n, double* out) const;

  // Points, lines and planes.

  /// Foot of the perpendicular from Q on the line P + t D (D need not be of unit length;
  /// a zero D gives not-a-number coordinates).
  void line_foot_point_d(double* x, double* y, double* z, double qx, double qy, double qz,
                         double px, double py, double pz, double dx, double dy,
                         double dz) const;
  /// P + t D with t = (k - P . N) / (D . N): the line's crossing with N . X = k.
  void line_plane_intersection(double* x, double* y, double* z, double px, double py,
                               double pz, double dx, double dy, double dz, double nx,
                               double ny, double nz, double k) const;
  /// Q + (k - Q . N) N: the projection on N . X = k when N has unit length (N is not
  /// normalised).
  void plane_projection(double* x, double* y, double* z, double qx, double qy, double qz,
                        double nx, double ny, double nz, double k) const;
  /// Divides the three by their length in place (not-a-number for a zero vector).
  bool normalize3(double* x, double* y, double* z) const;
  /// Distance of P from the line through Q along the unit direction d.
  double distance_to_unit_line(const double* d, const double* P, const double* Q) const;
  /// Distance of (x, y) from the 2D line x = s y + b (form 0) or y = s x + b (any other
  /// form); also written to *out.
  double point_line_distance_2d(double* out, double x, double y, int form, double s,
                                double b) const;
  /// True when no two of the three points (nine doubles) are closer than r.
  bool points_well_separated(const double* points, double r) const;

  // Rotations and poses.

  /// Row-major 4x4 pose (16 doubles) of R = Rz(yaw) Ry(pitch) Rx(roll), angles in
  /// degrees (pi taken as 3.1415926), translation in column 3.
  void pose_matrix(double* m, double yaw, double pitch, double roll, double x, double y,
                   double z) const;
  /// v rotated by angle (radians) about the axis a through the origin (Rodrigues); a must
  /// be of unit length.
  void rotate_about_axis(const double* v, double* out, double angle, const double* a) const;
  /// P rotated about the axis line given as six doubles: unit direction, then a point.
  void rotate_point_about_axis(const double* P, const double* axis, double* out,
                               double angle) const;
  /// Replaces every point by R * point, R = Rz(yaw) Ry(pitch) Rx(roll) from the record
  /// (yaw, pitch, roll) in radians.
  void rotate_points_ypr(int count, double* const* points, const double* ypr) const;

  // Numeric helpers. Flat matrices are row-major.

  void cross3(const double* a, const double* b, double* out) const;
  /// C (r x c) = A (r x n) B (n x c).
  void mat_mul(const double* A, int r, int n, const double* B, int c, double* C) const;
  void mat_mul_copy(const double* A, int r, int n, const double* B, int c, double* C) const {
    mat_mul(A, r, n, B, c, C);
  }
  void mat3_mul(const double* A, const double* B, double* C) const;
  void mat4_mul(const double* A, const double* B, double* C) const;
  void mat3_apply(const double* A, const double* v, double* w) const;
  void mat4_apply(const double* A, const double* v, double* w) const;
  /// Replaces the n x n matrix (row pointers, from 0) by its inverse V W^-1 U^T; singular
  /// values below 1e-12 of the largest count as zero (a pseudo-inverse).
  /// @return false when the matrix is rank-deficient or the decomposition fails (the
  ///   matrix then holds the pseudo-inverse, or is unchanged on a failed decomposition).
  bool svd_invert(int n, double* const* A) const;
  /// atan2(y, x) in [0, 2 pi).
  double angle_2pi(double y, double x) const;
  /// p turned about the y axis by -angle degrees.
  void rotate_about_y(const double* p, double* out, double angle) const;
  /// Distance of p from the line through L along D (any length); also written to *out.
  double point_line_distance_d(double* out, const double* p, const double* L,
                               const double* D) const;
  /// Uniform double in [0, 1) from the generator's shuffle table; a negative seed (or a
  /// generator that never ran) seeds it with the seed's value and sets the seed to 1.
  double rand_minstd(minstdGenerator& generator, int* seed) const;
  /// Normal deviate (mean 0, variance 1) by the polar Box-Muller method; every second call
  /// returns the spare of the one before.
  double gauss_deviate(minstdGenerator& generator, int* idum) const;
  /// Angle in radians of C = A^-1 B (A as three row pointers, B flat); C's axis to axis.
  /// A singular A gives not-a-number for both.
  double rotation_angle_between(const double* const* A, const double* B, double* axis) const;
  /// Unit axis of the flat 3 x 3 rotation C (not finite for the identity).
  bool rotation_axis(const double* C, double* out) const;
  /// Centre of the arc over the chord A-B in the plane of normal n, half its central
  /// angle given in radians.
  bool arc_centre(const double* A, const double* B, const double* n, double* out,
                  double angle) const;
  /// Row-major 4 x 4 frame with columns x, y, x cross y and the origin; x and y are
  /// normalised in place.
  bool frame_from_axes(double* y, const double* origin, double* x, double* out) const;

  // Geometric fits. Each returns false when its fit failed.

  /// Unit normal, offset d = n . mean, RMS and largest distance (floor 0).
  bool fit_plane(int n, const double* const* points, double* normal, double* d, double* rms,
                 double* maxdist) const;
  bool fit_plane_brief(int n, const double* const* points, double* normal, double* d) const;
  bool fit_plane_entry(int n, const double* const* points, double* normal, double* d,
                       double* rms, double* maxdist) const {
    return fit_plane(n, points, normal, d, rms, maxdist);
  }
  /// Algebraic circle through 2D points.
  bool fit_circle_algebraic(int n, const double* const* points2d, double* cx, double* cy,
                            double* radius) const;
  /// As above with the mean and largest |distance - radius| (floor -100000).
  bool fit_circle_2d(int n, const double* const* points2d, double* cx, double* cy,
                     double* radius, double* mean, double* maxdev) const;
  /// Carries the points in place into the frame of their fitted plane, writes their
  /// (x, y) to points2d and keeps the frame angles for `rotate_back`.
  bool project_to_plane_frame(int n, double* const* points, double* const* points2d);
  /// Circle in the fitted plane: centre, radius, normal, mean and largest deviation
  /// (floor -100000). The points are left in plane-frame coordinates.
  bool fit_circle_3d(int n, double* const* points, double* centre, double* radius,
                     double* normal, double* mean, double* maxdev);
  bool fit_circle_3d_refined(int n, double* const* points, double* centre, double* radius,
                             double* normal, double* mean, double* maxdev, bool hold_radius);
  /// Levenberg-Marquardt refinement (kind 13) of the circle start[0..2] = (cx, cy, r).
  bool refine_circle(int n, const double* const* points2d, const double* start, double* cx,
                     double* cy, double* radius, double* rms, double* maxdev,
                     bool hold_radius) const;
  /// Centre written over the first point record; the radius returned (NaN on failure).
  double fit_circle_3d_basic(int n, double* const* points);
  /// Sphere from start[0..3] = (centre, radius) into out[0..3].
  bool fit_sphere(int n, const double* const* points, const double* start, double* out,
                  double* rms, double* maxdev) const;
  bool fit_sphere_fixed_radius(int n, const double* const* points, const double* start,
                               double* out, double* rms, double* maxdev) const;
  /// Cylinder through points ordered along the axis.
  bool fit_cylinder(int n, const double* const* points, double* direction, double* point,
                    double* radius, double* mean, double* maxdev) const;
  bool fit_cylinder_guided(int n, const double* const* points, const double* guide,
                           double* direction, double* point, double* radius, double* mean,
                           double* maxdev) const;
  /// Cone with a 45-degree half-angle; axis in/out (normalised on return).
  bool fit_cone45(int n, const double* const* points, double* axis, double* apex,
                  double* deviation, double* maxdev) const;
  /// Axis of a rotation from records of eight doubles (point, angle in degrees, plane
  /// normal, plane offset); start and result are (axis point, direction).
  bool fit_rotation_centre(int n, const double* const* records, const double* start,
                           double* result, double* rms) const;
  /// out = origin, yaw, pitch, roll (degrees) of the frame with x along u, z along n.
  void frame_pose(const double* origin, const double* u, const double* n, double* out) const;
  /// Carries (points2d[i].x, points2d[i].y, points[i].z) back by the kept frame angles
  /// into points[i]; the angles are negated on return.
  void rotate_back(int count, const double* const* points2d, double* const* points);
  /// The point of line 1 nearest line 2 and its distance from line 2 (lines: point,
  /// direction).
  bool closest_point_two_lines(const double* line1, const double* line2, double* point,
                               double* distance) const;

  // Shape fits.

  bool fit_line_3d(int count, const double* const* points, double* direction, double* point,
                   double* rms, double* maxdist) const;
  bool fit_line_through_origin(int count, const double* const* points, double* direction,
                               double* rms, double* maxdist) const;
  /// y = params[0] x + params[1].
  bool fit_line_2d(int count, double* params, const double* y, const double* x,
                   double* rms) const;
  /// Conic fit: centre (p0, q0) in the frame turned by theta, half-axes a, b; nout outline
  /// points into out (2D records).
  bool fit_ellipse(int count, const double* const* points, int nout, double* const* out,
                   double* p0, double* q0, double* a, double* b, double* theta) const;
  bool fit_ellipse_points(int count, const double* const* points, int nout,
                          double* const* out) const;
  /// Ellipse in the fitted plane (kept in the object).
  bool fit_ellipse_in_plane(int count, const double* const* points, int nout,
                            double* const* out, double* cx, double* cy, double* cz, double* a,
                            double* b, double* theta);
  bool fit_ellipse_in_plane_points(int count, const double* const* points, int nout,
                                   double* const* out) const;
  /// The fitted plane's frame angles (yaw, pitch, roll in radians); the points are carried
  /// in place into that frame.
  bool plane_frame_angles(int count, double* const* points, double* angles) const;
  /// count records of six doubles (point, then frame angles in degrees when flag is 1,
  /// else the unit normal).
  void circle_points_3d(int count, int flag, double* out, const double* centre,
                        double radius, const double* normal) const;
  /// As above along the arc from the first to the third point through the second.
  void arc_points_3d(int count, const double* three, int flag, double* out,
                     const double* centre, double radius, const double* normal) const;

  // Registration and transform fits. 4 x 4 matrices are row-major; transforms act on
  // column vectors.

  /// Rigid T = [R t; 0 0 0 1] with target ~ R source + t (unit quaternions); result gets
  /// four row pointers of four doubles; rms of the residual distances.
  bool register_points_rigid(const double* const* source, const double* const* target,
                             int count, double* const* result, double* rms) const;
  /// T (16 doubles) with T P ~ Q; P and Q hold 4 rows of count values. False, T not
  /// written, when P P^T is singular (fewer than four points in general position).
  bool fit_transform_columns(int count, const double* P, const double* Q, double* T) const;
  /// T with P T ~ Q; P and Q hold count rows of 4 values. False as above.
  bool fit_transform_rows(int count, const double* P, const double* Q, double* T) const;
  /// destination (n rows of count) = transpose of source (count rows of n).
  bool transpose_copy(const double* source, int count, int n, double* destination) const;
  /// result = inverse(A) B, 4 x 4; false, result not written, for a singular A.
  bool solve_left_4x4(const double* A, const double* B, double* result) const;

  // Distances to triangles (nine doubles: P0, P1, P2) and meshes.

  /// Squared distance from X; *s, *t (optional) locate the closest point on the edges
  /// P1 - P0 and P2 - P0, or for a flat triangle the parameter on the winning edge and its
  /// code (-1 P0-P1, -2 P0-P2, -3 P1-P2) in *t.
  double triangle_distance_sq(const double* X, const double* triangle, double* s,
                              double* t) const;
  /// The same for the record (B, E0, E1): the closest point is B + s E0 + t E1.
  double triangle_distance_sq_edges(const double* X, const double* triangle, double* s,
                                    double* t) const;
  double triangle_distance(const double* X, const double* triangle) const;
  /// The distance; out receives the closest point.
  double triangle_closest_point(const double* X, const double* triangle, double* out) const;
  /// The longest edge of the count triangles (flat array, nine doubles each); *mean the
  /// mean edge length.
  double triangle_edge_lengths(int count, const double* triangles, double* mean) const;
  /// (X - P0) . ((P1 - P0) x (P2 - P0)).
  double triangle_side(const double* X, const double* triangle) const;
  /// Replaces points[i] (the first npoints doubles of the flat x, y, z array) by the signed
  /// distance of point i to the nearest triangle (negative behind its right-hand normal);
  /// candidates within maxedge * spread + margin of a point are cached and reused for
  /// the following points near it.
  bool mesh_signed_distances(int npoints, int ntri, double* points, const double* triangles,
                             double margin, double spread) const;

  /// The kept plane a x + b y + c z = d.
  const double* plane() const { return plane_; }

  // Sphere-model drivers: records of five (kinds 7, 8) or six (9, 10) doubles; start and
  // out hold ma parameters; rms and maxres of |q' - c| - r (maximum floor -10000).

  bool fit_direction_sphere(int count, const double* const* records, const double* start,
                            double* out, double* rms, double* maxres) const;
  bool fit_direction_sphere_centre(int count, const double* const* records,
                                   const double* start, double* out, double* rms,
                                   double* maxres) const;
  bool fit_direction_sphere_fixed_centre(int count, const double* const* records,
                                         const double* start, double* out, double* rms,
                                         double* maxres) const;
  bool fit_turned_sphere(int count, const double* const* records, const double* start,
                         double* out, double* rms, double* maxres) const;
  bool fit_turned_sphere_centre_axis(int count, const double* const* records,
                                     const double* start, double* out, double* rms,
                                     double* maxres) const;
  bool fit_turned_sphere_direction(int count, const double* const* records,
                                   const double* start, double* out, double* rms,
                                   double* maxres) const;
  bool fit_turned_sphere_axis(int count, const double* const* records, const double* start,
                              double* out, double* rms, double* maxres) const;
  bool fit_turned_sphere_offset(int count, const double* const* records, const double* start,
                                double* out, double* rms, double* maxres) const;
  /// Drives the segment-distance model to the end of a fit (1-based arrays as the
  /// Levenberg-Marquardt routines take them); result[0] the last chi-square, result[1] the
  /// start's.
  bool lm_fit_segments(const double* const* x, const double* y, const double* sig, int ndata,
                       double* a, double* result, int ma, int* lista, int mfit, int nseg,
                       const double* const* segments) const;

 private:
  bool sphere_driver(int kind, int ma, const int* order, int mfit, int count,
                     const double* const* records, const double* start, double* out,
                     double* rms, double* maxres) const;
  bool fit_cylinder_from(int n, const double* const* points, const double* startPoint,
                         const double* startDirection, double startRadius, double* direction,
                         double* point, double* radius, double* mean, double* maxdev) const;
  bool extreme_singular_vector(const double* const* matrix, int n, double* out,
                               bool smallest) const;

  double plane_[4] = {0, 0, 0, 0};
  // Frame angles in radians, in rotate_back's order: pitch, roll, yaw.
  double angles_[3] = {0, 0, 0};
};
