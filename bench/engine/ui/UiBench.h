#pragma once
#include "engine/math/Size.h"
#include "engine/math/Vec2.h"

namespace ge {
class ClippingNode;
class Node;
class Scene;
class SpriteFrame;
}  // namespace ge

namespace zxbench {

constexpr int kW = 800;
constexpr int kH = 600;
constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/// Opens the kW x kH window once and makes the shared frame; false without a display.
bool setUpUi();
/// A 30 x 30 frame image: a dark border, a light inside (kept for the whole run).
ge::SpriteFrame* frameImage();
void drain();
/// Makes the scene the running one (unless it is) and runs three passes (labels laid out).
void showScene(ge::Scene* scene);
/// A stencil clipping node of the size at the position.
ge::ClippingNode* clipNode(ge::Vec2 position, ge::Size size);
/// The reference of the list benchmarks: a new scene with the rows that fill a list of
/// listSize at position, plus one, as plain frame sprites of rowSize with labels "Study i"
/// (size 11) under a stencil clip. *rows gets the node holding them, to move them.
ge::Scene* plainRowsScene(ge::Vec2 position, ge::Size listSize, ge::Size rowSize, ge::Node** rows);

}  // namespace zxbench
