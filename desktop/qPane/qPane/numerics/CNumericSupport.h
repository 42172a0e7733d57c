#pragma once

/// Offset arrays, the error report and the singular value decomposition under the
/// geometry, fitting and matrix code of the desktop viewer.
///
/// An offset vector with range [nl..nh] is a pointer p with p[nl] .. p[nh] valid: one
/// heap block of nh - nl + 1 elements, the block's address minus nl. An offset matrix
/// [nrl..nrh][ncl..nch] is an offset vector of row pointers, each row its own block
/// offset by ncl. `submatrix` and `convert_matrix` make only row pointers over storage
/// that belongs to someone else.
///
/// Failures never end the process: `numeric_error` writes its three lines to standard
/// error and returns, and the failing routine returns null or false to its caller. A
/// range with nh < nl is refused in the same way.
///
/// Threads: the routines touch only their arguments and the object they are called on;
/// make one object per computation (on the stack) and do not share it between threads.
class CNumericSupport {
 public:
  /// Writes "Numeric run-time error...", the message and "...now exiting to system..."
  /// to standard error, one line each. Returns; the caller reports the failure.
  static void numeric_error(const char* message);

  /// Offset vectors; the empty range nh = nl - 1 is a valid array of no elements. Null
  /// (after numeric_error) when nh < nl - 1 or memory runs out.
  static double* vector(int nl, int nh);
  static int* ivector(int nl, int nh);
  static double* dvector(int nl, int nh);

  /// Offset matrices, one block per row; an empty row or column range is valid. Null
  /// (after numeric_error, nothing left allocated) when a range ends more than one below
  /// its start or memory runs out.
  static double** matrix(int nrl, int nrh, int ncl, int nch);
  static double** dmatrix(int nrl, int nrh, int ncl, int nch);
  static int** imatrix(int nrl, int nrh, int ncl, int nch);

  /// Row pointers over rows oldrl..oldrh of a, renumbered so that row oldrl becomes
  /// newrl and column oldcl becomes newcl; shares a's elements (oldch is not used).
  static double** submatrix(double** a, int oldrl, int oldrh, int oldcl, int oldch,
                            int newrl, int newcl);
  /// Row pointers over a contiguous row-major block a of
  /// (nrh - nrl + 1) * (nch - ncl + 1) doubles; shares the block.
  static double** convert_matrix(double* a, int nrl, int nrh, int ncl, int nch);

  /// Releases what the allocators above returned, given the same ranges. Null is
  /// accepted. The submatrix and convert_matrix forms release only the row pointers.
  static void free_vector(double* v, int nl, int nh);
  static void free_ivector(int* v, int nl, int nh);
  static void free_dvector(double* v, int nl, int nh);
  static void free_matrix(double** m, int nrl, int nrh, int ncl, int nch);
  static void free_dmatrix(double** m, int nrl, int nrh, int ncl, int nch);
  static void free_imatrix(int** m, int nrl, int nrh, int ncl, int nch);
  static void free_submatrix(double** b, int nrl, int nrh, int ncl, int nch);
  static void free_convert_matrix(double** b, int nrl, int nrh, int ncl, int nch);

  /// The same releases under their second names.
  static void release_vector(double* v, int nl, int nh) { free_vector(v, nl, nh); }
  static void release_ivector(int* v, int nl, int nh) { free_ivector(v, nl, nh); }
  static void release_dvector(double* v, int nl, int nh) { free_dvector(v, nl, nh); }
  static void release_matrix(double** m, int nrl, int nrh, int ncl, int nch) {
    free_matrix(m, nrl, nrh, ncl, nch);
  }
  static void release_dmatrix(double** m, int nrl, int nrh, int ncl, int nch) {
    free_dmatrix(m, nrl, nrh, ncl, nch);
  }
  static void release_imatrix(int** m, int nrl, int nrh, int ncl, int nch) {
    free_imatrix(m, nrl, nrh, ncl, nch);
  }
  static void release_submatrix(double** b, int nrl, int nrh, int ncl, int nch) {
    free_submatrix(b, nrl, nrh, ncl, nch);
  }
  static void release_convert_matrix(double** b, int nrl, int nrh, int ncl, int nch) {
    free_convert_matrix(b, nrl, nrh, ncl, nch);
  }

  /// Golub-Reinsch SVD of a[1..m][1..n]: on success a holds U, w[1..n] the singular
  /// values (non-negative, not sorted) and v[1..n][1..n] the matrix V (not transposed),
  /// with A = U * diag(w) * transpose(V).
  /// @return false (after numeric_error; a, w and v then hold unspecified values) when
  ///   m < n, n < 1, memory runs out, or a value does not converge in
  ///   30 iterations (as for non-finite input).
  bool svd_decomp(double** a, int m, int n, double* w, double** v);

 private:
  double stable_hypot(double a, double b);
  double running_max(double a, double b);

  // Scratch of svd_decomp: |a|, |b| and their ratio in the hypotenuse, the two operands
  // of the running maximum.
  double absa_ = 0.0;
  double absb_ = 0.0;
  double ratio_ = 0.0;
  double maxarg1_ = 0.0;
  double maxarg2_ = 0.0;
};

/// Least-squares solve of A x = b through the SVD (every singular value inverted, so a
/// rank-deficient A gives infinite or not-a-number entries in x and the residuals).
/// @param A [in] m row pointers to n doubles each, indexed from 0.
/// @param b [in] m doubles.
/// @param x [out] n doubles.
/// @param rms [out] optional: sqrt(sum of squared residuals / m).
/// @param maxres [out] optional: the largest |residual|, -1000 when m <= 0.
/// @return false when the decomposition fails (m < n, no convergence); x, rms and maxres
///   are then unchanged.
bool svd_least_squares(int m, int n, const double* const* A, const double* b, double* x,
                       double* rms, double* maxres);
