// A frame of a scripted technique with 10,000 live particles through five affectors
// (linear force, colour, scale, vortex, plane collider) and one velocity observer, against
// a loop that does the same arithmetic on plain records. No renderer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/math/Mat4.h"
#include "engine/particle3d/ps/PSColliders.h"
#include "engine/particle3d/ps/PSDynamicAttribute.h"
#include "engine/particle3d/ps/PSForceAffectors.h"
#include "engine/particle3d/ps/PSLifeAffectors.h"
#include "engine/particle3d/ps/PSObservers.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace {

constexpr int kAffParticles = 10000;
constexpr float kAffDt = 1.0f / 60.0f;

class AffBenchEmitter : public ge::PSEmitter {
 public:
  unsigned short computeRequestedCount(float) override {
    const unsigned short n = pending;
    pending = 0;
    return n;
  }
  void initialiseParticle(ge::PSParticle3D* p) override {
    PSEmitter::initialiseParticle(p);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    p->position = ge::Vec3(unit(random), 5.0f + unit(random), unit(random));
    p->direction = ge::Vec3(unit(random), unit(random), unit(random));
    p->timeToLive = p->totalTimeToLive = 1e9f;
  }
  // Its updateEmitter is the base's empty one.
  ge::PSParticleReach particleReach() const override { return ge::PSParticleReach::Own; }
  unsigned short pending = kAffParticles;
  std::mt19937 random{15};
};

ge::PSDynamicAttribute* affBenchFixed(float v) {
  auto* a = new ge::PSDynamicAttributeFixed();
  a->setValue(v);
  return a;
}

void BM_AffectorTechnique(benchmark::State& state) {
  ge::PSParticleSystem3D* system = ge::PSParticleSystem3D::create();
  system->retain();
  system->setParticleQuota(kAffParticles);
  auto* emitter = new AffBenchEmitter();
  system->addEmitter(emitter);
  emitter->release();
  auto* force = ge::PSLinearForceAffector::create();
  force->setForceVector(ge::Vec3(0, -1, 0));
  system->addAffector(force);
  auto* colour = ge::PSColorAffector::create();
  colour->addColour(0.0f, ge::Vec4(1, 0, 0, 1));
  colour->addColour(1.0f, ge::Vec4(0, 0, 1, 1));
  system->addAffector(colour);
  auto* scale = ge::PSScaleAffector::create();
  scale->setDynScaleXYZ(affBenchFixed(0.01f));
  system->addAffector(scale);
  auto* vortex = ge::PSVortexAffector::create();
  vortex->setRotationAxis(ge::Vec3(0, 1, 0));
  vortex->setRotationSpeed(affBenchFixed(0.5f));
  system->addAffector(vortex);
  auto* plane = ge::PSPlaneCollider::create();
  system->addAffector(plane);
  plane->setNormal(ge::Vec3(0, 1, 0));
  auto* observer = ge::PSOnVelocityObserver::create();
  observer->velocityThreshold = 100.0f;
  system->addObserver(observer);
  system->startParticleSystem();
  system->update(kAffDt);  // emits all
  for (auto _ : state) system->update(kAffDt);
  benchmark::DoNotOptimize(system->getAliveParticleCount());
  system->release();
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
}
BENCHMARK(BM_AffectorTechnique)->Unit(benchmark::kMicrosecond);

// What the frame reads and writes of a particle, as a plain record.
struct AffPlain {
  ge::Vec3 position, direction, previousPosition;
  ge::Quaternion orientation;
  ge::Vec4 color;
  float width = 1, height = 1, depth = 1, radius = 0;
  float timeToLive = 1e9f, totalTimeToLive = 1e9f, lifeFraction = 0;
  float emissionVelocity = 1, emissionScaledDirectionLength = 1;
  float geometryRotationSpeed = 0, textureRotationSpeed = 0;
  unsigned int flags = 0;
  bool frozen = false, ownDimensions = false;
};

// Every per-particle rule the technique's frame applies, with the settings of
// BM_AffectorTechnique as values the compiler cannot fold: expiry test and life fraction;
// linear force; colour at the life fraction between two map points; growth of all three
// sizes and the radius; the vortex turning position (about its centre), direction and
// orientation (product and normalisation); the plane's test with its normal and offset, the
// step back, bounce and rotation friction; the motion step with the technique's scale and
// velocity scale; the velocity observer's test; the end-of-pass flags and time to live.
void BM_AffectorReferenceLoop(benchmark::State& state) {
  std::vector<AffPlain> ps(kAffParticles);
  std::mt19937 random{15};
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (AffPlain& p : ps) {
    p.position = ge::Vec3(unit(random), 5.0f + unit(random), unit(random));
    p.direction = ge::Vec3(unit(random), unit(random), unit(random));
    p.emissionScaledDirectionLength = p.direction.length();
  }
  ge::Vec3 force(0, -1, 0), centre, systemScale(1, 1, 1), affectorScale(1, 1, 1), normal(0, 1, 0);
  ge::Vec4 c0(1, 0, 0, 1), c1(0, 0, 1, 1);
  float t0 = 0.0f, t1 = 1.0f, growth = 0.01f, speed = 0.5f, planeD = 0.0f, bounce = 1.0f, friction = 0.0f;
  float velocityScale = 1.0f, threshold = 100.0f;
  auto unknown = [](auto&... values) { (benchmark::DoNotOptimize(values), ...); };
  unknown(force, centre, systemScale, affectorScale, normal, c0, c1);
  unknown(t0, t1, growth, speed, planeD, bounce, friction, velocityScale, threshold);
  int fired = 0;
  for (auto _ : state) {
    const float dt = kAffDt;
    const ge::Vec3 frameForce = force * dt;
    ge::Quaternion q;
    ge::Quaternion::createFromAxisAngle(ge::Vec3(0, 1, 0), speed * dt, &q);
    q.normalize();
    ge::Mat4 m;
    ge::Mat4::createRotation(q, &m);
    const float step = velocityScale * dt;
    for (AffPlain& p : ps) {
      if (dt > p.timeToLive) continue;  // expiry
      const float age = p.totalTimeToLive - p.timeToLive;
      p.lifeFraction = p.totalTimeToLive != 0.0f ? age / p.totalTimeToLive : 1.0f;
      p.direction += frameForce;
      const float t = p.totalTimeToLive > 0.0f ? age / p.totalTimeToLive : 1.0f;
      const float f = (t - t0) / (t1 - t0);
      p.color = ge::Vec4(c0.x + (c1.x - c0.x) * f, c0.y + (c1.y - c0.y) * f, c0.z + (c1.z - c0.z) * f,
                         c0.w + (c1.w - c0.w) * f);
      const float r = growth * dt;
      const float w = std::max(affectorScale.x * r + p.width, 0.0f);
      const float h = std::max(affectorScale.y * r + p.height, 0.0f);
      const float d = std::max(affectorScale.z * r + p.depth, 0.0f);
      p.ownDimensions = true;
      if (w != 0.0f) p.width = w;
      if (h != 0.0f) p.height = h;
      if (d != 0.0f) p.depth = d;
      p.radius = 0.5f * std::max(std::max(p.height, p.width), p.depth);
      if (!p.frozen) {
        ge::Vec3 offset = p.position - centre;
        m.transformVector(&offset);
        p.position = offset + centre;
        m.transformVector(&p.direction);
        p.orientation = q * p.orientation;
        p.orientation.normalize();
      }
      const ge::Vec3 next = p.position + p.direction * step;
      bool hit = true;
      if (normal.dot(p.position) + planeD <= 0.0f)
        p.position -= p.direction * step;
      else
        hit = !(normal.dot(next) + planeD > 0.0f);
      if (hit) {
        const float v = p.direction.length();
        p.direction.normalize();
        p.direction = p.direction - normal * (2.0f * p.direction.dot(normal));
        p.direction *= v * bounce;
        float k = friction - 1.0f;
        if (static_cast<float>(std::rand()) * 4.656613e-10f > 0.5f) k = -k;
        p.geometryRotationSpeed *= k;
        p.textureRotationSpeed *= k;
        p.flags |= 4;
      }
      p.previousPosition = p.position;
      if (!p.frozen && !(p.flags & 2)) {
        const ge::Vec3& dir = p.direction;
        p.position += ge::Vec3(dir.x * systemScale.x, dir.y * systemScale.y, dir.z * systemScale.z) * step;
      }
      const ge::Vec3& dir = p.direction;
      float velocity = p.emissionVelocity * std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
      if (p.emissionScaledDirectionLength != 0.0f) velocity /= p.emissionScaledDirectionLength;
      if (velocity < threshold * velocityScale) ++fired;
      p.flags &= 1;
      p.timeToLive -= dt;
    }
  }
  benchmark::DoNotOptimize(fired);
  benchmark::DoNotOptimize(ps.data());
}
BENCHMARK(BM_AffectorReferenceLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

