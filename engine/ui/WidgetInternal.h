#pragma once
#include <new>
#include <string>
#include <utility>

#include "engine/ui/Widget.h"

namespace ge {

class Sprite;

namespace ui {

class Scale9Sprite;

/// A new autoreleased T when init (args...) answers true; else the object is destroyed
/// and null returned. A local subclass reaches protected constructors.
template <class T, class... Args>
T* createAutoreleased(Args&&... args) {
  struct Made : T {};
  T* object = new (std::nothrow) Made();
  if (object && object->init(std::forward<Args>(args)...)) {
    object->autorelease();
    return object;
  }
  delete object;
  return nullptr;
}

/// Loads an image file (LOCAL) or a frame of the sprite frame cache (PLIST) into a
/// renderer; other types leave it as it is.
void loadRendererImage(Scale9Sprite* renderer, const std::string& name, Widget::TextureResType type);
void loadRendererImage(Sprite* sprite, const std::string& name, Widget::TextureResType type);

}  // namespace ui
}  // namespace ge
