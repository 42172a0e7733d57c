/*
 * Loads one named animation from JSON or a compact image and runs its tracks together. play resets
 * the tracks to time 0, starts them and registers a per-frame watch with the scheduler; the watch
 * polls the tracks and, once all are done, runs the callback and either restarts or ends. The
 * watch is found again by its key and this object, so play, pause, stop and the destructor all
 * depend on that pair.
 */
#include "engine/editor-support/ui/ActionObject.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "engine/actions/CallFunc.h"
#include "engine/base/Scheduler.h"
#include "engine/base/Utils.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/platform/Director.h"

namespace studio {

namespace {
const char kUiActionWatchKey[] = "studio.ActionObject.watch";
}

ActionObject::ActionObject() {
  if (auto* director = ge::Director::getInstance()) scheduler_ = director->getScheduler();
  if (scheduler_) scheduler_->retain();
}

// The scheduled function holds a plain pointer to this object, so it has to be unscheduled before
// the object goes. The retained scheduler is still there for that.
ActionObject::~ActionObject() {
  if (scheduler_) {
    scheduler_->unschedule(kUiActionWatchKey, this);
    scheduler_->release();
  }
  if (callback_) callback_->release();
}

// The longest span of a single track counts: tracks over frames 0 to 20 and 5 to 40 give 35, which
// is 3.5 seconds at a unit time of 0.1.
void ActionObject::computeTotalTime() {
  int span = 0;
  for (ActionNode* node : actionNodes_)
    span = std::max(span, node->getLastFrameIndex() - node->getFirstFrameIndex());
  totalTime_ = static_cast<float>(span) * unitTime_;
}

void ActionObject::initWithDictionary(const rapidjson::Value& dic, ge::Ref* root) {
  auto* helper = DictionaryHelper::getInstance();
  if (!helper) return;
  setName(helper->getStringValue_json(dic, "name", ""));
  setLoop(helper->getBooleanValue_json(dic, "loop"));
  setUnitTime(helper->getFloatValue_json(dic, "unittime"));
  const int count = helper->getArrayCount_json(dic, "actionnodelist");
  for (int i = 0; i < count; ++i) {
    const rapidjson::Value& entry = helper->getDictionaryFromArray_json(dic, "actionnodelist", i);
    auto* node = new ActionNode();
    node->initWithDictionary(entry, root);
    node->setUnitTime(unitTime_);
    actionNodes_.pushBack(node);
    node->release();
  }
  computeTotalTime();
}

void ActionObject::initWithBinary(BinLoader* loader, const stExpBinNode* node, ge::Ref* root) {
  if (!loader || !node) return;
  const stExpBinNode* children = node->GetChildArray(loader);
  // Tracks are only remembered here and read after the loop, so a unittime stored behind the list
  // still reaches them.
  const stExpBinNode* tracks = nullptr;
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const std::string key = children[i].GetName(loader);
    const char* value = children[i].GetValue(loader);
    if (key == "name") setName(value);
    else if (key == "loop") setLoop(std::atoi(value) == 1);
    else if (key == "unittime") setUnitTime(static_cast<float>(ge::utils::atof(value)));
    else if (key == "actionnodelist") tracks = &children[i];
  }
  if (!tracks) return;
  const stExpBinNode* entries = tracks->GetChildArray(loader);
  for (int i = 0; entries && i < tracks->GetChildNum(); ++i) {
    auto* track = new ActionNode();
    track->initWithBinary(loader, &entries[i], root);
    track->setUnitTime(unitTime_);
    actionNodes_.pushBack(track);
    track->release();
  }
  computeTotalTime();
}

void ActionObject::setUnitTime(float time) {
  unitTime_ = time;
  for (ActionNode* node : actionNodes_) node->setUnitTime(time);
}

void ActionObject::addActionNode(ActionNode* node) {
  if (!node) return;
  actionNodes_.pushBack(node);
  node->setUnitTime(unitTime_);
}

void ActionObject::removeActionNode(ActionNode* node) {
  if (node) actionNodes_.eraseObject(node);
}

// stop comes first because the tracks forget their old actions when played again. The state at
// time 0 has to be set by hand, as the tracks' actions only hold the steps after each first frame.
void ActionObject::play() {
  stop();
  updateToFrameByTime(0.0f);
  for (ActionNode* node : actionNodes_) node->playAction();
  if (scheduler_) {
    scheduler_->schedule([this](float dt) { simulationActionUpdate(dt); }, this, 0.0f, false,
                         kUiActionWatchKey);
  }
  playing_ = true;
}

void ActionObject::play(ge::CallFunc* func) {
  play();
  if (func) {
    // Retained before the old one is released, so passing the current callback again doesn't
    // destroy it.
    func->retain();
    if (callback_) callback_->release();
    callback_ = func;
  }
}

void ActionObject::pause() {
  for (ActionNode* node : actionNodes_) node->stopAction();
  if (scheduler_) scheduler_->unschedule(kUiActionWatchKey, this);
  paused_ = true;
  playing_ = false;
}

void ActionObject::stop() {
  for (ActionNode* node : actionNodes_) node->stopAction();
  if (scheduler_) scheduler_->unschedule(kUiActionWatchKey, this);
  paused_ = false;
  playing_ = false;
}

void ActionObject::updateToFrameByTime(float time) {
  currentTime_ = time;
  for (ActionNode* node : actionNodes_) node->updateActionToTimeLine(time);
}

void ActionObject::simulationActionUpdate(float /*dt*/) {
  for (ActionNode* node : actionNodes_) {
    if (!node->isActionDoneOnce()) return;
  }
  // The callback may release this object (through the manager); keep it for the step.
  retain();
  if (callback_) callback_->execute();
  if (loop_) {
    play();
  } else {
    playing_ = false;
    if (scheduler_) scheduler_->unschedule(kUiActionWatchKey, this);
  }
  // This may be the last reference, so no member may be touched after it.
  release();
}

// Afterwards the tracks find no node, so stopAction can't reach a running action any more; stop
// has to be called before this.
void ActionObject::detachTargets() {
  for (ActionNode* node : actionNodes_) node->setObject(nullptr);
}

}  // namespace studio
