#pragma once

// Tests and projections on 3-vectors of doubles (three doubles each, by pointer); 2D
// points are two ints. Angles are in degrees.

/// Angle between u and v in degrees (pi taken as 3.14159, so a right angle is
/// 90.000076); 0 when either is shorter than 1e-4 or the angle is below 1e-4 radians.
double AngleBetween(const double* u, const double* v);
/// Whether the angle between a - b and a - c is within tolerance (degrees) of 0 or 180.
bool AreCollinear(const double* a, const double* b, const double* c, double tolerance);
/// Whether w is within 0.001 degrees of parallel to the plane spanned by u and v; *angle
/// gets the angle between w and the plane's normal.
bool IsParallelToPlane(const double* w, const double* u, const double* v, double* angle);
/// Whether w is within 0.001 degrees of the plane's normal (either way).
bool IsPerpendicularToPlane(const double* w, const double* u, const double* v);
/// Projection of p on the plane through o spanned by u and v; returns out.
double* ProjectPointOnSpannedPlane(const double* p, const double* u, const double* v,
                                   const double* o, double* out);
/// Whether p, projected on the triangle's plane, lies in the triangle or within
/// sqrt(tolerance) of a corner (tolerance is compared with squared distances).
bool IsPointInTriangle(const double* p, const double* a, const double* b, const double* c,
                       double tolerance);
/// Distance from p to the line through a and b.
double DistancePointToLine(const double* p, const double* a, const double* b);
double DistancePointToLine2D(const int* p, const int* a, const int* b);
/// out = d (p . d) / (d . d); false and a zero output when d is zero.
bool ProjectOnDirection(const double* p, const double* d, double* out);
/// p rotated by angle (degrees) about the axis through the origin along k (normalised
/// first), counter-clockwise when looking against k; returns out.
double* RotatePointAboutAxis(const double* p, const double* k, double* out, double angle);
