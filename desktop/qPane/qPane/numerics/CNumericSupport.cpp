/*
 * Allocates vectors and matrices whose indices may start at any lower bound, and builds a singular
 * value decomposition and a linear least-squares solver on them. An allocation returns a pointer
 * shifted by its lower bound, so it must be released by the matching free call with that same
 * bound. Errors are printed and then reported as a null pointer or false, which callers must
 * check. The solver copies its zero-based input into one-based matrices, decomposes them and
 * applies the pseudo-inverse. stable_hypot and running_max keep their operands in members that
 * each call overwrites.
 */
#include "desktop/qPane/qPane/numerics/CNumericSupport.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace {

// Length of [lo..hi]: 0 for the empty range hi = lo - 1, negative below it.
int64_t rangeLength(int lo, int hi) { return static_cast<int64_t>(hi) - lo + 1; }

// A block of count elements, zeroed; an empty range still gets a block of its own, so
// that it is a valid array of no elements. A range below empty is refused (as unsigned its
// count would ask for gigabytes).
void* allocBlock(int64_t count, size_t size) {
  if (count < 0) return nullptr;
  return std::calloc(count ? static_cast<size_t>(count) : 1, size);
}

template <typename T>
T* allocVector(int nl, int nh, const char* message) {
  T* block = static_cast<T*>(allocBlock(rangeLength(nl, nh), sizeof(T)));
  if (!block) {
    CNumericSupport::numeric_error(message);
    return nullptr;
  }
  // Shifts the pointer so that index nl is the first element: for 1..3, v[1] is block[0].
  return block - nl;
}

template <typename T>
void freeVector(T* v, int nl) {
  // Undoes the shift to recover the address calloc returned; a different nl would free a wrong
  // address.
  if (v) std::free(v + nl);
}

template <typename T>
void freeMatrix(T** m, int64_t nrl, int64_t nrh, int ncl) {
  if (!m) return;
  // The bounds are 64-bit so that nrh = nrl - 1, passed when the very first row fails, cannot
  // overflow. The loop is then skipped and only the table is freed.
  for (int64_t i = nrh; i >= nrl; --i) std::free(m[i] + ncl);
  std::free(m + nrl);
}

template <typename T>
T** allocMatrix(int nrl, int nrh, int ncl, int nch, const char* rowsMessage,
                const char* elementsMessage) {
  T** table = static_cast<T**>(allocBlock(rangeLength(nrl, nrh), sizeof(T*)));
  if (!table) {
    CNumericSupport::numeric_error(rowsMessage);
    return nullptr;
  }
  table -= nrl;
  const int64_t cols = rangeLength(ncl, nch);
  // A 64-bit counter still ends when nrh is the largest int, where an int would overflow.
  for (int64_t i = nrl; i <= nrh; ++i) {
    // Each row is a block of its own, so the matrix cannot be handed on as one flat array.
    T* row = static_cast<T*>(allocBlock(cols, sizeof(T)));
    if (!row) {
      CNumericSupport::numeric_error(elementsMessage);
      freeMatrix(table, nrl, i - 1, ncl);  // the rows made so far
      return nullptr;
    }
    table[i] = row - ncl;
  }
  return table;
}

// Makes only the row pointers, null at first; the caller aims them at memory owned elsewhere.
double** allocRowTable(int nrl, int nrh, const char* message) {
  double** table = static_cast<double**>(allocBlock(rangeLength(nrl, nrh), sizeof(double*)));
  if (!table) {
    CNumericSupport::numeric_error(message);
    return nullptr;
  }
  return table - nrl;
}

// Gives a the sign of b, with a zero b counting as positive.
double sign(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

}  // namespace

// Despite its last message this returns to the caller, so every failure path must still clean up
// and return.
void CNumericSupport::numeric_error(const char* message) {
  std::fprintf(stderr, "Numeric run-time error...\n");
  std::fprintf(stderr, "%s\n", message);
  std::fprintf(stderr, "...now exiting to system...\n");
}

double* CNumericSupport::vector(int nl, int nh) {
  return allocVector<double>(nl, nh, "allocation failure in vector()");
}
int* CNumericSupport::ivector(int nl, int nh) {
  return allocVector<int>(nl, nh, "allocation failure in ivector()");
}
double* CNumericSupport::dvector(int nl, int nh) {
  return allocVector<double>(nl, nh, "allocation failure in dvector()");
}

double** CNumericSupport::matrix(int nrl, int nrh, int ncl, int nch) {
  return allocMatrix<double>(nrl, nrh, ncl, nch, "allocation failure 1 in matrix()",
                             "allocation failure 2 in matrix()");
}
double** CNumericSupport::dmatrix(int nrl, int nrh, int ncl, int nch) {
  return allocMatrix<double>(nrl, nrh, ncl, nch, "allocation failure 1 in dmatrix()",
                             "allocation failure 2 in dmatrix()");
}
int** CNumericSupport::imatrix(int nrl, int nrh, int ncl, int nch) {
  return allocMatrix<int>(nrl, nrh, ncl, nch, "allocation failure 1 in imatrix()",
                          "allocation failure 2 in imatrix()");
}

// Gives a block of a new index bounds without copying: writes through the result change a, and a
// must outlive it.
double** CNumericSupport::submatrix(double** a, int oldrl, int oldrh, int oldcl, int /*oldch*/,
                                    int newrl, int newcl) {
  if (rangeLength(oldrl, oldrh) < 0) {
    numeric_error("allocation failure in submatrix()");
    return nullptr;
  }
  // Worked out in 64 bits because a high newrl plus the row count can pass the int range, which is
  // then refused.
  const int64_t last = static_cast<int64_t>(newrl) + (static_cast<int64_t>(oldrh) - oldrl);
  if (last > std::numeric_limits<int>::max()) {
    numeric_error("allocation failure in submatrix()");
    return nullptr;
  }
  double** m = allocRowTable(newrl, static_cast<int>(last), "allocation failure in submatrix()");
  if (!m) return nullptr;
  // Places m[newrl][newcl] on a[oldrl][oldcl]. With oldcl = 3 and newcl = 1, column 1 of the view
  // is column 3 of a.
  for (int64_t i = oldrl; i <= oldrh; ++i) m[newrl + (i - oldrl)] = a[i] + oldcl - newcl;
  return m;
}

// Lays row pointers over a flat row-major array that stays the caller's. With three columns and
// both lower bounds 1, m[2][1] is a[3].
double** CNumericSupport::convert_matrix(double* a, int nrl, int nrh, int ncl, int nch) {
  const int64_t ncol = rangeLength(ncl, nch);
  double** m =
      ncol >= 0 ? allocRowTable(nrl, nrh, "allocation failure in convert_matrix()") : nullptr;
  if (!m) {
    // allocRowTable has reported its own failure already, so only the bad column range is reported
    // here.
    if (ncol < 0) numeric_error("allocation failure in convert_matrix()");
    return nullptr;
  }
  for (int64_t i = nrl; i <= nrh; ++i)
    m[i] = a + static_cast<size_t>(ncol) * static_cast<size_t>(i - nrl) - ncl;
  return m;
}

// The upper bounds of the free calls are unused for vectors; matrices need the upper row bound to
// reach each row.
void CNumericSupport::free_vector(double* v, int nl, int) { freeVector(v, nl); }
void CNumericSupport::free_ivector(int* v, int nl, int) { freeVector(v, nl); }
void CNumericSupport::free_dvector(double* v, int nl, int) { freeVector(v, nl); }
void CNumericSupport::free_matrix(double** m, int nrl, int nrh, int ncl, int) {
  freeMatrix(m, nrl, nrh, ncl);
}
void CNumericSupport::free_dmatrix(double** m, int nrl, int nrh, int ncl, int) {
  freeMatrix(m, nrl, nrh, ncl);
}
void CNumericSupport::free_imatrix(int** m, int nrl, int nrh, int ncl, int) {
  freeMatrix(m, nrl, nrh, ncl);
}
// Frees the row table alone, as the elements belong to the matrix or array underneath.
void CNumericSupport::free_submatrix(double** b, int nrl, int, int, int) { freeVector(b, nrl); }
void CNumericSupport::free_convert_matrix(double** b, int nrl, int, int, int) {
  freeVector(b, nrl);
}

// Square root of a^2 + b^2 with the larger magnitude factored out, so that squaring cannot
// overflow early: 3 and 4 give ratio 0.75 and 4 * 1.25 = 5. The zero test avoids 0 / 0.
double CNumericSupport::stable_hypot(double a, double b) {
  absa_ = std::fabs(a);
  absb_ = std::fabs(b);
  if (absa_ > absb_) {
    ratio_ = absb_ / absa_;
    return absa_ * std::sqrt(1.0 + ratio_ * ratio_);
  }
  if (absb_ == 0.0) return 0.0;
  ratio_ = absa_ / absb_;
  return absb_ * std::sqrt(1.0 + ratio_ * ratio_);
}

double CNumericSupport::running_max(double a, double b) {
  maxarg1_ = a;
  maxarg2_ = b;
  return maxarg1_ > maxarg2_ ? maxarg1_ : maxarg2_;
}

// Factors a = U * diag(w) * transpose(V) with one-based indices and m >= n. a is overwritten by U,
// v receives V itself and not its transpose, and w is not sorted. When this fails to converge, a,
// w and v are left half worked.
bool CNumericSupport::svd_decomp(double** a, int m, int n, double* w, double** v) {
  if (m < n) {
    numeric_error("SVD_DECOMP: You must augment A with extra zero rows");
    return false;
  }
  double* rv1 = vector(1, n);
  if (!rv1) return false;

  int l = 1;
  double g = 0.0, scale = 0.0, anorm = 0.0;
  // Householder reduction to bidiagonal form.
  for (int i = 1; i <= n; ++i) {
    l = i + 1;
    // Stores the off-diagonal element made by the previous pass, so it must come before g and
    // scale are reset. In the first pass both are 0, which makes rv1[1] zero.
    rv1[i] = scale * g;
    g = scale = 0.0;
    double s = 0.0;
    if (i <= m) {
      // Scaling by the column's absolute sum keeps the squares from overflowing or vanishing; an
      // all-zero column needs no reflection.
      for (int k = i; k <= m; ++k) scale += std::fabs(a[k][i]);
      if (scale != 0.0) {
        for (int k = i; k <= m; ++k) {
          a[k][i] /= scale;
          s += a[k][i] * a[k][i];
        }
        double f = a[i][i];
        // g takes the sign opposite to f so that f - g adds magnitudes and loses no digits. A
        // column (3, 4) is scaled by 7, giving g = -5/7, f - g = 8/7 and w = -5; negative values
        // are turned positive at the end.
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][i] = f - g;
        for (int j = l; j <= n; ++j) {
          s = 0.0;
          for (int k = i; k <= m; ++k) s += a[k][i] * a[k][j];
          f = s / h;
          for (int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
        }
        for (int k = i; k <= m; ++k) a[k][i] *= scale;
      }
    }
    w[i] = scale * g;
    g = s = scale = 0.0;
    if (i <= m && i != n) {
      for (int k = l; k <= n; ++k) scale += std::fabs(a[i][k]);
      if (scale != 0.0) {
        for (int k = l; k <= n; ++k) {
          a[i][k] /= scale;
          s += a[i][k] * a[i][k];
        }
        const double f = a[i][l];
        g = -sign(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][l] = f - g;
        // The rest of rv1 serves as scratch space here; each entry gets its final value when its
        // own pass begins.
        for (int k = l; k <= n; ++k) rv1[k] = a[i][k] / h;
        for (int j = l; j <= m; ++j) {
          s = 0.0;
          for (int k = l; k <= n; ++k) s += a[j][k] * a[i][k];
          for (int k = l; k <= n; ++k) a[j][k] += s * rv1[k];
        }
        for (int k = l; k <= n; ++k) a[i][k] *= scale;
      }
    }
    // anorm is the yardstick for the later tests of whether an element is negligible.
    anorm = running_max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }
  // Right-hand transformations into v.
  for (int i = n; i >= 1; --i) {
    if (i < n) {
      if (g != 0.0) {
        // Dividing twice instead of by the product a[i][l] * g avoids underflow. l and g still
        // hold the values set at the end of the previous pass, for i + 1.
        for (int j = l; j <= n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j <= n; ++j) {
          double s = 0.0;
          for (int k = l; k <= n; ++k) s += a[i][k] * v[k][j];
          for (int k = l; k <= n; ++k) v[k][j] += s * v[k][i];
        }
      }
      for (int j = l; j <= n; ++j) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
    g = rv1[i];
    l = i;
  }
  // Left-hand transformations into a, which becomes U.
  for (int i = n; i >= 1; --i) {
    l = i + 1;
    g = w[i];
    for (int j = l; j <= n; ++j) a[i][j] = 0.0;
    // A zero diagonal element leaves nothing to divide by, so its column is cleared and gets only
    // the 1 added below.
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j <= n; ++j) {
        double s = 0.0;
        for (int k = l; k <= m; ++k) s += a[k][i] * a[k][j];
        const double f = (s / a[i][i]) * g;
        for (int k = i; k <= m; ++k) a[k][j] += f * a[k][i];
      }
      for (int j = i; j <= m; ++j) a[j][i] *= g;
    } else {
      for (int j = i; j <= m; ++j) a[j][i] = 0.0;
    }
    a[i][i] += 1.0;
  }
  // Diagonalisation of the bidiagonal form.
  bool converged = true;
  // Settles one singular value at a time from the last to the first, with at most 30 iterations
  // for each.
  for (int k = n; k >= 1 && converged; --k) {
    for (int its = 1; its <= 30; ++its) {
      bool cancel = true;
      int nm = 0;
      for (l = k; l >= 1; --l) {
        nm = l - 1;
        // rv1[1] is always 0; stopping at l = 1 outright also keeps a non-finite anorm
        // from reading w[0].
        if (l == 1 || std::fabs(rv1[l]) + anorm == anorm) {
          cancel = false;
          break;
        }
        // The sum equals anorm only if the element is lost in rounding: with anorm = 1, 1e-17
        // counts as zero. A negligible w[nm] leaves cancel set, so rv1[l] must be rotated away
        // first.
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (cancel) {
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          const double h = stable_hypot(f, g);
          w[i] = h;
          c = g / h;
          s = -f / h;
          for (int j = 1; j <= m; ++j) {
            const double y = a[j][nm];
            const double z = a[j][i];
            a[j][nm] = y * c + z * s;
            a[j][i] = z * c - y * s;
          }
        }
      }
      double z = w[k];
      if (l == k) {
        // Negating the column of v along with w[k] leaves the product unchanged and makes the
        // singular value non-negative.
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 1; j <= n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      if (its == 30) {
        numeric_error("No convergence in 30 SVD_DECOMP iterations");
        converged = false;
        break;
      }
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      double h = rv1[k];
      // Derives the shift from the lower 2 x 2 corner, which speeds up convergence; sign(g, f)
      // then keeps the next denominator from cancelling.
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = stable_hypot(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + sign(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      // One QR sweep: each step makes a rotation for the columns of v, then one for the columns of
      // a, pushing the unwanted element down until it leaves at k.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = stable_hypot(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 1; jj <= n; ++jj) {
          x = v[jj][j];
          z = v[jj][i];
          v[jj][j] = x * c + z * s;
          v[jj][i] = z * c - x * s;
        }
        z = stable_hypot(f, h);
        w[j] = z;
        // If z is zero any rotation will do, so the previous c and s stay and no division by zero
        // occurs.
        if (z != 0.0) {
          c = f / z;
          s = h / z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 1; jj <= m; ++jj) {
          y = a[jj][j];
          z = a[jj][i];
          a[jj][j] = y * c + z * s;
          a[jj][i] = z * c - y * s;
        }
      }
      // The top off-diagonal element is now gone, and what is left in rv1[k] is tested by the next
      // iteration.
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
  free_vector(rv1, 1, n);
  return converged;
}

// Finds the x that minimises |A x - b| for m rows and n unknowns, all zero-based, with one row
// pointer per row of A. It fails when m < n and then leaves x alone. rms and maxres may be null.
bool svd_least_squares(int m, int n, const double* const* A, const double* b, double* x,
                       double* rms, double* maxres) {
  CNumericSupport ns;
  double** U = ns.matrix(1, m, 1, n);
  double* w = ns.vector(1, n);
  double** V = ns.matrix(1, m, 1, n);  // rows n + 1 .. m are not used
  // There is one exit for success and failure, which works because the free calls accept null.
  bool ok = U && w && V;
  if (ok) {
    // The decomposition destroys its input, so it works on a copy; A is needed again for the
    // residuals.
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < n; ++j) U[i + 1][j + 1] = A[i][j];
    ok = ns.svd_decomp(U, m, n, w, V);
  }
  if (ok) {
    // Q = V * diag(1 / w) * transpose(U), the pseudo-inverse; x = Q b.
    std::vector<double> P(static_cast<size_t>(n) * n);
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) P[j * n + k] = V[j + 1][k + 1] / w[k + 1];
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      // Each element of Q is formed when needed and used once, so the n x m matrix is never
      // stored.
      for (int c = 0; c < m; ++c) {
        double q = 0.0;
        for (int k = 0; k < n; ++k) q += P[j * n + k] * U[c + 1][k + 1];
        sum += q * b[c];
      }
      x[j] = sum;
    }
    // The starting value lies below any absolute residual, so the first one replaces it.
    double sumSquares = 0.0, largest = -1000.0;
    for (int i = 0; i < m; ++i) {
      double r = 0.0;
      for (int j = 0; j < n; ++j) r += A[i][j] * x[j];
      r -= b[i];
      sumSquares += r * r;
      if (std::fabs(r) > largest) largest = std::fabs(r);
    }
    // Divides by the number of rows, not by m - n.
    if (rms) *rms = std::sqrt(sumSquares / m);
    if (maxres) *maxres = largest;
  }
  ns.free_matrix(V, 1, m, 1, n);
  ns.free_vector(w, 1, n);
  ns.free_matrix(U, 1, m, 1, n);
  return ok;
}
