#pragma once

// Points, lines and planes in three dimensions: pure functions of their arguments. A
// line is a point P and a direction D (any length unless stated); a plane is N . X = k,
// or a point and a normal. A line record is six doubles (point, then direction); a
// quadrilateral is four corners c0..c3 in order (twelve doubles). Results are written
// through the output pointers.

/// Foot of the perpendicular from Q on the line (P, D); Q . D in single precision, the
/// rest in double.
void closest_point_on_line(float* x, float* y, float* z, float px, float py, float pz,
                           float qx, float qy, float qz, float dx, float dy, float dz);
/// Foot of the perpendicular from Q on the line (P, D); products in double.
void line_foot_point(float* x, float* y, float* z, float qx, float qy, float qz, float px,
                     float py, float pz, float dx, float dy, float dz);
void line_foot_point_d(double* x, double* y, double* z, double qx, double qy, double qz,
                       double px, double py, double pz, double dx, double dy, double dz);
/// Distance from Q to its foot on the line (P, D).
float point_line_distance(float qx, float qy, float qz, float px, float py, float pz,
                          float dx, float dy, float dz);
/// P + t D with t = (k - P . N) / (D . N); a line parallel to the plane gives infinite or
/// not-a-number coordinates.
void line_plane_intersection(double* x, double* y, double* z, double px, double py,
                             double pz, double dx, double dy, double dz, double nx, double ny,
                             double nz, double k);

/// The point of line 1 nearest to line 2 (their crossing when they cross), by a
/// least-squares solve; parallel lines give infinite or not-a-number coordinates.
/// @return false (out unchanged) when the solve fails.
bool closest_point_between_lines(const double* line1, const double* line2, double* out);

/// The common line of the planes (P1, N1) and (P2, N2): its point nearest to the origin
/// and its unit direction, in single precision.
/// @return false (nothing written) when the normals' cross product is shorter than 1e-5.
bool plane_plane_intersection(double* px, double* py, double* pz, double* dx, double* dy,
                              double* dz, double p1x, double p1y, double p1z, double n1x,
                              double n1y, double n1z, double p2x, double p2y, double p2z,
                              double n2x, double n2y, double n2z);

/// Whether the line L crosses the segment AB (within 0.01 for segments longer than 1,
/// else 0.001); X gets the point of L nearest to the segment's line. Lines within 0.01
/// radians of parallel never cross.
bool line_crosses_segment(const double* L, const double* A, const double* B, double* X);

/// Whether the plane (P1, N1) crosses the quadrilateral's outline twice; E1 and E2 get
/// the first two crossings in edge order c0-c1, c1-c2, c2-c3, c3-c0 (E1 may be written
/// when false is returned). A line through a corner gives E1 == E2.
bool plane_quad_crossing(const double* P1, const double* N1, const double* quad, double* E1,
                         double* E2);
