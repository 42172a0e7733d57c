/*
 * Carries a Chipmunk collision to game code as a custom event. A PhysicsContact holds the two
 * shapes and the arbiter; a listener's onEvent picks the callback by event code, asks hitTest
 * whether the pair concerns it, and writes the answer of begin and pre-solve callbacks back into
 * the contact. The specialised listeners change only which pairs hitTest accepts and how clone
 * carries their filter over. The arbiter belongs to Chipmunk, so contacts and solve views should
 * be used only while the callback runs.
 */
#include "engine/physics/PhysicsContact.h"

#include <chipmunk/chipmunk.h>

#include <new>

#include "engine/physics/PhysicsBody.h"
#include "engine/physics/PhysicsHelper.h"
#include "engine/physics/PhysicsShape.h"

namespace ge {

// Contacts are sent and listeners registered under this one name; if the two differed, no listener
// would be called.
const char* const PHYSICSCONTACT_EVENT_NAME = "PhysicsContactEvent";

PhysicsContact::PhysicsContact() : EventCustom(PHYSICSCONTACT_EVENT_NAME) {}

PhysicsContact::~PhysicsContact() {
  // Both are owned here. They are separate allocations, since generateContactData moves the
  // pointer on before it makes a new one.
  delete contactData_;
  delete preContactData_;
}

// The result is not autoreleased, so the caller owns it and has to release it. Null if either
// shape is null.
PhysicsContact* PhysicsContact::construct(PhysicsShape* a, PhysicsShape* b) {
  PhysicsContact* contact = new (std::nothrow) PhysicsContact();
  if (contact == nullptr) return nullptr;
  if (!contact->init(a, b)) {
    contact->release();
    return nullptr;
  }
  return contact;
}

bool PhysicsContact::init(PhysicsShape* a, PhysicsShape* b) {
  if (a == nullptr || b == nullptr) return false;
  shapeA_ = a;
  shapeB_ = b;
  return true;
}

void PhysicsContact::generateContactData() {
  // Without an arbiter there is nothing to read, and the data from before stays in place.
  if (contactInfo_ == nullptr) return;
  // Shifts the data by one step: the oldest set is freed, the current one becomes the previous
  // one, and a new set is filled. Callbacks can thus compare this contact with the last one.
  delete preContactData_;
  preContactData_ = contactData_;
  contactData_ = new PhysicsContactData();
  const int count = cpArbiterGetCount(contactInfo_);
  // Holds Chipmunk's own count, while the loop below also stops at POINT_MAX, the size of the
  // array.
  contactData_->count = count;
  // A contact point lies halfway between the two surfaces.
  for (int i = 0; i < count && i < PhysicsContactData::POINT_MAX; ++i)
    contactData_->points[i] = toVec2(
        cpvlerp(cpArbiterGetPointA(contactInfo_, i), cpArbiterGetPointB(contactInfo_, i), 0.5));
  // Chipmunk has no meaningful normal without contact points, so it is set to zero then.
  contactData_->normal = count > 0 ? toVec2(cpArbiterGetNormal(contactInfo_)) : Vec2::ZERO;
}

float PhysicsContactPreSolve::getRestitution() const {
  return static_cast<float>(cpArbiterGetRestitution(arbiter_));
}
float PhysicsContactPreSolve::getFriction() const {
  return static_cast<float>(cpArbiterGetFriction(arbiter_));
}
Vec2 PhysicsContactPreSolve::getSurfaceVelocity() const {
  return toVec2(cpArbiterGetSurfaceVelocity(arbiter_));
}
// Written straight into the arbiter, so the values apply to this pair in the step being solved.
void PhysicsContactPreSolve::setRestitution(float v) { cpArbiterSetRestitution(arbiter_, v); }
void PhysicsContactPreSolve::setFriction(float v) { cpArbiterSetFriction(arbiter_, v); }
void PhysicsContactPreSolve::setSurfaceVelocity(const Vec2& v) {
  cpArbiterSetSurfaceVelocity(arbiter_, toCp(v));
}
// Chipmunk then ignores the pair until the shapes separate; the separate callback still comes.
void PhysicsContactPreSolve::ignore() { cpArbiterIgnore(arbiter_); }

// After solving, the values can only be read, as a change would come too late for this step.
float PhysicsContactPostSolve::getRestitution() const {
  return static_cast<float>(cpArbiterGetRestitution(arbiter_));
}
float PhysicsContactPostSolve::getFriction() const {
  return static_cast<float>(cpArbiterGetFriction(arbiter_));
}
Vec2 PhysicsContactPostSolve::getSurfaceVelocity() const {
  return toVec2(cpArbiterGetSurfaceVelocity(arbiter_));
}

// ---- Listeners ------------------------------------------------------------------------

EventListenerPhysicsContact::EventListenerPhysicsContact() = default;
EventListenerPhysicsContact::~EventListenerPhysicsContact() = default;

EventListenerPhysicsContact* EventListenerPhysicsContact::create() {
  return createListener(new (std::nothrow) EventListenerPhysicsContact());
}

bool EventListenerPhysicsContact::init() {
  // The lambda keeps a bare this, so it must not be called after the listener is gone.
  return EventListenerCustom::init(PHYSICSCONTACT_EVENT_NAME,
                                   [this](EventCustom* event) { onEvent(event); });
}

bool EventListenerPhysicsContact::checkAvailable() {
  // A listener needs at least one callback to be of use, and any of the four will do.
  return onContactBegin || onContactPreSolve || onContactPostSolve || onContactSeparate;
}

// The plain listener takes every pair; the subclasses narrow this down.
bool EventListenerPhysicsContact::hitTest(PhysicsShape*, PhysicsShape*) { return true; }

// Copies the callbacks only. What a subclass filters by has to go through its own create, as the
// clone methods do.
void EventListenerPhysicsContact::copyCallbacksTo(EventListenerPhysicsContact* other) const {
  other->onContactBegin = onContactBegin;
  other->onContactPreSolve = onContactPreSolve;
  other->onContactPostSolve = onContactPostSolve;
  other->onContactSeparate = onContactSeparate;
}

EventListenerPhysicsContact* EventListenerPhysicsContact::clone() {
  EventListenerPhysicsContact* copy = create();
  if (copy) copyCallbacksTo(copy);
  return copy;
}

void EventListenerPhysicsContact::onEvent(EventCustom* event) {
  // Another event sent under the same name is ignored instead of being misread.
  auto* contact = dynamic_cast<PhysicsContact*>(event);
  if (contact == nullptr) return;
  PhysicsShape* a = contact->getShapeA();
  PhysicsShape* b = contact->getShapeB();
  switch (contact->getEventCode()) {
    case PhysicsContact::EventCode::BEGIN: {
      // Stays true without a callback or for a pair that does not match, so a listener that is not
      // concerned does not veto the collision.
      bool answer = true;
      if (onContactBegin && hitTest(a, b)) {
        // Filled before the callback, which may read points and normal from the contact.
        contact->generateContactData();
        answer = onContactBegin(*contact);
      }
      contact->setResult(answer);
      break;
    }
    case PhysicsContact::EventCode::PRESOLVE: {
      bool answer = true;
      if (onContactPreSolve && hitTest(a, b)) {
        // The view shares the contact's arbiter, so what the callback sets on it reaches Chipmunk
        // directly.
        PhysicsContactPreSolve view(contact->getContactInfo());
        contact->generateContactData();
        answer = onContactPreSolve(*contact, view);
      }
      contact->setResult(answer);
      break;
    }
    case PhysicsContact::EventCode::POSTSOLVE:
      // No new contact data and no result: the callback sees the data made earlier, and the
      // collision is already solved.
      if (onContactPostSolve && hitTest(a, b)) {
        const PhysicsContactPostSolve view(contact->getContactInfo());
        onContactPostSolve(*contact, view);
      }
      break;
    case PhysicsContact::EventCode::SEPARATE:
      // The contact data is not refreshed, so the callback sees whatever an earlier phase left
      // there.
      if (onContactSeparate && hitTest(a, b)) onContactSeparate(*contact);
      break;
    default:
      break;
  }
}

EventListenerPhysicsContactWithBodies* EventListenerPhysicsContactWithBodies::create(
    PhysicsBody* a, PhysicsBody* b) {
  auto* listener = createListener(new (std::nothrow) EventListenerPhysicsContactWithBodies());
  if (listener) {
    // Plain pointers without a retain. They are only compared, never followed, but a new body at
    // the same address would match.
    listener->a_ = a;
    listener->b_ = b;
  }
  return listener;
}

bool EventListenerPhysicsContactWithBodies::hitTest(PhysicsShape* a, PhysicsShape* b) {
  // Chipmunk may report a pair in either order, so both are tried: a listener for X and Y also
  // accepts Y and X. Both bodies must match; one is not enough.
  return (a->getBody() == a_ && b->getBody() == b_) || (a->getBody() == b_ && b->getBody() == a_);
}

EventListenerPhysicsContactWithBodies* EventListenerPhysicsContactWithBodies::clone() {
  // Goes through create with the same bodies, so that the copy filters as the original does.
  auto* copy = create(a_, b_);
  if (copy) copyCallbacksTo(copy);
  return copy;
}

EventListenerPhysicsContactWithShapes* EventListenerPhysicsContactWithShapes::create(
    PhysicsShape* a, PhysicsShape* b) {
  auto* listener = createListener(new (std::nothrow) EventListenerPhysicsContactWithShapes());
  if (listener) {
    listener->a_ = a;
    listener->b_ = b;
  }
  return listener;
}

bool EventListenerPhysicsContactWithShapes::hitTest(PhysicsShape* a, PhysicsShape* b) {
  // Compares the shapes themselves, so other shapes on the same two bodies do not match.
  return (a == a_ && b == b_) || (a == b_ && b == a_);
}

EventListenerPhysicsContactWithShapes* EventListenerPhysicsContactWithShapes::clone() {
  auto* copy = create(a_, b_);
  if (copy) copyCallbacksTo(copy);
  return copy;
}

EventListenerPhysicsContactWithGroup* EventListenerPhysicsContactWithGroup::create(int group) {
  auto* listener = createListener(new (std::nothrow) EventListenerPhysicsContactWithGroup());
  if (listener) listener->group_ = group;
  return listener;
}

bool EventListenerPhysicsContactWithGroup::hitTest(PhysicsShape* a, PhysicsShape* b) {
  // One member of the group is enough: with group 3, a pair from groups 3 and 0 is accepted, and
  // so is a pair with both in 3.
  return a->getGroup() == group_ || b->getGroup() == group_;
}

EventListenerPhysicsContactWithGroup* EventListenerPhysicsContactWithGroup::clone() {
  // The group is handed over here because copyCallbacksTo knows nothing of it.
  auto* copy = create(group_);
  if (copy) copyCallbacksTo(copy);
  return copy;
}

}  // namespace ge
