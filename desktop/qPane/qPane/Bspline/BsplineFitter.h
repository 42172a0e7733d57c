#pragma once
// Smooth curves through 3D points: an interpolating cubic spline per coordinate over the
// cumulative chord length, sampled densely, and equal-length resampling of polylines.
#include <vector>

namespace Bspline {

struct Point3 {
  double x = 0, y = 0, z = 0;
};

struct Curve {
  std::vector<Point3> points;
  bool closed = false;
};

/// One coordinate between knots t(k) and t(k + 1): a + b dt + c dt^2 + d dt^3, dt = t - t(k).
struct Cubic {
  double a = 0, b = 0, c = 0, d = 0;
};

/// Open curves use end conditions (SetCurve selects a zero first derivative at both
/// ends); closed curves a periodic spline whose closing knot is the last knot plus the
/// closing chord. Coordinates are fitted once per SetCurve, on first evaluation.
/// Threads: a fitter belongs to one thread; there is no shared state.
class BsplineFitter {
 public:
  BsplineFitter() = default;
  virtual ~BsplineFitter();
  BsplineFitter(const BsplineFitter&) = delete;
  BsplineFitter& operator=(const BsplineFitter&) = delete;

  /// Copies the points and the flag, resets the end conditions and computes the knots.
  void SetCurve(const Curve& curve);
  /// Samples the fitted curve at 12, then 20 % more parameters per pass, until no two
  /// consecutive samples are more than 0.5 apart. Fewer than 2 points give 12 origins.
  /// @return the final sample-count value N (floor(N) samples).
  double Sample(const Curve& curve, std::vector<Point3>& out);
  /// The point at the normalised parameter u (clamped to 0..1).
  void EvalPoint(Point3& out, double u);
  /// One coordinate at the chord parameter t (clamped to the knots); 0 below 2 points.
  double EvalX(double t);
  double EvalY(double t);
  double EvalZ(double t);
  /// (Re)fit one coordinate. @return false below 2 points or on a bad end condition.
  bool FitX();
  bool FitY();
  bool FitZ();

  /// The open spline of one coordinate: d receives the first derivatives at the n knots,
  /// out the n pieces (the last continues piece n - 2). End types: 0 derivative 0,
  /// 1 first derivative given, 2 second derivative given, 3 ratio of second derivatives.
  /// @return false for n < 2 or an end type outside 0..3 (d and out then undefined).
  static bool Fit1D(int n, const double* t, const double* y, double* d, Cubic* out,
                    double startValue, double endValue, int startType, int endType);
  /// The periodic spline over m nodes (y[m - 1] == y[0]); d and out as Fit1D.
  /// @return false for m < 3.
  static bool FitPeriodic(int m, const double* t, const double* y, double* d, Cubic* out);
  /// Index k of the knot interval holding t (bisection over `count` knots).
  static int FindSegment(const double* knots, int count, double t);
  /// Resamples the polyline `in` at equal arc-length steps into `out` (in and out may be
  /// the same). When the length holds fewer than `count` steps of `spacing`, floor + 1
  /// points are made at that spacing; otherwise `count` points and spacing := length /
  /// count. A spacing of 0 or less gives no points.
  static void ResampleByLength(float& spacing, int count, const Curve& in, Curve& out);

  const double* GetKnots() const { return knots_.data(); }
  int GetKnotCount() const { return static_cast<int>(knots_.size()); }
  const Cubic* GetCoefficients(int axis) const;

 private:
  bool Fit(int axis);
  double Eval(int axis, double t);
  double EndKnot() const;

  std::vector<double> knots_;     // n entries (n + 1 when closed)
  std::vector<Cubic> coef_[3];    // per coordinate; empty until fitted
  std::vector<Point3> points_;
  bool closed_ = false;
  int startType_ = 1, endType_ = 1;
  double startValue_ = 0, endValue_ = 0;
  double closedLength_ = 0;
  bool fitted_[3] = {false, false, false};
};

}  // namespace Bspline
