/*
 * Keeps a heap array of doubles and its count in step. Storage is replaced in two places: assign
 * copies given values, and Resize starts again from zeros. The copy constructor, copy assignment
 * and Set go through assign, so two vectors never share an array. The plain operators copy the
 * left operand and apply the compound form, which leaves the length check there; a short right
 * operand therefore surfaces as an empty result, not as an error.
 */
#include "desktop/qPane/qPane/numerics/mvVector.h"

#include <cmath>
#include <limits>

namespace mv_math {

// Resize deletes data first, which works here because the member initialiser has already made it
// null.
Vector::Vector(int n) { Resize(n); }

Vector::Vector(double x, double y, double z) : data(new double[3]{x, y, z}), size(3) {}

Vector::Vector(const Vector& other) { assign(other.data, other.size); }

Vector::~Vector() { delete[] data; }

void Vector::assign(const double* values, int n) {
  // The copy is complete before the old array is freed, so values may point into this vector's own
  // storage, and a throwing allocation leaves the vector unchanged.
  double* copy = n > 0 ? new double[n] : nullptr;
  for (int i = 0; i < n; ++i) copy[i] = values[i];
  delete[] data;
  data = copy;
  size = n > 0 ? n : 0;
}

Vector& Vector::operator=(const Vector& other) {
  if (&other != this) assign(other.data, other.size);
  return *this;
}

Vector& Vector::operator+=(const Vector& other) {
  if (other.size < size) {
    Resize(0);
    return *this;
  }
  for (int i = 0; i < size; ++i) data[i] += other.data[i];
  return *this;
}

Vector& Vector::operator-=(const Vector& other) {
  if (other.size < size) {
    Resize(0);
    return *this;
  }
  for (int i = 0; i < size; ++i) data[i] -= other.data[i];
  return *this;
}

Vector Vector::operator+(const Vector& other) const {
  Vector sum(*this);
  sum += other;
  return sum;
}

Vector Vector::operator-(const Vector& other) const {
  Vector difference(*this);
  difference -= other;
  return difference;
}

double Vector::Norm() const {
  double sum = 0.0;
  for (int i = 0; i < size; ++i) sum += data[i] * data[i];
  return std::sqrt(sum);
}

Vector Vector::Normalized() const {
  const double length = Norm();
  Vector unit(size);
  for (int i = 0; i < size; ++i) unit.data[i] = data[i] / length;
  return unit;
}

bool Vector::Set(std::initializer_list<double> values) {
  if (size <= 0) return false;
  assign(values.begin(), static_cast<int>(values.size()));
  return true;
}

bool Vector::Resize(int n) {
  delete[] data;
  data = n > 0 ? new double[n]() : nullptr;
  size = n > 0 ? n : 0;
  return true;
}

Vector Vector::Cross(const Vector& a, const Vector& b) {
  if (a.size < 3 || b.size < 3) return Vector(0);
  const double* p = a.data;
  const double* q = b.data;
  // For example, (1, 0, 0) x (0, 1, 0) gives (0, 0, 1).
  return Vector(p[1] * q[2] - p[2] * q[1], p[2] * q[0] - p[0] * q[2], p[0] * q[1] - p[1] * q[0]);
}

double Vector::Dot(const Vector& a, const Vector& b) {
  if (a.size < 3 || b.size < 3) return std::numeric_limits<double>::quiet_NaN();
  return a.data[0] * b.data[0] + a.data[1] * b.data[1] + a.data[2] * b.data[2];
}

}  // namespace mv_math
