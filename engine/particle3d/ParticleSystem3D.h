#pragma once
#include <cstdint>
#include <list>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/2d/TextureProtocol.h"
#include "engine/math/Quaternion.h"
#include "engine/math/Vec2.h"
#include "engine/math/Vec3.h"
#include "engine/math/Vec4.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class ParticleSystem3D;
class Renderer;

/// One particle of the base system. Plain heap object owned by a pool; not counted.
class Particle3D {
 public:
  Particle3D() = default;
  virtual ~Particle3D() = default;

  // What a quad renderer reads lies in the first 64 bytes.
  Vec3 position;
  float width = 1.0f;
  float height = 1.0f;
  float depth = 1.0f;
  alignas(16) Vec4 color{1.0f, 1.0f, 1.0f, 1.0f};
  Vec2 uvLeftBottom{0.0f, 0.0f};
  Vec2 uvRightTop{1.0f, 1.0f};
  Quaternion orientation;
};

/// Preallocated particles on two lists: active (in emission order) and free. Moving a
/// particle between them only moves its list node; the particle is never copied. A walk
/// (getFirst / getNext) may release the particle under its cursor.
class ParticlePool {
 public:
  using List = std::list<Particle3D*>;

  Particle3D* getFirst();
  Particle3D* getNext() {
    if (cursor_ == active_.end()) return nullptr;
    if (cursorAdvanced_) {
      cursorAdvanced_ = false;
    } else {
      ++cursor_;
    }
    prefetchAhead();
    return cursor_ == active_.end() ? nullptr : *cursor_;
  }
  /// Moves the particle under the cursor to the free list; the next getNext returns the
  /// particle that followed it.
  void releaseCurrent();
  /// First free particle moved to the end of the active list; null when none is free.
  Particle3D* takeFree();
  void releaseAll();
  void addFree(Particle3D* particle) { free_.push_back(particle); }
  /// releaseAll, then deletes every particle.
  void deleteAll();
  /// releaseAll, then empties the pool without deleting: for particles owned elsewhere.
  void forgetAll();

  const List& getActiveList() const { return active_; }
  const List& getFreeList() const { return free_; }
  size_t activeCount() const { return active_.size(); }
  size_t freeCount() const { return free_.size(); }
  bool empty() const { return active_.empty(); }

  /// Particles this many places ahead of the cursor are asked into the cache, so that a
  /// walk does not wait for each particle's memory in turn.
  static constexpr int kPrefetchDistance = 8;
  /// Asks the first three cache lines of a particle (what a frame reads) into the cache.
  static void prefetchParticle(const Particle3D* particle) {
    const char* bytes = reinterpret_cast<const char*>(particle);
    __builtin_prefetch(bytes);
    __builtin_prefetch(bytes + 64);
    __builtin_prefetch(bytes + 128);
  }

 private:
  void prefetchAhead() {
    if (ahead_ == active_.end()) return;
    prefetchParticle(*ahead_);
    ++ahead_;
  }

  List active_;
  List free_;
  List::iterator cursor_ = active_.end();
  // Either the end or a particle after the cursor: only the cursor's particle leaves the
  // active list during a walk, and releaseAll resets it.
  List::iterator ahead_ = active_.end();
  // Set by releaseCurrent: the cursor already stands on the following particle.
  bool cursorAdvanced_ = false;
};

/// Emitter interface of the base system; the system keeps a plain back-pointer in it.
class Particle3DEmitter : public Ref {
 public:
  ~Particle3DEmitter() override { particleSystem = nullptr; }
  virtual void updateEmitter(Particle3D* /*particle*/, float /*dt*/) {}
  virtual void emit() {}

  bool isEnabled() const { return enabled; }
  virtual void setEnabled(bool on) { enabled = on; }

  ParticleSystem3D* particleSystem = nullptr;
  bool enabled = true;
};

/// Affector interface of the base system.
class Particle3DAffector : public Ref {
 public:
  ~Particle3DAffector() override { particleSystem = nullptr; }
  virtual void updateAffector(Particle3D* /*particle*/, float /*dt*/) {}

  bool isEnabled() const { return enabled; }
  virtual void setEnabled(bool on) { enabled = on; }

  ParticleSystem3D* particleSystem = nullptr;
  bool enabled = true;
};

class Particle3DRender;

/// The scene-graph node every 3D particle system is built on: a pool, one emitter, ordered
/// affectors, one renderer and a run state (stopped, running, paused). Components are
/// retained; their back-pointers to the system are not. Main thread only.
class ParticleSystem3D : public Node, public BlendProtocol {
 public:
  enum class State : int { Stopped = 0, Running = 1, Paused = 2 };

  /// Pools hold at most this many particles, so that four vertices each stay addressable by
  /// 16-bit indices (4 x 16,383 < 65,536).
  static constexpr unsigned int kMaxParticleQuota = 16383;

  ParticleSystem3D();
  ~ParticleSystem3D() override;

  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void update(float dt) override;

  void setBlendFunc(const BlendFunc& blendFunc) override { blendFunc_ = blendFunc; }
  const BlendFunc& getBlendFunc() const override { return blendFunc_; }

  virtual void startParticleSystem();
  virtual void stopParticleSystem();
  virtual void pauseParticleSystem();
  virtual void resumeParticleSystem();
  virtual int getAliveParticleCount() const { return 0; }

  void setEmitter(Particle3DEmitter* emitter);
  Particle3DEmitter* getEmitter() const { return emitter_; }
  void setRender(Particle3DRender* render);
  Particle3DRender* getRender() const { return render_; }
  void addAffector(Particle3DAffector* affector);
  void removeAffector(int index);
  void removeAllAffectors();
  Particle3DAffector* getAffector(int index) const { return affectors_[static_cast<size_t>(index)]; }
  const std::vector<Particle3DAffector*>& getAffectors() const { return affectors_; }

  ParticlePool& getParticlePool() { return particlePool_; }
  const ParticlePool& getParticlePool() const { return particlePool_; }

  /// Capped at kMaxParticleQuota.
  void setParticleQuota(unsigned int quota);
  unsigned int getParticleQuota() const { return particleQuota_; }
  void setKeepLocal(bool keepLocal) { keepLocal_ = keepLocal; }
  bool isKeepLocal() const { return keepLocal_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isEnabled() const { return enabled_; }
  State getState() const { return state_; }

 protected:
  State state_ = State::Stopped;
  Particle3DEmitter* emitter_ = nullptr;
  std::vector<Particle3DAffector*> affectors_;
  Particle3DRender* render_ = nullptr;
  ParticlePool particlePool_;
  unsigned int particleQuota_ = 0;
  BlendFunc blendFunc_ = kBlendAlphaNonPremultiplied;
  bool keepLocal_ = false;
  bool enabled_ = true;
};

}  // namespace ge
