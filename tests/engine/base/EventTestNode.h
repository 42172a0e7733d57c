/*
 * Test doubles that let event tests build a scene graph out of plain fields. A test links nodes
 * with add and flips running_ or visible_ directly; the scene hands out its root and camera list
 * and records the cameras it is told are being visited. Nodes are linked by raw pointer, so the
 * test must keep children and extra cameras alive while they are in use.
 */
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/EventNode.h"

namespace zxtest {

// A scene-graph node reduced to what the event dispatcher reads.
class TestNode : public ge::EventNode {
 public:
  explicit TestNode(std::string name, int localZ = 0, float globalZ = 0)
      : name_(std::move(name)), localZ_(localZ), globalZ_(globalZ) {}

  bool isRunning() const override { return running_; }
  bool isVisible() const override { return visible_; }
  int getLocalZOrder() const override { return localZ_; }
  float getGlobalZOrder() const override { return globalZ_; }
  void sortAllChildren() override {
    // Children with equal local z keep the order they were added in: z values 1, 0, 0 come out as
    // second, third, first.
    std::stable_sort(children_.begin(), children_.end(), [](TestNode* a, TestNode* b) {
      return a->localZ_ < b->localZ_;
    });
  }
  std::size_t getEventChildCount() const override { return children_.size(); }
  ge::EventNode* getEventChild(std::size_t i) const override { return children_[i]; }

  void add(TestNode* child) { children_.push_back(child); }
  const std::string& name() const { return name_; }

  std::string name_;
  int localZ_;
  float globalZ_;
  bool running_ = true;
  bool visible_ = true;
  std::vector<TestNode*> children_;
};

// The running scene: a root node and its cameras.
class TestScene : public ge::EventScene {
 public:
  TestScene() : root("scene") { cameras.push_back(&defaultCamera); }

  ge::EventNode* getSceneNode() override { return &root; }
  void getEventCameras(std::vector<ge::EventNode*>* out) override {
    out->assign(cameras.begin(), cameras.end());
  }
  void setVisitingCamera(ge::EventNode* camera) override {
    // Null resets visiting but is not recorded, so visited lists real cameras only.
    visiting = camera;
    if (camera != nullptr) visited.push_back(camera);
  }

  TestNode root;
  TestNode defaultCamera{"camera"};
  std::vector<TestNode*> cameras;
  ge::EventNode* visiting = nullptr;
  std::vector<ge::EventNode*> visited;
};

}  // namespace zxtest
