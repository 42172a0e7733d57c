/*
 * Fits model parameters to data by Levenberg-Marquardt least squares. Small model adaptors give
 * one templated step routine a common way to evaluate a point, and the exported functions pick an
 * adaptor and a pair of lambda factors. Lambda steers the calls: negative starts a fit and takes
 * its first step, positive takes another step, and zero turns the last matrix into covariances and
 * ends the fit. Between calls the state object keeps the gradient vector and best chi-square,
 * while the caller keeps alpha, lambda and the parameters, so these must be passed back unchanged.
 */
#include "desktop/qPane/qPane/numerics/lmFit.h"

#include <cmath>
#include <utility>

#include "desktop/qPane/qPane/numerics/CNumericSupport.h"
#include "desktop/qPane/qPane/numerics/fitModels.h"

namespace {

// Lambda factors of a family; "single" ones are float constants widened to double.
struct lmFactors {
  // Multiplies lambda after a step that lowered chi-square; the other factor applies after one
  // that did not.
  double success;
  double failure;
};
constexpr lmFactors kSingleTenth{static_cast<double>(0.1f), 10.0};
constexpr lmFactors kSingleFifth{static_cast<double>(0.2f), 5.0};
constexpr lmFactors kDoubleTenth{0.1, 10.0};
constexpr double kStartLambda = static_cast<double>(0.001f);

// A model family: components per point, its evaluation and the observed values.
struct lmKindModel {
  lmRecords x;
  const double* y;
  int ma;
  int kind;
  int components() const { return 1; }
  double observed(int i, int) const { return y[i]; }
  bool eval(int i, int, const double* a, double* ymod, double* dyda) const {
    return fit_model(x[i], a, ymod, dyda, ma, kind);
  }
};

struct lmTargetModel {
  lmRecords x;
  const double* y;
  int ma;
  int kind;
  const double* targets;
  int width;  // 3 or 4 doubles per target
  int components() const { return 1; }
  double observed(int i, int) const { return y[i]; }
  bool eval(int i, int, const double* a, double* ymod, double* dyda) const {
    // Targets are packed from element 0 while points count from 1: with width 4, point 2 reads
    // targets[4..7].
    const double* target = targets + width * (i - 1);
    return width == 3 ? fit_model_target3(x[i], a, ymod, dyda, ma, kind, target)
                      : fit_model_target4(x[i], a, ymod, dyda, ma, kind, target);
  }
};

struct lmSegmentModel {
  lmRecords x;
  const double* y;
  int nseg;
  const double* const* segments;
  int components() const { return 1; }
  double observed(int i, int) const { return y[i]; }
  bool eval(int i, int, const double* a, double* ymod, double* dyda) const {
    segment_distance_model(x[i], i, a, ymod, dyda, nseg, segments);
    return true;
  }
};

struct lmPairModel {
  lmRecords x;
  const double* const* y;
  const double* centre;  // null: camera model; else the DLT model about it
  int components() const { return 2; }
  // Rows of y count from 1 but their two values from 0, hence the shift. Both components of a
  // point share its sig[i].
  double observed(int i, int component) const { return y[i][component - 1]; }
  bool eval(int i, int component, const double* a, double* ymod, double* dyda) const {
    if (centre)
      dlt_model(x[i], a, ymod, dyda, centre, component);
    else
      camera_model(x[i], a, ymod, dyda, component);
    return true;
  }
};

// Sums the normal equations at a: alpha from products of derivatives, beta from residual times
// derivative, both weighted by 1 / sig^2. Rows and columns are positions in lista, while dyda is
// indexed by parameter number. With one parameter, sig 0.5, observed 5, model 3 and derivative 2,
// the weight is 4, so alpha = 16, beta = 16 and chisq = 16; the undamped step beta / alpha = 1
// moves the model by 2, onto the observation.
template <class Model>
bool coefficients(const Model& model, int ndata, const double* sig, const double* a, int ma,
                  const int* lista, int mfit, double** alpha, double* beta, double* chisq) {
  std::vector<double> dyda(ma + 1, 0.0);
  for (int j = 1; j <= mfit; ++j) {
    for (int k = 1; k <= j; ++k) alpha[j][k] = 0.0;
    beta[j] = 0.0;
  }
  *chisq = 0.0;
  for (int i = 1; i <= ndata; ++i) {
    const double sig2i = 1.0 / (sig[i] * sig[i]);
    for (int component = 1; component <= model.components(); ++component) {
      double ymod = 0.0;
      if (!model.eval(i, component, a, &ymod, dyda.data())) {
        CNumericSupport::numeric_error("LM_COEFFICIENTS: no model of this kind");
        return false;
      }
      const double dy = model.observed(i, component) - ymod;
      for (int j = 1; j <= mfit; ++j) {
        const double wt = dyda[lista[j]] * sig2i;
        for (int k = 1; k <= j; ++k) alpha[j][k] += wt * dyda[lista[k]];
        beta[j] += dy * wt;
      }
      *chisq += sig2i * dy * dy;
    }
  }
  // Just the lower triangle was summed; the solver reads the whole matrix.
  for (int j = 2; j <= mfit; ++j)
    for (int k = 1; k < j; ++k) alpha[k][j] = alpha[j][k];
  return true;
}

// Checks the free parameter numbers in lista[1..mfit] and appends the fixed ones, changing the
// caller's array: ma = 4 with {3, 1} becomes {3, 1, 2, 4}. A duplicate such as {3, 3} leaves three
// numbers to append into two places, so kk ends at 6 instead of 5 and the list is refused.
bool completeLista(int* lista, int ma, int mfit) {
  bool ok = true;
  if (mfit < 0 || mfit > ma) {
    CNumericSupport::numeric_error("Bad LISTA permutation in LM_MINIMIZE-2");
    return false;
  }
  for (int j = 1; j <= mfit; ++j)
    if (lista[j] < 1 || lista[j] > ma) {
      CNumericSupport::numeric_error("Bad LISTA permutation in LM_MINIMIZE-1");
      return false;
    }
  int kk = mfit + 1;
  for (int j = 1; j <= ma; ++j) {
    int ihit = 0;
    for (int k = 1; k <= mfit; ++k)
      if (lista[k] == j) ++ihit;
    if (ihit == 0) {
      // With duplicates kk can run past ma; the test keeps the write inside the array.
      if (kk <= ma) lista[kk] = j;
      ++kk;
    } else if (ihit > 1) {
      CNumericSupport::numeric_error("Bad LISTA permutation in LM_MINIMIZE-1");
      ok = false;
    }
  }
  if (kk != ma + 1) {
    CNumericSupport::numeric_error("Bad LISTA permutation in LM_MINIMIZE-2");
    ok = false;
  }
  return ok;
}

// Ends the fit. With active cleared, a later call is refused unless its lambda is negative.
void release(lmState& st) {
  st.atry.clear();
  st.da.clear();
  st.beta.clear();
  st.onedaStore.clear();
  st.oneda.clear();
  st.active = false;
}

// Does one step of a fit. A starting call does not return after its setup but goes on to the first
// trial step. When an evaluation or solve fails, the workspace is released and the fit must be
// started again; a then still holds the last accepted parameters.
template <class Model>
bool lmStep(lmState& st, const Model& model, lmFactors factors, int ndata, const double* sig,
            double* a, int ma, int* lista, int mfit, double** covar, double** alpha,
            double* chisq, double* alamda, int* descent) {
  if (*alamda < 0.0) {
    release(st);
    if (!completeLista(lista, ma, mfit)) return false;
    st.atry.assign(ma + 1, 0.0);
    st.da.assign(ma + 1, 0.0);
    st.beta.assign(ma + 1, 0.0);
    // The row pointers in oneda point into onedaStore, so the store must not be resized while the
    // fit is active.
    st.onedaStore.assign(mfit + 1, 0.0);
    st.oneda.assign(mfit + 1, nullptr);
    // oneda[j][1] is onedaStore[j].
    for (int j = 1; j <= mfit; ++j) st.oneda[j] = &st.onedaStore[j] - 1;
    st.active = true;
    *alamda = kStartLambda;
    if (!coefficients(model, ndata, sig, a, ma, lista, mfit, alpha, st.beta.data(), chisq)) {
      release(st);
      return false;
    }
    st.ochisq = *chisq;
  } else if (!st.active) {
    CNumericSupport::numeric_error("LM_MINIMIZE: step without a start");
    return false;
  }

  // While the flag is set, steps follow the gradient, scaled by alpha's diagonal, instead of
  // solving the full system. Each miss divides lambda by 10, which makes the next trial step ten
  // times longer. After eight misses a is unchanged and the flag stays set.
  if (descent && *descent && *alamda != 0.0) {
    st.atry.assign(a, a + ma + 1);
    for (int attempt = 0; attempt < 8; ++attempt) {
      for (int k = 1; k <= mfit; ++k) {
        st.da[k] = st.beta[k] / (*alamda * alpha[k][k]);
        st.atry[lista[k]] = a[lista[k]] + st.da[k];
      }
      // This call overwrites da with the trial's gradient, which is why each attempt computes da
      // afresh from the saved beta.
      if (!coefficients(model, ndata, sig, st.atry.data(), ma, lista, mfit, covar,
                        st.da.data(), chisq)) {
        release(st);
        return false;
      }
      const double gain = std::fabs(*chisq - st.ochisq);
      // The drop must exceed the smaller of 0.001 and 0.1 percent of the old value: from 0.5 a
      // drop of 0.0007 is enough, since 0.1 percent is 0.0005. A chi-square that is not a number
      // fails the comparison.
      if (*chisq < st.ochisq && (gain > 0.001 || gain > 0.001 * st.ochisq)) {
        for (int k = 1; k <= mfit; ++k) a[lista[k]] = st.atry[lista[k]];
        // alpha and beta still belong to the old parameters. The negative lambda set below makes
        // the next call rebuild them, and the cleared flag sends that call to the damped solve.
        st.ochisq = *chisq;
        *descent = 0;
        *alamda = -1.0;
        return true;
      }
      *alamda /= 10.0;
    }
    *chisq = st.ochisq;
    return true;
  }

  // Damping goes into a copy, so alpha stays intact for another try with a different lambda. At
  // lambda 0 the diagonal is unchanged, and the inverse left by the solver is the covariance
  // matrix.
  for (int j = 1; j <= mfit; ++j) {
    for (int k = 1; k <= mfit; ++k) covar[j][k] = alpha[j][k];
    covar[j][j] = alpha[j][j] * (1.0 + *alamda);
    st.oneda[j][1] = st.beta[j];
  }
  if (mfit > 0 && !gauss_jordan(covar, mfit, st.oneda.data(), 1)) {
    release(st);
    return false;
  }
  for (int j = 1; j <= mfit; ++j) st.da[j] = st.oneda[j][1];
  if (*alamda == 0.0) {
    cov_expand(covar, ma, lista, mfit);
    release(st);
    return true;
  }
  // Fixed parameters are copied too, because the model reads the whole vector.
  for (int j = 1; j <= ma; ++j) st.atry[j] = a[j];
  for (int j = 1; j <= mfit; ++j) st.atry[lista[j]] = a[lista[j]] + st.da[j];
  // covar and da are reused for the trial's alpha and beta. This is possible just because the step
  // in da has already been added to atry.
  if (!coefficients(model, ndata, sig, st.atry.data(), ma, lista, mfit, covar, st.da.data(),
                    chisq)) {
    release(st);
    return false;
  }
  // Success adopts the trial's parameters, alpha and beta. Otherwise, also when chi-square is
  // equal or not a number, all three stay and the next call solves the same system with more
  // damping. From lambda 0.001 the tenth factors give about 0.0001 or 0.01.
  if (*chisq < st.ochisq) {
    *alamda *= factors.success;
    st.ochisq = *chisq;
    for (int j = 1; j <= mfit; ++j) {
      for (int k = 1; k <= mfit; ++k) alpha[j][k] = covar[j][k];
      st.beta[j] = st.da[j];
      a[lista[j]] = st.atry[lista[j]];
    }
  } else {
    *alamda *= factors.failure;
    *chisq = st.ochisq;
  }
  return true;
}

// Replaces a by its inverse and the m columns of b by the solutions, using full pivoting: each
// round takes the largest element among the rows and columns not yet used. For a = 4 and b = 8 the
// results are 0.25 and 2. On failure both arrays are left partly reduced.
template <class T>
bool gaussJordan(T** a, int n, T** b, int m) {
  std::vector<int> ipiv(n + 1, 0), indxr(n + 1, 0), indxc(n + 1, 0);
  for (int r = 1; r <= n; ++r) {
    double big = 0.0;
    int irow = 0, icol = 0;
    for (int j = 1; j <= n; ++j) {
      if (ipiv[j] == 1) continue;
      for (int k = 1; k <= n; ++k) {
        if (ipiv[k] == 0) {
          if (std::fabs(static_cast<double>(a[j][k])) >= big) {
            big = std::fabs(static_cast<double>(a[j][k]));
            irow = j;
            icol = k;
          }
        } else if (ipiv[k] > 1) {
          CNumericSupport::numeric_error("GAUSS_JORDAN: Singular Matrix-1");
          return false;
        }
      }
    }
    // Nothing left to pivot on (every candidate not a number).
    if (icol == 0) {
      CNumericSupport::numeric_error("GAUSS_JORDAN: Singular Matrix-2");
      return false;
    }
    ++ipiv[icol];
    // Swapping rows brings the pivot onto the diagonal. The matching column exchange is only
    // recorded, in indxr and indxc, and settled at the end.
    if (irow != icol) {
      for (int l = 1; l <= n; ++l) std::swap(a[irow][l], a[icol][l]);
      for (int l = 1; l <= m; ++l) std::swap(b[irow][l], b[icol][l]);
    }
    indxr[r] = irow;
    indxc[r] = icol;
    if (a[icol][icol] == T(0)) {
      CNumericSupport::numeric_error("GAUSS_JORDAN: Singular Matrix-2");
      return false;
    }
    const T pivinv = T(1) / a[icol][icol];
    // Writing 1 before the scaling leaves 1 / pivot here, so the inverse grows in the space of the
    // eliminated column. The zero written in the other rows below serves the same purpose.
    a[icol][icol] = T(1);
    for (int l = 1; l <= n; ++l) a[icol][l] *= pivinv;
    for (int l = 1; l <= m; ++l) b[icol][l] *= pivinv;
    for (int ll = 1; ll <= n; ++ll) {
      if (ll == icol) continue;
      const T dum = a[ll][icol];
      a[ll][icol] = T(0);
      for (int l = 1; l <= n; ++l) a[ll][l] -= a[icol][l] * dum;
      for (int l = 1; l <= m; ++l) b[ll][l] -= b[icol][l] * dum;
    }
  }
  // Undoes the recorded exchanges in reverse order. For rows (0, 2) and (4, 0) the first pivot is
  // 4 at row 2, column 1; swapping columns 2 and 1 here turns the diagonal 0.25, 0.5 into the
  // inverse with rows (0, 0.25) and (0.5, 0).
  for (int l = n; l >= 1; --l)
    if (indxr[l] != indxc[l])
      for (int k = 1; k <= n; ++k) std::swap(a[k][indxr[l]], a[k][indxc[l]]);
  return true;
}

// Spreads the compact mfit by mfit matrix to parameter numbers, with zeros for fixed parameters.
// With ma = 3, lista starting {3, 1} and compact rows (4, 1) and (1, 9), element [3][3] becomes 4,
// [1][1] becomes 9, [3][1] and [1][3] become 1, and row and column 2 are zero.
template <class T>
void covExpand(T** covar, int ma, const int* lista, int mfit) {
  if (mfit < 1) {
    for (int i = 1; i <= ma; ++i)
      for (int j = 1; j <= ma; ++j) covar[i][j] = T(0);
    return;
  }
  for (int j = 1; j < ma; ++j)
    for (int i = j + 1; i <= ma; ++i) covar[i][j] = T(0);
  // Reads above the diagonal and writes below it, so no value is lost before it is moved.
  for (int i = 1; i < mfit; ++i)
    for (int j = i + 1; j <= mfit; ++j) {
      if (lista[j] > lista[i])
        covar[lista[j]][lista[i]] = covar[i][j];
      else
        covar[lista[i]][lista[j]] = covar[i][j];
    }
  // Row 1 serves as scratch space for the diagonal, and its own first element is kept apart
  // because it is cleared on the way. The final mirroring overwrites the scratch values.
  const T swap = covar[1][1];
  for (int j = 1; j <= ma; ++j) {
    covar[1][j] = covar[j][j];
    covar[j][j] = T(0);
  }
  covar[lista[1]][lista[1]] = swap;
  for (int j = 2; j <= mfit; ++j) covar[lista[j]][lista[j]] = covar[1][j];
  for (int j = 2; j <= ma; ++j)
    for (int i = 1; i < j; ++i) covar[i][j] = covar[j][i];
}

// Square matrix [1..n][1..n] owned by the runner.
struct runnerMatrix {
  // Row pointers lead into store, so a copied object would still point at the source's elements.
  explicit runnerMatrix(int n) : store((n + 1) * (n + 1), 0.0), rows(n + 1) {
    for (int i = 0; i <= n; ++i) rows[i] = &store[i * (n + 1)];
  }
  std::vector<double> store;
  std::vector<double*> rows;
};

// Start, steps while |chisq| > tolerance (at most `steps`), then the finishing call.
template <class Step>
bool runFit(int ma, int steps, double tolerance, Step step) {
  runnerMatrix covar(ma), alpha(ma);
  double chisq = 0.0, alamda = -100.0;
  if (!step(covar.rows.data(), alpha.rows.data(), &chisq, &alamda)) return false;
  // The test is on the size of chi-square, not on its progress: a fit that settles above the
  // tolerance uses up all its steps. The start and the finish come on top, so a limit of 40 means
  // at most 42 calls.
  for (int n = 0; n < steps && std::fabs(chisq) > tolerance; ++n)
    if (!step(covar.rows.data(), alpha.rows.data(), &chisq, &alamda)) return false;
  alamda = 0.0;
  return step(covar.rows.data(), alpha.rows.data(), &chisq, &alamda);
}

using targetStep = bool (*)(lmState&, lmRecords, const double*, const double*, int, double*,
                           int, int*, int, double**, double**, double*, double*, int,
                           const double*);

// The target runners: kind 3 finer and longer than the others.
bool lm_fit_target(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                   int ma, int* lista, int mfit, int kind, const double* targets,
                   targetStep stepRoutine) {
  lmState state;
  const bool fine = kind == 3;
  return runFit(ma, fine ? 20000 : 10000, fine ? 1e-10 : 1e-8,
                [&](double** covar, double** alpha, double* chisq, double* alamda) {
                  return stepRoutine(state, x, y, sig, ndata, a, ma, lista, mfit, covar, alpha,
                                     chisq, alamda, kind, targets);
                });
}

}  // namespace

bool lm_minimize(lmState& state, lmRecords x, const double* y, const double* sig, int ndata,
                 double* a, int ma, int* lista, int mfit, double** covar, double** alpha,
                 double* chisq, double* alamda, int kind) {
  // The adaptor just wraps the arguments for this call. Data, sig and lista must therefore stay
  // the same from call to call, as the saved alpha and beta were computed from them.
  return lmStep(state, lmKindModel{x, y, ma, kind}, kSingleTenth, ndata, sig, a, ma, lista,
                mfit, covar, alpha, chisq, alamda, nullptr);
}

bool lm_coefficients(lmRecords x, const double* y, const double* sig, int ndata,
                     const double* a, int ma, const int* lista, int mfit, double** alpha,
                     double* beta, double* chisq, int kind) {
  return coefficients(lmKindModel{x, y, ma, kind}, ndata, sig, a, ma, lista, mfit, alpha, beta,
                      chisq);
}

bool mrqmin_target3(lmState& state, lmRecords x, const double* y, const double* sig,
                    int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                    double** alpha, double* chisq, double* alamda, int kind,
                    const double* targets) {
  return lmStep(state, lmTargetModel{x, y, ma, kind, targets, 3}, kSingleTenth, ndata, sig, a,
                ma, lista, mfit, covar, alpha, chisq, alamda, nullptr);
}

bool mrqcof_target3(lmRecords x, const double* y, const double* sig, int ndata,
                    const double* a, int ma, const int* lista, int mfit, double** alpha,
                    double* beta, double* chisq, int kind, const double* targets) {
  return coefficients(lmTargetModel{x, y, ma, kind, targets, 3}, ndata, sig, a, ma, lista, mfit,
                      alpha, beta, chisq);
}

bool mrqmin_target4(lmState& state, lmRecords x, const double* y, const double* sig,
                    int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                    double** alpha, double* chisq, double* alamda, int kind,
                    const double* targets) {
  return lmStep(state, lmTargetModel{x, y, ma, kind, targets, 4}, kSingleTenth, ndata, sig, a,
                ma, lista, mfit, covar, alpha, chisq, alamda, nullptr);
}

bool mrqcof_target4(lmRecords x, const double* y, const double* sig, int ndata,
                    const double* a, int ma, const int* lista, int mfit, double** alpha,
                    double* beta, double* chisq, int kind, const double* targets) {
  return coefficients(lmTargetModel{x, y, ma, kind, targets, 4}, ndata, sig, a, ma, lista, mfit,
                      alpha, beta, chisq);
}

bool mrqmin_segments(lmState& state, lmRecords x, const double* y, const double* sig,
                     int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                     double** alpha, double* chisq, double* alamda, int nseg,
                     const double* const* segments) {
  // Lambda moves by factors of 5 here instead of 10, so damping changes more gradually.
  return lmStep(state, lmSegmentModel{x, y, nseg, segments}, kSingleFifth, ndata, sig, a, ma,
                lista, mfit, covar, alpha, chisq, alamda, nullptr);
}

bool mrqcof_segments(lmRecords x, const double* y, const double* sig, int ndata,
                     const double* a, int ma, const int* lista, int mfit, double** alpha,
                     double* beta, double* chisq, int nseg, const double* const* segments) {
  return coefficients(lmSegmentModel{x, y, nseg, segments}, ndata, sig, a, ma, lista, mfit,
                      alpha, beta, chisq);
}

bool mrqmin_pair(lmState& state, lmRecords x, const double* const* y, const double* sig,
                 int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                 double** alpha, double* chisq, double* alamda) {
  // The null centre selects the camera model.
  return lmStep(state, lmPairModel{x, y, nullptr}, kDoubleTenth, ndata, sig, a, ma, lista, mfit,
                covar, alpha, chisq, alamda, nullptr);
}

bool mrqcof_pair(lmRecords x, const double* const* y, const double* sig, int ndata,
                 const double* a, int ma, const int* lista, int mfit, double** alpha,
                 double* beta, double* chisq) {
  return coefficients(lmPairModel{x, y, nullptr}, ndata, sig, a, ma, lista, mfit, alpha, beta,
                      chisq);
}

bool mrqmin_pair_centre(lmState& state, lmRecords x, const double* const* y,
                        const double* sig, int ndata, double* a, int ma, int* lista,
                        int mfit, double** covar, double** alpha, double* chisq,
                        double* alamda, const double* centre) {
  return lmStep(state, lmPairModel{x, y, centre}, kDoubleTenth, ndata, sig, a, ma, lista, mfit,
                covar, alpha, chisq, alamda, nullptr);
}

bool mrqcof_pair_centre(lmRecords x, const double* const* y, const double* sig, int ndata,
                        const double* a, int ma, const int* lista, int mfit, double** alpha,
                        double* beta, double* chisq, const double* centre) {
  return coefficients(lmPairModel{x, y, centre}, ndata, sig, a, ma, lista, mfit, alpha, beta,
                      chisq);
}

bool mrqmin_pair_descent(lmState& state, lmRecords x, const double* const* y,
                         const double* sig, int ndata, double* a, int ma, int* lista,
                         int mfit, double** covar, double** alpha, double* chisq,
                         double* alamda, int* descent) {
  // After an accepted gradient step lambda comes back as -1; pass it on unchanged so that the next
  // call restarts from the new parameters.
  return lmStep(state, lmPairModel{x, y, nullptr}, kSingleTenth, ndata, sig, a, ma, lista, mfit,
                covar, alpha, chisq, alamda, descent);
}

bool gauss_jordan(double** a, int n, double** b, int m) { return gaussJordan(a, n, b, m); }

bool gaussj_float(float** a, int n, float** b, int m) { return gaussJordan(a, n, b, m); }

void cov_expand(double** covar, int ma, const int* lista, int mfit) {
  covExpand(covar, ma, lista, mfit);
}

void covsrt_float(float** covar, int ma, const int* lista, int mfit) {
  covExpand(covar, ma, lista, mfit);
}

// The tolerance is compared with the whole weighted sum, not with a value per point: 100 residuals
// of 0.03 with sig 1 sum to 0.09, which is under 0.1.
void lm_fit_limits(int kind, int* steps, double* tolerance) {
  switch (kind) {
    case 2: *steps = 40; *tolerance = 0.1; break;
    case 3: *steps = 20000; *tolerance = 1e-10; break;
    case 6: *steps = 20; *tolerance = 0.1; break;
    default: *steps = 10000; *tolerance = 1e-8; break;
  }
}

// Updates a in place as steps are accepted, so a false result, for example from a singular matrix
// in the finishing call, does not mean that a is unchanged.
bool lm_fit(lmRecords x, const double* y, const double* sig, int ndata, double* a, int ma,
            int* lista, int mfit, int kind) {
  int steps = 0;
  double tolerance = 0.0;
  lm_fit_limits(kind, &steps, &tolerance);
  lmState state;
  return runFit(ma, steps, tolerance, [&](double** covar, double** alpha, double* chisq,
                                          double* alamda) {
    return lm_minimize(state, x, y, sig, ndata, a, ma, lista, mfit, covar, alpha, chisq,
                       alamda, kind);
  });
}

// The matrices, chi-square and lambda belong to the caller, who can read the covariances
// afterwards. *alamda must be negative on entry: the state is new, and any other value is refused
// as a step without a start.
bool lm_fit_coarse(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                   int ma, int* lista, int mfit, double** covar, double** alpha,
                   double* chisq, double* alamda, int kind) {
  lmState state;
  auto step = [&] {
    return lm_minimize(state, x, y, sig, ndata, a, ma, lista, mfit, covar, alpha, chisq,
                       alamda, kind);
  };
  if (!step()) return false;
  for (int n = 0; n < 100 && std::fabs(*chisq) > 0.01; ++n)
    if (!step()) return false;
  *alamda = 0.0;
  return step();
}

bool lm_fit_target3(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                    int ma, int* lista, int mfit, int kind, const double* targets) {
  // The step routine fixes the target width: three doubles per point here, four in the variant
  // below.
  return lm_fit_target(x, y, sig, ndata, a, ma, lista, mfit, kind, targets, mrqmin_target3);
}

bool lm_fit_target4(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                    int ma, int* lista, int mfit, int kind, const double* targets) {
  return lm_fit_target(x, y, sig, ndata, a, ma, lista, mfit, kind, targets, mrqmin_target4);
}
