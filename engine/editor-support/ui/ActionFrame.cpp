/*
 * Turns key frames into engine actions that bring a widget to the frame's target value. Each
 * concrete frame creates the action for its own property and passes it through getEasingAction,
 * which wraps it according to easingType_. Target, easing type and easing parameters are read at
 * that moment, so they must be set before getAction is called; later changes do not reach an
 * action already made.
 */
#include "engine/editor-support/ui/ActionFrame.h"

#include "engine/actions/ActionAppearance.h"
#include "engine/actions/ActionEase.h"
#include "engine/actions/ActionTransform.h"
#include "engine/base/Log.h"

namespace studio {

// A frame class without its own override ends up here, so callers have to cope with null.
ge::ActionInterval* ActionFrame::getAction(float /*duration*/) {
  ge::log("Need a definition of <getAction> for ActionFrame");
  return nullptr;
}

ge::ActionInterval* ActionFrame::getAction(float duration, ActionFrame* /*source*/) {
  // The call is virtual, so a move or scale frame runs its own version and the source is ignored.
  return getAction(duration);
}

void ActionFrame::setEasingParameter(const std::vector<float>& parameters) {
  easingParameter_ = parameters;
}

ge::ActionInterval* ActionFrame::getEasingAction(ge::ActionInterval* action) {
  using namespace ge;
  if (!action) return nullptr;
  // Types 1 to 30 are ten curve families of three, in the order in, out, in-out. Type 8 is the
  // second of the third family, cubic out. Type 0 and other unlisted numbers return the action
  // unwrapped, which plays linear.
  switch (easingType_) {
    case -1: {
      // A curve needs its four control values; with fewer the frame plays linear.
      if (easingParameter_.size() < 4) return action;
      auto* ease = EaseBezierAction::create(action);
      if (ease)
        ease->setBezierParams(easingParameter_[0], easingParameter_[1], easingParameter_[2],
                              easingParameter_[3]);
      return ease;
    }
    case 1: return EaseSineIn::create(action);
    case 2: return EaseSineOut::create(action);
    case 3: return EaseSineInOut::create(action);
    case 4: return EaseQuadraticActionIn::create(action);
    case 5: return EaseQuadraticActionOut::create(action);
    case 6: return EaseQuadraticActionInOut::create(action);
    case 7: return EaseCubicActionIn::create(action);
    case 8: return EaseCubicActionOut::create(action);
    case 9: return EaseCubicActionInOut::create(action);
    case 10: return EaseQuarticActionIn::create(action);
    case 11: return EaseQuarticActionOut::create(action);
    case 12: return EaseQuarticActionInOut::create(action);
    case 13: return EaseQuinticActionIn::create(action);
    case 14: return EaseQuinticActionOut::create(action);
    case 15: return EaseQuinticActionInOut::create(action);
    case 16: return EaseExponentialIn::create(action);
    case 17: return EaseExponentialOut::create(action);
    case 18: return EaseExponentialInOut::create(action);
    case 19: return EaseCircleActionIn::create(action);
    case 20: return EaseCircleActionOut::create(action);
    case 21: return EaseCircleActionInOut::create(action);
    case 22: return EaseElasticIn::create(action, 0.3f);
    case 23: return EaseElasticOut::create(action, 0.3f);
    case 24: return EaseElasticInOut::create(action, 0.3f);
    case 25: return EaseBackIn::create(action);
    case 26: return EaseBackOut::create(action);
    case 27: return EaseBackInOut::create(action);
    case 28: return EaseBounceIn::create(action);
    case 29: return EaseBounceOut::create(action);
    case 30: return EaseBounceInOut::create(action);
    default: return action;
  }
}

ActionMoveFrame::ActionMoveFrame() { frameType_ = static_cast<int>(FrameType::Move); }
ge::ActionInterval* ActionMoveFrame::getAction(float duration) {
  return getEasingAction(ge::MoveTo::create(duration, position_));
}

ActionScaleFrame::ActionScaleFrame() { frameType_ = static_cast<int>(FrameType::Scale); }
ge::ActionInterval* ActionScaleFrame::getAction(float duration) {
  return getEasingAction(ge::ScaleTo::create(duration, scaleX_, scaleY_));
}

ActionRotationFrame::ActionRotationFrame() { frameType_ = static_cast<int>(FrameType::Rotate); }
ge::ActionInterval* ActionRotationFrame::getAction(float duration) {
  return getEasingAction(ge::RotateTo::create(duration, rotation_));
}
ge::ActionInterval* ActionRotationFrame::getAction(float duration, ActionFrame* source) {
  // The cast gives null both for a missing source and for a frame of another kind; either way the
  // turn goes to the absolute angle.
  auto* from = dynamic_cast<ActionRotationFrame*>(source);
  if (!from) return getAction(duration);
  // Turning by the difference keeps direction and full turns: from 0 to 720 it turns by 720. It
  // relies on the widget already standing at the source's angle: from 30 to 90 it turns by 60, so
  // a widget at 40 would end at 100.
  return getEasingAction(ge::RotateBy::create(duration, rotation_ - from->getRotation()));
}

ActionTintFrame::ActionTintFrame() { frameType_ = static_cast<int>(FrameType::Tint); }
ge::ActionInterval* ActionTintFrame::getAction(float duration) {
  return getEasingAction(ge::TintTo::create(duration, color_.r, color_.g, color_.b));
}

ActionFadeFrame::ActionFadeFrame() { frameType_ = static_cast<int>(FrameType::Fade); }
ge::ActionInterval* ActionFadeFrame::getAction(float duration) {
  // The opacity is cut to a whole number and only its low eight bits are kept, so values outside 0
  // to 255 wrap instead of clamping: 256 becomes 0 and 300 becomes 44.
  return getEasingAction(
      ge::FadeTo::create(duration, static_cast<uint8_t>(static_cast<int>(opacity_) & 0xff)));
}

}  // namespace studio
