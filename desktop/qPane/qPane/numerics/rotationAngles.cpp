/*
 * Converts between angles, rotation matrices and quaternion poses, and builds camera frames.
 * look_at_angles chains look_at_frame into matrix_to_euler_degrees, and pose_to_matrix goes
 * through pose_to_quaternion, so the angle order is fixed in one place for poses. The three
 * rotate_matrix functions share rotate and take radians, whereas the pose functions take degrees.
 * Matrix elements are floats, so results computed in double are narrowed when stored.
 */
#include "desktop/qPane/qPane/numerics/rotationAngles.h"

#include <cmath>

#include "engine/math/Mat4.h"
#include "engine/math/Vec3.h"

namespace {

constexpr double kPi = 3.1415927410125732;

// Element at row r, column c of the column-major matrix, widened.
double at(const ge::Mat4& m, int r, int c) { return m.m[4 * c + r]; }

void rotate(ge::Mat4* m, int axis, double angle) {
  const float c = static_cast<float>(std::cos(angle));
  const float s = static_cast<float>(std::sin(angle));
  ge::Mat4 r;
  // Cyclic order gives (y, z), (z, x) and (x, y) for axes 0, 1 and 2, so the signs of the sine
  // below suit all three. The elements not written must already be those of the identity.
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;  // the plane the rotation turns
  r.m[4 * i + i] = c;
  r.m[4 * i + j] = s;
  r.m[4 * j + i] = -s;
  r.m[4 * j + j] = c;
  // m is both the left factor and the destination, so multiply has to cope with that.
  ge::Mat4::multiply(*m, r, m);
}

}  // namespace

void matrix_to_euler_degrees(const ge::Mat4& m, double* roll, double* pitch, double* yaw) {
  double r, p, y;
  // Here the x axis maps onto the z axis, and roll and yaw turn about the same line. Fixing yaw at
  // 0 puts the whole turn into roll.
  if (std::fabs(at(m, 0, 0)) < 1e-34 && std::fabs(at(m, 1, 0)) < 1e-34) {
    y = 0;
    p = std::atan2(-at(m, 2, 0), at(m, 0, 0));
    r = std::atan2(-at(m, 1, 2), at(m, 1, 1));
  } else {
    y = std::atan2(at(m, 1, 0), at(m, 0, 0));
    const double s = std::sin(y), c = std::cos(y);
    // The yaw is undone first, which makes the second argument the non-negative cosine of the
    // pitch, so pitch stays within -90 to 90.
    p = std::atan2(-at(m, 2, 0), at(m, 0, 0) * c + at(m, 1, 0) * s);
    r = std::atan2(at(m, 0, 2) * s - at(m, 1, 2) * c, at(m, 1, 1) * c - at(m, 0, 1) * s);
  }
  *roll = r * 180 / kPi;
  *pitch = p * 180 / kPi;
  *yaw = y * 180 / kPi;
}

void look_at_frame(const ge::Vec3& eye, const ge::Vec3& target, const ge::Vec3& up,
                   ge::Mat4* out) {
  const ge::Vec3 u = up.getNormalized();
  // The eye must differ from the target and up must not be parallel to f, or the cross product
  // below has no direction. Eye (0, 0, 5), target at the origin and up (0, 1, 0) give s, t, f
  // equal to the x, y and z axes.
  const ge::Vec3 f = (eye - target).getNormalized();
  ge::Vec3 s, t;
  ge::Vec3::cross(u, f, &s);
  s.normalize();
  ge::Vec3::cross(f, s, &t);
  t.normalize();
  out->set(s, t, f, eye);
}

void look_at_angles(const ge::Vec3& eye, const ge::Vec3& target, const ge::Vec3& up,
                    double* roll, double* pitch, double* yaw) {
  ge::Mat4 frame;
  look_at_frame(eye, target, up, &frame);
  matrix_to_euler_degrees(frame, roll, pitch, yaw);
}

bool set_matrix_column(float* m, int i, double a, double b, double c, double d) {
  if (i < 0 || i > 3) return false;
  m[4 * i] = static_cast<float>(a);
  m[4 * i + 1] = static_cast<float>(b);
  m[4 * i + 2] = static_cast<float>(c);
  m[4 * i + 3] = static_cast<float>(d);
  return true;
}

void rotate_matrix_x(ge::Mat4* m, double angle) { rotate(m, 0, angle); }
void rotate_matrix_y(ge::Mat4* m, double angle) { rotate(m, 1, angle); }
void rotate_matrix_z(ge::Mat4* m, double angle) { rotate(m, 2, angle); }

void pose_to_quaternion(double* pose, double x, double y, double z, double roll, double pitch,
                        double yaw) {
  pose[0] = x;
  pose[1] = y;
  pose[2] = z;
  const double h1 = roll * 0.5 * kPi / 180, h2 = pitch * 0.5 * kPi / 180,
               h3 = yaw * 0.5 * kPi / 180;
  const double c1 = std::cos(h1), s1 = std::sin(h1);
  const double c2 = std::cos(h2), s2 = std::sin(h2);
  const double c3 = std::cos(h3), s3 = std::sin(h3);
  // This is the product of three unit half-angle quaternions, so its length is 1 up to rounding
  // without normalising. A yaw of 90 alone gives w = z = 0.7071.
  pose[3] = c1 * c2 * c3 + s1 * s2 * s3;
  pose[4] = s1 * c2 * c3 - c1 * s2 * s3;
  pose[5] = c1 * s2 * c3 + s1 * c2 * s3;
  pose[6] = c1 * c2 * s3 - s1 * s2 * c3;
}

void pose_to_matrix(const ge::Vec3& translation, ge::Mat4* out, double roll, double pitch,
                    double yaw) {
  double q[7];
  pose_to_quaternion(q, translation.x, translation.y, translation.z, roll, pitch, yaw);
  const double w = q[3], x = q[4], y = q[5], z = q[6];
  // These formulas hold only for a unit quaternion. The yaw of 90 above gives r[0][0] = 0 and
  // r[1][0] = 1, turning x onto y.
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                          {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                          {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
  for (int c = 0; c < 3; ++c) {
    // r is indexed row first and the output column first, so swapping the indices would store the
    // inverse rotation.
    for (int row = 0; row < 3; ++row) out->m[4 * c + row] = static_cast<float>(r[row][c]);
    out->m[4 * c + 3] = 0.0f;
  }
  out->m[12] = static_cast<float>(q[0]);
  out->m[13] = static_cast<float>(q[1]);
  out->m[14] = static_cast<float>(q[2]);
  out->m[15] = 1.0f;
}
