/*
 * Keeps particles on an active and a free list and runs the system around them: each update walks
 * the active particles through the emitter and then the affectors, and draw hands the system to
 * its renderer. The walk's cursor lives in the pool, so one walk can run at a time, and it must
 * begin with getFirst. Start, stop, pause and resume move a run state that decides whether update
 * does anything.
 */
#include "engine/particle3d/ParticleSystem3D.h"

#include <algorithm>

#include "engine/particle3d/Particle3DRender.h"

namespace ge {

// ---- ParticlePool ----

Particle3D* ParticlePool::getFirst() {
  cursor_ = active_.begin();
  cursorAdvanced_ = false;
  ahead_ = cursor_;
  for (int k = 0; k < kPrefetchDistance && ahead_ != active_.end(); ++k) prefetchAhead();
  return cursor_ == active_.end() ? nullptr : *cursor_;
}

void ParticlePool::releaseCurrent() {
  if (cursor_ == active_.end()) return;
  // The following node is looked up before the splice, because afterwards the cursor's iterator
  // belongs to the free list. In a walk over A, B, C, releasing B puts the cursor on C, and the
  // flag makes getNext return C instead of stepping past it.
  List::iterator next = std::next(cursor_);
  free_.splice(free_.end(), active_, cursor_);
  cursor_ = next;
  cursorAdvanced_ = true;
}

Particle3D* ParticlePool::takeFree() {
  if (free_.empty()) return nullptr;
  active_.splice(active_.end(), free_, free_.begin());
  return active_.back();
}

void ParticlePool::releaseAll() {
  free_.splice(free_.end(), active_);
  cursor_ = active_.end();
  ahead_ = active_.end();
  cursorAdvanced_ = false;
}

void ParticlePool::deleteAll() {
  // Active particles join the free list first, so one loop reaches them all.
  releaseAll();
  for (Particle3D* particle : free_) delete particle;
  free_.clear();
}

void ParticlePool::forgetAll() {
  releaseAll();
  free_.clear();
}

// ---- ParticleSystem3D ----

ParticleSystem3D::ParticleSystem3D() = default;

ParticleSystem3D::~ParticleSystem3D() {
  removeAllAffectors();
  if (emitter_) emitter_->release();
  emitter_ = nullptr;
  if (render_) render_->release();
  render_ = nullptr;
  // The base pool's particles belong to whoever created them; derived systems delete theirs.
}

void ParticleSystem3D::setParticleQuota(unsigned int quota) {
  particleQuota_ = std::min(quota, kMaxParticleQuota);
}

void ParticleSystem3D::setEmitter(Particle3DEmitter* emitter) {
  // Setting the same emitter again must stop here, since the release below could destroy it before
  // it is retained.
  if (emitter_ == emitter) return;
  if (emitter_) emitter_->release();
  emitter_ = emitter;
  if (emitter_) {
    emitter_->particleSystem = this;
    emitter_->retain();
  }
}

void ParticleSystem3D::setRender(Particle3DRender* render) {
  if (render_ == render) return;
  if (render_) render_->release();
  render_ = render;
  if (render_) {
    render_->particleSystem = this;
    render_->retain();
  }
}

void ParticleSystem3D::addAffector(Particle3DAffector* affector) {
  if (!affector) return;
  if (std::find(affectors_.begin(), affectors_.end(), affector) != affectors_.end()) return;
  affector->particleSystem = this;
  affector->retain();
  affectors_.push_back(affector);
}

void ParticleSystem3D::removeAffector(int index) {
  // The index is not range-checked; callers must pass one below the affector count.
  Particle3DAffector* affector = affectors_[static_cast<size_t>(index)];
  affectors_.erase(affectors_.begin() + index);
  affector->release();
}

void ParticleSystem3D::removeAllAffectors() {
  std::vector<Particle3DAffector*> list;
  // Swapping first means that anything run by a release sees an already empty affector list.
  list.swap(affectors_);
  for (Particle3DAffector* affector : list) affector->release();
}

void ParticleSystem3D::startParticleSystem() {
  if (state_ == State::Running) return;
  if (render_) render_->notifyStart();
  scheduleUpdate();
  state_ = State::Running;
}

void ParticleSystem3D::stopParticleSystem() {
  if (state_ == State::Stopped) return;
  if (render_) render_->notifyStop();
  unscheduleUpdate();
  state_ = State::Stopped;
}

void ParticleSystem3D::pauseParticleSystem() {
  // Pausing leaves the update scheduled and the renderer visible, so particles stay on screen but
  // stand still.
  if (state_ == State::Running) state_ = State::Paused;
}

void ParticleSystem3D::resumeParticleSystem() {
  if (state_ == State::Paused) state_ = State::Running;
}

void ParticleSystem3D::update(float dt) {
  if (state_ != State::Running) return;
  for (Particle3D* particle = particlePool_.getFirst(); particle; particle = particlePool_.getNext()) {
    if (emitter_) emitter_->updateEmitter(particle, dt);
    for (Particle3DAffector* affector : affectors_) affector->updateAffector(particle, dt);
  }
}

void ParticleSystem3D::draw(Renderer* renderer, const Mat4& transform, uint32_t /*flags*/) {
  // The base class reports zero live particles, so a derived system must override
  // getAliveParticleCount to be drawn.
  if (getAliveParticleCount() != 0 && render_) render_->render(renderer, transform, this);
}

}  // namespace ge
