#pragma once

/// The geometry and fitting object of the desktop viewer: principal directions of point
/// clouds, closed-form point, line and plane operations and rotations, all on doubles.
/// Points and directions are three doubles. None of these members reads or writes the
/// object's state; make one on the stack per computation, one thread at a time.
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

 private:
  bool extreme_singular_vector(const double* const* matrix, int n, double* out,
                               bool smallest) const;
};
