/*
 * Runs the vector and matrix types beside Eigen or hand-worked numbers. Inputs are mostly drawn as
 * Eigen matrices, copied over by fromEigen, put through the operation under test and copied back
 * by toEigen for comparison. Further cases pin down rules that Eigen does not have: operands that
 * are too small give empty results, refused list setters leave the target as it was, new matrices
 * hold the identity pattern, and singular input is inverted without a floor on its singular
 * values. The generators have fixed seeds, so a failing draw comes back on the next run.
 */
#include "desktop/qPane/qPane/numerics/mvMatrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

namespace {

using mv_math::Matrix;
using mv_math::Vector;

// The shape comes from m, so an empty result turns into an empty Eigen matrix. Eigen asserts equal
// shapes when it compares dynamic matrices, which is why tests of doubtful shapes check rows and
// cols first.
Eigen::MatrixXd toEigen(const Matrix& m) {
  Eigen::MatrixXd e(m.rows, m.cols);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) e(i, j) = m.data[i][j];
  return e;
}

// The sized constructor fills in the identity pattern, and the loops then overwrite every element
// of it.
Matrix fromEigen(const Eigen::MatrixXd& e) {
  Matrix m(int(e.rows()), int(e.cols()));
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) m.data[i][j] = e(i, j);
  return m;
}

TEST(MvVector, ConstructionNormsAndProducts) {
  const Vector zeros(3);
  ASSERT_EQ(zeros.size, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(zeros.data[i], 0.0);
  EXPECT_EQ(Vector(0).size, 0);
  EXPECT_EQ(Vector(0).Norm(), 0.0);
  // A negative size counts as zero and gives an empty vector.
  EXPECT_EQ(Vector(-4).size, 0);

  Vector five(5);
  five.Set({1, 2, 3, 100, 100});
  Vector other(5);
  other.Set({4, 5, 6, -100, 7});
  // 1*4 + 2*5 + 3*6 = 32. The last two pairs would add -10000 and 700, so reading past the third
  // element cannot go unnoticed.
  EXPECT_EQ(Vector::Dot(five, other), 32);  // first three elements only
  // The squares 9 + 16 + 144 add up to 169, whose root is 13.
  EXPECT_DOUBLE_EQ(Vector(3, 4, 12).Norm(), 13);

  const Vector c = Vector::Cross(Vector(1, 2, 3), Vector(-2, 0.5, 4));
  // By hand the product is (6.5, -10, 4.5). Every intermediate value is exact in binary, so the
  // results can be compared without a tolerance.
  const Eigen::Vector3d reference = Eigen::Vector3d(1, 2, 3).cross(Eigen::Vector3d(-2, 0.5, 4));
  ASSERT_EQ(c.size, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(c.data[i], reference[i]);

  const Vector unit = Vector(3, 0, 4).Normalized();
  EXPECT_DOUBLE_EQ(unit.data[0], 0.6);
  EXPECT_DOUBLE_EQ(unit.data[2], 0.8);
  // A zero vector has no direction: the division by its zero length shows up as not-a-number in
  // each element, so callers must test the length themselves.
  const Vector nan = Vector(0, 0, 0).Normalized();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isnan(nan.data[i]));

  Vector sum = Vector(1, 2, 3) + Vector(10, 20, 30);
  EXPECT_EQ(sum.data[2], 33);
  sum -= Vector(1, 1, 1);
  EXPECT_EQ(sum.data[0], 10);
}

TEST(MvVector, SetAndSelfAssignment) {
  Vector empty(0);
  // An empty vector refuses values and stays empty, whereas a vector that already has elements
  // takes on the length of the list, as v does below when it goes from 3 to 2.
  EXPECT_FALSE(empty.Set({1.0, 2.0}));
  EXPECT_EQ(empty.size, 0);
  Vector v(1, 1, 1);
  EXPECT_TRUE(v.Set({1.0, 2.0}));
  ASSERT_EQ(v.size, 2);
  EXPECT_EQ(v.data[0], 1);
  EXPECT_EQ(v.data[1], 2);
  // Assigning through a reference makes source and target the same object. An assignment that
  // released its storage before copying would lose the values here.
  Vector& alias = v;
  v = alias;
  ASSERT_EQ(v.size, 2);
  EXPECT_EQ(v.data[1], 2);
}

// The left operand's size governs: a shorter right operand gives an empty result, a
// longer one is read over the left operand's elements only.
TEST(MvVector, ShortRightOperandsGiveEmptyResultsLongOnesAreReadAsFarAsNeeded) {
  const Vector three(1, 2, 3);
  Vector two(2);
  two.data[0] = 10;
  two.data[1] = 20;
  EXPECT_EQ((three + two).size, 0);
  Vector target(1, 2, 3);
  // The in-place form empties its own left operand on a mismatch, so the earlier values of target
  // are gone.
  target -= two;
  EXPECT_EQ(target.size, 0);
  // With the operands swapped the shorter one governs: 10 - 1 = 9 and 20 - 2 = 18, and the third
  // element of three is not used.
  const Vector difference = two - three;
  ASSERT_EQ(difference.size, 2);
  EXPECT_EQ(difference.data[0], 9);
  EXPECT_EQ(difference.data[1], 18);
  Vector five(5);
  // Holds 100, 200, 300, 400, 500, so the sum below starts with 1 + 100 = 101 and ends with 3 +
  // 300 = 303.
  for (int i = 0; i < 5; ++i) five.data[i] = 100 * (i + 1);
  Vector sum(1, 2, 3);
  sum += five;
  ASSERT_EQ(sum.size, 3);
  EXPECT_EQ(sum.data[0], 101);
  EXPECT_EQ(sum.data[2], 303);
  EXPECT_EQ(Vector::Cross(three, two).size, 0);
  // A scalar has no empty form, so not-a-number reports the mismatch instead. With five on the
  // right the product is 100 + 400 + 900 = 1400.
  EXPECT_TRUE(std::isnan(Vector::Dot(three, two)));
  EXPECT_EQ(Vector::Dot(three, five), 1400);
}

TEST(MvMatrix, IdentityPatternShapesAndSetters) {
  const Matrix m(2, 3);
  EXPECT_EQ(toEigen(m), Eigen::MatrixXd::Identity(2, 3));
  EXPECT_EQ(Matrix(-1, 3).rows, 0);

  Matrix s(3, 3);
  Vector two(2);
  two.Set({7, 8});
  // The Vector overload accepts fewer values than the row holds: row 1 of the identity, (0, 1, 0),
  // becomes (7, 8, 0).
  EXPECT_TRUE(s.SetRow(1, two));
  EXPECT_EQ(s.data[1][0], 7);
  EXPECT_EQ(s.data[1][1], 8);
  EXPECT_EQ(s.data[1][2], 0);  // kept
  // More values than columns are refused even though the index is valid; the next two calls have a
  // fitting length but an index just outside the range.
  EXPECT_FALSE(s.SetRow(1, Vector(4)));
  EXPECT_FALSE(s.SetRow(3, two));
  EXPECT_FALSE(s.SetColumn(-1, two));
  // Writes 7 and 8 into rows 0 and 1 of the last column and so replaces the 0 kept above.
  EXPECT_TRUE(s.SetColumn(2, two));
  EXPECT_EQ(s.data[1][2], 8);

  // The list overloads are stricter than the Vector ones: the length must match exactly, so the
  // short list fails here while a short Vector passed above.
  const struct {
    const char* what;
    int index;
    std::initializer_list<double> values;
    bool ok;
  } rows[] = {
      {"exact", 0, {1, 2, 3}, true},   {"short", 0, {1, 2}, false},
      {"long", 0, {1, 2, 3, 4}, false}, {"below", -1, {1, 2, 3}, false},
      {"past", 3, {1, 2, 3}, false},
  };
  for (const auto& c : rows) {
    // A fresh identity for each case lets the check below prove that neither refused call wrote
    // anything.
    Matrix t(3, 3);
    EXPECT_EQ(t.SetRow(c.index, c.values), c.ok) << c.what;
    EXPECT_EQ(t.SetColumn(c.index, c.values), c.ok) << c.what;
    if (!c.ok) {
      EXPECT_EQ(toEigen(t), Eigen::MatrixXd::Identity(3, 3)) << c.what;
    }
  }

  Matrix block(3, 3);
  block.SetRow(2, {7, 8, 9});
  // The five rows asked for are cut to the three that exist, and the block is taken from the top
  // left corner.
  const Matrix sub = block.SubMatrix(5, 2);
  EXPECT_EQ(sub.rows, 3);
  EXPECT_EQ(sub.cols, 2);
  EXPECT_EQ(sub.data[2][1], 8);

  Matrix& alias = block;
  block = alias;
  EXPECT_EQ(block.data[2][2], 9);
  // The diagonal is 1, 1, 9: only row 2 was replaced. For the 2 x 5 matrix the diagonal has two
  // elements.
  EXPECT_DOUBLE_EQ(block.Trace(), 11);
  EXPECT_DOUBLE_EQ(Matrix(2, 5).Trace(), 2);
  EXPECT_TRUE(block.Zero());
  EXPECT_EQ(toEigen(block), Eigen::MatrixXd::Zero(3, 3));
  // Resizing does not keep elements: the matrix was all zeros just before, yet it comes back with
  // the identity pattern.
  EXPECT_TRUE(block.Resize(2, 4));
  EXPECT_EQ(toEigen(block), Eigen::MatrixXd::Identity(2, 4));
}

TEST(MvMatrix, ProductsAndRotationsMatchEigen) {
  std::mt19937 rng(140);
  std::uniform_real_distribution<double> uniform(-3, 3);
  // Storing the expression in a MatrixXd draws the numbers once. Kept as an unevaluated
  // expression, it would draw new ones each time it is read.
  const Eigen::MatrixXd a = Eigen::MatrixXd::NullaryExpr(3, 4, [&] { return uniform(rng); });
  const Eigen::MatrixXd b = Eigen::MatrixXd::NullaryExpr(4, 2, [&] { return uniform(rng); });
  const Eigen::MatrixXd c = Eigen::MatrixXd::NullaryExpr(3, 4, [&] { return uniform(rng); });
  EXPECT_TRUE(toEigen(fromEigen(a) * fromEigen(b)).isApprox(a * b, 1e-15));
  EXPECT_TRUE(toEigen(fromEigen(a) + fromEigen(c)).isApprox(a + c, 1e-15));
  EXPECT_TRUE(toEigen(fromEigen(a) - fromEigen(c)).isApprox(a - c, 1e-15));
  EXPECT_TRUE(toEigen(fromEigen(a) * 2.5).isApprox(a * 2.5, 1e-15));
  EXPECT_TRUE(toEigen(fromEigen(a) / 4.0).isApprox(a / 4.0, 1e-15));
  EXPECT_EQ(toEigen(fromEigen(a).Transpose()), a.transpose());
  Vector v(4);
  v.Set({1, -2, 0.5, 3});
  const Vector av = fromEigen(a) * v;
  const Eigen::Vector3d reference = a * Eigen::Vector4d(1, -2, 0.5, 3);
  ASSERT_EQ(av.size, 3);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(av.data[i], reference[i], 1e-14);

  // The pose is an arbitrary 4 x 4 matrix, not a rigid one, so the rotations must behave as plain
  // matrix products.
  const Eigen::Matrix4d pose = Eigen::Matrix4d::NullaryExpr([&] { return uniform(rng); });
  const double angle = 0.7;
  // Pointers to the member functions let one loop body test the three axes against Eigen's
  // rotation about the matching unit vector.
  const struct {
    const char* what;
    Matrix (Matrix::*rotate)(double) const;
    Eigen::Vector3d axis;
  } axes[] = {{"x", &Matrix::RotateX, Eigen::Vector3d::UnitX()},
              {"y", &Matrix::RotateY, Eigen::Vector3d::UnitY()},
              {"z", &Matrix::RotateZ, Eigen::Vector3d::UnitZ()}};
  for (const auto& c : axes) {
    Eigen::Matrix4d r = Eigen::Matrix4d::Identity();
    r.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, c.axis).toRotationMatrix();
    const Matrix m = fromEigen(pose);
    // The rotation is multiplied on the right, so it turns about the axes of the pose itself; r *
    // pose would give a different matrix.
    EXPECT_TRUE(toEigen((m.*c.rotate)(angle)).isApprox(pose * r, 1e-14)) << c.what;
    EXPECT_EQ(toEigen(m), pose) << c.what;  // unchanged
    // On a matrix that is not 4 x 4 the rotation is not applied, and a 4 x 4 identity comes back
    // instead of an empty result.
    EXPECT_EQ(toEigen((Matrix(3, 3).*c.rotate)(angle)), Eigen::Matrix4d::Identity()) << c.what;
  }
  Vector x(4);
  x.Set({1, 0, 0, 0});
  // A quarter turn about z carries the x axis to the y axis. The cosine of M_PI / 2 is about 6e-17
  // rather than 0, which still fits the tolerance.
  const Vector turned = Matrix(4, 4).RotateZ(M_PI / 2) * x;
  EXPECT_NEAR(turned.data[0], 0, 1e-16);
  EXPECT_NEAR(turned.data[1], 1, 1e-16);
}

// Each loop runs over the left operand's shape: a right operand that holds fewer rows,
// columns or elements than it reads gives an empty result; a larger one is read as far as
// the loops go (compared with the same product of its top-left block in Eigen).
TEST(MvMatrix, ShortRightOperandsGiveEmptyResultsLargerOnesAreReadAsFarAsNeeded) {
  std::mt19937 rng(140);
  std::uniform_real_distribution<double> u(-2, 2);
  auto random = [&](int r, int c) {
    Eigen::MatrixXd e(r, c);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < c; ++j) e(i, j) = u(rng);
    return e;
  };
  const Eigen::MatrixXd ea = random(3, 4);
  const Matrix a = fromEigen(ea);
  // The left operand has 4 columns, so the right one needs at least 4 rows and has 3. The sums
  // below fail on too few columns, and the vector on 3 elements out of 4.
  EXPECT_EQ((a * Matrix(3, 4)).rows, 0);
  EXPECT_EQ((a + Matrix(4, 3)).rows, 0);
  EXPECT_EQ((a - Matrix(3, 2)).cols, 0);
  EXPECT_EQ((a * Vector(3)).size, 0);
  // Wider than tall: the leading square inverted, the last column kept; taller: nothing.
  const Eigen::MatrixXd wide = toEigen(a.Inverse());
  ASSERT_EQ(wide.rows(), 3);
  ASSERT_EQ(wide.cols(), 4);
  // This block is purely random with no guard on its conditioning, hence a looser tolerance than
  // for the constructed matrices of the inverse test.
  EXPECT_LE((wide.leftCols(3) - ea.leftCols(3).inverse()).norm(), 1e-10);
  EXPECT_EQ(wide.col(3), ea.col(3));
  EXPECT_EQ(fromEigen(random(4, 3)).Inverse().rows, 0);

  // Both are larger than needed: the product uses 4 of the 5 rows of eb, and the sums use the top
  // left 3 x 4 of ec.
  const Eigen::MatrixXd eb = random(5, 2), ec = random(4, 6);
  const Matrix product = a * fromEigen(eb);
  ASSERT_EQ(product.rows, 3);
  ASSERT_EQ(product.cols, 2);
  EXPECT_TRUE(toEigen(product).isApprox(ea * eb.topRows(4), 1e-14));
  const Matrix sum = a + fromEigen(ec), difference = a - fromEigen(ec);
  ASSERT_EQ(sum.rows, 3);
  ASSERT_EQ(sum.cols, 4);
  EXPECT_TRUE(toEigen(sum).isApprox(ea + ec.topLeftCorner(3, 4), 1e-14));
  EXPECT_TRUE(toEigen(difference).isApprox(ea - ec.topLeftCorner(3, 4), 1e-14));
  Vector v(6);
  Eigen::VectorXd ev(4);
  for (int i = 0; i < 6; ++i) v.data[i] = u(rng);
  for (int i = 0; i < 4; ++i) ev(i) = v.data[i];
  const Vector image = a * v;
  ASSERT_EQ(image.size, 3);
  const Eigen::VectorXd expected = ea * ev;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(image.data[i], expected(i), 1e-14) << i;
}

TEST(MvMatrix, InverseMatchesEigenAndLeavesSingularValuesUnfloored) {
  Matrix d(3, 3);
  d.SetRow(0, {2, 0, 0});
  d.SetRow(1, {0, 4, 0});
  d.SetRow(2, {0, 0, 8});
  EXPECT_TRUE(toEigen(d.Inverse())
                  .isApprox(Eigen::Vector3d(0.5, 0.25, 0.125).asDiagonal().toDenseMatrix(), 1e-15));

  std::mt19937 rng(4);
  std::uniform_real_distribution<double> uniform(-1, 1);
  for (int trial = 0; trial < 20; ++trial) {
    // Well conditioned: a random rotation and translation, scaled.
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    const Eigen::Vector3d axis = Eigen::Vector3d::NullaryExpr([&] { return uniform(rng); });
    // The scale lies between 0.5 and 2.5, so the block cannot collapse towards zero and its three
    // singular values are equal.
    pose.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(3 * uniform(rng), axis.normalized()).toRotationMatrix() *
        (1.5 + uniform(rng));
    pose.topRightCorner<3, 1>() = 10 * Eigen::Vector3d::NullaryExpr([&] { return uniform(rng); });
    // Adding 4 to the diagonal keeps each diagonal entry at 3 or more, while the other three in
    // its row add up to at most 3 in size, which keeps the matrix away from singular.
    const Eigen::Matrix4d general =
        Eigen::Matrix4d::NullaryExpr([&] { return uniform(rng); }) + 4 * Eigen::Matrix4d::Identity();
    for (const Eigen::Matrix4d& m : {pose, general}) {
      const Eigen::Matrix4d reference = m.inverse();
      const Eigen::MatrixXd inverse = toEigen(fromEigen(m).Inverse());
      // The allowed error grows with the size of the inverse, so matrices of different scale are
      // held to the same relative accuracy.
      EXPECT_LE((inverse - reference).norm(), 1e-12 * reference.norm()) << m;
    }
  }

  // Singular matrices: no pseudo-inverse; a singular value at rounding level gives huge
  // entries, an exact zero infinite or not-a-number ones.
  Eigen::Matrix4d singular;
  // The second row is twice the first, so the rank is 3. Rounding decides whether the smallest
  // singular value comes out as zero or merely tiny, and the check accepts both outcomes.
  singular << 1, 2, 0, 0, 2, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1;
  const Eigen::MatrixXd singularInverse = toEigen(fromEigen(singular).Inverse());
  EXPECT_TRUE(!singularInverse.allFinite() || singularInverse.cwiseAbs().maxCoeff() > 1e12)
      << singularInverse;
  const Matrix zero = Matrix(4, 4) * 0.0;
  const Eigen::MatrixXd zeroInverse = toEigen(zero.Inverse());
  // The shape is kept, so a singular input cannot be recognised by an empty result as a taller one
  // can; callers have to look at the values.
  ASSERT_EQ(zeroInverse.rows(), 4);
  EXPECT_FALSE(zeroInverse.allFinite()) << zeroInverse;
}

}  // namespace
