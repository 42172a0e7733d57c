/*
 * Checks the force field affector and the field behind it, from noise values up to the push a
 * particle receives. A separately written noise gives the expected force, and the tests compare it
 * with what affectParticle adds to a particle's direction. The other tests follow settings as they
 * pass from affector to field to calculation, where octaves, persistence, world size and type must
 * survive a change made after set-up. The affector must be prepared before particles are passed to
 * it or the cube is swayed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/particle3d/ps/PSForceField.h"

namespace {

using ge::PSParticle3D;
using ge::Vec3;

// The published improved noise (2002), written out here on its own: the gradient by the
// reference's case table, then the absolute value, summed over octaves.
struct ReferenceNoise {
  // The 256 entries are stored twice so that chained lookups need no second wrap: an entry of at
  // most 255 plus a cell index of at most 255 plus 1 gives 511, the last valid index.
  int p[512];
  ReferenceNoise() {
    static const int perm[256] = {
        151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, 140, 36, 103, 30, 69, 142, 8, 99, 37,
        240, 21, 10, 23, 190, 6, 148, 247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, 57,
        177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, 74, 165, 71, 134, 139, 48, 27, 166, 77,
        146, 158, 231, 83, 111, 229, 122, 60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54,
        65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, 200, 196, 135, 130, 116, 188, 159, 86,
        164, 100, 109, 198, 173, 186, 3, 64, 52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85,
        212, 207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, 119, 248, 152, 2, 44, 154,
        163, 70, 221, 153, 101, 155, 167, 43, 172, 9, 129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178,
        185, 112, 104, 218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, 81, 51, 145,
        235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, 184, 84, 204, 176, 115, 121, 50, 45, 127, 4,
        150, 254, 138, 236, 205, 93, 222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180};
    for (int i = 0; i < 512; ++i) p[i] = perm[i % 256];
  }
  // Only the low four bits of the hash pick a gradient. Sixteen cases cover twelve directions, so
  // 12 to 15 repeat 0, 9, 1 and 11.
  static double grad(int hash, double x, double y, double z) {
    switch (hash & 15) {
      case 0: return x + y;
      case 1: return -x + y;
      case 2: return x - y;
      case 3: return -x - y;
      case 4: return x + z;
      case 5: return -x + z;
      case 6: return x - z;
      case 7: return -x - z;
      case 8: return y + z;
      case 9: return -y + z;
      case 10: return y - z;
      case 11: return -y - z;
      case 12: return y + x;
      case 13: return -y + z;
      case 14: return y - x;
      default: return -y - z;
    }
  }
  // Blends the gradients of the eight corners around the point, first along x, then y, then z. The
  // absolute value at the end means the result is never negative, so the field has creases where
  // plain noise would change sign.
  double noise(double x, double y, double z) const {
    auto fade = [](double t) { return 6 * t * t * t * t * t - 15 * t * t * t * t + 10 * t * t * t; };
    auto mix = [](double t, double a, double b) { return (1 - t) * a + t * b; };
    // Masking wraps the cell index to 0..255 for negative cells too: a coordinate of -0.008 has
    // floor -1, which becomes 255. The index has to be taken before the coordinates are cut down
    // to their fractions.
    int X = static_cast<int>(std::floor(x)) & 255, Y = static_cast<int>(std::floor(y)) & 255,
        Z = static_cast<int>(std::floor(z)) & 255;
    x -= std::floor(x);
    y -= std::floor(y);
    z -= std::floor(z);
    double u = fade(x), v = fade(y), w = fade(z);
    // The letters stand for x, y and z in that order, a for the lower corner of the cell and b for
    // the upper one, so aab is low in x and y and high in z.
    int aaa = p[p[p[X] + Y] + Z], aba = p[p[p[X] + Y + 1] + Z], aab = p[p[p[X] + Y] + Z + 1],
        abb = p[p[p[X] + Y + 1] + Z + 1], baa = p[p[p[X + 1] + Y] + Z], bba = p[p[p[X + 1] + Y + 1] + Z],
        bab = p[p[p[X + 1] + Y] + Z + 1], bbb = p[p[p[X + 1] + Y + 1] + Z + 1];
    double x1 = mix(u, grad(aaa, x, y, z), grad(baa, x - 1, y, z));
    double x2 = mix(u, grad(aba, x, y - 1, z), grad(bba, x - 1, y - 1, z));
    double y1 = mix(v, x1, x2);
    x1 = mix(u, grad(aab, x, y, z - 1), grad(bab, x - 1, y, z - 1));
    x2 = mix(u, grad(abb, x, y - 1, z - 1), grad(bbb, x - 1, y - 1, z - 1));
    double y2 = mix(v, x1, x2);
    return std::fabs(mix(w, y1, y2));
  }
  // Each octave doubles the frequency and multiplies the weight by persistence. With 2 octaves and
  // persistence 3, as used below, the sum is noise(p) + 3 * noise(2p); with 0 octaves it is 0.
  double sum(double x, double y, double z, int octaves, double persistence) const {
    double s = 0, f = 1, a = 1;
    for (int i = 0; i < octaves; ++i, f *= 2, a *= persistence) s += noise(f * x, f * y, f * z) * a;
    return s;
  }
};

class PSForceFieldTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (ge::Ref* r : held_) r->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  // Hands out an affector with a reference of the fixture's own, which TearDown gives back, so a
  // test may use the pointer until it ends.
  ge::PSForceFieldAffector* field() {
    auto* a = ge::PSForceFieldAffector::create();
    a->retain();
    held_.push_back(a);
    return a;
  }
  std::vector<ge::Ref*> held_;
};

// Rebuilds the expected push by central differences: the noise a step d ahead minus the noise a
// step d behind, on each axis. The quotient is not divided by 2d; the scale is the time step times
// 400, here 40.
TEST_F(PSForceFieldTest, ForceIsTheNoiseGradientInsideTheCubeOnly) {
  const ReferenceNoise ref;
  auto* a = field();
  a->setDelta(0.01f);
  a->prepareRun();  // cube of 500 centred on the origin
  const float dt = 0.1f;
  // The last position lies near the faces of the cube. It maps to 0.998, 0.002 and 0.506, so a
  // step of 0.01 reaches 1.008 in x and -0.008 in y and the noise is read in neighbouring cells as
  // well.
  const Vec3 positions[] = {Vec3(10, 20, -30), Vec3(-200, 120.5f, 240), Vec3(0, 0, 0), Vec3(249, -249, 3)};
  for (const Vec3& at : positions) {
    PSParticle3D p;
    p.position = at;
    a->affectParticle(&p, dt);
    // World position to noise coordinates: the cube from -250 to 250 becomes 0 to 1, so x = 10
    // gives 260 / 500 = 0.52.
    const double x = (at.x + 250) / 500.0, y = (at.y + 250) / 500.0, z = (at.z + 250) / 500.0, d = 0.01;
    const double fx = ref.sum(x + d, y, z, 2, 3) - ref.sum(x - d, y, z, 2, 3);
    const double fy = ref.sum(x, y + d, z, 2, 3) - ref.sum(x, y - d, z, 2, 3);
    const double fz = ref.sum(x, y, z + d, 2, 3) - ref.sum(x, y, z - d, 2, 3);
    const double k = dt * 400.0;
    EXPECT_NEAR(p.direction.x, fx * k, 1e-3) << at.x;
    EXPECT_NEAR(p.direction.y, fy * k, 1e-3) << at.y;
    EXPECT_NEAR(p.direction.z, fz * k, 1e-3) << at.z;
  }
  // The reference must not be zero everywhere, or the comparisons above would also hold for a
  // field that does nothing.
  EXPECT_NE(ref.sum(0.3, 0.6, 0.7, 2, 3), 0.0);
  // One position beyond the cube on each axis, as leaving it on a single axis is enough to get no
  // force.
  for (const Vec3& outside : {Vec3(251, 0, 0), Vec3(0, -251, 0), Vec3(0, 0, 400)}) {
    PSParticle3D p;
    p.position = outside;
    a->affectParticle(&p, dt);
    EXPECT_EQ(p.direction, Vec3(0, 0, 0));
  }
}

TEST_F(PSForceFieldTest, MatrixTypeActsAsRealTimeAndTypeChangesKeepTheSettings) {
  auto* realtime = field();
  auto* matrix = field();
  matrix->setForceFieldType(ge::ForceFieldMatrix);
  realtime->prepareRun();
  matrix->prepareRun();
  PSParticle3D a, b;
  a.position = b.position = Vec3(31, -47, 12);
  realtime->affectParticle(&a, 0.1f);
  matrix->affectParticle(&b, 0.1f);
  EXPECT_NE(b.direction, Vec3(0, 0, 0));
  EXPECT_EQ(a.direction, b.direction);

  // Setting the type again must neither drop the calculation nor lose its persistence. Octaves set
  // afterwards must still arrive: with 0 octaves there is nothing to sum and the force is zero.
  realtime->setForceFieldType(ge::ForceFieldRealtime);  // after preparation
  ASSERT_NE(realtime->forceField.getCalculation(), nullptr);
  EXPECT_EQ(realtime->forceField.getCalculation()->persistence, 3.0);
  realtime->setOctaves(0);
  PSParticle3D c;
  c.position = Vec3(31, -47, 12);
  realtime->affectParticle(&c, 0.1f);
  EXPECT_EQ(c.direction, Vec3(0, 0, 0));
}

TEST_F(PSForceFieldTest, FieldSettersReachItsCalculation) {
  ge::PSForceField f;
  f.setOctaves(3);  // no calculation yet: only kept
  EXPECT_EQ(3, f.getOctaves());
  EXPECT_EQ(nullptr, f.getCalculation());
  f.setUp(ge::ForceFieldRealtime, Vec3(0, 0, 0), 64, 2, 1.0, 1.0, 3.0, Vec3(500, 500, 500));
  ge::PSForceFieldCalculationFactory* calculation = f.getCalculation();
  ASSERT_NE(nullptr, calculation);
  // The origin is the low corner of the cube, the position minus half the world size: 0 - 500 / 2
  // = -250.
  EXPECT_EQ(Vec3(-250, -250, -250), f.getOrigin());
  const Vec3 at(31, -47, 12);
  Vec3 force;
  f.forceAt(at, force, 0.01f);
  EXPECT_NE(Vec3(0, 0, 0), force);
  f.setOctaves(0);
  // The vector still holds the earlier non-zero force, so a zero here shows that forceAt
  // overwrites its output instead of adding to it.
  f.forceAt(at, force, 0.01f);
  EXPECT_EQ(Vec3(0, 0, 0), force);
  f.setPersistence(5.0);
  EXPECT_EQ(5.0, calculation->getPersistence());
  f.setWorldSize(Vec3(0, 0, 0));  // the calculation ignores a zero size
  EXPECT_EQ(Vec3(500, 500, 500), calculation->getWorldSize());
  // A new type sets the field up again with what it holds.
  f.setWorldSize(Vec3(100, 100, 100));
  f.setForceFieldType(ge::ForceFieldMatrix);
  EXPECT_EQ(ge::ForceFieldMatrix, f.getForceFieldType());
  // A type change keeps the same calculation object, so pointers to it stay valid. Replacing it
  // with setCalculation is what ends its life, and the old pointer must not be used after that.
  EXPECT_EQ(calculation, f.getCalculation());
  EXPECT_EQ(0, calculation->getOctaves());
  EXPECT_EQ(Vec3(100, 100, 100), calculation->getWorldSize());
  auto* own = new ge::PSRealTimeForceFieldCalculationFactory();
  f.setCalculation(own);  // the old one is destroyed
  EXPECT_EQ(own, f.getCalculation());
}

TEST_F(PSForceFieldTest, SwayMovesTheCube) {
  auto* a = field();
  // The value acts as a period in seconds: after 1 of 4 seconds the sine is at its peak of 1, so
  // the cube is off by the whole 500.
  a->setMovementFrequency(4.0f);  // default movement (500, 0, 0)
  a->prepareRun();
  const Vec3 rest = a->forceField.getOrigin();
  a->beforeUpdate(1.0f);  // a quarter period: the full offset
  EXPECT_NEAR(a->forceField.getOrigin().x - rest.x, 500.0f, 1e-2f);
  a->beforeUpdate(5.0f);  // longer than a period: nothing moves
  EXPECT_NEAR(a->forceField.getOrigin().x - rest.x, 500.0f, 1e-2f);
  // A zero movement vector switches swaying off altogether.
  a->setMovement(Vec3(0, 0, 0));
  EXPECT_FALSE(a->moving);
}

}  // namespace
