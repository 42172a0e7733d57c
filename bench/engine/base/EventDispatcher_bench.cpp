// Touch dispatch through a list of cells that each hold a scene-graph listener.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/EventDispatcher.h"
#include "engine/base/EventListenerTouch.h"
#include "engine/base/EventNode.h"
#include "engine/base/EventTouch.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Touch.h"

namespace {

class Cell : public ge::EventNode {
 public:
  explicit Cell(int z) : z_(z) {}
  bool isRunning() const override { return true; }
  bool isVisible() const override { return true; }
  int getLocalZOrder() const override { return z_; }
  float getGlobalZOrder() const override { return 0; }
  void sortAllChildren() override {}
  std::size_t getEventChildCount() const override { return children.size(); }
  ge::EventNode* getEventChild(std::size_t i) const override { return children[i]; }
  // Plain pointers; in touchThroughCells the cells vector owns the nodes.
  std::vector<Cell*> children;
  int z_;
};

class ListScene : public ge::EventScene {
 public:
  ge::EventNode* getSceneNode() override { return &root; }
  // Replaces whatever the list held with the one camera, which is not a child of root.
  void getEventCameras(std::vector<ge::EventNode*>* out) override { out->assign(1, &camera); }
  void setVisitingCamera(ge::EventNode*) override {}
  Cell root{0};
  Cell camera{0};
};

// One touch began/ended pair through n cells; none claims, so every cell is offered it.
// With resort set, a cell's Z changes before each pair (the scene-graph sort runs).
void touchThroughCells(benchmark::State& state, bool resort) {
  const int n = static_cast<int>(state.range(0));
  ListScene scene;
  std::vector<std::unique_ptr<Cell>> cells;
  auto* dispatcher = new ge::EventDispatcher();
  dispatcher->setEnabled(true);
  // The source refers to the local scene, so the dispatcher must be gone before this function
  // returns; the release below sees to that.
  dispatcher->setRunningSceneSource([&scene] { return &scene; });
  for (int i = 0; i < n; ++i) {
    // Z rises with the index, so the children already stand in Z order and sortAllChildren can do
    // nothing.
    cells.push_back(std::make_unique<Cell>(i));
    scene.root.children.push_back(cells.back().get());
    auto* l = ge::EventListenerTouchOneByOne::create();
    l->onTouchBegan = [](ge::Touch*, ge::Event*) { return false; };
    dispatcher->addEventListenerWithSceneGraphPriority(l, cells.back().get());
  }
  ge::Touch touch;
  touch.setTouchInfo(0, 1, 1);
  // Touch and event are made once and reused, so the loop changes only the event code and
  // allocates neither.
  ge::EventTouch event;
  event.setTouches({&touch});
  for (auto _ : state) {
    // Marks the middle cell, number 5 of 0 to 9 when n is 10. Its z_ keeps its value.
    if (resort) dispatcher->setDirtyForNode(cells[n / 2].get());
    event.setEventCode(ge::EventTouch::EventCode::BEGAN);
    dispatcher->dispatchEvent(&event);
    event.setEventCode(ge::EventTouch::EventCode::ENDED);
    dispatcher->dispatchEvent(&event);
  }
  // An item is one cell per began/ended pair: 100 cells and 1,000 pairs give 100,000 items.
  state.SetItemsProcessed(state.iterations() * n);
  dispatcher->release();
  // Empties the main pool between runs, so autoreleased objects of one size don't pile up into the
  // next.
  ge::PoolManager::getInstance()->getMainPool()->clear();
}

void BM_TouchSorted(benchmark::State& state) { touchThroughCells(state, false); }
void BM_TouchAfterZChange(benchmark::State& state) { touchThroughCells(state, true); }

BENCHMARK(BM_TouchSorted)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_TouchAfterZChange)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
