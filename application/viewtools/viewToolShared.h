#pragma once
// Ids and a helper shared by the viewer tools.
#include "engine/2d/Node.h"

namespace viewtools {

// Window messages posted by the tool disk and the stand-alone menus.
enum : int {
  kMsgDefaultWindow = 9028,
  kMsgWindowEditor = 9029,
  kMsgWindowJson = 9035,
  kMsgClut = 9037,
  kMsgWindowByTouch = 9042,
};

// Takes a panel off its parent and frees it at the end of the frame, so a panel may close
// from inside its own handlers.
inline void removeLater(ge::Node* node) {
  node->retain();
  node->autorelease();
  node->removeFromParent();
}

}  // namespace viewtools
