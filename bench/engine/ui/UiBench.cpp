/*
 * Opens one window with a generated frame image and builds plain scenes for UI benchmarks to run.
 * setUpUi has to succeed before plainRowsScene is used, because it creates the shared frame that
 * the rows are drawn with. A finished scene goes to showScene, which makes it the running one and
 * spends a few director passes on it, calling drain after each to empty the autorelease pool.
 */
#include "bench/engine/ui/UiBench.h"

#include <cmath>
#include <string>
#include <vector>

#include "engine/2d/ClippingNode.h"
#include "engine/2d/DrawNode.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/services/EngineServices.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/platform/Director.h"
#include "engine/base/PoolManager.h"
#include "engine/platform/GLViewImpl.h"
#include "engine/renderer/Texture2D.h"

namespace zxbench {

namespace {
ge::SpriteFrame* g_frame = nullptr;
}  // namespace

// The first outcome is kept: after a failure later calls return false at once and do not try to
// open the window again.
bool setUpUi() {
  static bool ready = false, tried = false;
  if (tried) return ready;
  tried = true;
  ge::connectEngineServices();
  ge::GLView::setGLContextAttrs({8, 8, 8, 8, 24, 8});
  ge::GLView* view = ge::GLViewImpl::createWithRect("widgets", ge::Rect(0, 0, kW, kH), 1.0f);
  if (!view) return false;
  ge::Director::getInstance()->setOpenGLView(view);
  std::vector<unsigned char> rgba(30 * 30 * 4);
  for (int i = 0; i < 30 * 30; ++i) {
    const int x = i % 30, y = i / 30;
    // Columns and rows 0 to 2 and 27 to 29 are border, which leaves a light middle of 24 x 24
    // pixels.
    const bool border = x < 3 || y < 3 || x > 26 || y > 26;
    rgba[i * 4] = border ? 40 : 200;
    rgba[i * 4 + 1] = border ? 60 : 210;
    rgba[i * 4 + 2] = border ? 90 : 230;
    rgba[i * 4 + 3] = 255;
  }
  auto* texture = new ge::Texture2D();
  if (!texture->initWithData(rgba.data(), rgba.size(), ge::Texture2D::PixelFormat::RGBA8888, 30,
                             30, ge::Size(30, 30)))
    return false;
  g_frame = ge::SpriteFrame::createWithTexture(texture, ge::Rect(0, 0, 30, 30));
  // Holds the frame in g_frame beyond the clearing of the autorelease pool in drain.
  g_frame->retain();
  texture->release();
  ready = true;
  return true;
}

ge::SpriteFrame* frameImage() { return g_frame; }

void drain() { ge::PoolManager::getInstance()->getCurrentPool()->clear(); }

void showScene(ge::Scene* scene) {
  ge::Director* director = ge::Director::getInstance();
  if (director->getRunningScene() == scene) return;
  if (director->getRunningScene())
    director->replaceScene(scene);
  else
    director->runWithScene(scene);
  for (int i = 0; i < 3; ++i) {
    director->mainLoop();
    drain();
  }
}

ge::ClippingNode* clipNode(ge::Vec2 position, ge::Size size) {
  ge::DrawNode* stencil = ge::DrawNode::create();
  const ge::Vec2 rect[4] = {ge::Vec2::ZERO, ge::Vec2(size.width, 0),
                            ge::Vec2(size.width, size.height), ge::Vec2(0, size.height)};
  stencil->drawPolygon(rect, 4, ge::Color4F::GREEN, 0, ge::Color4F::GREEN);
  ge::ClippingNode* clip = ge::ClippingNode::create(stencil);
  clip->setPosition(position);
  clip->setContentSize(size);
  return clip;
}

ge::Scene* plainRowsScene(ge::Vec2 position, ge::Size listSize, ge::Size rowSize, ge::Node** rows) {
  ge::Scene* scene = ge::Scene::create();
  ge::ClippingNode* clip = clipNode(position, listSize);
  scene->addChild(clip);
  *rows = ge::Node::create();
  clip->addChild(*rows);
  // A list 100 high with rows of 30 gives ceil(3.33) + 1 = 5 rows, so there is still a row to show
  // when the node is moved up by part of a row.
  const int visible = static_cast<int>(std::ceil(listSize.height / rowSize.height)) + 1;
  for (int i = 0; i < visible; ++i) {
    // y grows upwards, so row 0 sits at the top: with the same numbers the centres are 85, 55, 25,
    // -5 and -35.
    const ge::Vec2 centre(rowSize.width / 2, listSize.height - (i + 0.5f) * rowSize.height);
    ge::Sprite* row = ge::Sprite::createWithSpriteFrame(frameImage());
    row->setScale(rowSize.width / 30, rowSize.height / 30);
    row->setPosition(centre);
    (*rows)->addChild(row);
    ge::Label* title = ge::Label::createWithTTF("Study " + std::to_string(i), kFont, 11);
    title->setPosition(centre);
    (*rows)->addChild(title);
  }
  return scene;
}

}  // namespace zxbench
