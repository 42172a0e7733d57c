// Sphere-model drivers and the segment-model runner of CGeometryCalc.
#include <cmath>
#include <limits>
#include <vector>

#include "desktop/qPane/qPane/numerics/CGeometryCalc.h"
#include "desktop/qPane/qPane/numerics/fitModels.h"
#include "desktop/qPane/qPane/numerics/geometryFrame.h"
#include "desktop/qPane/qPane/numerics/lmFit.h"

// Runs the sphere-model fits and a separate segment-model fit. The sphere fits pass a model kind,
// a parameter order and a number of fitted parameters to one shared routine, which copies the
// 0-based input into 1-based arrays, calls lm_fit and recomputes the residuals from the parameters
// it left. The segment fit takes 1-based arrays directly and steps the minimiser itself: starting
// chi-square, first step, repeated steps, finishing step. Working storage lasts for one call and
// no object state is touched.
bool CGeometryCalc::sphere_driver(int kind, int ma, const int* order, int mfit, int count,
                                  const double* const* records, const double* start,
                                  double* out, double* rms, double* maxres) const {
  // Relies on the numeric order of the kinds: up to kFitDirectionSphereCentre a record is point,
  // distance, radius; later kinds have a turning angle before the distance.
  const int width = kind <= kFitDirectionSphereCentre ? 5 : 6;
  for (int k = 0; k < ma; ++k) out[k] = start[k];
  *maxres = -10000.0;
  // out and maxres are already set, so an empty call returns the start values and the -10000
  // floor, and the division by count is not reached.
  if (count <= 0) {
    *rms = std::numeric_limits<double>::quiet_NaN();
    return false;
  }
  geomFrame::fitRecords data(count, width);
  for (int i = 1; i <= count; ++i)
    for (int k = 0; k < width; ++k) data.record(i)[1 + k] = records[i - 1][k];
  std::vector<double> a(ma + 1, 0.0);
  std::vector<int> lista(ma + 1, 0);
  for (int k = 0; k < ma; ++k) {
    a[k + 1] = start[k];
    // The first mfit entries name the fitted parameters by 1-based number and the rest are held at
    // their start values, so order must list all ma numbers, fitted ones first.
    lista[k + 1] = order[k];
  }
  const bool ok = lm_fit(data.x.data(), data.y.data(), data.sig.data(), count, a.data(), ma,
                         lista.data(), mfit, kind);
  for (int k = 0; k < ma; ++k) out[k] = a[k + 1];
  double sum = 0.0;
  // Runs after a failed fit too. With no turn and the centre at the origin, record (0, 0, 0, 2, 5)
  // and direction (0, 0, 3) give q = (0, 0, 6) and a residual of 6 - 5 = 1; the direction is not
  // normalised here.
  for (int i = 0; i < count; ++i) {
    const double* r = records[i];
    const double s = width == 5 ? r[3] : r[4];
    const double radius = width == 5 ? r[4] : r[5];
    double q[3] = {r[0] + s * a[1], r[1] + s * a[2], r[2] + s * a[3]};
    if (width == 6) {
      // Only the offset kind has a ninth parameter; for the others a[9] would lie past the end of
      // the vector. Angles are in radians.
      const double angle = r[3] + (kind == kFitTurnedSphereOffset ? a[9] : 0.0);
      const double u = q[0] - a[7], w = q[2] - a[8];
      // Turns q about the line parallel to y through x = a[7], z = a[8]: a quarter turn takes u =
      // 1, w = 0 to x = a[7], z = a[8] + 1.
      q[0] = std::cos(angle) * u - std::sin(angle) * w + a[7];
      q[2] = std::sin(angle) * u + std::cos(angle) * w + a[8];
    }
    // With three parameters a[4] to a[6] do not exist, so the centre is the origin.
    const double c[3] = {kind == kFitDirectionSphere ? 0.0 : a[4],
                         kind == kFitDirectionSphere ? 0.0 : a[5],
                         kind == kFitDirectionSphere ? 0.0 : a[6]};
    const double dev =
        std::sqrt((q[0] - c[0]) * (q[0] - c[0]) + (q[1] - c[1]) * (q[1] - c[1]) +
                  (q[2] - c[2]) * (q[2] - c[2])) -
        radius;
    // A not-a-number residual carries into rms, but fmax drops it from maxres.
    sum += dev * dev;
    *maxres = std::fmax(*maxres, std::fabs(dev));
  }
  *rms = std::sqrt(sum / count);
  return ok;
}

bool CGeometryCalc::fit_direction_sphere(int count, const double* const* records,
                                         const double* start, double* out, double* rms,
                                         double* maxres) const {
  static const int order[] = {1, 2, 3};
  return sphere_driver(kFitDirectionSphere, 3, order, 3, count, records, start, out, rms,
                       maxres);
}

bool CGeometryCalc::fit_direction_sphere_centre(int count, const double* const* records,
                                                const double* start, double* out, double* rms,
                                                double* maxres) const {
  static const int order[] = {1, 2, 3, 4, 5, 6};
  return sphere_driver(kFitDirectionSphereCentre, 6, order, 6, count, records, start, out,
                       rms, maxres);
}

bool CGeometryCalc::fit_direction_sphere_fixed_centre(int count, const double* const* records,
                                                      const double* start, double* out,
                                                      double* rms, double* maxres) const {
  static const int order[] = {1, 2, 3, 4, 5, 6};
  // Fitting three of six holds the centre at start[3..5].
  return sphere_driver(kFitDirectionSphereCentre, 6, order, 3, count, records, start, out,
                       rms, maxres);
}

bool CGeometryCalc::fit_turned_sphere(int count, const double* const* records,
                                      const double* start, double* out, double* rms,
                                      double* maxres) const {
  static const int order[] = {1, 2, 3, 4, 5, 6, 7, 8};
  return sphere_driver(kFitTurnedSphere, 8, order, 8, count, records, start, out, rms, maxres);
}

bool CGeometryCalc::fit_turned_sphere_centre_axis(int count, const double* const* records,
                                                  const double* start, double* out,
                                                  double* rms, double* maxres) const {
  // Centre and axis position come first and are fitted; the direction is held.
  static const int order[] = {4, 5, 6, 7, 8, 1, 2, 3};
  return sphere_driver(kFitTurnedSphere, 8, order, 5, count, records, start, out, rms, maxres);
}

bool CGeometryCalc::fit_turned_sphere_direction(int count, const double* const* records,
                                                const double* start, double* out, double* rms,
                                                double* maxres) const {
  static const int order[] = {1, 2, 3, 4, 5, 6, 7, 8};
  return sphere_driver(kFitTurnedSphere, 8, order, 3, count, records, start, out, rms, maxres);
}

bool CGeometryCalc::fit_turned_sphere_axis(int count, const double* const* records,
                                           const double* start, double* out, double* rms,
                                           double* maxres) const {
  // Only the axis position, parameters 7 and 8, is fitted.
  static const int order[] = {7, 8, 1, 2, 3, 4, 5, 6};
  return sphere_driver(kFitTurnedSphere, 8, order, 2, count, records, start, out, rms, maxres);
}

bool CGeometryCalc::fit_turned_sphere_offset(int count, const double* const* records,
                                             const double* start, double* out, double* rms,
                                             double* maxres) const {
  // Parameter 9, an angle added to every record's own, is fitted with centre and axis; the
  // direction is held.
  static const int order[] = {4, 5, 6, 7, 8, 9, 1, 2, 3};
  return sphere_driver(kFitTurnedSphereOffset, 9, order, 6, count, records, start, out, rms,
                       maxres);
}

bool CGeometryCalc::lm_fit_segments(const double* const* x, const double* y, const double* sig,
                                    int ndata, double* a, double* result, int ma, int* lista,
                                    int mfit, int nseg, const double* const* segments) const {
  // Row and column 0 are unused padding for 1-based indexing.
  std::vector<double> covarStore((ma + 1) * (ma + 1), 0.0), alphaStore((ma + 1) * (ma + 1), 0.0);
  std::vector<double*> covar(ma + 1), alpha(ma + 1);
  for (int r = 0; r <= ma; ++r) {
    covar[r] = &covarStore[r * (ma + 1)];
    alpha[r] = &alphaStore[r * (ma + 1)];
  }
  std::vector<double> gradient(ma + 1, 0.0);
  // A negative alamda tells the first step to initialise.
  double chisq = 0.0, start = 0.0, alamda = -100.0;
  // The start's chi-square needs the complete lista, which the first step makes; the
  // fitted block alone decides it, so the given lista[1..mfit] is enough here.
  if (!mrqcof_segments(x, y, sig, ndata, a, ma, lista, mfit, alpha.data(), gradient.data(),
                       &start, nseg, segments))
    return false;
  lmState state;
  auto step = [&] {
    return mrqmin_segments(state, x, y, sig, ndata, a, ma, lista, mfit, covar.data(),
                           alpha.data(), &chisq, &alamda, nseg, segments);
  };
  if (!step()) return false;
  // Reaching the 500-step limit is not reported as a failure.
  for (int repeat = 0; repeat < 500 && std::fabs(chisq) > 0.1; ++repeat) {
    const double before = chisq;
    if (!step()) return false;
    // A tiny change alone does not end the loop; the damping must also have grown past 1e12.
    if (std::fabs(chisq - before) < 1e-5 && alamda > 1e12) break;
  }
  result[0] = chisq;
  result[1] = start;
  // The finishing call releases the step's working storage and leaves the covariance.
  alamda = 0.0;
  // result is already filled, even if this call returns false.
  return step();
}
