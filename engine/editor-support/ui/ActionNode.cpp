/*
 * Turns the key frames of one widget into engine actions and plays, stops or samples them. Either
 * init road files the frames into lists by frame type and finds the target by action tag;
 * setUnitTime then builds a sequence of steps from each list and joins them into one spawn, which
 * playAction wraps and runs. updateActionToTimeLine needs no running action and applies the frames
 * around a time directly. So frames and target come first, the unit time next and play last.
 */
#include "engine/editor-support/ui/ActionNode.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "engine/2d/Node.h"
#include "engine/actions/ActionComposite.h"
#include "engine/base/Utils.h"
#include "engine/editor-support/BinLoader.h"
#include "engine/editor-support/DictionaryHelper.h"
#include "engine/ui/Helper.h"
#include "engine/ui/Widget.h"

namespace studio {

namespace {

float uiActionTextToFloat(const char* text) {
  return static_cast<float>(ge::utils::atof(text ? text : ""));
}
int uiActionTextToInt(const char* text) { return std::atoi(text ? text : ""); }

// Every frame of one key-frame entry shares its index, easing and parameters.
void uiActionStamp(ActionFrame* frame, int index, int easing, const std::vector<float>& params) {
  frame->setFrameIndex(index);
  frame->setEasingType(easing);
  frame->setEasingParameter(params);
}

}  // namespace

ActionNode::~ActionNode() {
  if (action_) action_->release();
  if (actionSpawn_) actionSpawn_->release();
}

// Only the first key of a property is tested (positionx, scalex, colorr); its partners are read
// untested, so an entry with positionx alone still makes a move frame. No actions are built here:
// the caller's setUnitTime does that once frames and target are known.
void ActionNode::initWithDictionary(const rapidjson::Value& dic, ge::Ref* root) {
  auto* helper = DictionaryHelper::getInstance();
  if (!helper) return;
  setActionTag(helper->getIntValue_json(dic, "ActionTag"));
  const int frameCount = helper->getArrayCount_json(dic, "actionframelist");
  for (int i = 0; i < frameCount; ++i) {
    const rapidjson::Value& entry = helper->getDictionaryFromArray_json(dic, "actionframelist", i);
    const int index = helper->getIntValue_json(entry, "frameid");
    const int easing = helper->getIntValue_json(entry, "tweenType");
    std::vector<float> params;
    const int paramCount = helper->getArrayCount_json(entry, "tweenParameter");
    for (int j = 0; j < paramCount; ++j)
      params.push_back(helper->getFloatValueFromArray_json(entry, "tweenParameter", j));

    if (helper->checkObjectExist_json(entry, "positionx")) {
      auto* frame = new ActionMoveFrame();
      uiActionStamp(frame, index, easing, params);
      frame->setPosition(ge::Vec2(helper->getFloatValue_json(entry, "positionx"),
                                  helper->getFloatValue_json(entry, "positiony")));
      // The list holds its own reference, so releasing the one from new leaves the list as owner.
      // A frame that addFrame turns down is destroyed by that release.
      addFrame(frame);
      frame->release();
    }
    if (helper->checkObjectExist_json(entry, "scalex")) {
      auto* frame = new ActionScaleFrame();
      uiActionStamp(frame, index, easing, params);
      frame->setScaleX(helper->getFloatValue_json(entry, "scalex"));
      frame->setScaleY(helper->getFloatValue_json(entry, "scaley"));
      addFrame(frame);
      frame->release();
    }
    if (helper->checkObjectExist_json(entry, "rotation")) {
      auto* frame = new ActionRotationFrame();
      uiActionStamp(frame, index, easing, params);
      frame->setRotation(helper->getFloatValue_json(entry, "rotation"));
      addFrame(frame);
      frame->release();
    }
    if (helper->checkObjectExist_json(entry, "opacity")) {
      auto* frame = new ActionFadeFrame();
      uiActionStamp(frame, index, easing, params);
      frame->setOpacity(helper->getIntValue_json(entry, "opacity"));
      addFrame(frame);
      frame->release();
    }
    if (helper->checkObjectExist_json(entry, "colorr")) {
      auto* frame = new ActionTintFrame();
      uiActionStamp(frame, index, easing, params);
      frame->setColor(ge::Color3B(static_cast<uint8_t>(helper->getIntValue_json(entry, "colorr")),
                                  static_cast<uint8_t>(helper->getIntValue_json(entry, "colorg")),
                                  static_cast<uint8_t>(helper->getIntValue_json(entry, "colorb"))));
      addFrame(frame);
      frame->release();
    }
  }
  initActionNodeFromRoot(root);
}

// Keys are handled in stored order, and a frame is made when the last key of its group arrives:
// positiony, scaley or colorr. The frame is stamped with the values read so far, so frameid,
// tweenType and tweenParameter have to come earlier. For example frameid 5, positionx 10,
// positiony 20 gives a move frame at index 5 to (10, 20).
void ActionNode::initWithBinary(BinLoader* loader, const stExpBinNode* node, ge::Ref* root) {
  if (!loader || !node) return;
  const stExpBinNode* children = node->GetChildArray(loader);
  for (int i = 0; children && i < node->GetChildNum(); ++i) {
    const std::string key = children[i].GetName(loader);
    if (key == "ActionTag") {
      setActionTag(uiActionTextToInt(children[i].GetValue(loader)));
    } else if (key == "actionframelist") {
      const stExpBinNode* entries = children[i].GetChildArray(loader);
      for (int e = 0; entries && e < children[i].GetChildNum(); ++e) {
        const stExpBinNode& entry = entries[e];
        const stExpBinNode* items = entry.GetChildArray(loader);
        int index = 0, easing = 0;
        std::vector<float> params;
        float positionX = 0, scaleX = 1.0f;
        int green = 255, blue = 255;
        for (int k = 0; items && k < entry.GetChildNum(); ++k) {
          const std::string name = items[k].GetName(loader);
          const char* value = items[k].GetValue(loader);
          ActionFrame* made = nullptr;
          if (name == "frameid") {
            index = uiActionTextToInt(value);
          } else if (name == "tweenType") {
            easing = uiActionTextToInt(value);
          } else if (name == "tweenParameter") {
            const stExpBinNode* values = items[k].GetChildArray(loader);
            for (int p = 0; values && p < items[k].GetChildNum(); ++p)
              params.push_back(uiActionTextToFloat(values[p].GetValue(loader)));
          } else if (name == "positionx") {
            positionX = uiActionTextToFloat(value);
          } else if (name == "positiony") {
            auto* frame = new ActionMoveFrame();
            frame->setPosition(ge::Vec2(positionX, uiActionTextToFloat(value)));
            made = frame;
          } else if (name == "scalex") {
            scaleX = uiActionTextToFloat(value);
          } else if (name == "scaley") {
            auto* frame = new ActionScaleFrame();
            frame->setScaleX(scaleX);
            frame->setScaleY(uiActionTextToFloat(value));
            made = frame;
          } else if (name == "rotation") {
            auto* frame = new ActionRotationFrame();
            frame->setRotation(uiActionTextToFloat(value));
            made = frame;
          } else if (name == "opacity") {
            auto* frame = new ActionFadeFrame();
            frame->setOpacity(uiActionTextToInt(value));
            made = frame;
          } else if (name == "colorg") {
            green = uiActionTextToInt(value);
          } else if (name == "colorb") {
            blue = uiActionTextToInt(value);
          } else if (name == "colorr") {
            auto* frame = new ActionTintFrame();
            frame->setColor(ge::Color3B(static_cast<uint8_t>(uiActionTextToInt(value)),
                                        static_cast<uint8_t>(green), static_cast<uint8_t>(blue)));
            made = frame;
          }
          if (made) {
            uiActionStamp(made, index, easing, params);
            addFrame(made);
            made->release();
          }
        }
      }
    }
  }
  initActionNodeFromRoot(root);
}

// Without a widget root, or a widget with this tag, object_ keeps its value, which is null for a
// new node. Such a track builds no actions, ignores playAction and counts as done, so it doesn't
// hold up the other tracks.
void ActionNode::initActionNodeFromRoot(ge::Ref* root) {
  auto* widget = dynamic_cast<ge::ui::Widget*>(root);
  if (!widget) return;
  if (ge::ui::Widget* found = ge::ui::Helper::seekActionWidgetByActionTag(widget, actionTag_))
    setObject(found);
}

// Step durations are index differences times the unit time, so a change means building the actions
// anew. Frames added or removed later don't reach the actions until they are built again.
void ActionNode::setUnitTime(float time) {
  unitTime_ = time;
  refreshActionProperty();
}

bool ActionNode::validListIndex(const ActionFrame* frame) const {
  return frame && frame->getFrameType() >= 0 && frame->getFrameType() < kFrameLists;
}

void ActionNode::addFrame(ActionFrame* frame) {
  if (!validListIndex(frame)) return;
  frames_[frame->getFrameType()].pushBack(frame);
}

// The position is clamped: with three frames, -2 inserts at 0 and 10 appends at 3. Nothing sorts
// the lists, yet their readers take them as ascending in time, so the caller has to pick a fitting
// position.
void ActionNode::insertFrame(int index, ActionFrame* frame) {
  if (!validListIndex(frame)) return;
  auto& list = frames_[frame->getFrameType()];
  const ssize_t at = std::max<ssize_t>(0, std::min<ssize_t>(index, list.size()));
  list.insert(at, frame);
}

void ActionNode::deleteFrame(ActionFrame* frame) {
  if (!validListIndex(frame)) return;
  frames_[frame->getFrameType()].eraseObject(frame);
}

void ActionNode::clearAllFrame() {
  for (auto& list : frames_) list.clear();
}

// Reads only the head of each list, the earliest frame as long as the list ascends. found lets the
// first non-empty list set the value, so heads of 5 and 3 give 3 and not the initial 0.
int ActionNode::getFirstFrameIndex() const {
  bool found = false;
  int first = 0;
  for (const auto& list : frames_) {
    if (list.empty()) continue;
    const int index = list.at(0)->getFrameIndex();
    if (!found || index < first) first = index;
    found = true;
  }
  return first;
}

int ActionNode::getLastFrameIndex() const {
  bool found = false;
  int last = 0;
  for (const auto& list : frames_) {
    if (list.empty()) continue;
    const int index = list.back()->getFrameIndex();
    if (!found || index > last) last = index;
    found = true;
  }
  return last;
}

// Each frame after the first gives a step that leads to it from its predecessor, so a single frame
// makes no step and shows only through updateActionToTimeLine. Without a target the old actions
// stay and null is returned.
ge::Spawn* ActionNode::refreshActionProperty() {
  if (!object_) return nullptr;
  ge::Vector<ge::FiniteTimeAction*> sequences;
  for (const auto& list : frames_) {
    if (list.empty()) continue;
    ge::Vector<ge::FiniteTimeAction*> steps;
    for (ssize_t i = 1; i < list.size(); ++i) {
      ActionFrame* frame = list.at(i);
      ActionFrame* previous = list.at(i - 1);
      // Indexes 0, 10 and 25 at a unit time of 0.1 give steps of 1.0 and 1.5 seconds.
      const float duration =
          static_cast<float>(frame->getFrameIndex() - previous->getFrameIndex()) * unitTime_;
      if (ge::ActionInterval* action = frame->getAction(duration)) steps.pushBack(action);
    }
    if (steps.empty()) continue;
    // A lone step is paired with an ExtraAction as filler, since the two-action form needs a
    // second part.
    ge::Sequence* sequence = steps.size() == 1
        ? ge::Sequence::createWithTwoActions(steps.at(0), ge::ExtraAction::create())
        : ge::Sequence::create(steps);
    if (sequence) sequences.pushBack(sequence);
  }
  if (action_) {
    action_->release();
    action_ = nullptr;
  }
  if (actionSpawn_) {
    actionSpawn_->release();
    actionSpawn_ = nullptr;
  }
  // Without any step actionSpawn_ stays null, which makes playAction do nothing. The retain is
  // balanced by the destructor or the next rebuild.
  if (!sequences.empty()) {
    actionSpawn_ = sequences.size() == 1
        ? ge::Spawn::createWithTwoActions(sequences.at(0), ge::ExtraAction::create())
        : ge::Spawn::create(sequences);
    if (actionSpawn_) actionSpawn_->retain();
  }
  return actionSpawn_;
}

// Each run wraps the kept spawn in a fresh sequence. The previous action_ is released here but not
// stopped, so stopAction has to come first, while action_ still names the running action;
// ActionObject::play keeps this order.
void ActionNode::playAction() {
  if (!object_ || !actionSpawn_) return;
  if (action_) {
    action_->release();
    action_ = nullptr;
  }
  action_ = ge::Sequence::createWithTwoActions(actionSpawn_, ge::ExtraAction::create());
  if (!action_) return;
  action_->retain();
  runAction();
}

void ActionNode::runAction() {
  ge::Node* node = getActionNode();
  if (node && action_) node->runAction(action_);
}

void ActionNode::stopAction() {
  ge::Node* node = getActionNode();
  if (node && action_) node->stopAction(action_);
}

bool ActionNode::isActionDoneOnce() { return !action_ || action_->isDone(); }

ge::Node* ActionNode::getActionNode() { return dynamic_cast<ge::Node*>(object_); }

// In each list the first frame at or after time decides: it is applied whole when hit exactly or
// when it heads the list, else interpolated from its predecessor. Past the last frame nothing
// matches and the property stays as it is.
void ActionNode::updateActionToTimeLine(float time) {
  for (const auto& list : frames_) {
    for (ssize_t i = 0; i < list.size(); ++i) {
      ActionFrame* frame = list.at(i);
      const float frameTime = static_cast<float>(frame->getFrameIndex()) * unitTime_;
      if (frameTime == time) {
        easingToFrame(1.0f, 1.0f, nullptr, frame);
        break;
      }
      if (frameTime > time) {
        if (i == 0) {
          easingToFrame(1.0f, 1.0f, nullptr, frame);
        } else {
          ActionFrame* previous = list.at(i - 1);
          const float previousTime = static_cast<float>(previous->getFrameIndex()) * unitTime_;
          const float duration =
              static_cast<float>(frame->getFrameIndex() - previous->getFrameIndex()) * unitTime_;
          // The previous frame is applied in full first, so that the step starts from its state
          // and not from whatever the widget showed before.
          easingToFrame(duration, 1.0f, nullptr, previous);
          // Frames 0 and 10 at a unit time of 0.1 with time 0.25 give a duration of 1.0 and a
          // progress of 0.25. A duration that isn't positive counts as finished, which avoids the
          // division.
          easingToFrame(duration, duration > 0 ? (time - previousTime) / duration : 1.0f,
                        previous, frame);
        }
        break;
      }
    }
  }
}

// delay is no waiting time but the progress handed to update, 1 being the end. The action is
// started and updated by hand instead of being run on the node, so one state is applied and
// nothing keeps running.
void ActionNode::easingToFrame(float duration, float delay, ActionFrame* srcFrame,
                               ActionFrame* destFrame) {
  if (!destFrame) return;
  ge::ActionInterval* action = destFrame->getAction(duration, srcFrame);
  ge::Node* node = getActionNode();
  if (!action || !node) return;
  action->startWithTarget(node);
  action->update(delay);
}

}  // namespace studio
