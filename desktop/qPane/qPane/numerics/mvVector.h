#pragma once
#include <initializer_list>

namespace mv_math {

/// A vector of doubles of run-time size with value semantics (copies own their
/// storage). Elements are data[0] .. data[size - 1]; callers read and write them directly.
///
/// Two-operand operations run over this vector's size; a right operand with fewer
/// elements gives an empty vector (and leaves an empty vector behind in the compound
/// forms), never a read past the end. Its elements beyond that size are not read.
/// Threads: one thread at a time per object; no shared state.
class Vector {
 public:
  double* data = nullptr;  // owned, new[]
  int size = 0;

  /// n elements, all 0.0; a negative n gives an empty vector.
  explicit Vector(int n);
  /// The 3-vector (x, y, z).
  Vector(double x, double y, double z);
  Vector(const Vector& other);
  virtual ~Vector();

  Vector& operator=(const Vector& other);
  /// Element-wise in place over this size; a shorter other leaves this one empty.
  Vector& operator+=(const Vector& other);
  Vector& operator-=(const Vector& other);
  /// Element-wise over this size; empty when other is shorter.
  Vector operator+(const Vector& other) const;
  Vector operator-(const Vector& other) const;

  /// Square root of the sum of squares; 0 for an empty vector.
  double Norm() const;
  /// Each element divided by Norm (not-a-number elements for a zero vector).
  Vector Normalized() const;
  /// Replaces the elements by values (the size becomes values.size()).
  /// @return false, nothing changed, when this vector is empty.
  bool Set(std::initializer_list<double> values);
  /// n elements (0.0); a negative n gives an empty vector. Returns true.
  bool Resize(int n);

  /// a x b; empty unless both have at least three elements (the first three are used).
  static Vector Cross(const Vector& a, const Vector& b);
  /// a0 b0 + a1 b1 + a2 b2 whatever the sizes; not-a-number when either has fewer than
  /// three elements.
  static double Dot(const Vector& a, const Vector& b);

 private:
  void assign(const double* values, int n);
};

}  // namespace mv_math
