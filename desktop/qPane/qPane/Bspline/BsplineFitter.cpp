/*
 * Fits one interpolating cubic spline per coordinate over the running chord length, and evaluates
 * or samples it. SetCurve must come first: it stores the points, builds the knots and clears the
 * per-axis caches; the first Eval of an axis fits it through Fit1D or FitPeriodic, and later calls
 * reuse the coefficients. Both fits solve for the slopes at the knots and let pieces turn them
 * into cubics. Sample drives this whole path, while ResampleByLength is static, works on straight
 * segments and touches no fitter state.
 */
#include "desktop/qPane/qPane/Bspline/BsplineFitter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Bspline {

namespace {

constexpr double kTiny = 1e-6;

// Intervals below kTiny in magnitude become +kTiny, so coincident points stay finite.
double guarded(double h) { return std::fabs(h) < kTiny ? kTiny : h; }

double distance(const Point3& a, const Point3& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double coordinate(const Point3& p, int axis) { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Interior row i of the derivative system (continuity of the second derivative).
void interiorRow(int i, const double* t, const double* y, double* a, double* b, double* c,
                 double* r) {
  const double h0 = guarded(t[i] - t[i - 1]), h1 = guarded(t[i + 1] - t[i]);
  // A straight line of slope s gives r = 3s(h0 + h1), which is s times a + b + c, so equal slopes
  // solve the row. With knots 0, 1, 3 and values 0, 1, 5 the row is 2, 6, 1 with r = 12.
  a[i] = h1;
  b[i] = 2 * (h0 + h1);
  c[i] = h0;
  r[i] = 3 * ((y[i] - y[i - 1]) * h1 / h0 + (y[i + 1] - y[i]) * h0 / h1);
}

// Pieces 0 .. count - 1 from the values and the knot derivatives.
void pieces(int count, const double* t, const double* y, const double* d, Cubic* out) {
  for (int k = 0; k < count; ++k) {
    const double h = guarded(t[k + 1] - t[k]);
    // Value and slope are matched at both ends: h = 1, values 0 and 1 and zero slopes give a = 0,
    // b = 0, c = 3, d = -2, which reaches 3 - 2 = 1 at dt = 1.
    out[k].a = y[k];
    out[k].b = d[k];
    out[k].c = 3 * (y[k + 1] - y[k]) / (h * h) - (2 * d[k] + d[k + 1]) / h;
    out[k].d = (d[k + 1] + d[k]) / (h * h) + 2 * (y[k] - y[k + 1]) / (h * h * h);
  }
}

bool impossibleCase() {
  std::fprintf(stderr, "BsplineFitter: check: impossible case.\n");
  return false;
}

}  // namespace

BsplineFitter::~BsplineFitter() = default;

void BsplineFitter::SetCurve(const Curve& curve) {
  startType_ = endType_ = 1;
  startValue_ = endValue_ = 0;
  for (bool& f : fitted_) f = false;
  for (auto& c : coef_) c.clear();
  if (&curve.points != &points_) points_ = curve.points;
  closed_ = curve.closed;
  const size_t n = points_.size();
  knots_.assign(std::max<size_t>(closed_ ? n + 1 : n, 1), 0.0);
  // The running chord length is kept in single precision.
  float sum = 0;
  for (size_t i = 1; i < n; ++i) {
    sum += static_cast<float>(distance(points_[i], points_[i - 1]));
    knots_[i] = sum;
  }
  closedLength_ = 0;
  if (closed_ && n > 0) {
    const float total = sum + static_cast<float>(distance(points_[0], points_[n - 1]));
    knots_[n] = total;
    closedLength_ = total;
  }
}

bool BsplineFitter::Fit1D(int n, const double* t, const double* y, double* d, Cubic* out,
                          double startValue, double endValue, int startType, int endType) {
  if (n < 2) return false;
  std::vector<double> a(n, 0.0), b(n, 0.0), c(n, 0.0);
  // r shares storage with d, so the right-hand side is solved in place and ends up as the slopes.
  double* r = d;
  const double h0 = t[1] - t[0], s0 = (y[1] - y[0]) / h0;
  switch (startType) {
    case 0: b[0] = 1; c[0] = 0; r[0] = 0; break;
    case 1: b[0] = 1; c[0] = 0; r[0] = startValue; break;
    case 2: b[0] = 2; c[0] = 1; r[0] = 3 * s0 - 0.5 * h0 * startValue; break;
    case 3:
      b[0] = 2;
      // startValue is the second derivative at the first knot divided by that at the second; a
      // ratio of 1 gives d(0) + d(1) = 2 s0, a single parabola.
      c[0] = 4 * (0.5 + startValue) / (2 + startValue);
      r[0] = 6 * (startValue + 1) / (2 + startValue) * s0;
      break;
    default: return impossibleCase();
  }
  for (int i = 1; i + 1 < n; ++i) interiorRow(i, t, y, a.data(), b.data(), c.data(), r);
  const int e = n - 1;
  const double he = t[e] - t[e - 1], se = (y[e] - y[e - 1]) / he;
  switch (endType) {
    case 0: a[e] = 0; b[e] = 1; r[e] = 0; break;
    case 1: a[e] = 0; b[e] = 1; r[e] = endValue; break;
    case 2: a[e] = 1; b[e] = 2; r[e] = 3 * se + 0.5 * he * endValue; break;
    case 3:
      a[e] = 4 * (0.5 + endValue) / (2 + endValue);
      b[e] = 2;
      r[e] = 6 * (endValue + 1) / (2 + endValue) * se;
      break;
    default: return impossibleCase();
  }
  // Tridiagonal elimination; pivots and super-diagonal entries below kTiny are raised to it.
  if (std::fabs(b[0]) < kTiny) b[0] = kTiny;
  c[0] /= b[0];
  r[0] /= b[0];
  c[e] = 0;
  for (int i = 1; i < n; ++i) {
    if (std::fabs(c[i - 1]) < kTiny) c[i - 1] = kTiny;
    double pivot = b[i] - c[i - 1] * a[i];
    if (std::fabs(pivot) < kTiny) pivot = kTiny;
    c[i] /= pivot;
    r[i] = (r[i] - a[i] * r[i - 1]) / pivot;
  }
  for (int i = n - 2; i >= 0; --i) r[i] -= c[i] * r[i + 1];
  pieces(n - 1, t, y, d, out);
  // The last entry continues piece n - 2 past its end knot.
  const Cubic& last = out[n - 2];
  const double hl = guarded(t[e] - t[e - 1]);
  // Re-expands the last cubic about its end knot: half its second derivative there is c + 3 d h.
  out[e] = {y[e], d[e], last.c + 3 * last.d * hl, last.d};
  return true;
}

bool BsplineFitter::FitPeriodic(int m, const double* t, const double* y, double* d,
                                Cubic* out) {
  if (m < 3) return false;
  std::vector<double> a(m, 0.0), b(m, 0.0), c(m, 0.0), e(m, 0.0), u(m, 0.0), v(m, 0.0);
  double* r = d;
  for (int i = 1; i + 1 < m; ++i) interiorRow(i, t, y, a.data(), b.data(), c.data(), r);
  // The closing row ties node m - 1 (the same as node 0) to the first interval.
  const int z = m - 1;
  const double hl = t[z] - t[z - 1], hf = t[1] - t[0];
  const double hlg = guarded(hl), hfg = guarded(hf);
  // Kept apart from r[z] because the elimination below overwrites that entry, and dz still needs
  // the original closing row.
  const double closingRhs = 3 * ((y[z] - y[z - 1]) * hfg / hlg + (y[1] - y[0]) * hlg / hfg);
  a[z] = hf;
  b[z] = 2 * (hl + hf);
  c[z] = hl;
  r[z] = closingRhs;
  // Row 0 carries d(0) as the unknown d(m - 1) through the column e.
  c[0] = 0;
  r[0] = 0;
  e[0] = 1;
  for (int i = 1; i < m; ++i) {
    double pivot = b[i] - c[i - 1] * a[i];
    if (std::fabs(pivot) < kTiny) pivot = kTiny;
    c[i] /= pivot;
    r[i] = (r[i] - a[i] * r[i - 1]) / pivot;
    // After this step row i reads d(i) + c(i) d(i + 1) = r(i) + e(i) d(m - 1), which keeps the
    // system tridiagonal despite the wrap-around.
    e[i] = -a[i] * e[i - 1] / pivot;
  }
  // d(i) = u(i) d(m - 1) + v(i).
  u[z] = 1;
  v[z] = 0;
  for (int i = z - 1; i >= 1; --i) {
    u[i] = e[i] - c[i] * u[i + 1];
    v[i] = r[i] - c[i] * v[i + 1];
  }
  // Puts d(1) and d(z - 1), written through u and v, into the closing row, leaving d(z) as the one
  // unknown.
  const double dz = (closingRhs - hl * v[1] - hf * v[z - 1]) /
                    (hf * u[z - 1] + 2 * (hl + hf) + hl * u[1]);
  d[z] = dz;
  d[0] = dz;
  for (int i = 1; i < z; ++i) d[i] = u[i] * dz + v[i];
  pieces(z, t, y, d, out);
  out[z] = {y[z], d[z], out[0].c, out[0].d};
  return true;
}

bool BsplineFitter::Fit(int axis) {
  std::vector<Cubic>& coef = coef_[axis];
  coef.clear();
  const int n = static_cast<int>(points_.size());
  if (n < 2) return false;
  const int m = closed_ ? n + 1 : n;
  std::vector<double> y(m), work(m, 0.0);
  for (int i = 0; i < n; ++i) y[i] = coordinate(points_[i], axis);
  // FitPeriodic needs the first value repeated at the closing knot.
  if (closed_) y[n] = y[0];
  coef.resize(m);
  const bool ok = closed_ ? FitPeriodic(m, knots_.data(), y.data(), work.data(), coef.data())
                          : Fit1D(n, knots_.data(), y.data(), work.data(), coef.data(),
                                  startValue_, endValue_, startType_, endType_);
  if (!ok) coef.clear();
  return ok;
}

bool BsplineFitter::FitX() { return Fit(0); }
bool BsplineFitter::FitY() { return Fit(1); }
bool BsplineFitter::FitZ() { return Fit(2); }

const Cubic* BsplineFitter::GetCoefficients(int axis) const {
  return axis >= 0 && axis < 3 && !coef_[axis].empty() ? coef_[axis].data() : nullptr;
}

int BsplineFitter::FindSegment(const double* knots, int count, double t) {
  if (count < 3) return 0;
  int lo = 0, hi = count - 1, mid = count - 1 - count / 2;
  for (;;) {
    // A t equal to an inner knot goes to the interval ending there: with knots 0, 1, 2, 3, t = 1
    // gives 0 and t = 2.5 gives 2. A t below the first knot would drift to the last interval, so
    // Eval clamps before calling.
    if (t >= knots[lo] && knots[mid] >= t) {
      hi = mid;
    } else {
      lo = mid;
    }
    if (lo + 1 == hi) return lo;
    mid = lo + (hi - lo) / 2;
  }
}

double BsplineFitter::Eval(int axis, double t) {
  if (!fitted_[axis]) {
    Fit(axis);
    // Set even when the fit fails, so a bad curve is tried once here and then evaluates to 0 until
    // SetCurve.
    fitted_[axis] = true;
  }
  const std::vector<Cubic>& coef = coef_[axis];
  if (points_.size() < 2 || coef.empty()) return 0;
  const int count = static_cast<int>(knots_.size());
  t = std::min(std::max(t, knots_[0]), knots_[count - 1]);
  const int k = FindSegment(knots_.data(), count, t);
  const Cubic& p = coef[k];
  const double dt = t - knots_[k];
  return ((p.d * dt + p.c) * dt + p.b) * dt + p.a;
}

double BsplineFitter::EvalX(double t) { return Eval(0, t); }
double BsplineFitter::EvalY(double t) { return Eval(1, t); }
double BsplineFitter::EvalZ(double t) { return Eval(2, t); }

double BsplineFitter::EndKnot() const {
  if (points_.empty()) return 0;
  return closed_ ? closedLength_ : knots_[points_.size() - 1];
}

void BsplineFitter::EvalPoint(Point3& out, double u) {
  u = std::min(std::max(u, 0.0), 1.0);
  const double t = u * EndKnot();
  out.x = EvalX(t);
  out.y = EvalY(t);
  out.z = EvalZ(t);
}

double BsplineFitter::Sample(const Curve& curve, std::vector<Point3>& out) {
  SetCurve(curve);
  double n = 10;
  for (;;) {
    // The values of n run 12, 14.4, 17.28 and so on, and the fit is reused between passes. With 12
    // the last sample falls on u = 1; with 14.4 the 14th sits at 13 / 13.4, about 0.97.
    n *= 1.2;
    out.clear();
    Point3 first;
    EvalPoint(first, 0);
    out.push_back(first);
    const int count = static_cast<int>(std::floor(n));
    if (count < 2) return n;
    const double step = 1 / (n - 1);
    double largest = -9999;
    Point3 previous = first;
    for (int k = 1; k < count; ++k) {
      Point3 p;
      EvalPoint(p, step * k);
      largest = std::max(largest, distance(p, previous));
      out.push_back(p);
      previous = p;
    }
    if (largest <= 0.5) return n;
  }
}

void BsplineFitter::ResampleByLength(float& spacing, int count, const Curve& in, Curve& out) {
  const std::vector<Point3>& p = in.points;
  const int n = static_cast<int>(p.size());
  std::vector<Point3> result;
  if (n > 0 && spacing > 0) {
    std::vector<float> length(n, 0.0f);
    for (int i = 1; i < n; ++i) length[i] = length[i - 1] + static_cast<float>(distance(p[i], p[i - 1]));
    const float total = length[n - 1];
    const float steps = std::floor(total / spacing);
    // Length 10 with spacing 3 and count 20 holds 3 steps, so 4 points are made at 0, 3, 6 and 9.
    // With spacing 0.25 it holds 40, so spacing becomes 0.5 and the 20 points end at 9.5.
    if (steps < static_cast<float>(count)) {
      count = static_cast<int>(steps) + 1;
    } else {
      spacing = total / static_cast<float>(count);
    }
    int j = 0;
    for (int k = 0; k < count; ++k) {
      const float target = spacing * static_cast<float>(k);
      // Targets only grow, so j never has to move back; the 2e-5 slack keeps rounding in the float
      // sums from pushing a target out of its segment.
      while (j < n - 1 &&
             !(length[j] - 2e-5f < target && target < length[j + 1] + 2e-5f)) {
        ++j;
      }
      // A target beyond the last segment yields no point, so a single input point gives an empty
      // result.
      if (j >= n - 1) continue;
      float l = length[j + 1] - length[j];
      if (std::fabs(l) < 1e-5f) l = 1e-5f;
      const double f = (target - length[j]) / l;
      Point3 q;
      q.x = static_cast<float>(p[j].x) + f * (p[j + 1].x - p[j].x);
      q.y = static_cast<float>(p[j].y) + f * (p[j + 1].y - p[j].y);
      q.z = static_cast<float>(p[j].z) + f * (p[j + 1].z - p[j].z);
      result.push_back(q);
    }
  }
  const bool closed = in.closed;
  // Written last, because out may be the curve that p still refers to.
  out.points = std::move(result);
  out.closed = closed;
}

}  // namespace Bspline
