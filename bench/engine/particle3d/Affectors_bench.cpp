// A frame of a scripted technique with 10,000 live particles through five affectors
// (linear force, colour, scale, vortex, plane collider) and one velocity observer, against
// a loop that does the same arithmetic on plain records, separately and by turns. No
// renderer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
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

// The technique of the benchmark, started and with all its particles emitted.
class AffTechnique {
 public:
  AffTechnique() {
    system_ = ge::PSParticleSystem3D::create();
    system_->retain();
    system_->setParticleQuota(kAffParticles);
    auto* emitter = new AffBenchEmitter();
    system_->addEmitter(emitter);
    emitter->release();
    auto* force = ge::PSLinearForceAffector::create();
    force->setForceVector(ge::Vec3(0, -1, 0));
    system_->addAffector(force);
    auto* colour = ge::PSColorAffector::create();
    colour->addColour(0.0f, ge::Vec4(1, 0, 0, 1));
    colour->addColour(1.0f, ge::Vec4(0, 0, 1, 1));
    system_->addAffector(colour);
    auto* scale = ge::PSScaleAffector::create();
    scale->setDynScaleXYZ(affBenchFixed(0.01f));
    system_->addAffector(scale);
    auto* vortex = ge::PSVortexAffector::create();
    vortex->setRotationAxis(ge::Vec3(0, 1, 0));
    vortex->setRotationSpeed(affBenchFixed(0.5f));
    system_->addAffector(vortex);
    auto* plane = ge::PSPlaneCollider::create();
    system_->addAffector(plane);
    plane->setNormal(ge::Vec3(0, 1, 0));
    auto* observer = ge::PSOnVelocityObserver::create();
    observer->velocityThreshold = 100.0f;
    system_->addObserver(observer);
    system_->startParticleSystem();
    system_->update(kAffDt);  // emits all
  }
  ~AffTechnique() {
    benchmark::DoNotOptimize(system_->getAliveParticleCount());
    system_->release();
    ge::PoolManager::getInstance()->getCurrentPool()->clear();
  }
  void frame() { system_->update(kAffDt); }

 private:
  ge::PSParticleSystem3D* system_ = nullptr;
};

void BM_AffectorTechnique(benchmark::State& state) {
  AffTechnique technique;
  for (auto _ : state) technique.frame();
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
// AffTechnique as values the compiler cannot fold: expiry test and life fraction;
// linear force; colour at the life fraction between two map points; growth of all three
// sizes and the radius; the vortex turning position (about its centre), direction and
// orientation (the product); the plane's test with its normal and offset, the
// step back, bounce and rotation friction; the motion step with the technique's scale and
// velocity scale; the velocity observer's test; the end-of-pass flags and time to live. The
// quaternion step is written out, as the technique's vortex has it (through the library's
// out-of-line calls the plain loop took about a quarter longer).
class AffReference {
 public:
  AffReference() : ps_(kAffParticles) {
    std::mt19937 random{15};
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (AffPlain& p : ps_) {
      p.position = ge::Vec3(unit(random), 5.0f + unit(random), unit(random));
      p.direction = ge::Vec3(unit(random), unit(random), unit(random));
      p.emissionScaledDirectionLength = p.direction.length();
    }
    auto unknown = [](auto&... values) { (benchmark::DoNotOptimize(values), ...); };
    unknown(force_, centre_, systemScale_, affectorScale_, normal_, c0_, c1_);
    unknown(t0_, t1_, growth_, speed_, planeD_, bounce_, friction_, velocityScale_, threshold_);
  }
  ~AffReference() {
    benchmark::DoNotOptimize(fired_);
    benchmark::DoNotOptimize(ps_.data());
  }
  void frame();

 private:
  std::vector<AffPlain> ps_;
  ge::Vec3 force_{0, -1, 0}, centre_, systemScale_{1, 1, 1}, affectorScale_{1, 1, 1}, normal_{0, 1, 0};
  ge::Vec4 c0_{1, 0, 0, 1}, c1_{0, 0, 1, 1};
  float t0_ = 0.0f, t1_ = 1.0f, growth_ = 0.01f, speed_ = 0.5f, planeD_ = 0.0f, bounce_ = 1.0f;
  float friction_ = 0.0f, velocityScale_ = 1.0f, threshold_ = 100.0f;
  int fired_ = 0;
};

void AffReference::frame() {
  const float dt = kAffDt;
  const ge::Vec3 frameForce = force_ * dt;
  ge::Quaternion q;
  ge::Quaternion::createFromAxisAngle(ge::Vec3(0, 1, 0), speed_ * dt, &q);
  q.normalize();
  ge::Mat4 m;
  ge::Mat4::createRotation(q, &m);
  // Locals, as a plain loop has them (members would be reloaded after every store).
  const ge::Vec3 centre = centre_, systemScale = systemScale_, affectorScale = affectorScale_;
  const ge::Vec3 normal = normal_;
  const ge::Vec4 c0 = c0_, c1 = c1_;
  const float t0 = t0_, t1 = t1_, growth = growth_, planeD = planeD_, bounce = bounce_;
  const float friction = friction_, velocityScale = velocityScale_, threshold = threshold_;
  const float step = velocityScale * dt;
  int fired = 0;
  for (AffPlain& p : ps_) {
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
      // q x orientation, written out as the math library computes it.
      const ge::Quaternion o = p.orientation;
      const float ox = q.w * o.x + q.x * o.w + q.y * o.z - q.z * o.y;
      const float oy = q.w * o.y - q.x * o.z + q.y * o.w + q.z * o.x;
      const float oz = q.w * o.z + q.x * o.y - q.y * o.x + q.z * o.w;
      const float ow = q.w * o.w - q.x * o.x - q.y * o.y - q.z * o.z;
      p.orientation.set(ox, oy, oz, ow);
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
  fired_ += fired;
}

void BM_AffectorReferenceLoop(benchmark::State& state) {
  AffReference reference;
  for (auto _ : state) reference.frame();
}
BENCHMARK(BM_AffectorReferenceLoop)->Unit(benchmark::kMicrosecond);

// Both frames by turns in one loop, each timed by this thread's CPU clock, so that both
// meet the same load: the ratio counter is the technique's time over the plain loop's.
double affThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_AffectorPaired(benchmark::State& state) {
  AffTechnique technique;
  AffReference reference;
  double techniqueSeconds = 0.0, referenceSeconds = 0.0;
  for (auto _ : state) {
    const double t0 = affThreadSeconds();
    technique.frame();
    const double t1 = affThreadSeconds();
    reference.frame();
    const double t2 = affThreadSeconds();
    techniqueSeconds += t1 - t0;
    referenceSeconds += t2 - t1;
  }
  const double frames = static_cast<double>(state.iterations());
  state.counters["technique_us"] = 1e6 * techniqueSeconds / frames;
  state.counters["reference_us"] = 1e6 * referenceSeconds / frames;
  state.counters["ratio"] = referenceSeconds > 0.0 ? techniqueSeconds / referenceSeconds : 0.0;
}
BENCHMARK(BM_AffectorPaired)->Unit(benchmark::kMicrosecond);

}  // namespace
