#pragma once

#include <vector>

#include "desktop/qPane/qPane/numerics/mvMatrix.h"

/// Rigid transforms between two coordinate systems from corresponding landmarks (triples
/// of point pairs, averaged) and from two pairs of motions (hand-eye, A X = X B). The
/// point registrations return T carrying second points onto first ones: first ~ T second.
/// Transforms are 4 x 4 `mv_math::Matrix` poses acting on column vectors.
/// No state; any object serves any thread.
class CRegisterPoints {
 public:
  struct PointPair {
    double first[3];
    double second[3];
  };

  virtual ~CRegisterPoints() = default;

  /// Averages the transforms of every well-shaped triple whose mean residual is at most 2
  /// and largest at most 5. residuals holds one double per pair (at least 3).
  /// @return false (T untouched) for fewer than 3 pairs; false (T all zeros) when no
  ///   triple is accepted.
  bool Register(const std::vector<PointPair>& pairs, mv_math::Matrix& T, double* residuals,
                double& mean, double& max) const;
  /// The average of the six frame transforms of the triple; false, nothing written, when
  /// an angle of the triangle is below 20 degrees (or two points coincide).
  bool RegisterThree(mv_math::Matrix& T, double* residuals, double& mean, double& max,
                     PointPair p1, PointPair p2, PointPair p3) const;
  /// The smaller of the angles at p3 in the first and the second triangle, in degrees.
  double TriangleAngle(PointPair p1, PointPair p2, PointPair p3) const;
  /// F1 F2^-1 for the frames of the first and of the second points.
  void FrameTransform(mv_math::Matrix& T, PointPair p1, PointPair p2, PointPair p3) const;
  /// X with A1 X = X B1 and A2 X = X B2 (two rotating motions with distinct axes).
  void HandEye(const mv_math::Matrix& A1, const mv_math::Matrix& B1, const mv_math::Matrix& A2,
               const mv_math::Matrix& B2, mv_math::Matrix& X) const;
};
