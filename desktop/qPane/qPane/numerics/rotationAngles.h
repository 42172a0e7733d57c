#pragma once

// Rotations, angles and poses on the engine's matrices. Three angles stand for
// R = Rz(yaw) * Ry(pitch) * Rx(roll) on column vectors (roll about x first, then pitch
// about y, then yaw about z, right-handed). Degrees are converted with pi taken as
// 3.1415927410125732 (the single-precision pi). A pose record is seven doubles: x, y, z,
// then the unit quaternion w, x, y, z.

namespace ge {
class Mat4;
class Vec3;
}  // namespace ge

/// The roll, pitch and yaw (degrees) of the rotation in m's upper-left block; with
/// |r00| and |r10| below 1e-34 (pitch at +-90 degrees) yaw is 0.
void matrix_to_euler_degrees(const ge::Mat4& m, double* roll, double* pitch, double* yaw);
/// The camera-to-world frame: columns s, t, f and the eye, f pointing from the target to
/// the eye, s = up x f, t = f x s (all normalised).
void look_at_frame(const ge::Vec3& eye, const ge::Vec3& target, const ge::Vec3& up,
                   ge::Mat4* out);
/// matrix_to_euler_degrees of look_at_frame.
void look_at_angles(const ge::Vec3& eye, const ge::Vec3& target, const ge::Vec3& up,
                    double* roll, double* pitch, double* yaw);
/// Stores the four values as floats in column i (m[4i] .. m[4i + 3]) of 16 floats.
/// @return false, nothing written, when i is not 0..3.
bool set_matrix_column(float* m, int i, double a, double b, double c, double d);
/// m = m * R(angle), angle in radians.
void rotate_matrix_x(ge::Mat4* m, double angle);
void rotate_matrix_y(ge::Mat4* m, double angle);
void rotate_matrix_z(ge::Mat4* m, double angle);
/// The pose record of the translation and the angles (degrees).
void pose_to_quaternion(double* pose, double x, double y, double z, double roll, double pitch,
                        double yaw);
/// The rotation of the angles (degrees) and the translation as a Mat4.
void pose_to_matrix(const ge::Vec3& translation, ge::Mat4* out, double roll, double pitch,
                    double yaw);
