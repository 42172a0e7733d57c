// A frame of a scripted technique with 10,000 live particles through five affectors
// (linear force, colour, scale, vortex, plane collider) and one velocity observer, against
// a loop that does the same arithmetic on plain records. No renderer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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

struct AffPlain {
  ge::Vec3 position, direction;
  ge::Quaternion orientation;
  ge::Vec4 color;
  float width = 1, height = 1, depth = 1, radius = 0;
  float timeToLive = 1e9f, totalTimeToLive = 1e9f;
  unsigned int flags = 0;
};

void BM_AffectorReferenceLoop(benchmark::State& state) {
  std::vector<AffPlain> ps(kAffParticles);
  std::mt19937 random{15};
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  for (AffPlain& p : ps) {
    p.position = ge::Vec3(unit(random), 5.0f + unit(random), unit(random));
    p.direction = ge::Vec3(unit(random), unit(random), unit(random));
  }
  const ge::Vec4 c0(1, 0, 0, 1), c1(0, 0, 1, 1);
  int fired = 0;
  for (auto _ : state) {
    const ge::Vec3 frameForce(0, -kAffDt, 0);
    ge::Quaternion q;
    ge::Quaternion::createFromAxisAngle(ge::Vec3(0, 1, 0), 0.5f * kAffDt, &q);
    q.normalize();
    ge::Mat4 m;
    ge::Mat4::createRotation(q, &m);
    for (AffPlain& p : ps) {
      p.direction += frameForce;
      const float t = (p.totalTimeToLive - p.timeToLive) / p.totalTimeToLive;
      p.color = ge::Vec4(c0.x + (c1.x - c0.x) * t, c0.y + (c1.y - c0.y) * t, c0.z + (c1.z - c0.z) * t,
                         c0.w + (c1.w - c0.w) * t);
      const float d = 0.01f * kAffDt;
      p.width = std::max(p.width + d, 0.0f);
      p.height = std::max(p.height + d, 0.0f);
      p.depth = std::max(p.depth + d, 0.0f);
      p.radius = std::max(p.width, std::max(p.height, p.depth)) * 0.87f;
      m.transformVector(&p.position);
      m.transformVector(&p.direction);
      p.orientation = q * p.orientation;
      p.orientation.normalize();
      const ge::Vec3 next = p.position + p.direction * kAffDt;
      if (p.position.y <= 0.0f || next.y <= 0.0f) {
        const float v = p.direction.length();
        p.direction.normalize();
        p.direction.y = -p.direction.y;
        p.direction *= v;
        p.flags |= 4;
      }
      if (p.direction.length() < 100.0f) ++fired;
      p.flags = 0;
      p.position += p.direction * kAffDt;
      p.timeToLive -= kAffDt;
    }
  }
  benchmark::DoNotOptimize(fired);
  benchmark::DoNotOptimize(ps.data());
}
BENCHMARK(BM_AffectorReferenceLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

