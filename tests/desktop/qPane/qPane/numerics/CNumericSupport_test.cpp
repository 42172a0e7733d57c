/*
 * Exercises offset-indexed arrays, a singular value decomposition built on them, and the
 * least-squares solver. Arrays carry their own first and last index, and each one must go back to
 * the matching free or release call with the same bounds. Eigen matrices are copied into 1-based
 * storage, decomposed in place and copied back, then compared with Eigen's own results or with
 * hand-worked ones. Failures show up as a null pointer or a false return plus a message on stderr,
 * which the tests capture; only one capture can be open at a time.
 */
#include "desktop/qPane/qPane/numerics/CNumericSupport.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Eigen::MatrixXd;

// A 1-based offset matrix holding a copy of m, released with the object.
struct OffsetMatrix {
  // Eigen counts from 0 and the copy from 1, so m(0, 0) lands in a[1][1].
  OffsetMatrix(const MatrixXd& m) : rows(int(m.rows())), cols(int(m.cols())) {
    a = CNumericSupport::matrix(1, rows, 1, cols);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) a[i + 1][j + 1] = m(i, j);
  }
  // The bounds must repeat those of the allocation, which is why rows and cols are kept in the
  // object.
  ~OffsetMatrix() { CNumericSupport::free_matrix(a, 1, rows, 1, cols); }
  MatrixXd toEigen() const {
    MatrixXd m(rows, cols);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) m(i, j) = a[i + 1][j + 1];
    return m;
  }
  int rows, cols;
  double** a;
};

struct Svd {
  MatrixXd U, V;
  Eigen::VectorXd w;
  bool ok;
};

// Runs svd_decomp on a copy of m, so that m = U * diag(w) * V^T with V itself, not its transpose,
// in v. The routine overwrites its input with U, which is why U is read back from a and has the m
// x n shape of the input. The singular values come in no promised order. When ok is false the
// other fields mean nothing.
Svd decompose(const MatrixXd& m) {
  const int n = int(m.cols());
  OffsetMatrix a(m), v(MatrixXd::Zero(n, n));
  double* w = CNumericSupport::vector(1, n);
  CNumericSupport ns;
  Svd out;
  out.ok = ns.svd_decomp(a.a, int(m.rows()), n, w, v.a);
  out.U = a.toEigen();
  out.V = v.toEigen();
  out.w.resize(n);
  for (int i = 0; i < n; ++i) out.w[i] = w[i + 1];
  CNumericSupport::free_vector(w, 1, n);
  return out;
}

TEST(OffsetArrays, IndexRangesAndSharedStorage) {
  double* v = CNumericSupport::vector(1, 3);
  ASSERT_NE(v, nullptr);
  v[1] = 1, v[2] = 2, v[3] = 3;  // AddressSanitizer checks the bounds
  CNumericSupport::release_vector(v, 1, 3);

  int* iv = CNumericSupport::ivector(-2, 2);
  ASSERT_NE(iv, nullptr);
  // Both ends of the range are inclusive, so -2..2 holds five elements.
  iv[-2] = iv[2] = 7;
  CNumericSupport::free_ivector(iv, -2, 2);

  int** im = CNumericSupport::imatrix(0, 1, 5, 6);
  ASSERT_NE(im, nullptr);
  im[0][5] = im[1][6] = 1;
  CNumericSupport::release_imatrix(im, 0, 1, 5, 6);

  double** m = CNumericSupport::dmatrix(1, 2, 1, 3);
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m[1] + 3, m[2] + 1);  // separately allocated rows
  m[1][1] = 11, m[2][3] = 23;
  CNumericSupport::free_dmatrix(m, 1, 2, 1, 3);

  // Rows 2..3 and columns 2..3 of a 3 x 3 matrix, renumbered from (1, 1).
  double** s = CNumericSupport::matrix(1, 3, 1, 3);
  // Each element spells its row and column, so 23 is row 2, column 3.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) s[i][j] = 10 * i + j;
  // Only row pointers are made, aimed into s: sub[1][2] and s[2][3] are one element. The source
  // must therefore outlive sub.
  double** sub = CNumericSupport::submatrix(s, 2, 3, 2, 3, 1, 1);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub[1][1], 22);
  EXPECT_EQ(sub[2][2], 33);
  sub[1][2] = -1;
  EXPECT_EQ(s[2][3], -1);
  // The bounds are those of the new numbering, 1..2, not the 2..3 taken from the source.
  CNumericSupport::release_submatrix(sub, 1, 2, 1, 2);
  EXPECT_EQ(s[3][3], 33);  // the source stays whole
  CNumericSupport::free_matrix(s, 1, 3, 1, 3);

  double block[6] = {1, 2, 3, 4, 5, 6};
  // Rows of three are laid over the flat block, so c[2][1] is block[3]. The block stays the
  // caller's, here on the stack, and only the row pointers are freed.
  double** c = CNumericSupport::convert_matrix(block, 1, 2, 1, 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[2][1], 4);
  EXPECT_EQ(c[1][3], 3);
  CNumericSupport::free_convert_matrix(c, 1, 2, 1, 3);
}

// An empty range (end one below the start) is a valid array of no elements; a range that
// ends further below is refused with its message.
TEST(OffsetArrays, EmptyRangesAreValidAndShorterOnesRefused) {
  double block[1] = {0};
  testing::internal::CaptureStderr();
  double* v = CNumericSupport::vector(3, 2);
  int* iv = CNumericSupport::ivector(1, 0);
  double** noRows = CNumericSupport::matrix(2, 1, 1, 3);
  double** noColumns = CNumericSupport::dmatrix(1, 2, 3, 2);
  int** im = CNumericSupport::imatrix(1, 0, 1, 1);
  // A null source is acceptable because there are no rows to read from it.
  double** sub = CNumericSupport::submatrix(nullptr, 3, 2, 1, 1, 1, 1);
  double** converted = CNumericSupport::convert_matrix(block, 1, 2, 2, 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(v, nullptr);
  EXPECT_NE(iv, nullptr);
  EXPECT_NE(noRows, nullptr);
  ASSERT_NE(noColumns, nullptr);
  EXPECT_NE(noColumns[1], noColumns[2]);  // a block of its own per row
  EXPECT_NE(im, nullptr);
  EXPECT_NE(sub, nullptr);
  EXPECT_NE(converted, nullptr);
  CNumericSupport::free_vector(v, 3, 2);
  CNumericSupport::free_ivector(iv, 1, 0);
  CNumericSupport::free_matrix(noRows, 2, 1, 1, 3);
  CNumericSupport::free_dmatrix(noColumns, 1, 2, 3, 2);
  CNumericSupport::free_imatrix(im, 1, 0, 1, 1);
  // Source rows 3..2 renumbered from 1 become 1..0, and those are the bounds to free with.
  CNumericSupport::free_submatrix(sub, 1, 0, 1, 1);
  CNumericSupport::free_convert_matrix(converted, 1, 2, 2, 1);

  // Ranges such as 3..1 come to -1 elements. In the matrix messages, 1 stands for a bad row range
  // and 2 for a bad column range. The lambdas capture nothing, so they convert to plain function
  // pointers.
  static const struct {
    const char* what;
    bool (*call)();
    const char* message;
  } cases[] = {
      {"vector", [] { return CNumericSupport::vector(3, 1) == nullptr; },
       "allocation failure in vector()"},
      {"ivector", [] { return CNumericSupport::ivector(1, -1) == nullptr; },
       "allocation failure in ivector()"},
      {"dvector", [] { return CNumericSupport::dvector(0, -5) == nullptr; },
       "allocation failure in dvector()"},
      {"matrix rows", [] { return CNumericSupport::matrix(3, 1, 1, 3) == nullptr; },
       "allocation failure 1 in matrix()"},
      {"matrix columns", [] { return CNumericSupport::matrix(1, 2, 3, 1) == nullptr; },
       "allocation failure 2 in matrix()"},
      {"dmatrix columns", [] { return CNumericSupport::dmatrix(1, 2, 3, 1) == nullptr; },
       "allocation failure 2 in dmatrix()"},
      {"imatrix rows", [] { return CNumericSupport::imatrix(1, -1, 1, 1) == nullptr; },
       "allocation failure 1 in imatrix()"},
      {"submatrix",
       [] { return CNumericSupport::submatrix(nullptr, 3, 1, 1, 1, 1, 1) == nullptr; },
       "allocation failure in submatrix()"},
      {"convert_matrix",
       [] { return CNumericSupport::convert_matrix(nullptr, 1, 1, 3, 1) == nullptr; },
       "allocation failure in convert_matrix()"},
  };
  for (const auto& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(c.call()) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    // The text speaks of exiting, yet the call returns null and the process runs on, so callers
    // have to check the pointer.
    EXPECT_EQ(err, std::string("Numeric run-time error...\n") + c.message +
                       "\n...now exiting to system...\n")
        << c.what;
  }
}

TEST(SvdDecomp, FewerRowsThanColumnsFailsAndTheProcessGoesOn) {
  MatrixXd a(2, 3);
  // Two equations for three columns: the decomposition needs at least as many rows as columns.
  a << 1, 2, 3, 4, 5, 6;
  testing::internal::CaptureStderr();
  const Svd svd = decompose(a);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(svd.ok);
  EXPECT_NE(err.find("SVD_DECOMP: You must augment A with extra zero rows"), std::string::npos)
      << err;
}

TEST(SvdDecomp, NonFiniteInputReportsNoConvergence) {
  MatrixXd a = MatrixXd::Identity(3, 3);
  // A NaN compares unequal even to itself, so the iteration cannot settle and must stop at its
  // limit instead of looping for ever.
  a(1, 2) = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(decompose(a).ok);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No convergence in 30 SVD_DECOMP"),
            std::string::npos);
}

TEST(SvdDecomp, SmallCasesGiveTheirSigns) {
  MatrixXd diag(2, 2);
  diag << 2, 0, 0, -3;
  MatrixXd cols(3, 2);
  cols << 1, 0, 0, 2, 0, 0;
  // Signs of U and V are only fixed in pairs, so these rows pin the choice the routine makes. For
  // diag(2, -3) the columns give (-1)(2)(-1) = 2 and (-1)(3)(1) = -3: the minus sign sits in the
  // vectors, never in w.
  const struct {
    const char* what;
    MatrixXd a, U, V;
    Eigen::VectorXd w;
  } cases[] = {
      {"identity", MatrixXd::Identity(2, 2), -MatrixXd::Identity(2, 2),
       -MatrixXd::Identity(2, 2), Eigen::Vector2d(1, 1)},
      {"diag(2, -3)", diag, -MatrixXd::Identity(2, 2),
       Eigen::Vector2d(-1, 1).asDiagonal().toDenseMatrix(), Eigen::Vector2d(2, 3)},
  };
  for (const auto& c : cases) {
    const Svd svd = decompose(c.a);
    ASSERT_TRUE(svd.ok) << c.what;
    EXPECT_TRUE(svd.w.isApprox(c.w, 1e-15)) << c.what << "\n" << svd.w;
    EXPECT_TRUE(svd.U.isApprox(c.U, 1e-15)) << c.what << "\n" << svd.U;
    EXPECT_TRUE(svd.V.isApprox(c.V, 1e-15)) << c.what << "\n" << svd.V;
  }
  const Svd svd = decompose(cols);
  ASSERT_TRUE(svd.ok);
  std::vector<double> w(svd.w.data(), svd.w.data() + 2);
  // Sorted first, since the test does not rely on the order in which 1 and 2 come out.
  std::sort(w.begin(), w.end());
  EXPECT_DOUBLE_EQ(w[0], 1);
  EXPECT_DOUBLE_EQ(w[1], 2);
  for (int j = 0; j < 2; ++j) EXPECT_NEAR(svd.V.col(j).norm(), 1, 1e-15);
}

TEST(SvdDecomp, MatchesEigenOnRandomMatrices) {
  std::mt19937 rng(61);
  std::uniform_real_distribution<double> uniform(-10, 10);
  static const struct {
    int m, n;
  } shapes[] = {{3, 3}, {4, 4}, {5, 3}, {8, 8}, {12, 5}, {20, 20}, {33, 7}, {60, 8}};
  for (const auto& s : shapes) {
    for (int trial = 0; trial < 5; ++trial) {
      MatrixXd a(s.m, s.n);
      for (int i = 0; i < s.m; ++i)
        for (int j = 0; j < s.n; ++j) a(i, j) = uniform(rng);
      const Svd svd = decompose(a);
      ASSERT_TRUE(svd.ok) << s.m << "x" << s.n;
      // The factors must fit together column by column, so they are multiplied before anything is
      // sorted.
      const MatrixXd rebuilt = svd.U * svd.w.asDiagonal() * svd.V.transpose();
      EXPECT_LE((rebuilt - a).norm(), 1e-12 * a.norm()) << s.m << "x" << s.n;
      EXPECT_LE((svd.V.transpose() * svd.V - MatrixXd::Identity(s.n, s.n)).norm(), 1e-12);
      // U has only n columns, so U^T U is the n x n identity even for tall inputs such as 60 x 8.
      EXPECT_LE((svd.U.transpose() * svd.U - MatrixXd::Identity(s.n, s.n)).norm(), 1e-12);
      Eigen::VectorXd w = svd.w;
      // JacobiSVD lists its values in decreasing order; a sorted copy of w is matched to it.
      std::sort(w.data(), w.data() + w.size(), std::greater<double>());
      const Eigen::VectorXd reference = Eigen::JacobiSVD<MatrixXd>(a).singularValues();
      EXPECT_LE((w - reference).norm(), 1e-12 * reference[0])
          << s.m << "x" << s.n << "\n" << w.transpose() << "\n" << reference.transpose();
    }
  }
}

// Calls svd_least_squares on an Eigen matrix.
bool solve(const MatrixXd& A, const Eigen::VectorXd& b, Eigen::VectorXd* x, double* rms,
           double* maxres) {
  // MatrixXd stores by columns, while the solver wants a pointer to each contiguous row. The
  // pointers therefore aim into the row-major copy, which has to live until the call returns.
  std::vector<const double*> rows;
  Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rowMajor = A;
  for (int i = 0; i < A.rows(); ++i) rows.push_back(rowMajor.row(i).data());
  // The solver writes through a bare pointer, so x needs its full length beforehand.
  x->resize(A.cols());
  return svd_least_squares(int(A.rows()), int(A.cols()), rows.data(), b.data(), x->data(), rms,
                           maxres);
}

TEST(SvdLeastSquares, MatchesEigenOnRandomSystems) {
  std::mt19937 rng(1021);
  std::normal_distribution<double> normal;
  static const struct {
    int m, n;
  } shapes[] = {{3, 3}, {6, 2}, {10, 4}, {40, 6}, {60, 8}};
  for (const auto& s : shapes) {
    MatrixXd A(s.m, s.n);
    Eigen::VectorXd b(s.m);
    for (int i = 0; i < s.m; ++i) {
      for (int j = 0; j < s.n; ++j) A(i, j) = normal(rng);
      b[i] = normal(rng);
    }
    Eigen::VectorXd x;
    double rms = -1, maxres = -1;
    ASSERT_TRUE(solve(A, b, &x, &rms, &maxres)) << s.m << "x" << s.n;
    const Eigen::VectorXd reference = A.colPivHouseholderQr().solve(b);
    EXPECT_LE((x - reference).norm(), 1e-10 * reference.norm()) << s.m << "x" << s.n;
    // Residuals are taken from Eigen's solution, which keeps the expected rms and maxres
    // independent of the x under test. The rms divides by the number of equations, not by the
    // degrees of freedom.
    const Eigen::VectorXd r = A * reference - b;
    EXPECT_NEAR(rms, std::sqrt(r.squaredNorm() / s.m), 1e-10) << s.m << "x" << s.n;
    EXPECT_NEAR(maxres, r.cwiseAbs().maxCoeff(), 1e-10) << s.m << "x" << s.n;
  }
}

TEST(SvdLeastSquares, ExactSystemsLineFitsAndFailures) {
  MatrixXd square(3, 3);
  square << 2, 1, 0, 1, 3, 1, 0, 1, 4;
  const Eigen::Vector3d solution(1, -2, 0.5);
  Eigen::VectorXd x;
  double rms = -1, maxres = -1;
  // The right side works out to (0, -4.5, 0); with as many equations as unknowns no residual
  // remains.
  ASSERT_TRUE(solve(square, square * solution, &x, &rms, &maxres));
  EXPECT_LE((x - solution).norm(), 1e-14);
  EXPECT_LE(rms, 1e-14);
  EXPECT_LE(maxres, 1e-14);

  // y = a x + b through (0, 1), (1, 2), (2, 4): a = 1.5, b = 5/6, residuals 1/6, -1/3, 1/6.
  MatrixXd line(3, 2);
  line << 0, 1, 1, 1, 2, 1;
  // A null maxres is allowed, and further down a null rms as well.
  ASSERT_TRUE(solve(line, Eigen::Vector3d(1, 2, 4), &x, &rms, nullptr));
  EXPECT_NEAR(x[0], 1.5, 1e-14);
  EXPECT_NEAR(x[1], 5.0 / 6, 1e-14);
  EXPECT_NEAR(rms, std::sqrt((1.0 / 36 + 1.0 / 9 + 1.0 / 36) / 3), 1e-14);

  // A zero column leaves a zero singular value, inverted as it is.
  MatrixXd zeroColumn(3, 2);
  zeroColumn << 1, 0, 2, 0, 3, 0;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(solve(zeroColumn, Eigen::Vector3d(1, 2, 3), &x, nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // A true return does not promise finite numbers: 1/0 has reached x, so a caller with possibly
  // dependent columns must check x itself.
  EXPECT_FALSE(std::isfinite(x[0]) && std::isfinite(x[1])) << x.transpose();

  // Fewer rows than columns: a failure, x untouched.
  MatrixXd wide(1, 2);
  wide << 1, 2;
  x = Eigen::Vector2d(7, 7);
  testing::internal::CaptureStderr();
  // A single row lies contiguous in either storage order, so no row-major copy is needed.
  std::vector<const double*> rows = {wide.data()};
  const double b = 1;
  EXPECT_FALSE(svd_least_squares(1, 2, rows.data(), &b, x.data(), &rms, nullptr));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(x, Eigen::Vector2d(7, 7));

  // No equations and no unknowns: a solution of nothing, rms 0 / 0 and maxres -1000.
  rms = maxres = 7;
  // Null arrays are fine when both sizes are zero, but the call still succeeds, so a caller must
  // not take true as proof of a usable rms.
  EXPECT_TRUE(svd_least_squares(0, 0, nullptr, nullptr, nullptr, &rms, &maxres));
  EXPECT_TRUE(std::isnan(rms));
  EXPECT_EQ(maxres, -1000);
}

}  // namespace
