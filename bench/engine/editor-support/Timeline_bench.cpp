// Headless. One iteration is one frame of 1/60 s for 200 nodes with four tweened
// properties each (position, scale, colour, opacity over 60 frames, looping): through one
// timeline action, and through a loop that sets the same values itself (the reference).
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/2d/Node.h"
#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/editor-support/ActionTimeline.h"
#include "engine/editor-support/ComExtensionData.h"
#include "engine/editor-support/Frame.h"

namespace {

using namespace studio::timeline;

// Compares animating 200 nodes through a timeline action with setting the same properties by hand.
// Tree supplies the nodes for both; the action finds them by tag, while the reference loop walks
// Tree's vector. makeAction describes each property by two key frames, and the reference repeats
// the same formulas with k running from 0 to 1, so a change to one side has to be made on the
// other.
constexpr int kNodes = 200;
constexpr int kDuration = 60;
constexpr float kFrame = 1.0f / 60.0f;

// Holds one reference to root, which keeps the children alive; the pointers in nodes are valid
// only until the destructor releases it.
struct Tree {
  ge::Node* root = nullptr;
  std::vector<ge::Node*> nodes;
  Tree() {
    ge::PoolManager::getInstance();
    root = ge::Node::create();
    root->retain();
    for (int i = 0; i < kNodes; ++i) {
      ge::Node* node = ge::Node::create();
      auto* data = studio::ComExtensionData::create();
      // Tags run from 1 to kNodes, the same range makeAction uses; a mismatch would leave
      // timelines without a node.
      data->setActionTag(i + 1);
      node->addComponent(data);
      root->addChild(node);
      nodes.push_back(node);
    }
  }
  ~Tree() { root->release(); }
};

// Returns an action the caller doesn't own yet: it has to be retained before the autorelease pool
// is cleared. It holds 800 timelines with two key frames each.
ActionTimeline* makeAction() {
  ActionTimeline* action = ActionTimeline::create();
  action->setDuration(kDuration);
  for (int tag = 1; tag <= kNodes; ++tag) {
    Timeline* position = Timeline::create();
    Timeline* scale = Timeline::create();
    Timeline* color = Timeline::create();
    Timeline* alpha = Timeline::create();
    for (Timeline* t : {position, scale, color, alpha}) t->setActionTag(tag);
    // k is 0 at the first key and 1 at the last, so the node with tag 3 moves from (3, 0) to (103,
    // 50) and its opacity falls from 255 to 55.
    for (int index : {0, kDuration}) {
      const float k = index == 0 ? 0.0f : 1.0f;
      auto* p = PositionFrame::create();
      p->setPosition(ge::Vec2(100 * k + tag, 50 * k));
      auto* s = ScaleFrame::create();
      s->setScaleX(1 + k);
      s->setScaleY(1 + 2 * k);
      auto* c = ColorFrame::create();
      c->setColor(
          ge::Color3B(static_cast<uint8_t>(255 * k), 100, static_cast<uint8_t>(255 * (1 - k))));
      auto* a = AlphaFrame::create();
      a->setAlpha(static_cast<uint8_t>(255 - 200 * k));
      Frame* frames[] = {p, s, c, a};
      // Same order as frames, since the loop pairs the two arrays by index.
      Timeline* lines[] = {position, scale, color, alpha};
      for (int i = 0; i < 4; ++i) {
        frames[i]->setFrameIndex(static_cast<unsigned int>(index));
        lines[i]->addFrame(frames[i]);
      }
    }
    for (Timeline* t : {position, scale, color, alpha}) action->addTimeline(t);
  }
  return action;
}

void BM_TimelineAction(benchmark::State& state) {
  Tree tree;
  ActionTimeline* action = makeAction();
  action->retain();
  action->startWithTarget(tree.root);
  action->gotoFrameAndPlay(0, kDuration, true);
  // Drops the references left over from construction before timing starts; the action and the root
  // survive because both were retained.
  ge::PoolManager::getInstance()->getCurrentPool()->clear();
  for (auto _ : state) action->step(kFrame);
  benchmark::DoNotOptimize(tree.nodes[0]->getPosition());
  action->release();
  // One item is one property of one node, so each frame counts 800.
  state.SetItemsProcessed(state.iterations() * kNodes * 4);
}
BENCHMARK(BM_TimelineAction);

// The reference: the same values computed and set by hand.
void BM_DirectSetters(benchmark::State& state) {
  Tree tree;
  int frame = 0;
  for (auto _ : state) {
    // The first pass uses frame 1. Frame 60 is still shown, with k = 1, before the wrap to 0, so a
    // cycle has 61 steps.
    frame = frame == kDuration ? 0 : frame + 1;
    const float k = static_cast<float>(frame) / kDuration;
    for (int i = 0; i < kNodes; ++i) {
      ge::Node* node = tree.nodes[i];
      // i + 1 is the node's tag, matching the offset in makeAction. At frame 30 the first node
      // gets (51, 25), scale 1.5 by 2 and opacity 155.
      node->setPosition(ge::Vec2(100 * k + i + 1, 50 * k));
      node->setScaleX(1 + k);
      node->setScaleY(1 + 2 * k);
      node->setColor(
          ge::Color3B(static_cast<uint8_t>(255 * k), 100, static_cast<uint8_t>(255 * (1 - k))));
      node->setOpacity(static_cast<uint8_t>(255 - 200 * k));
    }
    // Makes the compiler treat memory as read here, so it can't drop a frame's writes because the
    // next one overwrites them.
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(tree.nodes[0]->getPosition());
  state.SetItemsProcessed(state.iterations() * kNodes * 4);
}
BENCHMARK(BM_DirectSetters);

}  // namespace
