/*
 * Carries a touching pair of shapes from the physics engine to the listeners' callbacks. A contact
 * is itself an event that holds the two shapes, the current phase, the Chipmunk arbiter and a
 * yes-or-no result. Begin and separate callbacks get the contact alone, while the two solve
 * callbacks also get a thin wrapper round the arbiter. The filtered listeners share the base's
 * callbacks and replace hitTest and clone. The result is shared state, so resetResult reads it and
 * rearms it in one step.
 */
#pragma once
#include <functional>

#include "engine/base/EventCustom.h"
#include "engine/base/EventListenerCustom.h"
#include "engine/math/Vec2.h"

// Declared without its definition, so that users of this header need no Chipmunk include; the
// arbiter is handled only by pointer here.
struct cpArbiter;

namespace ge {

class PhysicsBody;
class PhysicsShape;
class PhysicsWorld;

extern const char* const PHYSICSCONTACT_EVENT_NAME;

// A fixed-size record in engine vectors. Only the first count entries of points are meaningful,
// and count must stay within 0 to POINT_MAX.
struct PhysicsContactData {
  static constexpr int POINT_MAX = 4;
  Vec2 points[POINT_MAX];
  int count = 0;
  Vec2 normal;
};

/// One touching pair of shapes, from the first touch to the separation; dispatched once per
/// phase. Listeners answer through the result.
class PhysicsContact : public EventCustom {
 public:
  // NONE is the state before the first phase is set. BEGIN and PRESOLVE match the callbacks that
  // return an answer; the callbacks for the other two return nothing.
  enum class EventCode { NONE, BEGIN, PRESOLVE, POSTSOLVE, SEPARATE };

  // The way to get a contact from outside the class, because the constructor and init are
  // protected.
  static PhysicsContact* construct(PhysicsShape* a, PhysicsShape* b);
  ~PhysicsContact() override;

  PhysicsShape* getShapeA() const { return shapeA_; }
  PhysicsShape* getShapeB() const { return shapeB_; }
  PhysicsWorld* getWorld() const { return world_; }
  void setWorld(PhysicsWorld* world) { world_ = world; }
  EventCode getEventCode() const { return eventCode_; }
  void setEventCode(EventCode code) { eventCode_ = code; }
  // This pointer and the pre-contact one start out null, so check them before reading points.
  const PhysicsContactData* getContactData() const { return contactData_; }
  const PhysicsContactData* getPreContactData() const { return preContactData_; }
  void* getData() const { return data_; }
  void setData(void* data) { data_ = data; }
  bool isNotificationEnabled() const { return notificationEnable_; }
  void setNotificationEnable(bool enable) { notificationEnable_ = enable; }
  bool getResult() const { return result_; }
  void setResult(bool result) { result_ = result; }
  /// The result, which goes back to true.
  bool resetResult() {
    // Saved before the overwrite. After setResult(false), the first call returns false and the
    // second returns true, so one phase's refusal does not leak into the next.
    const bool result = result_;
    result_ = true;
    return result;
  }
  // The arbiter belongs to Chipmunk, which reuses arbiters, so the pointer must not be kept beyond
  // the collision callback.
  cpArbiter* getContactInfo() const { return contactInfo_; }
  void setContactInfo(cpArbiter* arbiter) { contactInfo_ = arbiter; }
  void generateContactData();

 protected:
  PhysicsContact();
  bool init(PhysicsShape* a, PhysicsShape* b);

  PhysicsWorld* world_ = nullptr;
  PhysicsShape* shapeA_ = nullptr;
  PhysicsShape* shapeB_ = nullptr;
  EventCode eventCode_ = EventCode::NONE;
  bool notificationEnable_ = true;
  bool result_ = true;
  void* data_ = nullptr;
  cpArbiter* contactInfo_ = nullptr;
  PhysicsContactData* contactData_ = nullptr;
  PhysicsContactData* preContactData_ = nullptr;
};

/// The arbiter of a pair during pre-solve: its combined material for this step.
class PhysicsContactPreSolve {
 public:
  // Borrows the arbiter, so the wrapper is of use only inside the callback that receives it.
  explicit PhysicsContactPreSolve(cpArbiter* arbiter) : arbiter_(arbiter) {}
  float getRestitution() const;
  float getFriction() const;
  Vec2 getSurfaceVelocity() const;
  void setRestitution(float restitution);
  void setFriction(float friction);
  void setSurfaceVelocity(const Vec2& velocity);
  /// Ignores the pair until it separates.
  void ignore();

 private:
  cpArbiter* arbiter_;
};

// Read-only, unlike the pre-solve wrapper: the solver has already run for this step, so new
// material values would come too late for it.
class PhysicsContactPostSolve {
 public:
  explicit PhysicsContactPostSolve(cpArbiter* arbiter) : arbiter_(arbiter) {}
  float getRestitution() const;
  float getFriction() const;
  Vec2 getSurfaceVelocity() const;

 private:
  cpArbiter* arbiter_;
};

/// Hears the contact events of the world; a begin or pre-solve answer of false keeps the
/// pair from colliding.
class EventListenerPhysicsContact : public EventListenerCustom {
 public:
  static EventListenerPhysicsContact* create();
  ~EventListenerPhysicsContact() override;
  bool checkAvailable() override;
  EventListenerPhysicsContact* clone() override;
  /// Whether the pair concerns this listener (true in the base).
  virtual bool hitTest(PhysicsShape* a, PhysicsShape* b);
  bool init();

  // Any of the four callbacks may be left empty, but calling an empty std::function throws, so
  // test it first.
  std::function<bool(PhysicsContact&)> onContactBegin;
  std::function<bool(PhysicsContact&, PhysicsContactPreSolve&)> onContactPreSolve;
  std::function<void(PhysicsContact&, const PhysicsContactPostSolve&)> onContactPostSolve;
  std::function<void(PhysicsContact&)> onContactSeparate;

 protected:
  EventListenerPhysicsContact();
  void onEvent(EventCustom* event);
  void copyCallbacksTo(EventListenerPhysicsContact* other) const;
};

// Narrows the listener by body: the fields hold bodies, while hitTest is handed shapes.
class EventListenerPhysicsContactWithBodies : public EventListenerPhysicsContact {
 public:
  static EventListenerPhysicsContactWithBodies* create(PhysicsBody* a, PhysicsBody* b);
  bool hitTest(PhysicsShape* a, PhysicsShape* b) override;
  EventListenerPhysicsContactWithBodies* clone() override;

 protected:
  PhysicsBody* a_ = nullptr;
  PhysicsBody* b_ = nullptr;
};

// Narrows the listener by shape, which is finer than by body when a body has several shapes.
class EventListenerPhysicsContactWithShapes : public EventListenerPhysicsContact {
 public:
  static EventListenerPhysicsContactWithShapes* create(PhysicsShape* a, PhysicsShape* b);
  bool hitTest(PhysicsShape* a, PhysicsShape* b) override;
  EventListenerPhysicsContactWithShapes* clone() override;

 protected:
  PhysicsShape* a_ = nullptr;
  PhysicsShape* b_ = nullptr;
};

// Narrows the listener by a group number, 0 unless one is given.
class EventListenerPhysicsContactWithGroup : public EventListenerPhysicsContact {
 public:
  static EventListenerPhysicsContactWithGroup* create(int group);
  bool hitTest(PhysicsShape* a, PhysicsShape* b) override;
  EventListenerPhysicsContactWithGroup* clone() override;

 protected:
  int group_ = 0;
};

}  // namespace ge
