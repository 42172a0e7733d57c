#pragma once

// Fixed tolerances of the math types. They are part of the behaviour: callers
// and stored data rely on exactly these thresholds.
namespace ge {

/// Length below which a vector is not normalised, the determinant magnitude at
/// or below which a matrix is singular, and the smallest scale decompose accepts.
constexpr float kMathTinyLength = 2e-37f;
/// Bias added to the cross-product magnitude in the angle functions, so that
/// atan2 never sees (0, 0).
constexpr float kMathAngleBias = 1e-37f;
/// Quaternion normalisation and inversion, axis normalisation, the field of
/// view test of perspective projections, billboard distance and decompose trace.
constexpr float kMathTolerance = 1e-6f;
/// Sine threshold of the squad interpolation.
constexpr float kMathSquadSine = 1e-5f;
/// 2 to the power -23.
constexpr float kFloatEpsilon = 1.1920929e-7f;

}  // namespace ge
