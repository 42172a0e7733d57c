/*
 * Evaluates models and residuals at one data point, together with hand-derived partial derivatives
 * wherever the caller passes an array for them. fit_model selects a formula by kind and hands the
 * camera, turned-point and triangulation cases to helpers, which apply the chain rule from an
 * intermediate 3-D point back to the parameters. Data x, parameters a and derivatives dyda count
 * from 1, while points, targets and segments count from 0. The rotation helpers take radians; a
 * model whose angles are in degrees converts them with kDeg and must scale the matching
 * derivatives by kDeg too. No state is kept between calls.
 */
#include "desktop/qPane/qPane/numerics/fitModels.h"

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979;
constexpr double kDeg = kPi / 180.0;

struct M3 {
  double m[3][3];
};

M3 mul(const M3& a, const M3& b) {
  M3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

// out must not overlap v: out[0] is written before v[0] is read for the second row.
void apply(const M3& a, const double* v, double* out) {
  for (int i = 0; i < 3; ++i) out[i] = a.m[i][0] * v[0] + a.m[i][1] * v[1] + a.m[i][2] * v[2];
}

// Rotations about x, y and z by t radians; `derivative` gives d/dt instead.
M3 rotX(double t, bool derivative = false) {
  const double c = std::cos(t), s = std::sin(t);
  if (derivative) return M3{{{0, 0, 0}, {0, -s, -c}, {0, c, -s}}};
  return M3{{{1, 0, 0}, {0, c, -s}, {0, s, c}}};
}
M3 rotY(double t, bool derivative = false) {
  const double c = std::cos(t), s = std::sin(t);
  if (derivative) return M3{{{-s, 0, c}, {0, 0, 0}, {-c, 0, -s}}};
  return M3{{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}
M3 rotZ(double t, bool derivative = false) {
  const double c = std::cos(t), s = std::sin(t);
  if (derivative) return M3{{{-s, -c, 0}, {c, -s, 0}, {0, 0, 0}}};
  return M3{{{c, -s, 0}, {s, c, 0}, {0, 0, 1}}};
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

double det3(const double r[3][3]) {
  return r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
         r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
         r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
}

// Cramer's rule; false when |det| <= 1e-5. inverse (optional) receives A^-1.
bool solve3(const double A[3][3], const double* b, double* x, double inverse[3][3]) {
  const double d = det3(A);
  // The negated test also refuses a NaN determinant. On refusal neither x nor inverse has been
  // written, so callers must supply their own fallback.
  if (!(std::fabs(d) > 1e-5)) return false;
  for (int c = 0; c < 3; ++c) {
    double t[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t[i][j] = (j == c) ? b[i] : A[i][j];
    x[c] = det3(t) / d;
  }
  if (inverse) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Cyclic indices build the transposed cofactor with its sign included. For i = 0, j = 1
        // they are r0 = 2, r1 = 0, c0 = 1, c1 = 2, giving A21 A02 - A22 A01, which is already the
        // negated minor.
        const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
        inverse[i][j] = (A[r0][c0] * A[r1][c1] - A[r0][c1] * A[r1][c0]) / d;
      }
  }
  return true;
}

// Rodrigues form cos t I + (1 - cos t) n n^T + sin t [n]x applied to q, n not normalised.
void rodrigues(const double* n, double t, const double* q, double* out) {
  const double c = std::cos(t), s = std::sin(t), nq = dot3(n, q);
  double nxq[3];
  cross3(n, q, nxq);
  for (int i = 0; i < 3; ++i) out[i] = c * q[i] + (1 - c) * n[i] * nq + s * nxq[i];
}

// d/dn_k of the Rodrigues rotation of q.
void rodriguesDn(const double* n, double t, const double* q, int k, double* out) {
  // Product rule on n (n . q) plus the cross term, with each component of n treated as
  // independent. No unit-length constraint enters, so the fitted n is free to change length.
  const double c = std::cos(t), s = std::sin(t), nq = dot3(n, q);
  double e[3] = {0, 0, 0};
  e[k] = 1;
  double exq[3];
  cross3(e, q, exq);
  for (int i = 0; i < 3; ++i) out[i] = (1 - c) * (e[i] * nq + n[i] * q[k]) + s * exq[i];
}

// The Rodrigues matrix itself.
M3 rodriguesMatrix(const double* n, double t) {
  M3 r{};
  // Column j is the image of unit vector j, which keeps the matrix consistent with rodrigues by
  // construction.
  for (int j = 0; j < 3; ++j) {
    double e[3] = {0, 0, 0}, col[3];
    e[j] = 1;
    rodrigues(n, t, e, col);
    for (int i = 0; i < 3; ++i) r.m[i][j] = col[i];
  }
  return r;
}

// Camera of kinds 3 and 5: (U, V, W) = R Q with Q = (x1 - a5, x2 - a6, z - a7); value
// e^2 + g^2 of the image residuals. dR[k] is dR/d a_(8+k) or null for a fixed R.
void planarCamera(const double* x, const double* a, const M3& R, const M3* dR, int nR,
                  double* value, double* dyda) {
  // The observed points lie in the plane z = 0, hence the bare -a[7]. W must not be zero, since
  // every image term divides by it.
  const double Q[3] = {x[1] - a[5], x[2] - a[6], -a[7]};
  double P[3];
  apply(R, Q, P);
  const double U = P[0], V = P[1], W = P[2];
  const double e = a[1] - a[3] * U / W - x[3];
  const double g = a[2] - a[4] * V / W - x[4];
  *value = e * e + g * g;
  // Chain rule shared by all parameters that act through P: the quotient rule on U/W and V/W, then
  // the derivative of e^2 + g^2.
  auto fromDP = [&](const double* dP) {
    const double de = -a[3] * (dP[0] * W - U * dP[2]) / (W * W);
    const double dg = -a[4] * (dP[1] * W - V * dP[2]) / (W * W);
    return 2 * e * de + 2 * g * dg;
  };
  dyda[1] = 2 * e;
  dyda[2] = 2 * g;
  dyda[3] = 2 * e * (-U / W);
  dyda[4] = 2 * g * (-V / W);
  for (int k = 0; k < 3; ++k) {
    // Q falls by one unit along axis k as a[5 + k] grows, so dP is minus column k of R.
    const double dP[3] = {-R.m[0][k], -R.m[1][k], -R.m[2][k]};
    dyda[5 + k] = fromDP(dP);
  }
  for (int k = 0; k < nR; ++k) {
    double dP[3];
    apply(dR[k], Q, dP);
    dyda[8 + k] = fromDP(dP);
  }
}

// Carried and turned point of kinds 9 and 10: q' and dq'/da for a1..a8 (and a9 when
// `offset`), x = (p, theta, s, r).
void turnedPoint(const double* x, const double* a, bool offset, double* qp,
                 double dq[10][3]) {
  const double s = x[5];
  const double q[3] = {x[1] + s * a[1], x[2] + s * a[2], x[3] + s * a[3]};
  // Radians here, in contrast to kFitRotationPlane, whose x[4] is in degrees; the derivative for
  // a[9] is therefore per radian.
  const double theta = x[4] + (offset ? a[9] : 0.0);
  const double c = std::cos(theta), sn = std::sin(theta);
  // The turning axis is parallel to y and passes through (a[7], a[8]) in the x-z plane, so y is
  // carried through unchanged. The sense of rotation is opposite to that of rotY.
  const double u = q[0] - a[7], w = q[2] - a[8];
  qp[0] = c * u - sn * w + a[7];
  qp[1] = q[1];
  qp[2] = sn * u + c * w + a[8];
  for (int k = 0; k < 10; ++k) dq[k][0] = dq[k][1] = dq[k][2] = 0.0;
  // v: dq = s e_k.
  dq[1][0] = c * s;
  dq[1][2] = sn * s;
  dq[2][1] = s;
  dq[3][0] = -sn * s;
  dq[3][2] = c * s;
  // The centre enters the residual, not q'.
  dq[7][0] = 1 - c;
  dq[7][2] = -sn;
  dq[8][0] = sn;
  dq[8][2] = 1 - c;
  if (offset) {
    dq[9][0] = -sn * u - c * w;
    dq[9][2] = c * u - sn * w;
  }
}

bool targetResidual(const double* x, const double* a, double* value, double* dyda, int ma,
                 int kind, const double* target, bool plane) {
  if (kind != 11) return false;
  // Only the clearing honours ma. The code further down writes dyda[1] to dyda[26] and reads a[1]
  // to a[26] whatever ma says, so both arrays need 26 entries after the unused element 0.
  for (int k = 1; k <= ma; ++k) dyda[k] = 0.0;
  *value = 0.0;
  const double f = a[1], u = x[1], v = x[2];
  const double t[3] = {a[2], a[3], a[4]};
  const double c5 = std::cos(a[5]), s5 = std::sin(a[5]);
  const double c6 = std::cos(a[6]), s6 = std::sin(a[6]);
  const double c7 = std::cos(a[7]), s7 = std::sin(a[7]);
  // R1, R2 and R3 are the rows of one rotation by a[5], a[6] and a[7] in radians. The tables below
  // hold their derivatives, one row per angle, and must be changed together with these rows. A
  // quick check: for a[7], dR1 equals R2 and dR2 equals -R1.
  const double R1[3] = {c7 * c6 + s7 * s5 * s6, c5 * s7, s5 * c6 * s7 - s6 * c7};
  const double R2[3] = {c7 * s5 * s6 - c6 * s7, c5 * c7, s5 * c6 * c7 + s6 * s7};
  const double R3[3] = {c5 * s6, -s5, c5 * c6};
  // dR/d a5, a6, a7.
  const double dR1[3][3] = {{s7 * c5 * s6, -s5 * s7, c5 * c6 * s7},
                            {-c7 * s6 + s7 * s5 * c6, 0, -s5 * s6 * s7 - c6 * c7},
                            {-s7 * c6 + c7 * s5 * s6, c5 * c7, s5 * c6 * c7 + s6 * s7}};
  const double dR2[3][3] = {{c7 * c5 * s6, -s5 * c7, c5 * c6 * c7},
                            {c7 * s5 * c6 + s6 * s7, 0, -s5 * s6 * c7 + c6 * s7},
                            {-s7 * s5 * s6 - c6 * c7, -c5 * s7, -s5 * c6 * s7 + s6 * c7}};
  const double dR3[3][3] = {{-s5 * s6, -c5, -s5 * c6}, {c5 * c6, 0, -c5 * s6}, {0, 0, 0}};
  double A[3][3], b[3];
  for (int j = 0; j < 3; ++j) {
    // Comes from u = f (R1 . P + t0) / (R3 . P + t2), multiplied out and sorted by P; v uses R2
    // and t1. The third equation puts P on the plane with normal a[8..10] and offset a[11].
    A[0][j] = f * R1[j] - u * R3[j];
    A[1][j] = f * R2[j] - v * R3[j];
  }
  A[2][0] = a[8];
  A[2][1] = a[9];
  A[2][2] = a[10];
  b[0] = u * t[2] - f * t[0];
  b[1] = v * t[2] - f * t[1];
  b[2] = a[11];
  double P[3], inv[3][3];
  // The value and all derivatives were zeroed at the start, so a nearly singular system drops this
  // point while the call still reports success.
  if (!solve3(A, b, P, inv)) return true;  // no point: no contribution

  // dP/da_k = A^-1 (db/da_k - dA/da_k P) for k = 1..11.
  double dP[12][3] = {};
  // Differentiating A P = b gives A dP = db - dA P, so one inverse serves all eleven parameters
  // and each block below only has to supply its dA and db.
  auto setDP = [&](int k, const double dA[3][3], const double* db) {
    double r[3];
    for (int i = 0; i < 3; ++i)
      r[i] = db[i] - (dA[i][0] * P[0] + dA[i][1] * P[1] + dA[i][2] * P[2]);
    for (int i = 0; i < 3; ++i) dP[k][i] = inv[i][0] * r[0] + inv[i][1] * r[1] + inv[i][2] * r[2];
  };
  {
    double dA[3][3] = {};
    for (int j = 0; j < 3; ++j) {
      dA[0][j] = R1[j];
      dA[1][j] = R2[j];
    }
    const double db[3] = {-t[0], -t[1], 0};
    setDP(1, dA, db);
  }
  {
    const double zero[3][3] = {};
    const double db2[3] = {-f, 0, 0}, db3[3] = {0, -f, 0}, db4[3] = {u, v, 0};
    setDP(2, zero, db2);
    setDP(3, zero, db3);
    setDP(4, zero, db4);
  }
  for (int k = 0; k < 3; ++k) {
    double dA[3][3] = {};
    for (int j = 0; j < 3; ++j) {
      dA[0][j] = f * dR1[k][j] - u * dR3[k][j];
      dA[1][j] = f * dR2[k][j] - v * dR3[k][j];
    }
    const double db[3] = {0, 0, 0};
    setDP(5 + k, dA, db);
  }
  for (int k = 0; k < 3; ++k) {
    double dA[3][3] = {};
    dA[2][k] = 1;
    const double db[3] = {0, 0, 0};
    setDP(8 + k, dA, db);
  }
  {
    const double zero[3][3] = {};
    const double db[3] = {0, 0, 1};
    setDP(11, zero, db);
  }

  // a[12..20] is a 3 x 3 matrix stored column by column: the first three entries multiply o[0],
  // the next three o[1], the last three o[2]. The derivative index 12 + i + 3 * j follows the same
  // layout.
  const double o[3] = {x[3], x[4], x[5]};
  double Q[3];
  for (int i = 0; i < 3; ++i)
    Q[i] = P[i] + a[12 + i] * o[0] + a[15 + i] * o[1] + a[18 + i] * o[2];
  const double cen[3] = {a[21], a[22], a[23]};
  const double n[3] = {a[24], a[25], a[26]};
  // Radians, with no kDeg conversion, unlike the rotation in kFitRotationPlane.
  const double theta = x[6];
  const M3 Rn = rodriguesMatrix(n, theta);
  const double q[3] = {Q[0] - cen[0], Q[1] - cen[1], Q[2] - cen[2]};
  double Qp[3];
  apply(Rn, q, Qp);
  for (int i = 0; i < 3; ++i) Qp[i] += cen[i];

  // d value / d Q' as a row, then chained.
  double g[3];
  // A plane target is a normal and an offset and yields a squared signed distance, scaled by the
  // squared length of the normal if that is not 1. A point target yields the squared distance to
  // its three coordinates.
  if (plane) {
    const double r = dot3(target, Qp) - target[3];
    *value = r * r;
    for (int i = 0; i < 3; ++i) g[i] = 2 * r * target[i];
  } else {
    const double d[3] = {Qp[0] - target[0], Qp[1] - target[1], Qp[2] - target[2]};
    *value = dot3(d, d);
    for (int i = 0; i < 3; ++i) g[i] = 2 * d[i];
  }
  // Row g Rn: the gradient with respect to Q.
  double gQ[3];
  // Carrying the gradient backwards as a row means one product with Rn here instead of one per
  // parameter.
  for (int j = 0; j < 3; ++j) gQ[j] = g[0] * Rn.m[0][j] + g[1] * Rn.m[1][j] + g[2] * Rn.m[2][j];
  for (int k = 1; k <= 11; ++k) dyda[k] = dot3(gQ, dP[k]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) dyda[12 + i + 3 * j] = gQ[i] * o[j];
  // The centre is subtracted before the rotation and added after it, so its derivative is g (I -
  // Rn), which is g - gQ.
  for (int i = 0; i < 3; ++i) dyda[21 + i] = g[i] - gQ[i];
  for (int k = 0; k < 3; ++k) {
    double dn[3];
    rodriguesDn(n, theta, q, k, dn);
    dyda[24 + k] = dot3(g, dn);
  }
  return true;
}

}  // namespace

// Returns false, with nothing written, for a kind that has no case here; the other kinds write
// only the derivatives of their own parameters. No case except the Gaussian sum looks at ma, so a
// and dyda must be long enough for the chosen kind.
bool fit_model(const double* x, const double* a, double* value, double* dyda, int ma,
               int kind) {
  switch (kind) {
    case kFitGaussians: {
      double y = 0.0;
      // Each pass consumes height, centre and width, so ma has to be a multiple of 3: with ma = 6
      // the passes start at 1 and 4. A width G of zero would divide by zero.
      for (int i = 1; i <= ma - 1; i += 3) {
        const double B = a[i], E = a[i + 1], G = a[i + 2];
        const double t = (x[1] - E) / G;
        const double ex = std::exp(-t * t);
        y += B * ex;
        dyda[i] = ex;
        dyda[i + 1] = 2 * B * ex * t / G;
        dyda[i + 2] = 2 * B * ex * t * t / G;
      }
      *value = y;
      return true;
    }
    case kFitPlanarMotion: {
      const double c = std::cos(a[3]), s = std::sin(a[3]);
      const double r0 = c * x[1] + s * x[2] + a[1] - x[1];
      const double r1 = -s * x[1] + c * x[2] + a[2] - x[2];
      *value = r0 * r0 + r1 * r1;
      dyda[1] = 2 * r0;
      dyda[2] = 2 * r1;
      dyda[3] = 2 * r0 * (-s * x[1] + c * x[2]) + 2 * r1 * (-c * x[1] - s * x[2]);
      return true;
    }
    case kFitCylinder:
    case kFitCone45: {
      const double d[3] = {x[1] - a[1], x[2] - a[2], x[3] - a[3]};
      const double D[3] = {a[4], a[5], a[6]};
      // Dividing by DD frees D from having unit length, but D must not be zero. For d = (3, 0, 4)
      // and D = (0, 0, 2), dd = 25 and dD^2 / DD = 64 / 4 = 16, leaving 9, the squared distance
      // from the axis; a cylinder with a[7] = 3 then gives 0. For the cone, d = (4, 0, 4) gives
      // 0.5 * 32 - 16 = 0, so that point lies on it.
      const double dd = dot3(d, d), dD = dot3(d, D), DD = dot3(D, D);
      // The cone weighs |d|^2 by cos^2 of its 45-degree half-angle.
      const double ck = std::cos(45.0 * kDeg);
      const double k = kind == kFitCylinder ? 1.0 : ck * ck;
      *value = k * dd - dD * dD / DD;
      if (kind == kFitCylinder) {
        *value -= a[7] * a[7];
        dyda[7] = -2 * a[7];
      }
      for (int i = 0; i < 3; ++i) {
        dyda[1 + i] = -2 * k * d[i] + 2 * dD * D[i] / DD;
        dyda[4 + i] = -2 * dD * d[i] / DD + 2 * dD * dD * D[i] / (DD * DD);
      }
      return true;
    }
    case kFitCameraPlanar: {
      const double t1 = a[8] * kDeg, t2 = a[9] * kDeg, t3 = a[10] * kDeg;
      const M3 Rx = rotX(t1), Ry = rotY(t2), Rz = rotZ(t3);
      const M3 R = mul(Rx, mul(Ry, Rz));
      M3 dR[3] = {mul(rotX(t1, true), mul(Ry, Rz)), mul(Rx, mul(rotY(t2, true), Rz)),
                  mul(Rx, mul(Ry, rotZ(t3, true)))};
      // rotX, rotY and rotZ differentiate per radian while a[8..10] are in degrees, so the factor
      // kDeg belongs in every entry.
      for (auto& m : dR)
        for (auto& row : m.m)
          for (double& e : row) e *= kDeg;
      planarCamera(x, a, R, dR, 3, value, dyda);
      return true;
    }
    case kFitCameraMatrix: {
      const M3 R{{{a[8], a[9], a[10]}, {a[11], a[12], a[13]}, {a[14], a[15], a[16]}}};
      M3 dR[9] = {};
      // The nine entries are independent parameters, so each derivative is a matrix with a single
      // 1, in row-major order: k = 5 marks row 1, column 2. Multiplying all nine by one factor
      // leaves U/W and V/W unchanged, so the data cannot determine their common scale.
      for (int k = 0; k < 9; ++k) dR[k].m[k / 3][k % 3] = 1.0;
      planarCamera(x, a, R, dR, 9, value, dyda);
      return true;
    }
    case kFitSphere: {
      const double d[3] = {x[1] - a[1], x[2] - a[2], x[3] - a[3]};
      *value = dot3(d, d) - a[4] * a[4];
      for (int i = 0; i < 3; ++i) dyda[1 + i] = -2 * d[i];
      dyda[4] = -2 * a[4];
      return true;
    }
    case kFitDirectionSphere:
    case kFitDirectionSphereCentre: {
      const double s = x[4], r = x[5];
      double e[3];
      // The point is moved by s along the direction in a[1..3], whose length counts as part of the
      // step. Without a centre parameter the sphere sits at the origin.
      for (int i = 0; i < 3; ++i)
        e[i] = x[1 + i] + s * a[1 + i] - (kind == kFitDirectionSphereCentre ? a[4 + i] : 0.0);
      *value = dot3(e, e) - r * r;
      for (int i = 0; i < 3; ++i) {
        dyda[1 + i] = 2 * s * e[i];
        if (kind == kFitDirectionSphereCentre) dyda[4 + i] = -2 * e[i];
      }
      return true;
    }
    case kFitTurnedSphere:
    case kFitTurnedSphereOffset: {
      const bool offset = kind == kFitTurnedSphereOffset;
      double qp[3], dq[10][3];
      turnedPoint(x, a, offset, qp, dq);
      const double e[3] = {qp[0] - a[4], qp[1] - a[5], qp[2] - a[6]};
      const double r = x[6];
      *value = dot3(e, e) - r * r;
      // Rows 4 to 6 of dq are zero, so this loop puts zeros in dyda[4..6]. The centre derivatives
      // must therefore be written after it.
      for (int k = 1; k <= (offset ? 9 : 8); ++k) dyda[k] = 2 * dot3(e, dq[k]);
      for (int i = 0; i < 3; ++i) dyda[4 + i] = -2 * e[i];
      return true;
    }
    case kFitRotationPlane: {
      const double theta = x[4] * kDeg;
      const double c[3] = {a[1], a[2], a[3]}, n[3] = {a[4], a[5], a[6]};
      const double m[3] = {x[5], x[6], x[7]};
      const double q[3] = {x[1] - c[0], x[2] - c[1], x[3] - c[2]};
      double rq[3];
      rodrigues(n, theta, q, rq);
      const double inner = dot3(m, rq) + dot3(m, c) - x[8];
      // The value is an absolute distance, so each derivative carries the sign of inner. At
      // exactly zero, where there is no derivative, the positive side is taken.
      const double sign = inner < 0 ? -1.0 : 1.0;
      *value = std::fabs(inner);
      const M3 R = rodriguesMatrix(n, theta);
      for (int k = 0; k < 3; ++k) {
        // d inner / d c_k = m . (e_k - R e_k)
        const double dck = m[k] - (m[0] * R.m[0][k] + m[1] * R.m[1][k] + m[2] * R.m[2][k]);
        dyda[1 + k] = sign * dck;
        double dn[3];
        rodriguesDn(n, theta, q, k, dn);
        dyda[4 + k] = sign * dot3(m, dn);
      }
      return true;
    }
    case kFitTriangulatedPlane: {
      double dX[15], dY[15], dZ[15], P[3];
      // The result is not tested: when triangulation fails, P and all derivatives are zero, so the
      // value comes from the offsets alone and the gradient is zero.
      triangulate_point(x[1], x[2], a, dX, dY, dZ, P);
      const double m1 = x[6], m2 = x[7], m3 = x[8];
      // Applies the mount transform of mount_transform_init inline: x + 6.8, then z, then 53.2 -
      // y. The minus on y is why dY enters the gradient negatively, and a change to either set of
      // constants has to be made in both places.
      const double inner =
          (P[0] + 6.8 + x[3]) * m1 + (P[2] + x[4]) * m2 + (53.2 - P[1] + x[5]) * m3 - x[9];
      const double sign = inner < 0 ? -1.0 : 1.0;
      *value = std::fabs(inner);
      for (int k = 1; k <= 14; ++k) dyda[k] = sign * (dX[k] * m1 + dZ[k] * m2 - dY[k] * m3);
      return true;
    }
    case kFitCircle: {
      const double dx = x[1] - a[1], dy = x[2] - a[2];
      *value = dx * dx + dy * dy - a[3] * a[3];
      dyda[1] = -2 * dx;
      dyda[2] = -2 * dy;
      dyda[3] = -2 * a[3];
      return true;
    }
    default:
      return false;
  }
}

// Predicts one image coordinate of a 3-D point: component 1 uses a[1] and a[3], any other value
// uses a[2] and a[4]. The pose and distortion parameters a[5..12] are common to both, so a fitter
// calls it once per coordinate.
void camera_model(const double* x, const double* a, double* value, double* dyda,
                  int component) {
  const double t1 = a[8] * kDeg, t2 = a[9] * kDeg, t3 = a[10] * kDeg;
  const M3 Rx = rotX(t1), Ry = rotY(t2), Rz = rotZ(t3);
  const M3 R = mul(Rx, mul(Ry, Rz));
  const M3 dR[3] = {mul(rotX(t1, true), mul(Ry, Rz)), mul(Rx, mul(rotY(t2, true), Rz)),
                    mul(Rx, mul(Ry, rotZ(t3, true)))};
  const double Q[3] = {x[1] - a[5], x[2] - a[6], x[3] - a[7]};
  double P[3];
  apply(R, Q, P);
  const double U = P[0], V = P[1], W = P[2];
  const double I = -U / W, G = -V / W;
  const double k1 = a[11], k2 = a[12];
  const double r2 = I * I + G * G;
  // Radial factor in r2 = I^2 + G^2, which mixes both coordinates. That is why the derivative of
  // either component needs dI and dG together.
  const double k = 1 + k1 * r2 + k2 * r2 * r2;
  const bool first = component == 1;
  const double N = first ? I : G;          // normalised coordinate of this component
  const double scale = first ? a[3] : a[4];
  *value = (first ? a[1] : a[2]) + scale * N * k;
  // Cleared first because the offset and scale of the other component get no assignment below and
  // have to read as zero.
  for (int j = 1; j <= 12; ++j) dyda[j] = 0.0;
  dyda[first ? 1 : 2] = 1.0;
  dyda[first ? 3 : 4] = N * k;
  dyda[11] = scale * N * r2;
  dyda[12] = scale * N * r2 * r2;
  auto fromDP = [&](const double* dP) {
    const double dI = -(dP[0] * W - U * dP[2]) / (W * W);
    const double dG = -(dP[1] * W - V * dP[2]) / (W * W);
    const double dr2 = 2 * I * dI + 2 * G * dG;
    const double dk = (k1 + 2 * k2 * r2) * dr2;
    // Product rule on N * k: the first term moves the coordinate itself, the second the distortion
    // it undergoes.
    return scale * ((first ? dI : dG) * k + N * dk);
  };
  for (int j = 0; j < 3; ++j) {
    const double dP[3] = {-R.m[0][j], -R.m[1][j], -R.m[2][j]};
    dyda[5 + j] = fromDP(dP);
  }
  for (int j = 0; j < 3; ++j) {
    double dP[3];
    apply(dR[j], Q, dP);
    // R was built from angles in degrees, so the per-radian derivative is scaled here, at the end,
    // instead of inside dR as fit_model does.
    dyda[8 + j] = fromDP(dP) * kDeg;
  }
}

// Residual of one image coordinate: the measured value plus its distortion correction minus the
// projection N / D. The correction depends only on the measurement and the centre, so the value is
// linear in a[12..16] and their derivatives are simply the factors that multiply them.
void dlt_model(const double* x, const double* a, double* value, double* dyda,
               const double* centre, int component) {
  const double D = a[9] * x[1] + a[10] * x[2] + a[11] * x[3] + 1;
  const double l = x[4] - centre[0], d = x[5] - centre[1], m = l * l + d * d;
  for (int j = 1; j <= 16; ++j) dyda[j] = 0.0;
  const bool first = component == 1;
  // Component 1 has its numerator in a[1..4], any other in a[5..8], while the denominator a[9..11]
  // is shared. The numerator entries of the other component keep the zeros set above.
  const int base = first ? 1 : 5;
  const double N = a[base] * x[1] + a[base + 1] * x[2] + a[base + 2] * x[3] + a[base + 3];
  const double c = first ? l : d;  // this component's offset from the centre
  const double tangential15 = first ? (m + 2 * l * l) : (2 * l * d);
  const double tangential16 = first ? (2 * l * d) : (m + 2 * d * d);
  *value = (first ? x[4] : x[5]) + a[12] * c * m + a[13] * c * m * m + a[14] * c * m * m * m +
           a[15] * tangential15 + a[16] * tangential16 - N / D;
  for (int j = 0; j < 3; ++j) {
    dyda[base + j] = -x[1 + j] / D;
    dyda[9 + j] = N * x[1 + j] / (D * D);
  }
  dyda[base + 3] = -1.0 / D;
  dyda[12] = c * m;
  dyda[13] = c * m * m;
  dyda[14] = c * m * m * m;
  dyda[15] = tangential15;
  dyda[16] = tangential16;
}

bool fit_model_target3(const double* x, const double* a, double* value, double* dyda,
                       int ma, int kind, const double* target) {
  return targetResidual(x, a, value, dyda, ma, kind, target, false);
}

bool fit_model_target4(const double* x, const double* a, double* value, double* dyda,
                       int ma, int kind, const double* target) {
  return targetResidual(x, a, value, dyda, ma, kind, target, true);
}

// Rotates by Rz(a[1]) Ry(a[2]) Rx(a[3]), so the turn about x acts first, then adds a[4..6]. Angles
// are in degrees and the first three Jacobian columns are per degree. out must not overlap p,
// which is read again for the derivatives after out has been written.
void rigid_transform_jacobian(const double* p, double* out, double jacobian[3][6],
                              const double* a) {
  const double t1 = a[1] * kDeg, t2 = a[2] * kDeg, t3 = a[3] * kDeg;
  const M3 Rz = rotZ(t1), Ry = rotY(t2), Rx = rotX(t3);
  const M3 R = mul(Rz, mul(Ry, Rx));
  const M3 dR[3] = {mul(rotZ(t1, true), mul(Ry, Rx)), mul(Rz, mul(rotY(t2, true), Rx)),
                    mul(Rz, mul(Ry, rotX(t3, true)))};
  apply(R, p, out);
  for (int i = 0; i < 3; ++i) out[i] += a[4 + i];
  for (int k = 0; k < 3; ++k) {
    double col[3];
    apply(dR[k], p, col);
    for (int i = 0; i < 3; ++i) jacobian[i][k] = col[i] * kDeg;
  }
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) jacobian[i][3 + k] = i == k ? 1.0 : 0.0;
}

// segment holds end A in its first three numbers and end B in the next three; the parameter h runs
// from 0 at B to 1 at A.
void closest_point_on_segment(const double* p, const double* segment, double* out) {
  const double* A = segment;
  const double* B = segment + 3;
  const double AB[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double len2 = dot3(AB, AB);
  // Both ends coincide, so there is no direction to project on, and the division below would be 0
  // / 0.
  if (len2 == 0.0) {
    for (int i = 0; i < 3; ++i) out[i] = A[i];
    return;
  }
  const double PB[3] = {p[0] - B[0], p[1] - B[1], p[2] - B[2]};
  double h = dot3(PB, AB) / len2;
  // Clamping keeps the result within the segment. With A = (4, 0, 0), B at the origin and p = (1,
  // 2, 0), h = 4 / 16 = 0.25 and the point is (1, 0, 0); p = (6, 2, 0) gives h = 1.5, cut to 1, so
  // A itself.
  h = h < 0 ? 0 : (h > 1 ? 1 : h);
  for (int i = 0; i < 3; ++i) out[i] = (1 - h) * B[i] + h * A[i];
}

// Moves the point by the transform in a[1..6] and returns its distance to the nearest segment. The
// gradient can treat the closest point as fixed: sliding it along the segment does not change the
// distance to first order, and at a clamped end it does not move.
void segment_distance_model(const double* x, int /*i*/, const double* a, double* value,
                            double* dyda, int nseg, const double* const* segments) {
  const double p[3] = {x[1], x[2], x[3]};
  double T[3], J[3][6];
  rigid_transform_jacobian(p, T, J, a);
  // The starting value is also the result when there are no segments or none is nearer; found then
  // stays false and the gradient is zero. On a tie the earlier segment is kept.
  double best = 10000000.0, bestDiff[3] = {0, 0, 0};
  bool found = false;
  for (int s = 0; s < nseg; ++s) {
    double C[3];
    closest_point_on_segment(T, segments[s], C);
    const double diff[3] = {T[0] - C[0], T[1] - C[1], T[2] - C[2]};
    const double dist = std::sqrt(dot3(diff, diff));
    if (dist < best) {
      best = dist;
      for (int i = 0; i < 3; ++i) bestDiff[i] = diff[i];
      found = true;
    }
  }
  *value = best;
  for (int k = 0; k < 6; ++k) {
    double g = 0.0;
    // On the segment itself the unit vector would be 0 / 0, so the gradient is set to zero there.
    if (found && best > 0)
      for (int i = 0; i < 3; ++i) g += bestDiff[i] / best * J[i][k];
    dyda[1 + k] = g;
  }
}

// Intersects the viewing ray of image point (u, v) with the plane a[12] X + a[13] Y + a[14] Z = 1.
// The projection has eleven parameters a[1..11], its last denominator term being fixed at 1. dx,
// dy and dz need 15 entries each, with element 0 unused.
bool triangulate_point(double u, double v, const double* a, double* dx, double* dy,
                       double* dz, double* point) {
  const double A[3][3] = {{a[1] - u * a[9], a[2] - u * a[10], a[3] - u * a[11]},
                          {a[5] - v * a[9], a[6] - v * a[10], a[7] - v * a[11]},
                          {a[12], a[13], a[14]}};
  const double b[3] = {u - a[4], v - a[8], 1.0};
  double inv[3][3];
  for (int k = 1; k <= 14; ++k) dx[k] = dy[k] = dz[k] = 0.0;
  if (!solve3(A, b, point, inv)) {
    // solve3 leaves point unwritten on failure; callers such as kFitTriangulatedPlane ignore the
    // result and rely on these zeros.
    point[0] = point[1] = point[2] = 0.0;
    return false;
  }
  const double* P = point;
  // r = db/da_k - dA/da_k P, then dP = A^-1 r.
  auto put = [&](int k, const double* r) {
    dx[k] = inv[0][0] * r[0] + inv[0][1] * r[1] + inv[0][2] * r[2];
    dy[k] = inv[1][0] * r[0] + inv[1][1] * r[1] + inv[1][2] * r[2];
    dz[k] = inv[2][0] * r[0] + inv[2][1] * r[1] + inv[2][2] * r[2];
  };
  for (int j = 0; j < 3; ++j) {
    const double r1[3] = {-P[j], 0, 0};
    put(1 + j, r1);
    const double r5[3] = {0, -P[j], 0};
    put(5 + j, r5);
    // a[9 + j] appears in both image rows as -u and -v, so the two minus signs cancel and both
    // entries are positive.
    const double r9[3] = {u * P[j], v * P[j], 0};
    put(9 + j, r9);
    const double r12[3] = {0, 0, -P[j]};
    put(12 + j, r12);
  }
  const double r4[3] = {-1, 0, 0}, r8[3] = {0, -1, 0};
  put(4, r4);
  put(8, r8);
  return true;
}

// Row-major 4 x 4 matrix that sends (x, y, z) to (x + 6.8, z, 53.2 - y); (1, 2, 3), for example,
// becomes (7.8, 3, 51.2).
void mount_transform_init(double* m) {
  static const double kMount[16] = {1, 0, 0, 6.8, 0, 0, 1, 0, 0, -1, 0, 53.2, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) m[i] = kMount[i];
}

// Keeps the sign of the plane residual, where kFitRotationPlane returns its absolute value, and
// gives no derivatives. The centre has only two parameters, its z being held at 0, and x[4] is in
// degrees.
void rotated_plane_residual(const double* x, const double* a, double* value) {
  const double n[3] = {a[3], a[4], 1 - std::sqrt(a[3] * a[3] + a[4] * a[4])};
  const double c[3] = {a[1], a[2], 0.0};
  const double q[3] = {x[1] - c[0], x[2] - c[1], x[3] - c[2]};
  double r[3];
  rodrigues(n, x[4] * kDeg, q, r);
  const double p[3] = {r[0] + c[0], r[1] + c[1], r[2] + c[2]};
  const double m[3] = {x[5], x[6], x[7]};
  *value = dot3(m, p) - x[8];
}

// The gradient is the unit vector from q to p, taken with respect to p. The two points must
// differ, since it divides by their distance.
void point_distance_gradient(const double* p, const double* q, double* distance,
                             double* gradient) {
  const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  *distance = std::sqrt(dot3(d, d));
  for (int i = 0; i < 3; ++i) gradient[i] = d[i] / *distance;
}

// The line through A and B is unbounded here, with no clamping as in closest_point_on_segment. A
// and B must differ, because both the value and the gradient divide by |w|^4.
void line_distance_gradient(const double* p, const double* line, double* value,
                            double* gradient) {
  const double* A = line;
  const double* B = line + 3;
  const double w[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
  const double d[3] = {p[0] - A[0], p[1] - A[1], p[2] - A[2]};
  const double ww = dot3(w, w);
  double c[3];
  cross3(d, w, c);
  *value = dot3(c, c) / (ww * ww);
  // |d x w|^2 = |d|^2 |w|^2 - (d.w)^2, so the gradient is 2 (d |w|^2 - (d.w) w) / |w|^4.
  const double dw = dot3(d, w);
  for (int i = 0; i < 3; ++i) gradient[i] = 2 * (d[i] * ww - dw * w[i]) / (ww * ww);
}
