// Needs an X display. One iteration is one director pass while a list of 10,000 rows
// glides after a fling (a fresh fling starts whenever the last one ends); compare the CPU
// time of BM_ListFling with BM_VisibleRowsPlain of the same run, which moves just the rows
// in view, drawn as plain sprites and labels under the same stencil clip, by the same
// distance per frame.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench/engine/ui/UiBench.h"
#include "engine/2d/Scene.h"
#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/RendererHooks.h"
#include "engine/ui/ImageView.h"
#include "engine/ui/ListView.h"
#include "engine/ui/Text.h"

namespace {

constexpr int kRows = 10000;
const ge::Size kRow(300, 24);
const ge::Size kList(300, 576);
const ge::Vec2 kListPosition(250, 12);

std::string rowTitle(int i) { return "Study " + std::to_string(i); }

long long g_ms = 0;
long long fakeClock() { return g_ms; }

// Six quick moves of 15 pixels at (400, 300), up or down: a fling at the capped speed.
void fling(bool up) {
  ge::GLView* view = ge::Director::getInstance()->getOpenGLView();
  intptr_t id = 0;
  float x = 400, y = 300;
  view->handleTouchesBegin(1, &id, &x, &y);
  for (int i = 0; i < 6; ++i) {
    g_ms += 10;
    y += up ? -15 : 15;  // frame pixels grow downwards
    view->handleTouchesMove(1, &id, &x, &y);
  }
  view->handleTouchesEnd(1, &id, &x, &y);
}

ge::ui::ListView* g_list = nullptr;

// Made once and kept: adding 10,000 rows to a container that cascades its colour takes
// seconds (every add refreshes the whole content).
ge::Scene* listScreen() {
  static ge::Scene* scene = nullptr;
  if (scene) return scene;
  scene = ge::Scene::create();
  scene->retain();
  ge::ui::ListView* list = ge::ui::ListView::create();
  list->setTouchEnabled(true);
  list->setContentSize(kList);
  list->setPosition(kListPosition);
  for (int i = 0; i < kRows; ++i) {
    ge::ui::ImageView* row = ge::ui::ImageView::create();
    row->loadTexture(zxbench::frameImage());
    row->ignoreContentAdaptWithSize(false);
    row->setContentSize(kRow);
    auto* title = ge::ui::Text::create(rowTitle(i), zxbench::kFont, 11);
    title->setPosition(ge::Vec2(kRow.width / 2, kRow.height / 2));
    row->addChild(title);
    list->pushBackCustomItem(row);
  }
  scene->addChild(list);
  g_list = list;
  return scene;
}

ge::Node* g_rows = nullptr;

ge::Scene* plainScreen() {
  return zxbench::plainRowsScene(kListPosition, kList, kRow, &g_rows);
}

void finish(benchmark::State& state) {
  const ge::Renderer* renderer = ge::getConnectedRenderer();
  state.counters["draw_calls"] = renderer ? static_cast<double>(renderer->drawnBatches) : 0;
}

void BM_ListFling(benchmark::State& state) {
  if (!zxbench::setUpUi()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  ge::ui::ScrollView::TEST_setClock(&fakeClock);
  zxbench::showScene(listScreen());
  ge::Director* director = ge::Director::getInstance();
  bool up = true;
  int flings = 0;
  for (auto _ : state) {
    if (!g_list->isInertiaScrolling()) {
      // Turn at the ends of the content.
      const float y = g_list->getInnerContainerPosition().y;
      if (y >= 0) up = false;
      if (y <= kList.height - g_list->getInnerContainerSize().height) up = true;
      fling(up);
      ++flings;
    }
    director->mainLoop();
    glFinish();
    zxbench::drain();
  }
  finish(state);
  state.counters["flings"] = flings;
  ge::ui::ScrollView::TEST_setClock(nullptr);
}

void BM_VisibleRowsPlain(benchmark::State& state) {
  if (!zxbench::setUpUi()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  zxbench::showScene(plainScreen());
  ge::Director* director = ge::Director::getInstance();
  float offset = 0;
  for (auto _ : state) {
    // The speed of a fling at its start, wrapped to one row.
    offset = std::fmod(offset + 2500.0f / 60, kRow.height);
    g_rows->setPositionY(offset);
    director->mainLoop();
    glFinish();
    zxbench::drain();
  }
  finish(state);
  g_rows = nullptr;
}

BENCHMARK(BM_VisibleRowsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListFling)->Unit(benchmark::kMillisecond);

}  // namespace
