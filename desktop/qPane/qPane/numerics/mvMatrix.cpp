/*
 * Implements a matrix of doubles stored row by row on the heap: AllocIdentity creates the storage,
 * FreeRows releases it, and Resize swaps one for the other. Construction, copying and assignment
 * go through Resize, so fresh storage starts as the identity pattern and is then overwritten. The
 * arithmetic builds a new object and leaves its operands alone, and operands whose shapes do not
 * fit give an empty result. Inversion borrows work arrays from CNumericSupport, and the rotations
 * are ordinary products with a 4x4 rotation matrix.
 */
#include "desktop/qPane/qPane/numerics/mvMatrix.h"

#include <algorithm>
#include <cmath>

#include "desktop/qPane/qPane/numerics/CNumericSupport.h"

namespace mv_math {

namespace {

// b has at least a's rows and columns: the loops over a's shape stay inside b.
bool covers(const Matrix& b, const Matrix& a) { return b.rows >= a.rows && b.cols >= a.cols; }

}  // namespace

Matrix::Matrix(int r, int c) { Resize(r, c); }

// Delegates to the sizing constructor, so the new object has row arrays of its own before any
// element is copied.
Matrix::Matrix(const Matrix& other) : Matrix(other.rows, other.cols) {
  for (int i = 0; i < rows; ++i) std::copy(other.data[i], other.data[i] + cols, data[i]);
}

Matrix::~Matrix() { FreeRows(data, rows); }

Matrix& Matrix::operator=(const Matrix& other) {
  // Resize frees the old rows first, so without this test assigning a matrix to itself would
  // destroy the values it is about to copy.
  if (&other == this) return *this;
  Resize(other.rows, other.cols);
  for (int i = 0; i < rows; ++i) std::copy(other.data[i], other.data[i] + cols, data[i]);
  return *this;
}

void Matrix::FreeRows(double** rowArray, int count) {
  if (!rowArray) return;
  for (int i = 0; i < count; ++i) delete[] rowArray[i];
  delete[] rowArray;
}

void Matrix::AllocIdentity(double*** place, int r, int c) {
  r = std::max(r, 0);
  c = std::max(c, 0);
  double** rowArray = r > 0 ? new double*[r] : nullptr;
  for (int i = 0; i < r; ++i) {
    rowArray[i] = new double[c]();
    // A row past the last column has no diagonal element: in a 3 x 2 matrix row 2 stays all zero.
    if (i < c) rowArray[i][i] = 1.0;
  }
  *place = rowArray;
}

bool Matrix::Resize(int r, int c) {
  // Must run while rows still holds the old count, which is the only record of how many row arrays
  // to delete. The old elements are not carried over.
  FreeRows(data, rows);
  AllocIdentity(&data, r, c);
  rows = std::max(r, 0);
  cols = std::max(c, 0);
  return true;
}

bool Matrix::Identity() {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) data[i][j] = i == j ? 1.0 : 0.0;
  return true;
}

bool Matrix::Zero() {
  for (int i = 0; i < rows; ++i) std::fill(data[i], data[i] + cols, 0.0);
  return true;
}

double Matrix::Trace() const {
  double sum = 0.0;
  for (int i = 0; i < std::min(rows, cols); ++i) sum += data[i][i];
  return sum;
}

Matrix Matrix::Inverse() const {
  // A wider matrix inverts its leading square and keeps its other columns; a taller one
  // would be read past its columns and gives nothing.
  if (rows > cols) return Matrix(0, 0);
  const int n = rows;
  if (n == 0) return Matrix(0, 0);
  CNumericSupport ns;
  // The decomposition works on arrays indexed from 1, hence the + 1 offsets below. Afterwards a
  // holds U, w the singular values and v holds V.
  double** a = ns.matrix(1, n, 1, n);
  double* w = ns.vector(1, n);
  double** v = ns.matrix(1, n, 1, n);
  bool ok = a && w && v;
  if (ok) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) a[i + 1][j + 1] = data[i][j];
    ok = ns.svd_decomp(a, n, n, w, v);
  }
  Matrix result(0, 0);
  if (ok) {
    // V * W^-1 * transpose(U), every singular value inverted: a singular matrix gives
    // infinite or not-a-number entries.
    Matrix t(n, n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) t.data[i][j] = (1.0 / w[j + 1]) * v[i + 1][j + 1];
    // Starting from a full copy keeps the columns beyond n: for a 2 x 3 matrix, columns 0 and 1
    // receive the inverse and column 2 keeps its values.
    result = *this;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        // Row i of U is column i of its transpose, so U is never transposed explicitly; the sum is
        // element (j, i) of the inverse.
        double sum = 0.0;
        for (int k = 0; k < n; ++k) sum += t.data[j][k] * a[i + 1][k + 1];
        result.data[j][i] = sum;
      }
  }
  ns.free_matrix(v, 1, n, 1, n);
  ns.free_vector(w, 1, n);
  ns.free_matrix(a, 1, n, 1, n);
  return result;
}

Matrix Matrix::Transpose() const {
  Matrix t(cols, rows);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) t.data[j][i] = data[i][j];
  return t;
}

// Multiplies on the right, so the turn is about the matrix's own axes and the translation in
// column 3 is kept. For axis 2 and a quarter turn, the new column 0 is the old column 1, and the
// new column 1 is the old column 0 negated, up to rounding.
Matrix Matrix::Rotated(int axis, double a) const {
  Matrix r(4, 4);
  if (rows != 4 || cols != 4) return r;
  const double c = std::cos(a), s = std::sin(a);
  switch (axis) {
    case 0:
      r.SetColumn(1, {0, c, s, 0});
      r.SetColumn(2, {0, -s, c, 0});
      break;
    case 1:
      r.SetColumn(0, {c, 0, -s, 0});
      r.SetColumn(2, {s, 0, c, 0});
      break;
    default:
      r.SetColumn(0, {c, s, 0, 0});
      r.SetColumn(1, {-s, c, 0, 0});
      break;
  }
  Matrix copy(*this);
  return copy * r;
}

Matrix Matrix::RotateX(double a) const { return Rotated(0, a); }
Matrix Matrix::RotateY(double a) const { return Rotated(1, a); }
Matrix Matrix::RotateZ(double a) const { return Rotated(2, a); }

bool Matrix::SetRow(int r, std::initializer_list<double> values) {
  if (r < 0 || r >= rows || static_cast<int>(values.size()) != cols) return false;
  std::copy(values.begin(), values.end(), data[r]);
  return true;
}

bool Matrix::SetColumn(int c, std::initializer_list<double> values) {
  if (c < 0 || c >= cols || static_cast<int>(values.size()) != rows) return false;
  int i = 0;
  for (double value : values) data[i++][c] = value;
  return true;
}

bool Matrix::SetRow(int r, const Vector& v) {
  if (r < 0 || r >= rows || v.size > cols) return false;
  std::copy(v.data, v.data + v.size, data[r]);
  return true;
}

bool Matrix::SetColumn(int c, const Vector& v) {
  // Three elements written to column 3 of a 4x4 pose replace the translation and leave the bottom
  // 1 in place.
  if (c < 0 || c >= cols || v.size > rows) return false;
  for (int i = 0; i < v.size; ++i) data[i][c] = v.data[i];
  return true;
}

Matrix Matrix::operator*(const Matrix& b) const {
  // Surplus rows of b are ignored: a 3 x 3 times a 4 x 4 gives a 3 x 4 product from b's first
  // three rows.
  if (b.rows < cols) return Matrix(0, 0);
  Matrix product(rows, b.cols);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < b.cols; ++j) {
      double sum = 0.0;
      for (int k = 0; k < cols; ++k) sum += data[i][k] * b.data[k][j];
      product.data[i][j] = sum;
    }
  return product;
}

Vector Matrix::operator*(const Vector& v) const {
  // A 3-element point is not extended for a 4x4 pose; the caller supplies the fourth element, 1
  // for the translation to apply.
  if (v.size < cols) return Vector(0);
  Vector product(rows);
  for (int i = 0; i < rows; ++i) {
    double sum = 0.0;
    for (int j = 0; j < cols; ++j) sum += data[i][j] * v.data[j];
    product.data[i] = sum;
  }
  return product;
}

Matrix Matrix::operator*(double s) const {
  Matrix scaled(*this);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) scaled.data[i][j] *= s;
  return scaled;
}

Matrix Matrix::operator/(double s) const {
  Matrix scaled(*this);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) scaled.data[i][j] /= s;
  return scaled;
}

Matrix Matrix::operator+(const Matrix& b) const {
  // The check is one-sided, so operand order matters: 2 x 2 plus 3 x 3 gives a 2 x 2 sum, but 3 x
  // 3 plus 2 x 2 gives an empty matrix.
  if (!covers(b, *this)) return Matrix(0, 0);
  Matrix sum(*this);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) sum.data[i][j] += b.data[i][j];
  return sum;
}

Matrix Matrix::operator-(const Matrix& b) const {
  if (!covers(b, *this)) return Matrix(0, 0);
  Matrix difference(*this);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) difference.data[i][j] -= b.data[i][j];
  return difference;
}

Matrix Matrix::SubMatrix(int r, int c) const {
  // A negative r or c passes through min and becomes 0 in the constructor, so the loop follows the
  // block's shape, not the arguments.
  Matrix block(std::min(r, rows), std::min(c, cols));
  for (int i = 0; i < block.rows; ++i)
    std::copy(data[i], data[i] + block.cols, block.data[i]);
  return block;
}

}  // namespace mv_math
