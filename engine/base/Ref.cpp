#include "engine/base/Ref.h"

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/ScriptSupport.h"

namespace ge {

namespace {
std::atomic<int> s_nextObjectId{1};
std::atomic<unsigned int> s_lastScriptId{0};
}  // namespace

Ref::Ref()
    : id_(s_nextObjectId.fetch_add(1, std::memory_order_relaxed)),
      scriptId_(s_lastScriptId.fetch_add(1, std::memory_order_relaxed) + 1) {}

Ref::~Ref() {
  ScriptEngineProtocol* engine = ScriptEngineManager::installedEngine();
  if (luaID_ != 0 || (engine && engine->getScriptType() == ScriptType::JAVASCRIPT)) {
    if (engine) engine->removeScriptObjectByObject(this);
  }
}

void Ref::retain() {
  referenceCount_.fetch_add(1, std::memory_order_relaxed);
  if (mainThread_.load(std::memory_order_relaxed)) return;
  if (!firstRetainPending_.load(std::memory_order_relaxed)) return;
  // Only one retain takes the pool's reference over, even when two race.
  if (!firstRetainPending_.exchange(false, std::memory_order_acq_rel)) return;
  if (PoolManager::getInstance()->takeFromWorkerPool(this)) {
    // The pool's reference becomes the retainer's. Dropping one reference
    // (rather than forcing the count to 1) keeps references taken before the
    // object was autoreleased.
    referenceCount_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void Ref::release() {
  if (referenceCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

Ref* Ref::autorelease() {
  PoolManager* manager = PoolManager::getInstance();
  if (!manager->isMainThread()) mainThread_.store(false, std::memory_order_relaxed);
  manager->getCurrentPool()->addObject(this);
  return this;
}

unsigned int Ref::getReferenceCount() const {
  return referenceCount_.load(std::memory_order_relaxed);
}

bool Ref::isSameObject(const Ref* other) const {
  return other != nullptr && other->id_ == id_;
}

}  // namespace ge
