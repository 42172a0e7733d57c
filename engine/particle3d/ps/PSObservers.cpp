/*
 * Watches particles and the whole system for conditions such as an emission, a position, a speed
 * or an elapsed time, and runs the attached event handlers when one holds. PSObserver supplies the
 * handler list and the gates: enabled, particle type, interval and until-event. Each update needs
 * the order preUpdateObserver, which steps the interval, then observeParticles, then
 * postUpdateObserver, where the clear and quota kinds look at the system. Per-particle kinds loop
 * through psObserveRun, which must give the same result as the base's plain loop.
 */
#include "engine/particle3d/ps/PSObservers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/particle3d/ps/PSEventHandlers.h"
#include "engine/particle3d/ps/PSParticleSystem3D.h"

namespace ge {

// ---- Base ----

PSObserver::~PSObserver() { destroyAllEventHandlers(); }

// The first call also records the state in originalEnabled; later calls change only the current
// one. The observer can thus be switched during a run while notifyStart still brings back the
// state first set.
void PSObserver::setEnabled(bool on) {
  enabled = on;
  if (!originalEnabledSet) {
    originalEnabled = on;
    originalEnabledSet = true;
  }
}

// Puts the observer back to its starting state. intervalElapsed has to become true here: without
// an observe interval preUpdateObserver leaves it alone, and a false value would keep
// handleObserve shut.
void PSObserver::notifyStart() {
  eventHandlersExecuted = false;
  intervalElapsed = true;
  setEnabled(originalEnabled);
}

void PSObserver::notifyRescaled(const Vec3& scale) {
  observerScale = scale;
  for (PSEventHandler* handler : eventHandlers) handler->notifyRescaled(scale);
}

// Counts the interval down and opens the gate when it runs out. With an interval of 0.5 and a
// remainder of 0.1, a dt of 0.25 gives -0.15, so the gate opens and 0.35 remains. Adding the
// interval instead of resetting it keeps the overshoot. Only one interval is added per call, so
// after a long frame the remainder can stay negative and the gate opens again on the next update.
void PSObserver::preUpdateObserver(float dt) {
  if (!enabled || !observeIntervalSet) return;
  intervalRemainder -= dt;
  if (intervalRemainder < 0.0f) {
    intervalRemainder += observeInterval;
    intervalElapsed = true;
  } else {
    intervalElapsed = false;
  }
}

// The type is tested after onFirstParticle, so a kind hears of the start of a pass even when the
// first particle is of another type. With a type set, a null particle does not match.
void PSObserver::updateObserver(PSParticle3D* particle, bool firstParticle, float dt) {
  if (!enabled) return;
  if (firstParticle) onFirstParticle(particle, dt);
  if (!particleTypeToObserveSet || (particle && particle->particleType == particleTypeToObserve))
    handleObserve(particle, dt);
}

// observe comes after the other gates because the call itself can change state, as the counting in
// PSOnCountObserver does. Kinds that call this directly pass a null particle and bypass the type
// test in updateObserver.
void PSObserver::handleObserve(PSParticle3D* particle, float dt) {
  if (!enabled || !intervalElapsed) return;
  if (observeUntilEvent && eventHandlersExecuted) return;
  if (observe(particle, dt)) runEventHandlers(particle, dt);
}

// Runs the handlers with the given particle, which may be null: PSOnClearObserver,
// PSOnRandomObserver and PSOnTimeObserver pass nullptr. The until-event latch is set only when
// there was at least one handler to run.
void PSObserver::runEventHandlers(PSParticle3D* particle, float dt) {
  const size_t count = eventHandlers.size();
  if (count == 0) return;
  // A copy, retained: a handler may change this observer's list. A short list is copied
  // on the stack, since this runs per particle.
  constexpr size_t kInline = 8;
  PSEventHandler* inlineCopy[kInline];
  std::vector<PSEventHandler*> heapCopy;
  PSEventHandler** handlers = inlineCopy;
  if (count <= kInline) {
    std::copy(eventHandlers.begin(), eventHandlers.end(), inlineCopy);
  } else {
    heapCopy = eventHandlers;
    handlers = heapCopy.data();
  }
  // All are retained before the first one runs, so a handler that an earlier one removes from the
  // list stays alive and still runs in this round.
  for (size_t i = 0; i < count; ++i) handlers[i]->retain();
  for (size_t i = 0; i < count; ++i) handlers[i]->handle(particleSystem, particle, dt);
  for (size_t i = 0; i < count; ++i) handlers[i]->release();
  eventHandlersExecuted = true;
}

// The enabled test is repeated for each particle, so switching the observer off during the loop
// stops the rest. firstParticle tells whether this run starts a pass, and only index 0 passes it
// on.
void PSObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                  float dt) {
  for (size_t i = 0; i < count; ++i)
    if (isEnabled()) updateObserver(particles[i], firstParticle && i == 0, dt);
}

PSParticleReach PSObserver::handlersReach() const {
  PSParticleReach reach = PSParticleReach::Own;
  for (const PSEventHandler* handler : eventHandlers) reach = psWiderReach(reach, handler->particleReach());
  return reach;
}

// Copies the settings and the running state, then recreates each handler by its type name, so
// source and target share no handler. The copies are appended to what the target already has, and
// a type the manager cannot create is skipped. observerScale is set first because addEventHandler
// passes it on.
void PSObserver::copyAttributesTo(PSObserver* target) const {
  target->name = name;
  target->observerType = observerType;
  target->particleTypeToObserve = particleTypeToObserve;
  target->particleTypeToObserveSet = particleTypeToObserveSet;
  target->particleSystem = particleSystem;
  target->observerScale = observerScale;
  target->observeInterval = observeInterval;
  target->intervalRemainder = intervalRemainder;
  target->observeIntervalSet = observeIntervalSet;
  target->observeUntilEvent = observeUntilEvent;
  target->eventHandlersExecuted = eventHandlersExecuted;
  target->enabled = enabled;
  target->originalEnabled = originalEnabled;
  target->originalEnabledSet = originalEnabledSet;
  // Copying onto itself must stop here: the loop below would append to the very list it iterates
  // over.
  if (target == this) return;
  for (PSEventHandler* handler : eventHandlers) {
    PSEventHandler* copy = PSEventHandlerManager::getInstance()->createEventHandler(handler->eventHandlerType);
    if (!copy) continue;
    handler->copyAttributesTo(copy);
    target->addEventHandler(copy);
  }
}

PSEventHandler* PSObserver::createEventHandler(const std::string& type) {
  PSEventHandler* handler = PSEventHandlerManager::getInstance()->createEventHandler(type);
  if (handler) {
    handler->eventHandlerType = type;
    addEventHandler(handler);
  }
  return handler;
}

// Takes a reference that the remove and destroy methods give back. The handler gets the current
// scale at once, since the last notifyRescaled may have come before it was added. Duplicates are
// not filtered out.
void PSObserver::addEventHandler(PSEventHandler* handler) {
  if (!handler) return;
  handler->retain();
  eventHandlers.push_back(handler);
  handler->observer = this;
  handler->notifyRescaled(observerScale);
}

void PSObserver::removeEventHandler(PSEventHandler* handler) {
  if (!handler) return;
  auto it = std::find(eventHandlers.begin(), eventHandlers.end(), handler);
  handler->observer = nullptr;
  if (it != eventHandlers.end()) {
    eventHandlers.erase(it);
    handler->release();
  }
}

void PSObserver::destroyEventHandler(PSEventHandler* handler) {
  auto it = std::find(eventHandlers.begin(), eventHandlers.end(), handler);
  if (it == eventHandlers.end()) return;
  eventHandlers.erase(it);
  handler->release();
}

void PSObserver::destroyEventHandlerAt(size_t index) {
  if (index < eventHandlers.size()) destroyEventHandler(eventHandlers[index]);
}

// The swap empties the list before any handler is released, so code run by a release finds no
// stale entries. The back pointer is cleared only if it still names this observer, as the handler
// may since have been added to another.
void PSObserver::destroyAllEventHandlers() {
  std::vector<PSEventHandler*> handlers;
  handlers.swap(eventHandlers);
  for (PSEventHandler* handler : handlers) {
    if (handler->observer == this) handler->observer = nullptr;
    handler->release();
  }
}

// Returns the first match in the order of adding. An empty name is refused, as it would otherwise
// match a handler that has no name.
PSEventHandler* PSObserver::getEventHandlerByName(const std::string& handlerName) const {
  if (handlerName.empty()) return nullptr;
  for (PSEventHandler* handler : eventHandlers)
    if (handler->name == handlerName) return handler;
  return nullptr;
}

// ---- Kinds ----

namespace {
// The object is autoreleased, so a caller that wants to keep it has to retain it; when allocation
// fails the result is null rather than an exception.
template <class T>
T* psObsCreate() {
  T* o = new (std::nothrow) T();
  if (o) o->autorelease();
  return o;
}

// observeParticles of a kind that keeps the base's enabled test, updateObserver and
// handleObserve: the same tests in the same order, with the kind's condition (by default its
// observe) called directly; the base's loop for a subclass. Within a run only the handlers
// run besides, and those keep to their particle, so the enabled flag, the interval and the
// technique's settings stay as they were; the until-event latch is read per particle.
template <class Kind, class Condition>
void psObserveRun(Kind* observer, PSParticle3D* const* particles, size_t count, bool firstParticle,
                  float dt, Condition holds) {
  // A subclass may override observe or updateObserver, which the loop below bypasses, so only the
  // exact kind uses it. The base's loop is named explicitly because a virtual call would come
  // straight back here.
  if (typeid(*observer) != typeid(Kind)) {
    observer->PSObserver::observeParticles(particles, count, firstParticle, dt);
    return;
  }
  if (!observer->enabled) return;
  // Comes before the interval test, as in updateObserver, so the first particle is announced even
  // while the interval gate is closed.
  if (firstParticle && count > 0) observer->onFirstParticle(particles[0], dt);
  if (!observer->intervalElapsed) return;
  const bool typed = observer->particleTypeToObserveSet;
  const int type = observer->particleTypeToObserve;
  const bool untilEvent = observer->observeUntilEvent;
  // runEventHandlers (the base's) does nothing without handlers.
  const bool handlers = !observer->eventHandlers.empty();
  for (size_t i = 0; i < count; ++i) {
    PSParticle3D* particle = particles[i];
    if (typed && particle->particleType != type) continue;
    if (untilEvent && observer->eventHandlersExecuted) continue;
    // The condition is evaluated even without handlers, because PSOnCountObserver counts inside
    // it; testing handlers first would stall its count.
    if (holds(particle, dt) && handlers) observer->runEventHandlers(particle, dt);
  }
}

template <class Kind>
void psObserveRun(Kind* observer, PSParticle3D* const* particles, size_t count, bool firstParticle,
                  float dt) {
  psObserveRun(observer, particles, count, firstParticle, dt,
               [observer](PSParticle3D* particle, float t) { return observer->Kind::observe(particle, t); });
}

// The particle's computeVelocity, inline.
inline float psObsVelocityOf(const PSParticle3D* p) {
  // A direction of (0, 3, 4) has length 5; with an emissionVelocity of 2 and an
  // emissionScaledDirectionLength of 2.5 the result is 2 * 5 / 2.5 = 4. A zero
  // emissionScaledDirectionLength skips the division.
  const Vec3& d = p->direction;
  float velocity = p->emissionVelocity * std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  if (p->emissionScaledDirectionLength != 0.0f) velocity /= p->emissionScaledDirectionLength;
  return velocity;
}

inline bool psObsCompareTolerant(PSComparisonOperator op, float value, float threshold) {
  switch (op) {
    case GreaterThan: return value > threshold;
    case LessThan: return value < threshold;
    // Equality allows one hundredth of the larger magnitude, since a value sampled once per frame
    // seldom lands exactly on the threshold. For a threshold of 100, 99.5 passes (0.5 against 1)
    // and 98 fails (2 against 1). With a threshold of 0 only 0 passes.
    default: return std::fabs(value - threshold) <= 0.01f * std::max(std::fabs(threshold), std::fabs(value));
  }
}
}  // namespace

PSOnClearObserver* PSOnClearObserver::create() { return psObsCreate<PSOnClearObserver>(); }
// Its handlers run outside the particle pass.
PSParticleReach PSOnClearObserver::particleReach() const {
  return psKindReach<PSOnClearObserver>(this, PSParticleReach::Own);
}

void PSOnClearObserver::notifyStart() {
  PSObserver::notifyStart();
  particlesSeen = false;
}

void PSOnClearObserver::updateObserver(PSParticle3D* /*particle*/, bool firstParticle, float /*dt*/) {
  if (firstParticle) particlesSeen = true;
}

// Fires once when no particle is left after some were seen, then waits for new ones. It calls
// runEventHandlers directly, so the interval and until-event gates do not apply here.
void PSOnClearObserver::postUpdateObserver(float dt) {
  if (particlesSeen && particleSystem && particleSystem->getAliveParticleCount() <= 0) {
    runEventHandlers(nullptr, dt);
    particlesSeen = false;
  }
}

PSOnCollisionObserver* PSOnCollisionObserver::create() { return psObsCreate<PSOnCollisionObserver>(); }
PSParticleReach PSOnCollisionObserver::particleReach() const {
  return psKindReach<PSOnCollisionObserver>(this, handlersReach());
}
void PSOnCollisionObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                             float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}
bool PSOnCollisionObserver::observe(PSParticle3D* p, float) {
  return p && p->hasEventFlags(PSParticle3D::Collided);
}

PSOnCountObserver* PSOnCountObserver::create() { return psObsCreate<PSOnCountObserver>(); }
PSParticleReach PSOnCountObserver::particleReach() const {
  return psKindReach<PSOnCountObserver>(this, handlersReach());
}
void PSOnCountObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                         float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}

void PSOnCountObserver::notifyStart() {
  PSObserver::notifyStart();
  count = 1;
}

// Counts emitted particles against the threshold. With a threshold of 5 and count starting at 1,
// LessThan holds for emissions 1 to 4, Equals for the fifth only, and GreaterThan from the sixth
// on. The LessThan and GreaterThan cases stop counting once their answer can no longer change.
bool PSOnCountObserver::observe(PSParticle3D* p, float) {
  if (!p || !p->hasEventFlags(PSParticle3D::Emitted)) return false;
  switch (compare) {
    case LessThan:
      if (count < countThreshold) {
        ++count;
        return true;
      }
      return false;
    case Equals: {
      const bool hit = count == countThreshold;
      ++count;
      return hit;
    }
    default:
      if (count > countThreshold) return true;
      ++count;
      return false;
  }
}

void PSOnCountObserver::copyAttributesTo(PSObserver* target) const {
  PSObserver::copyAttributesTo(target);
  if (auto* t = dynamic_cast<PSOnCountObserver*>(target)) {
    t->count = count;
    t->countThreshold = countThreshold;
    t->compare = compare;
  }
}

PSOnEmissionObserver* PSOnEmissionObserver::create() { return psObsCreate<PSOnEmissionObserver>(); }
PSParticleReach PSOnEmissionObserver::particleReach() const {
  return psKindReach<PSOnEmissionObserver>(this, handlersReach());
}
void PSOnEmissionObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                            float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}
bool PSOnEmissionObserver::observe(PSParticle3D* p, float) { return p && p->hasEventFlags(PSParticle3D::Emitted); }

PSOnEventFlagObserver* PSOnEventFlagObserver::create() { return psObsCreate<PSOnEventFlagObserver>(); }
PSParticleReach PSOnEventFlagObserver::particleReach() const {
  return psKindReach<PSOnEventFlagObserver>(this, handlersReach());
}
void PSOnEventFlagObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                             float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}
bool PSOnEventFlagObserver::observe(PSParticle3D* p, float) { return p && p->hasEventFlags(eventFlagMask); }
void PSOnEventFlagObserver::copyAttributesTo(PSObserver* target) const {
  PSObserver::copyAttributesTo(target);
  if (auto* t = dynamic_cast<PSOnEventFlagObserver*>(target)) t->eventFlagMask = eventFlagMask;
}

PSOnExpireObserver* PSOnExpireObserver::create() { return psObsCreate<PSOnExpireObserver>(); }
PSParticleReach PSOnExpireObserver::particleReach() const {
  return psKindReach<PSOnExpireObserver>(this, handlersReach());
}
void PSOnExpireObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                          float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}
bool PSOnExpireObserver::observe(PSParticle3D* p, float) { return p && p->hasEventFlags(PSParticle3D::Expired); }

PSOnPositionObserver* PSOnPositionObserver::create() { return psObsCreate<PSOnPositionObserver>(); }
PSParticleReach PSOnPositionObserver::particleReach() const {
  return psKindReach<PSOnPositionObserver>(this, handlersReach());
}
void PSOnPositionObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                            float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}

// The axes are alternatives: one that holds is enough. Thresholds are multiplied by the observer's
// scale, so 10 on x with a scale of 2 is tested at 20. Equality is exact here, without the
// tolerance used for time and velocity.
bool PSOnPositionObserver::observe(PSParticle3D* p, float) {
  if (!p) return false;
  auto holds = [](PSComparisonOperator op, float value, float threshold) {
    if (op == LessThan) return value < threshold;
    if (op == GreaterThan) return value > threshold;
    return value == threshold;
  };
  if (checkX && holds(compareX, p->position.x, positionThreshold.x * observerScale.x)) return true;
  if (checkY && holds(compareY, p->position.y, positionThreshold.y * observerScale.y)) return true;
  if (checkZ && holds(compareZ, p->position.z, positionThreshold.z * observerScale.z)) return true;
  return false;
}

void PSOnPositionObserver::copyAttributesTo(PSObserver* target) const {
  PSObserver::copyAttributesTo(target);
  auto* t = dynamic_cast<PSOnPositionObserver*>(target);
  if (!t) return;
  t->positionThreshold = positionThreshold;
  t->checkX = checkX;
  t->checkY = checkY;
  t->checkZ = checkZ;
  t->compareX = compareX;
  t->compareY = compareY;
  t->compareZ = compareZ;
}

PSOnQuotaObserver* PSOnQuotaObserver::create() { return psObsCreate<PSOnQuotaObserver>(); }
PSParticleReach PSOnQuotaObserver::particleReach() const {
  return psKindReach<PSOnQuotaObserver>(this, handlersReach());
}
void PSOnQuotaObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                         float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}

// Works out once per update what observe then only reads, so a quota reached now shows to the
// particles of the next pass. Without a particle type the three quotas are added: 100 visual, 10
// emitters and 5 systems need 115 alive particles.
void PSOnQuotaObserver::postUpdateObserver(float /*dt*/) {
  quotaReached = false;
  if (!particleSystem) return;
  long quota = 0;
  const long visual = static_cast<long>(particleSystem->getParticleQuota());
  const long emitters = static_cast<long>(particleSystem->getEmittedEmitterQuota());
  const long systems = static_cast<long>(particleSystem->getEmittedSystemQuota());
  if (particleTypeToObserveSet) {
    switch (particleTypeToObserve) {
      case PSParticle3D::Visual: quota = visual; break;
      case PSParticle3D::System: quota = systems; break;
      case PSParticle3D::Emitter: quota = emitters; break;
      default: quota = 0; break;
    }
  } else {
    quota = visual + emitters + systems;
  }
  quotaReached = static_cast<long>(particleSystem->getAliveParticleCount()) >= quota;
}

bool PSOnQuotaObserver::observe(PSParticle3D*, float) { return quotaReached; }

PSOnRandomObserver* PSOnRandomObserver::create() { return psObsCreate<PSOnRandomObserver>(); }
// Its handlers run outside the particle pass.
PSParticleReach PSOnRandomObserver::particleReach() const {
  return psKindReach<PSOnRandomObserver>(this, PSParticleReach::Own);
}

// Makes its draw here, with no particle involved. The base call must come first, because it sets
// the intervalElapsed that handleObserve tests.
void PSOnRandomObserver::preUpdateObserver(float dt) {
  PSObserver::preUpdateObserver(dt);
  handleObserve(nullptr, dt);
}

// A rand() result of 1073741824 becomes about 0.5, which passes a threshold of 0.4 but not one of
// 0.6; a higher threshold makes the event rarer.
bool PSOnRandomObserver::observe(PSParticle3D*, float) {
  return static_cast<float>(std::rand()) * 4.656613e-10f > randomThreshold;
}

void PSOnRandomObserver::copyAttributesTo(PSObserver* target) const {
  PSObserver::copyAttributesTo(target);
  if (auto* t = dynamic_cast<PSOnRandomObserver*>(target)) t->randomThreshold = randomThreshold;
}

PSOnTimeObserver* PSOnTimeObserver::create() { return psObsCreate<PSOnTimeObserver>(); }
PSParticleReach PSOnTimeObserver::particleReach() const {
  return psKindReach<PSOnTimeObserver>(this, handlersReach());
}
void PSOnTimeObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                        float dt) {
  psObserveRun(this, particles, count, firstParticle, dt);
}

// With no particle alive there is no pass to call observe, so the check is made here with a null
// particle. It can only fire with sinceStartSystem, as the other mode measures a particle's age.
void PSOnTimeObserver::preUpdateObserver(float dt) {
  PSObserver::preUpdateObserver(dt);
  if (particleSystem && particleSystem->getAliveParticleCount() < 1) handleObserve(nullptr, dt);
}

bool PSOnTimeObserver::observe(PSParticle3D* p, float) {
  float t = 0.0f;
  if (sinceStartSystem) {
    if (!particleSystem) return false;
    t = particleSystem->getTimeElapsedSinceStart();
  } else {
    if (!p) return false;
    // The age is what has been used up of the lifetime: a total of 5 with 3 left gives 2.
    t = p->totalTimeToLive - p->timeToLive;
  }
  return psObsCompareTolerant(compare, t, timeThreshold);
}

void PSOnTimeObserver::copyAttributesTo(PSObserver* target) const {
  PSObserver::copyAttributesTo(target);
  auto* t = dynamic_cast<PSOnTimeObserver*>(target);
  if (!t) return;
  t->timeThreshold = timeThreshold;
  t->compare = compare;
  t->sinceStartSystem = sinceStartSystem;
}

PSOnVelocityObserver* PSOnVelocityObserver::create() { return psObsCreate<PSOnVelocityObserver>(); }
PSParticleReach PSOnVelocityObserver::particleReach() const {
  return psKindReach<PSOnVelocityObserver>(this, handlersReach());
}
// The scaled threshold and the operator are the same for the whole run, so they are worked out
// once. The condition must stay equal to observe below, which the base's loop still uses for
// subclasses.
void PSOnVelocityObserver::observeParticles(PSParticle3D* const* particles, size_t count, bool firstParticle,
                                            float dt) {
  const float limit = velocityThreshold * (particleSystem ? particleSystem->getVelocityScale() : 1.0f);
  const PSComparisonOperator op = compare;
  psObserveRun(this, particles, count, firstParticle, dt, [op, limit](PSParticle3D* particle, float) {
    return psObsCompareTolerant(op, psObsVelocityOf(particle), limit);
  });
}

bool PSOnVelocityObserver::observe(PSParticle3D* p, float) {
  if (!p) return false;
  const float scale = particleSystem ? particleSystem->getVelocityScale() : 1.0f;
  return psObsCompareTolerant(compare, psObsVelocityOf(p), velocityThreshold * scale);
}

void PSOnVelocityObserver::copyAttributesTo(PSObserver* target) const {
  PSObserver::copyAttributesTo(target);
  auto* t = dynamic_cast<PSOnVelocityObserver*>(target);
  if (!t) return;
  t->velocityThreshold = velocityThreshold;
  t->compare = compare;
}

// The names must match the keys in psObserverKindTranslator; a script object whose type is missing
// there is skipped.
void psRegisterObservers(PSObserverManager* manager) {
  // createObserver fills the type too, so a technique copy can make the kind again.
  auto add = [manager](const char* type, PSObserver* (*make)()) {
    // Captured by value in the maker below, because that may run long after this call and should
    // not depend on the type pointer.
    const std::string name = type;
    manager->registerKind(name, [name, make] {
      PSObserver* o = make();
      if (o) o->observerType = name;
      return o;
    });
  };
  add("OnClear", [] { return static_cast<PSObserver*>(PSOnClearObserver::create()); });
  add("OnCollision", [] { return static_cast<PSObserver*>(PSOnCollisionObserver::create()); });
  add("OnCount", [] { return static_cast<PSObserver*>(PSOnCountObserver::create()); });
  add("OnEmission", [] { return static_cast<PSObserver*>(PSOnEmissionObserver::create()); });
  add("OnEventFlag", [] { return static_cast<PSObserver*>(PSOnEventFlagObserver::create()); });
  add("OnExpire", [] { return static_cast<PSObserver*>(PSOnExpireObserver::create()); });
  add("OnPosition", [] { return static_cast<PSObserver*>(PSOnPositionObserver::create()); });
  add("OnQuota", [] { return static_cast<PSObserver*>(PSOnQuotaObserver::create()); });
  add("OnRandom", [] { return static_cast<PSObserver*>(PSOnRandomObserver::create()); });
  add("OnTime", [] { return static_cast<PSObserver*>(PSOnTimeObserver::create()); });
  add("OnVelocity", [] { return static_cast<PSObserver*>(PSOnVelocityObserver::create()); });
}

}  // namespace ge
