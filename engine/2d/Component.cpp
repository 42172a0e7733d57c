/*
 * Creates a plain component and autoreleases it, deleting it instead when init() fails.
 */
#include "engine/2d/Component.h"

namespace ge {

Component* Component::create() {
  Component* component = new Component();
  if (!component->init()) {
    delete component;
    return nullptr;
  }
  component->autorelease();
  return component;
}

}  // namespace ge
