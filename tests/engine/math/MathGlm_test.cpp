// Side by side with GLM on random inputs: both libraries use column-major
// storage, so the sixteen floats must agree element for element.
#include <cmath>
#include <random>
#include <string>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <gtest/gtest.h>

#include "engine/math/Mat4.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"

namespace {

// Iterations per test; loops that skip unsuitable inputs with continue compare fewer.
constexpr int kCases = 500;
// About 84 float steps at 1.0 (one step is 1.19e-7), which leaves room for the two libraries to
// round in a different order.
constexpr float kTolerance = 1e-5f;

// GoogleTest builds a new fixture for each test, so every test starts again from the same seed and
// its inputs don't depend on which tests ran before. Within a test, adding or removing a draw
// shifts all later cases, so a case number from an old failure then means other inputs.
class GlmSideBySide : public ::testing::Test {
 protected:
  std::mt19937 rng{301};

  float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
  // C++ leaves the evaluation order of constructor arguments open, so which draw becomes x can
  // differ between compilers; the range is the same for the three.
  ge::Vec3 vec3(float lo, float hi) { return ge::Vec3(uniform(lo, hi), uniform(lo, hi), uniform(lo, hi)); }
  // Fills the sixteen entries independently, so the bottom row is not 0 0 0 1 and the matrix may
  // be close to singular. That exercises the general code paths; callers that need an inverse must
  // check the determinant.
  ge::Mat4 randomMatrix() {
    ge::Mat4 m;
    for (float& v : m.m) v = uniform(-2.0f, 2.0f);
    return m;
  }
  // A unit quaternion, uniformly distributed over rotations.
  ge::Quaternion randomRotation() {
    std::normal_distribution<float> n(0.0f, 1.0f);
    // Four independent normal draws have no preferred direction in four dimensions, so normalising
    // them favours no rotation. Uniform draws would crowd towards the corners of a cube.
    ge::Quaternion q(n(rng), n(rng), n(rng), n(rng));
    q.normalize();
    return q;
  }
  // An invertible affine matrix with scales away from zero.
  ge::Mat4 randomTrs() {
    ge::Mat4 m;
    ge::Mat4::createTranslation(vec3(-10, 10), &m);
    // rotate and scale multiply on the right, so the result is T x R x S and a vector is scaled
    // first. The determinant is the product of the scales, from 0.2^3 = 0.008 up to 27, and is
    // positive.
    m.rotate(randomRotation());
    m.scale(uniform(0.2f, 3.0f), uniform(0.2f, 3.0f), uniform(0.2f, 3.0f));
    return m;
  }
};

// make_mat4 reads the floats in storage order, so nothing is transposed on the way.
glm::mat4 toGlm(const ge::Mat4& m) { return glm::make_mat4(m.m); }
glm::vec3 toGlm(const ge::Vec3& v) { return glm::vec3(v.x, v.y, v.z); }
// GLM's four-float constructor takes w first, while the ge type lists x, y, z, w. Passing the
// components straight through would compile and give another rotation.
glm::quat toGlm(const ge::Quaternion& q) { return glm::quat(q.w, q.x, q.y, q.z); }

// Relative to the magnitude for large entries, absolute for small ones.
void expectMatNear(const glm::mat4& expected, const ge::Mat4& actual, const std::string& what) {
  const float* e = glm::value_ptr(expected);
  for (int i = 0; i < 16; ++i) {
    // An expected 50 allows an error of 5e-4; an expected 0.01 still allows 1e-5, so entries near
    // zero don't demand an impossible relative precision.
    const float scale = std::max(1.0f, std::fabs(e[i]));
    EXPECT_NEAR(e[i], actual.m[i], kTolerance * scale) << what << " element " << i;
  }
}

// q and -q are the same rotation.
void expectSameRotation(const glm::quat& expected, const ge::Quaternion& actual,
                        const std::string& what, float tolerance = kTolerance) {
  // A negative dot product means the two lie in opposite halves of the sphere, so actual is
  // flipped before comparing. For (0, 0, 0, 1) against (0, 0, 0, -1) the dot is -1, the sign -1,
  // and w compares 1 with 1.
  const float sign = (expected.x * actual.x + expected.y * actual.y + expected.z * actual.z +
                      expected.w * actual.w) < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(expected.x, sign * actual.x, tolerance) << what;
  EXPECT_NEAR(expected.y, sign * actual.y, tolerance) << what;
  EXPECT_NEAR(expected.z, sign * actual.z, tolerance) << what;
  EXPECT_NEAR(expected.w, sign * actual.w, tolerance) << what;
}

TEST_F(GlmSideBySide, Multiply) {
  for (int i = 0; i < kCases; ++i) {
    const ge::Mat4 a = randomMatrix(), b = randomMatrix();
    ge::Mat4 r;
    // Random matrices don't commute, so computing b x a instead would show up here.
    ge::Mat4::multiply(a, b, &r);
    expectMatNear(toGlm(a) * toGlm(b), r, "case " + std::to_string(i));
  }
}

TEST_F(GlmSideBySide, TransformVector) {
  for (int i = 0; i < kCases; ++i) {
    const ge::Mat4 m = randomMatrix();
    const ge::Vec4 v(uniform(-5, 5), uniform(-5, 5), uniform(-5, 5), uniform(-5, 5));
    ge::Vec4 r;
    m.transformVector(v, &r);
    const glm::vec4 e = toGlm(m) * glm::vec4(v.x, v.y, v.z, v.w);
    EXPECT_NEAR(e.x, r.x, 1e-4f) << i;  // sums of four products of magnitude up to 10
    EXPECT_NEAR(e.y, r.y, 1e-4f) << i;
    EXPECT_NEAR(e.z, r.z, 1e-4f) << i;
    EXPECT_NEAR(e.w, r.w, 1e-4f) << i;

    const ge::Vec3 p(v.x, v.y, v.z);
    ge::Vec3 point, dir;
    m.transformPoint(p, &point);
    m.transformVector(p, &dir);
    // A point is a vector with w = 1 and picks up the translation column; a direction has w = 0
    // and does not. The bottom row of m is random and the raw x, y, z are compared, so
    // transformPoint must not divide by w.
    const glm::vec4 ep = toGlm(m) * glm::vec4(p.x, p.y, p.z, 1.0f);
    const glm::vec4 ed = toGlm(m) * glm::vec4(p.x, p.y, p.z, 0.0f);
    EXPECT_NEAR(ep.x, point.x, 1e-4f) << i;
    EXPECT_NEAR(ep.z, point.z, 1e-4f) << i;
    EXPECT_NEAR(ed.y, dir.y, 1e-4f) << i;
    EXPECT_NEAR(ed.z, dir.z, 1e-4f) << i;
  }
}

TEST_F(GlmSideBySide, Inverse) {
  for (int i = 0; i < kCases; ++i) {
    // Odd cases are affine, even ones have sixteen unrelated entries, so both kinds of input reach
    // the inverse.
    const ge::Mat4 m = (i % 2) ? randomTrs() : randomMatrix();
    const glm::mat4 gm = toGlm(m);
    // Skip badly conditioned random matrices: float inverses of those differ
    // between any two correct implementations.
    if (std::fabs(glm::determinant(gm)) < 0.5f) continue;
    // inverse() works in place and reports success, so it runs on a copy; m is still needed for
    // the determinant below.
    ge::Mat4 inv = m;
    ASSERT_TRUE(inv.inverse()) << i;
    expectMatNear(glm::inverse(gm), inv, "case " + std::to_string(i));
    EXPECT_NEAR(glm::determinant(gm), m.determinant(), 1e-4f * std::max(1.0f, std::fabs(m.determinant())));
  }
}

TEST_F(GlmSideBySide, Transpose) {
  for (int i = 0; i < kCases; ++i) {
    const ge::Mat4 m = randomMatrix();
    expectMatNear(glm::transpose(toGlm(m)), m.getTransposed(), "case " + std::to_string(i));
  }
}

TEST_F(GlmSideBySide, LookAt) {
  for (int i = 0; i < kCases; ++i) {
    const ge::Vec3 eye = vec3(-20, 20), target = vec3(-20, 20);
    ge::Vec3 up = vec3(-1, 1);
    // A zero up vector has no direction, and its cross product with the view direction can't be
    // normalised. The bound keeps well away from that.
    if (up.length() < 0.1f) continue;
    ge::Mat4 r;
    ge::Mat4::createLookAt(eye, target, up, &r);
    const glm::mat4 e = glm::lookAt(toGlm(eye), toGlm(target), toGlm(up));
    // Translation entries are dot products with eye (|eye| up to 35).
    const float* ev = glm::value_ptr(e);
    // In column-major order indices 12 to 15 are the fourth column, which holds the translation
    // and gets the wider tolerance.
    for (int k = 0; k < 16; ++k)
      EXPECT_NEAR(ev[k], r.m[k], k >= 12 ? 1e-4f : kTolerance) << "case " << i << " element " << k;
  }
}

TEST_F(GlmSideBySide, Perspective) {
  for (int i = 0; i < kCases; ++i) {
    const float fov = uniform(10.0f, 170.0f), aspect = uniform(0.5f, 2.5f);
    // zFar is drawn as an offset of at least 1, because the depth terms divide by zFar - zNear.
    const float zNear = uniform(0.1f, 10.0f), zFar = zNear + uniform(1.0f, 1000.0f);
    ge::Mat4 r;
    ge::Mat4::createPerspective(fov, aspect, zNear, zFar, &r);
    // createPerspective takes the field of view in degrees and GLM takes radians, hence the
    // conversion on one side. Agreement also ties the handedness and depth range to GLM's
    // conventions.
    expectMatNear(glm::perspective(glm::radians(fov), aspect, zNear, zFar), r,
                  "case " + std::to_string(i));
  }
}

TEST_F(GlmSideBySide, Orthographic) {
  for (int i = 0; i < kCases; ++i) {
    // Each far edge is an offset of at least 1 from its partner, so no extent that the projection
    // divides by is zero. zNear may be negative, which an orthographic view allows.
    const float left = uniform(-100, 0), right = left + uniform(1, 200);
    const float bottom = uniform(-100, 0), top = bottom + uniform(1, 200);
    const float zNear = uniform(-10, 10), zFar = zNear + uniform(1, 100);
    ge::Mat4 r;
    ge::Mat4::createOrthographicOffCenter(left, right, bottom, top, zNear, zFar, &r);
    expectMatNear(glm::ortho(left, right, bottom, top, zNear, zFar), r, "case " + std::to_string(i));

    const float w = right - left, h = top - bottom;
    // r still holds the off-centre result, so an element this call failed to write, such as the
    // translation, would be caught by the comparison.
    ge::Mat4::createOrthographic(w, h, zNear, zFar, &r);
    expectMatNear(glm::ortho(-w / 2, w / 2, -h / 2, h / 2, zNear, zFar), r,
                  "centred case " + std::to_string(i));
  }
}

TEST_F(GlmSideBySide, Rotation) {
  const glm::mat4 id(1.0f);
  for (int i = 0; i < kCases; ++i) {
    // Slightly more than a full turn (6.2832) in both directions.
    const float angle = uniform(-6.3f, 6.3f);
    ge::Vec3 axis = vec3(-3, 3);
    if (axis.length() < 0.1f) continue;
    const std::string c = "case " + std::to_string(i);
    ge::Mat4 r;
    // The axis goes in with any length from 0.1 to about 5.2. glm::rotate normalises it, so
    // createRotation has to do so too.
    ge::Mat4::createRotation(axis, angle, &r);
    expectMatNear(glm::rotate(id, angle, toGlm(axis)), r, "axis-angle " + c);

    ge::Mat4::createRotationX(angle, &r);
    expectMatNear(glm::rotate(id, angle, glm::vec3(1, 0, 0)), r, "x " + c);
    ge::Mat4::createRotationY(angle, &r);
    expectMatNear(glm::rotate(id, angle, glm::vec3(0, 1, 0)), r, "y " + c);
    ge::Mat4::createRotationZ(angle, &r);
    expectMatNear(glm::rotate(id, angle, glm::vec3(0, 0, 1)), r, "z " + c);

    const ge::Quaternion q = randomRotation();
    ge::Mat4::createRotation(q, &r);
    expectMatNear(glm::mat4_cast(toGlm(q)), r, "quaternion " + c);

    ge::Quaternion fromAxis;
    ge::Quaternion::createFromAxisAngle(axis, angle, &fromAxis);
    // glm::angleAxis expects a unit axis, so it is normalised here, while createFromAxisAngle gets
    // the raw one and must cope by itself.
    expectSameRotation(glm::angleAxis(angle, glm::normalize(toGlm(axis))), fromAxis, "angleAxis " + c);

    // Post-multiplication: this = this x R, as glm::rotate(m, ...) does.
    const ge::Mat4 base = randomTrs();
    // rotate changes the matrix in place; base stays as the input for GLM. Multiplying on the left
    // would turn the translation of base as well and fail.
    ge::Mat4 rotated = base;
    rotated.rotate(axis, angle);
    expectMatNear(glm::rotate(toGlm(base), angle, toGlm(axis)), rotated, "rotate " + c);
  }
}

TEST_F(GlmSideBySide, TranslateAndScalePostMultiply) {
  for (int i = 0; i < kCases; ++i) {
    const ge::Mat4 base = randomTrs();
    const ge::Vec3 t = vec3(-5, 5), s = vec3(0.5f, 2.0f);
    ge::Mat4 r = base;
    r.translate(t);
    // The result is base x T x S, so t is not affected by s. Scaling first would multiply it: t.x
    // = 5 with s.x = 2 would move by 10.
    r.scale(s);
    expectMatNear(glm::scale(glm::translate(toGlm(base), toGlm(t)), toGlm(s)), r,
                  "case " + std::to_string(i));
  }
}

TEST_F(GlmSideBySide, Decompose) {
  for (int i = 0; i < kCases; ++i) {
    const ge::Vec3 t = vec3(-10, 10);
    const ge::Quaternion q = randomRotation();
    // Positive scales keep the answer unique. A pair of negated axes could equally be read as a
    // half turn in the rotation.
    const ge::Vec3 s = vec3(0.2f, 3.0f);
    // Composed by GLM as T x R x S, so a matching mistake in the ge builders can't hide one in
    // decompose.
    const glm::mat4 gm = glm::scale(glm::translate(glm::mat4(1.0f), toGlm(t)) *
                                        glm::mat4_cast(toGlm(q)),
                                    toGlm(s));
    ge::Vec3 scale, translation;
    ge::Quaternion rotation;
    ASSERT_TRUE(ge::Mat4(glm::value_ptr(gm)).decompose(&scale, &rotation, &translation)) << i;

    glm::vec3 gScale, gTranslation, skew;
    glm::quat gRotation;
    glm::vec4 perspective;
    ASSERT_TRUE(glm::decompose(gm, gScale, gRotation, gTranslation, skew, perspective)) << i;
    const std::string c = "case " + std::to_string(i);
    // Scales reach 3, so the tolerance grows by the same factor.
    EXPECT_NEAR(gScale.x, scale.x, kTolerance * 3) << c;
    EXPECT_NEAR(gScale.y, scale.y, kTolerance * 3) << c;
    EXPECT_NEAR(gScale.z, scale.z, kTolerance * 3) << c;
    EXPECT_NEAR(gTranslation.x, translation.x, kTolerance) << c;
    EXPECT_NEAR(gTranslation.y, translation.y, kTolerance) << c;
    EXPECT_NEAR(gTranslation.z, translation.z, kTolerance) << c;
    // The rotation that went in, and GLM's extraction from the bare rotation.
    expectSameRotation(toGlm(q), rotation, "input " + c);
    // quat_cast may return either sign, which expectSameRotation absorbs.
    expectSameRotation(glm::quat_cast(glm::mat4_cast(toGlm(q))), rotation, "quat_cast " + c);
  }
}

TEST_F(GlmSideBySide, Slerp) {
  float worst = 0.0f;
  for (int i = 0; i < kCases; ++i) {
    const ge::Quaternion a = randomRotation(), b = randomRotation();
    const float t = uniform(0.0f, 1.0f);
    ge::Quaternion r;
    ge::Quaternion::slerp(a, b, t, &r);
    // GLM's slerp also takes the shorter arc.
    const glm::quat e = glm::slerp(toGlm(a), toGlm(b), t);
    expectSameRotation(e, r, "case " + std::to_string(i) + " t " + std::to_string(t));
    // Aligns the signs as expectSameRotation does, since the plain differences below would
    // otherwise be large for q against -q.
    const float sign = (e.x * r.x + e.y * r.y + e.z * r.z + e.w * r.w) < 0 ? -1.0f : 1.0f;
    worst = std::max({worst, std::fabs(e.x - sign * r.x), std::fabs(e.y - sign * r.y),
                      std::fabs(e.z - sign * r.z), std::fabs(e.w - sign * r.w)});
  }
  // Goes into the test report, so the margin to the tolerance can be read even when the test
  // passes.
  RecordProperty("worst_slerp_error", std::to_string(worst));
}

}  // namespace
