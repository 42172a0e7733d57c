#pragma once
#include <initializer_list>

#include "desktop/qPane/qPane/numerics/mvVector.h"

namespace mv_math {

/// A matrix of doubles of run-time size with value semantics. Element (r, c) is
/// data[r][c], indexed from 0; each row is its own array. Every new matrix is filled
/// with the identity pattern (1.0 where r == c, also for non-square shapes).
/// 4x4 pose matrices hold the rotation in the upper-left 3x3 block and the translation
/// in column 3; transforms act on column vectors; angles are in radians.
///
/// Two-operand operations loop over this matrix's shape; a right operand with fewer rows,
/// columns or elements than the loops read gives an empty (0 x 0) matrix or an empty
/// vector, never a read past the end; a larger one is read only as far as the loops go. Negative sizes count as 0.
/// Threads: one thread at a time per object; no shared state.
class Matrix {
 public:
  double** data = nullptr;  // owned: rows arrays of cols doubles, new[]
  int rows = 0;
  int cols = 0;

  /// rows x cols, identity-filled.
  Matrix(int rows, int cols);
  Matrix(const Matrix& other);
  virtual ~Matrix();

  Matrix& operator=(const Matrix& other);

  /// Inverse through the SVD, V W^-1 U^T with every singular value inverted: a singular
  /// matrix gives huge, infinite or not-a-number entries. A matrix with more columns than
  /// rows n gives a copy of itself with its leading n x n block inverted.
  /// @return empty when the matrix has more rows than columns or the decomposition fails.
  Matrix Inverse() const;
  Matrix Transpose() const;
  /// this * R(a) for a 4x4 matrix; the 4x4 identity for any other shape.
  Matrix RotateX(double a) const;
  Matrix RotateY(double a) const;
  Matrix RotateZ(double a) const;

  /// Overwrites row r (column c) with exactly cols (rows) values.
  /// @return false, nothing changed, for an index outside the shape or a list of
  ///   another length.
  bool SetRow(int r, std::initializer_list<double> values);
  bool SetColumn(int c, std::initializer_list<double> values);
  /// Overwrites the first v.size elements of row r (column c), keeping the rest.
  /// @return false for an index outside the shape or a v longer than the row (column).
  bool SetRow(int r, const Vector& v);
  bool SetColumn(int c, const Vector& v);

  /// Matrix product (rows x b.cols, summed over k < cols); empty when b.rows < cols.
  Matrix operator*(const Matrix& b) const;
  /// Matrix times column vector (rows elements); empty when v.size < cols.
  Vector operator*(const Vector& v) const;
  Matrix operator*(double s) const;
  Matrix operator/(double s) const;
  /// Element-wise over this shape; empty when b has fewer rows or columns.
  Matrix operator+(const Matrix& b) const;
  Matrix operator-(const Matrix& b) const;

  /// The top-left min(r, rows) x min(c, cols) block.
  Matrix SubMatrix(int r, int c) const;
  /// Identity pattern in place. Returns true.
  bool Identity();
  /// Reallocates as r x c, identity-filled. Returns true.
  bool Resize(int r, int c);
  /// Every element 0.0. Returns true.
  bool Zero();
  /// Sum of the diagonal elements (i < min(rows, cols)).
  double Trace() const;

  /// Releases count rows (when count > 0), then the row array (when not null).
  static void FreeRows(double** rowArray, int count);
  /// Allocates *place as r rows of c doubles with the identity pattern.
  static void AllocIdentity(double*** place, int r, int c);

 private:
  Matrix Rotated(int axis, double a) const;
};

}  // namespace mv_math
