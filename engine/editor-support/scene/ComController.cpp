/*
 * Asks for the owner's per-frame update both when the component is added and when it enters, so
 * either event is enough. Without an owner neither does anything, and nothing here unschedules the
 * update again.
 */
#include "engine/editor-support/scene/ComController.h"

#include <new>

#include "engine/2d/Node.h"
#include "engine/base/ObjectFactory.h"

namespace studio {

ComController::ComController() { setName(kComponentName); }

ComController* ComController::create() {
  auto* component = new (std::nothrow) ComController();
  if (component && component->init()) {
    component->autorelease();
    return component;
  }
  delete component;
  return nullptr;
}

ge::Ref* ComController::createInstance() {
  ge::ObjectFactory::TInfo("ComController", &ComController::createInstance);
  return create();
}

void ComController::onEnter() {
  if (owner_) owner_->scheduleUpdate();
}

void ComController::onAdd() {
  if (owner_) owner_->scheduleUpdate();
}

}  // namespace studio
