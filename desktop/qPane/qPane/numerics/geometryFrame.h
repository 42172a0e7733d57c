#pragma once

// Frames of the fits: the in-plane direction of a normal and the turn by yaw, pitch and
// roll (R = Rz(yaw) Ry(pitch) Rx(roll)) and back. Angles here are in radians.
#include <cmath>
#include <vector>

namespace geomFrame {

constexpr double kPi = 3.14159265358979;

inline void inPlaneDirection(const double* n, double* u) {
  if (n[0] != 0.0) {
    u[0] = -0.5 * n[1] / n[0];
    u[1] = 0.5;
    u[2] = 0.0;
  } else if (n[1] != 0.0) {
    u[0] = 0.5;
    u[1] = -0.5 * n[0] / n[1];
    u[2] = 0.0;
  } else {
    u[0] = 1.0;
    u[1] = 0.0;
    u[2] = 0.0;
  }
}

inline void turnX(double* p, double t) {
  const double c = std::cos(t), s = std::sin(t);
  const double y = c * p[1] - s * p[2], z = s * p[1] + c * p[2];
  p[1] = y;
  p[2] = z;
}
inline void turnY(double* p, double t) {
  const double c = std::cos(t), s = std::sin(t);
  const double x = c * p[0] + s * p[2], z = -s * p[0] + c * p[2];
  p[0] = x;
  p[2] = z;
}
inline void turnZ(double* p, double t) {
  const double c = std::cos(t), s = std::sin(t);
  const double x = c * p[0] - s * p[1], y = s * p[0] + c * p[1];
  p[0] = x;
  p[1] = y;
}

// p = Rz(yaw) Ry(pitch) Rx(roll) p.
inline void toWorld(double* p, double yaw, double pitch, double roll) {
  turnX(p, roll);
  turnY(p, pitch);
  turnZ(p, yaw);
}

// p = Rx(-roll) Ry(-pitch) Rz(-yaw) p.
inline void toFrame(double* p, double yaw, double pitch, double roll) {
  turnZ(p, -yaw);
  turnY(p, -pitch);
  turnX(p, -roll);
}

// 1-based data of a Levenberg-Marquardt fit: `width` doubles per record, observed
// values 0 and standard deviations 1.
struct fitRecords {
  fitRecords(int count, int width)
      : store(static_cast<size_t>(count) * (width + 1), 0.0),
        x(count + 1, nullptr),
        y(count + 1, 0.0),
        sig(count + 1, 1.0),
        width(width) {
    for (int i = 1; i <= count; ++i) x[i] = &store[static_cast<size_t>(i - 1) * (width + 1)];
  }
  double* record(int i) { return &store[static_cast<size_t>(i - 1) * (width + 1)]; }
  std::vector<double> store;
  std::vector<const double*> x;
  std::vector<double> y, sig;
  int width;
};

}  // namespace geomFrame
