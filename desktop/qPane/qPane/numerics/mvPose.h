#pragma once

#include "desktop/qPane/qPane/numerics/mvMatrix.h"

namespace mv_math {

// Poses are a translation and a rotation R = Rz(yaw) * Ry(pitch) * Rx(roll) (roll about
// x first, then pitch about y, then yaw about z; right-handed, on column vectors). A 4x4
// pose matrix holds R in its upper-left block and the translation in column 3. Angles
// are in degrees, converted with pi taken as 3.14159265358979.
// Threads: no state; any thread may use its own objects.

class RPY;

/// Translation and unit quaternion (w scalar part, qx, qy, qz vector part); the identity
/// pose is (0, 0, 0, 1, 0, 0, 0). Nothing normalises the quaternion.
class QUAT {
 public:
  double x, y, z;
  double w, qx, qy, qz;

  QUAT(double x, double y, double z, double w, double qx, double qy, double qz);
  virtual ~QUAT() = default;

  /// The 4x4 pose matrix of the quaternion as stored.
  Matrix ToMatrix() const;
  /// Angles in degrees; pitch within 0.0005 of +-90 degrees gives pitch exactly +-90 and
  /// yaw 0. Values whose magnitude is below 1e-5 become 0.
  RPY ToRPY() const;
};

/// Translation and roll, pitch, yaw in degrees.
class RPY {
 public:
  double x, y, z;
  double roll, pitch, yaw;

  RPY(double x, double y, double z, double roll, double pitch, double yaw);
  virtual ~RPY() = default;
};

/// Stateless conversions between the pose forms. The matrix arguments need at least
/// 3 rows and 4 columns; a smaller one gives a pose of not-a-number values.
class Convertor {
 public:
  virtual ~Convertor() = default;

  QUAT MatrixToQuat(const Matrix& m) const;
  RPY QuatToRPY(const QUAT& q) const;
  /// The angles of R = Rz(yaw) Ry(pitch) Rx(roll); no small values are cleared.
  RPY MatrixToRPY(const Matrix& m) const;
};

/// The quaternion of the pose's angles, same translation.
QUAT ToQUAT(const RPY& pose);
/// The 4x4 pose matrix of the pose.
Matrix ToMatrix(const RPY& pose);

}  // namespace mv_math
