// Needs an X display. One iteration is one director pass while a list view of 10,000 rows
// glides after a fling (a fresh one, at the capped fling speed a release would start,
// whenever the last one ends). Compare the CPU time of BM_KyTableFling with
// BM_KyVisibleRowsPlain of the same run, which moves just the rows in view, drawn as plain
// sprites and labels under the same stencil clip, by the fling's first-frame distance
// (goal: at most 1.5 times).
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "bench/engine/ui/UiBench.h"
#include "engine/2d/Label.h"
#include "engine/2d/Scene.h"
#include "engine/2d/Sprite.h"
#include "engine/platform/Director.h"
#include "public/kyui/KyListView.h"

namespace {

constexpr int kRows = 10000;
constexpr float kFlingSpeed = 4000;  // the default cap of a fling
constexpr int kTitleTag = 1;
const ge::Size kRow(300, 24);
const ge::Size kList(300, 576);
const ge::Vec2 kListPosition(250, 12);

std::string rowTitle(int i) { return "Study " + std::to_string(i); }

struct Row : ge::Ref {
  explicit Row(int i) : index(i) {}
  int index;
};

// Builds each cell once (a frame sprite and a title) and refills the title on reuse.
class Rows : public KyUI::KyTableViewDelegate {
 public:
  ge::Size tableCellSizeForIndex(KyUI::KyTableView*, int, ge::Ref*) override { return kRow; }
  KyUI::KyTableViewCell* tableCellAtIndex(KyUI::KyTableView* table, int index,
                                          const ge::Size& size) override {
    KyUI::KyTableViewCell* cell = table->cellAtIndex(index);
    if (!cell) cell = table->dequeueCell();
    if (!cell) {
      cell = KyUI::KyTableViewCell::create();
      ge::Sprite* frame = ge::Sprite::createWithSpriteFrame(zxbench::frameImage());
      frame->setScale(size.width / 30, size.height / 30);
      frame->setPosition(size.width / 2, size.height / 2);
      cell->addChild(frame);
      ge::Label* title = ge::Label::createWithTTF("", zxbench::kFont, 11);
      title->setPosition(size.width / 2, size.height / 2);
      title->setTag(kTitleTag);
      cell->addChild(title);
    }
    auto* row = static_cast<Row*>(table->getItem(index));
    static_cast<ge::Label*>(cell->getChildByTag(kTitleTag))->setString(rowTitle(row->index));
    return cell;
  }
};

Rows g_rows;
KyUI::KyListView* g_list = nullptr;

ge::Scene* listScreen() {
  static ge::Scene* scene = nullptr;
  if (scene) return scene;
  scene = ge::Scene::create();
  scene->retain();
  g_list = KyUI::KyListView::create();
  g_list->setContentSize(kList);
  g_list->setPosition(kListPosition);
  g_list->delegate = &g_rows;
  g_list->reloadData();
  for (int i = 0; i < kRows; ++i) {
    auto* row = new Row(i);
    g_list->pushBackItem(row);
    row->release();
  }
  scene->addChild(g_list);
  return scene;
}

ge::Node* g_plainRows = nullptr;

ge::Scene* plainScreen() {
  return zxbench::plainRowsScene(kListPosition, kList, kRow, &g_plainRows);
}

void BM_KyTableFling(benchmark::State& state) {
  if (!zxbench::setUpUi()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  zxbench::showScene(listScreen());
  ge::Director* director = ge::Director::getInstance();
  bool up = true;
  int flings = 0;
  for (auto _ : state) {
    if (!g_list->isAutoScrolling()) {
      // Turn at the ends of the content.
      const float y = g_list->getContentOffset().y;
      if (y >= 0) up = false;
      if (y <= g_list->minContainerOffset().y) up = true;
      g_list->startAutoScrollWithSpeed(ge::Vec2(0, up ? 1 : -1), kFlingSpeed, true, -1000);
      ++flings;
    }
    director->mainLoop();
    glFinish();
    zxbench::drain();
  }
  int first = 0, last = 0;
  g_list->getVisibleRange(&first, &last);
  state.counters["rows_in_view"] = last - first + 1;
  state.counters["flings"] = flings;
}

void BM_KyVisibleRowsPlain(benchmark::State& state) {
  if (!zxbench::setUpUi()) {
    state.SkipWithError("no X display or GL context");
    return;
  }
  zxbench::showScene(plainScreen());
  ge::Director* director = ge::Director::getInstance();
  float offset = 0;
  for (auto _ : state) {
    offset = std::fmod(offset + kFlingSpeed / 60, kRow.height);
    g_plainRows->setPositionY(offset);
    director->mainLoop();
    glFinish();
    zxbench::drain();
  }
  g_plainRows = nullptr;
}

BENCHMARK(BM_KyVisibleRowsPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KyTableFling)->Unit(benchmark::kMillisecond);

}  // namespace
