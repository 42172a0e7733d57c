#pragma once

#include <vector>

/// Levenberg-Marquardt fitting: the step routines (one per model family), their
/// curvature routines, the Gauss-Jordan solver, the covariance rearrangement and the
/// runners that drive a fit to its end.
///
/// Indexing: every vector and matrix is indexed from 1 (element 0 unused). x[i] points
/// to data record i (itself indexed from 1); y[i] and sig[i] are the observed value and
/// standard deviation of point i (the two-component families take y[i] as a pointer to
/// two observed values at index 0 and 1); a[1..ma] the parameters; lista[1..mfit] the
/// numbers of the fitted parameters, completed with the held ones at the start; covar
/// and alpha are ma x ma matrices given as row pointers.
///
/// Calling protocol of a step routine: a call with alamda < 0 starts a fit (lista
/// completed, lambda = 0.001 widened from single precision, first step made), calls
/// with alamda > 0 make steps, a call with alamda == 0 finishes it (covar then holds
/// the covariance of all ma parameters; rows and columns of held parameters are zero).
///
/// Failures (a bad lista, a singular system, a model kind without a model, a step
/// without a start) are reported through `CNumericSupport::numeric_error` and end the
/// fit: the routine returns false and the state is released.
///
/// Threads: a fit keeps its working storage in its own `lmState`; fits with different
/// states may run on different threads at once. One state serves one fit at a time.
struct lmState {
  // Working storage of the step routines, between a fit's start and finish.
  std::vector<double> atry, da, beta;
  std::vector<double> onedaStore;
  std::vector<double*> oneda;
  double ochisq = 0.0;
  bool active = false;
};

using lmRecords = const double* const*;

/// One step with `fit_model` of the kind (factors x 0.1 on success, x 10 on failure).
bool lm_minimize(lmState& state, lmRecords x, const double* y, const double* sig, int ndata,
                 double* a, int ma, int* lista, int mfit, double** covar, double** alpha,
                 double* chisq, double* alamda, int kind);
/// Curvature alpha[1..mfit][1..mfit], gradient beta[1..mfit] and chi-square at a.
/// False when the kind has no model.
bool lm_coefficients(lmRecords x, const double* y, const double* sig, int ndata,
                     const double* a, int ma, const int* lista, int mfit, double** alpha,
                     double* beta, double* chisq, int kind);

/// Steps of the target models (kind 11): the point's target is three (target3) or four
/// (target4) doubles of the flat array targets, from 3 (i - 1) or 4 (i - 1).
bool mrqmin_target3(lmState& state, lmRecords x, const double* y, const double* sig,
                    int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                    double** alpha, double* chisq, double* alamda, int kind,
                    const double* targets);
bool mrqcof_target3(lmRecords x, const double* y, const double* sig, int ndata,
                    const double* a, int ma, const int* lista, int mfit, double** alpha,
                    double* beta, double* chisq, int kind, const double* targets);
bool mrqmin_target4(lmState& state, lmRecords x, const double* y, const double* sig,
                    int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                    double** alpha, double* chisq, double* alamda, int kind,
                    const double* targets);
bool mrqcof_target4(lmRecords x, const double* y, const double* sig, int ndata,
                    const double* a, int ma, const int* lista, int mfit, double** alpha,
                    double* beta, double* chisq, int kind, const double* targets);

/// Steps of the segment-distance model (factors x 0.2 / x 5).
bool mrqmin_segments(lmState& state, lmRecords x, const double* y, const double* sig,
                     int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                     double** alpha, double* chisq, double* alamda, int nseg,
                     const double* const* segments);
bool mrqcof_segments(lmRecords x, const double* y, const double* sig, int ndata,
                     const double* a, int ma, const int* lista, int mfit, double** alpha,
                     double* beta, double* chisq, int nseg, const double* const* segments);

/// Steps of the two-component camera model (factors exactly 0.1 / 10).
bool mrqmin_pair(lmState& state, lmRecords x, const double* const* y, const double* sig,
                 int ndata, double* a, int ma, int* lista, int mfit, double** covar,
                 double** alpha, double* chisq, double* alamda);
bool mrqcof_pair(lmRecords x, const double* const* y, const double* sig, int ndata,
                 const double* a, int ma, const int* lista, int mfit, double** alpha,
                 double* beta, double* chisq);
/// Steps of the direct-linear-transform model about the distortion centre[0..1].
bool mrqmin_pair_centre(lmState& state, lmRecords x, const double* const* y,
                        const double* sig, int ndata, double* a, int ma, int* lista,
                        int mfit, double** covar, double** alpha, double* chisq,
                        double* alamda, const double* centre);
bool mrqcof_pair_centre(lmRecords x, const double* const* y, const double* sig, int ndata,
                        const double* a, int ma, const int* lista, int mfit, double** alpha,
                        double* beta, double* chisq, const double* centre);
/// As `mrqmin_pair` (factors 0.1 widened from single precision / 10); while *descent is
/// set a call makes a scaled steepest-descent search of up to 8 tries. An accepted try
/// clears the flag and sets alamda to -1, so the next call starts a new fit there.
bool mrqmin_pair_descent(lmState& state, lmRecords x, const double* const* y,
                         const double* sig, int ndata, double* a, int ma, int* lista,
                         int mfit, double** covar, double** alpha, double* chisq,
                         double* alamda, int* descent);

/// Solves a x = b in place for m right-hand sides by Gauss-Jordan elimination with full
/// pivoting: a[1..n][1..n] becomes its inverse, b[1..n][1..m] the solutions. False (after
/// "GAUSS_JORDAN: Singular Matrix-1" or "-2") for a singular a.
bool gauss_jordan(double** a, int n, double** b, int m);
bool gaussj_float(float** a, int n, float** b, int m);

/// Spreads the mfit x mfit covariance block over the ma x ma matrix in lista's order.
void cov_expand(double** covar, int ma, const int* lista, int mfit);
void covsrt_float(float** covar, int ma, const int* lista, int mfit);

/// A whole fit with `lm_minimize`: step limit and chi-square tolerance from the kind;
/// the fitted parameters are left in a. False when the fit failed.
bool lm_fit(lmRecords x, const double* y, const double* sig, int ndata, double* a, int ma,
            int* lista, int mfit, int kind);
/// A whole fit on the caller's matrices (alamda negative on entry): steps while
/// |chisq| > 0.01, at most 100 after the first; then the finishing call.
bool lm_fit_coarse(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                   int ma, int* lista, int mfit, double** covar, double** alpha,
                   double* chisq, double* alamda, int kind);
bool lm_fit_target3(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                    int ma, int* lista, int mfit, int kind, const double* targets);
bool lm_fit_target4(lmRecords x, const double* y, const double* sig, int ndata, double* a,
                    int ma, int* lista, int mfit, int kind, const double* targets);

/// Step limit and tolerance of `lm_fit` for a kind.
void lm_fit_limits(int kind, int* steps, double* tolerance);
