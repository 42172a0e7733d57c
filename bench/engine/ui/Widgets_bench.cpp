// Needs an X display. One iteration is one director pass: visit, render, swap; compare the
// CPU time of BM_WidgetScreen with BM_PlainScreen of the same run.
//
// The widget screen: two nested stencil-clipping containers holding 249 buttons (nine-slice
// background and a title), each with a text widget as its caption: 500 widgets in all.
// The plain screen draws the same nine sprites per background and the same labels under
// two nested clipping nodes, with no widget in the tree.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <string>

#include "bench/engine/ui/UiBench.h"
#include "engine/2d/ClippingNode.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/2d/SpriteFrame.h"
#include "engine/2d/SpriteFrameCache.h"
#include "engine/platform/Director.h"
#include "engine/renderer/RendererHooks.h"
#include "engine/renderer/Renderer.h"
#include "engine/ui/Button.h"
#include "engine/ui/Layout.h"
#include "engine/ui/Scale9Sprite.h"
#include "engine/ui/Text.h"

namespace {

using zxbench::frameImage;
using zxbench::kFont;
using zxbench::kH;
using zxbench::kW;

constexpr int kButtons = 249;

ge::Vec2 buttonPosition(int i) { return ge::Vec2(12 + (i % 10) * 78, 12 + (i / 10) * 23); }
const ge::Size kButton(74, 21);

std::string title(int i) { return "Item " + std::to_string(i); }
std::string caption(int i) { return std::to_string(i * 7 % 100); }

ge::ui::Layout* clipper(ge::Vec2 position, ge::Size size) {
  ge::ui::Layout* layout = ge::ui::Layout::create();
  layout->setPosition(position);
  layout->setContentSize(size);
  layout->setClippingEnabled(true);
  return layout;
}

ge::Scene* widgetScreen() {
  ge::Scene* scene = ge::Scene::create();
  ge::ui::Layout* outer = clipper(ge::Vec2(0, 0), ge::Size(kW, kH));
  ge::ui::Layout* inner = clipper(ge::Vec2(10, 10), ge::Size(kW - 20, kH - 20));
  scene->addChild(outer);
  outer->addChild(inner);
  for (int i = 0; i < kButtons; ++i) {
    ge::ui::Button* button = ge::ui::Button::create();
    button->loadTextureNormal(frameImage());
    button->setScale9Enabled(true);
    button->setContentSize(kButton);
    button->setAnchorPoint(ge::Vec2::ZERO);
    button->setPosition(buttonPosition(i));
    button->setTitleFontName(kFont);
    button->setTitleFontSize(11);
    button->setTitleText(title(i));
    ge::ui::Text* text = ge::ui::Text::create(caption(i), kFont, 9);
    text->setPosition(ge::Vec2(kButton.width - 8, kButton.height / 2));
    button->addChild(text);
    inner->addChild(button);
  }
  return scene;
}

ge::Scene* plainScreen() {
  ge::Scene* scene = ge::Scene::create();
  ge::ClippingNode* outer = zxbench::clipNode(ge::Vec2(0, 0), ge::Size(kW, kH));
  ge::ClippingNode* inner = zxbench::clipNode(ge::Vec2(10, 10), ge::Size(kW - 20, kH - 20));
  scene->addChild(outer);
  outer->addChild(inner);
  // The slices of one nine-slice background at the button size, copied as plain sprites.
  ge::ui::Scale9Sprite* model = ge::ui::Scale9Sprite::createWithSpriteFrame(frameImage());
  model->setPreferredSize(kButton);
  model->sortAllProtectedChildren();
  for (int i = 0; i < kButtons; ++i) {
    ge::Node* button = ge::Node::create();
    button->setPosition(buttonPosition(i));
    button->setContentSize(kButton);
    for (ge::Node* n : model->getSlices()) {
      auto* slice = static_cast<ge::Sprite*>(n);
      ge::Sprite* copy =
          ge::Sprite::createWithTexture(slice->getTexture(), slice->getTextureRect());
      copy->setAnchorPoint(slice->getAnchorPoint());
      copy->setPosition(slice->getPosition());
      copy->setScale(slice->getScaleX(), slice->getScaleY());
      button->addChild(copy);
    }
    ge::Label* label = ge::Label::createWithTTF(title(i), kFont, 11);
    label->setPosition(kButton.width / 2, kButton.height / 2);
    button->addChild(label);
    ge::Label* text = ge::Label::createWithTTF(caption(i), kFont, 9);
    text->setPosition(kButton.width - 8, kButton.height / 2);
    button->addChild(text);
    inner->addChild(button);
  }
  return scene;
}

void runScreen(benchmark::State& state, ge::Scene* (*build)()) {
  if (!zxbench::setUpUi()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  ge::SpriteFrameCache::getInstance()->addSpriteFrame(frameImage(), "frame");
  ge::Director* director = ge::Director::getInstance();
  zxbench::showScene(build());
  const ge::Renderer* renderer = ge::getConnectedRenderer();
  uint64_t draws = 0;
  for (auto _ : state) {
    director->mainLoop();
    glFinish();
    if (renderer) draws = renderer->drawnBatches;  // zeroed at the start of each pass
    zxbench::drain();
  }
  state.counters["draw_calls"] = static_cast<double>(draws);
}

void BM_WidgetScreen(benchmark::State& state) { runScreen(state, widgetScreen); }
void BM_PlainScreen(benchmark::State& state) { runScreen(state, plainScreen); }

BENCHMARK(BM_PlainScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetScreen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
