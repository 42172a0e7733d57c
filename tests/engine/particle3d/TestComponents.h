/*
 * Gives tests particle system parts whose public counters and lists can be read after some frames
 * have run. The create functions set the type name and leave the object to the autorelease pool,
 * so a caller that wants to keep it must retain it. A registerKind function hands create to the
 * matching manager under kType and has to run before a component is requested by that name. The
 * listener and the renderer are not registered and are passed in by the test itself.
 */
#pragma once
// Components written for the tests: an emitter that emits what a frame list asks for, an
// affector, an observer, a listener and a renderer that record what the system calls.
#include <deque>
#include <string>
#include <vector>

#include "engine/particle3d/ps/PSComponents.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace pstest {

using ge::PSParticle3D;
using ge::Vec3;
using ge::Vec4;

/// Emits counts.front() particles per frame (then nothing); positions and colours cycle.
class ListEmitter : public ge::PSEmitter {
 public:
  static constexpr const char* kType = "ListEmitter";
  static ListEmitter* create() {
    auto* emitter = new ListEmitter();
    emitter->emitterType = kType;
    emitter->autorelease();
    return emitter;
  }
  static void registerKind() {
    ge::PSEmitterManager::Instance()->registerKind(kType, [] { return create(); });
  }

  // The time step is ignored and each call takes one entry: counts of 3, 0, 2 give 3, 0 and 2, and
  // every later call gives 0.
  unsigned short computeRequestedCount(float) override {
    if (counts.empty()) return 0;
    const unsigned short count = counts.front();
    counts.pop_front();
    return count;
  }
  // The base class runs first, so the values set here replace its own. With an empty position or
  // colour list the base result stays.
  void initialiseParticle(PSParticle3D* particle) override {
    PSEmitter::initialiseParticle(particle);
    // The list entry is an offset from the emitter's position. With two entries the third particle
    // (emitted is 2) takes index 0 again.
    if (!positions.empty()) particle->position = positions[emitted % positions.size()] + position;
    if (!colours.empty()) particle->color = colours[emitted % colours.size()];
    particle->direction = direction;
    particle->emissionDirection = direction;
    particle->emissionVelocity = emissionVelocity;
    particle->emissionScaledDirectionLength = scaledLength;
    particle->timeToLive = particle->totalTimeToLive = ttl;
    particle->width = size;
    particle->height = size;
    ++emitted;
  }
  // The copy gets the counts that are still left at this moment. The emitted and starts counters
  // are not passed on, so a new copy begins with the first position and colour.
  void copySettingsTo(ge::PSEmitter* target) const override {
    PSEmitter::copySettingsTo(target);
    if (auto* copy = dynamic_cast<ListEmitter*>(target)) {
      copy->counts = counts;
      copy->positions = positions;
      copy->colours = colours;
      copy->direction = direction;
      copy->ttl = ttl;
      copy->size = size;
      copy->emissionVelocity = emissionVelocity;
      copy->scaledLength = scaledLength;
    }
  }
  void onStart() override { ++starts; }

  std::deque<unsigned short> counts;
  std::vector<Vec3> positions;
  std::vector<Vec4> colours;
  Vec3 direction;
  float ttl = 10.0f;
  float size = 1.0f;
  float emissionVelocity = 0.0f;
  float scaledLength = 0.0f;
  // Runs on across frames and is not reset by onStart, so a restarted emitter goes on in the cycle
  // where it stopped.
  size_t emitted = 0;
  int starts = 0;
};

/// Marks emitted particles (mass 2) and counts the per-particle pass.
class CountingAffector : public ge::PSAffector {
 public:
  static constexpr const char* kType = "CountingAffector";
  static CountingAffector* create() {
    auto* affector = new CountingAffector();
    affector->affectorType = kType;
    affector->autorelease();
    return affector;
  }
  static void registerKind() {
    ge::PSAffectorManager::getInstance()->registerKind(kType, [] { return create(); });
  }
  // The mass serves as a mark: a 2 in RecordingListener's massAtEmission shows that this ran
  // before the listener was told of the particle.
  void initEmittedParticle(PSParticle3D* particle) override {
    particle->mass = 2.0f;
    ++initialised;
  }
  void affectParticle(PSParticle3D*, float) override { ++processed; }
  int initialised = 0;
  int processed = 0;
};

/// Records every particle it sees with its flags.
class RecordingObserver : public ge::PSObserver {
 public:
  static constexpr const char* kType = "RecordingObserver";
  static RecordingObserver* create() {
    auto* observer = new RecordingObserver();
    observer->observerType = kType;
    observer->autorelease();
    return observer;
  }
  static void registerKind() {
    ge::PSObserverManager::getInstance()->registerKind(kType, [] { return create(); });
  }
  // The flags are copied because the particle's own may change after this call; the pointer only
  // tells which particle was seen.
  void updateObserver(PSParticle3D* particle, bool, float) override {
    seen.push_back({particle, particle->eventFlags});
  }
  // The condition is never met. Recording happens in updateObserver and does not depend on this
  // result.
  bool observe(PSParticle3D*, float) override { return false; }
  struct Sight {
    PSParticle3D* particle;
    unsigned int flags;
  };
  std::vector<Sight> seen;
};

/// Notes emission (with the position and mass at that moment) and expiry.
class RecordingListener : public ge::PSListener {
 public:
  // Position and mass are stored by value, so later movement does not alter the record. Expired
  // particles are kept as pointers, good for comparing identity but not for reading old values.
  void particleEmitted(ge::ParticleSystem3D*, PSParticle3D* particle) override {
    emitted.push_back(particle->position);
    massAtEmission.push_back(particle->mass);
  }
  void particleExpired(ge::ParticleSystem3D*, PSParticle3D* particle) override {
    expired.push_back(particle);
  }
  std::vector<Vec3> emitted;
  std::vector<float> massAtEmission;
  std::vector<PSParticle3D*> expired;
};

/// Counts what the system asks of its renderer; draws nothing.
class CountingRender : public ge::PSRender {
 public:
  static CountingRender* create() {
    auto* render = new CountingRender();
    render->renderType = "Counting";
    render->autorelease();
    return render;
  }
  void render(ge::Renderer*, const ge::Mat4&, ge::ParticleSystem3D* system) override {
    ++renders;
    lastSystem = system;
  }
  // The base class is called as well, so its own start handling still takes place; notifyStop does
  // the same.
  void notifyStart() override {
    PSRender::notifyStart();
    ++starts;
  }
  void notifyStop() override {
    PSRender::notifyStop();
    ++stops;
  }
  void updateParticle(PSParticle3D*, float, bool) override { ++updates; }
  // The attributes are copied but the counters begin at 0, so calls to a clone are not seen in the
  // original's counts.
  ge::PSRender* clone() override {
    CountingRender* copy = create();
    copyAttributesTo(copy);
    return copy;
  }
  int renders = 0;
  int starts = 0;
  int stops = 0;
  int updates = 0;
  ge::ParticleSystem3D* lastSystem = nullptr;
};

}  // namespace pstest
