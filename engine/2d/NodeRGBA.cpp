/*
 * Creates the two node types with the older colour interface through one helper, which returns
 * null when init fails.
 */
#include "engine/2d/NodeRGBA.h"

namespace ge {

namespace {

template <class T>
T* makeInitialised() {
  T* node = new T();
  if (!node->init()) {
    delete node;
    return nullptr;
  }
  node->autorelease();
  return node;
}

}  // namespace

__NodeRGBA* __NodeRGBA::create() { return makeInitialised<__NodeRGBA>(); }

__LayerRGBA* __LayerRGBA::create() { return makeInitialised<__LayerRGBA>(); }

}  // namespace ge
