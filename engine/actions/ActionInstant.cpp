#include "engine/actions/ActionInstant.h"

#include <new>

#include "engine/2d/Node.h"

namespace ge {

namespace {
template <class T>
T* autoreleased(T* action) {
  if (action) action->autorelease();
  return action;
}
}  // namespace

Show* Show::create() { return autoreleased(new (std::nothrow) Show()); }
void Show::update(float) { if (target_) target_->setVisible(true); }
ActionInstant* Show::reverse() const { return Hide::create(); }
Show* Show::clone() const { return create(); }

Hide* Hide::create() { return autoreleased(new (std::nothrow) Hide()); }
void Hide::update(float) { if (target_) target_->setVisible(false); }
ActionInstant* Hide::reverse() const { return Show::create(); }
Hide* Hide::clone() const { return create(); }

ToggleVisibility* ToggleVisibility::create() {
  return autoreleased(new (std::nothrow) ToggleVisibility());
}
void ToggleVisibility::update(float) {
  if (target_) target_->setVisible(!target_->isVisible());
}
ToggleVisibility* ToggleVisibility::reverse() const { return create(); }
ToggleVisibility* ToggleVisibility::clone() const { return create(); }

RemoveSelf* RemoveSelf::create(bool isNeedCleanUp) {
  RemoveSelf* ret = new (std::nothrow) RemoveSelf();
  if (ret) ret->init(isNeedCleanUp);
  return autoreleased(ret);
}
bool RemoveSelf::init(bool isNeedCleanUp) {
  cleanupOnRemove_ = isNeedCleanUp;
  return true;
}
void RemoveSelf::update(float) {
  if (target_) target_->removeFromParentAndCleanup(cleanupOnRemove_);
}
RemoveSelf* RemoveSelf::reverse() const { return create(cleanupOnRemove_); }
RemoveSelf* RemoveSelf::clone() const { return create(cleanupOnRemove_); }

Place* Place::create(const Vec2& pos) {
  Place* ret = new (std::nothrow) Place();
  if (ret) ret->initWithPosition(pos);
  return autoreleased(ret);
}
bool Place::initWithPosition(const Vec2& pos) {
  position_ = pos;
  return true;
}
void Place::update(float) {
  if (target_) target_->setPosition(position_);
}
Place* Place::reverse() const { return clone(); }
Place* Place::clone() const { return create(position_); }

}  // namespace ge
