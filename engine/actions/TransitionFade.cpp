#include "engine/actions/TransitionFade.h"

#include <new>

#include "engine/2d/Layer.h"
#include "engine/actions/ActionAppearance.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/CallFunc.h"

namespace ge {

TransitionFade* TransitionFade::create(float duration, Scene* scene, const Color3B& color) {
  TransitionFade* ret = new (std::nothrow) TransitionFade();
  if (ret && ret->initWithDuration(duration, scene, color)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

TransitionFade* TransitionFade::create(float duration, Scene* scene) {
  return create(duration, scene, Color3B(0, 0, 0));
}

bool TransitionFade::initWithDuration(float t, Scene* scene, const Color3B& color) {
  if (!TransitionScene::initWithDuration(t, scene)) return false;
  color_ = Color4B(color.r, color.g, color.b, 0);
  return true;
}

bool TransitionFade::initWithDuration(float t, Scene* scene) {
  return initWithDuration(t, scene, Color3B(0, 0, 0));
}

void TransitionFade::onEnter() {
  TransitionScene::onEnter();
  LayerColor* layer = LayerColor::create(color_);
  inScene_->setVisible(false);
  if (!layer) {
    // Without the colour layer nothing would ever finish: swap at once.
    hideOutShowIn();
    finish();
    return;
  }
  addChild(layer, 2, kFadeTag);
  Node* f = getChildByTag(kFadeTag);
  const float half = duration_ / 2;
  runOn(f, Sequence::create(FadeIn::create(half), CallFunc::create([this] { hideOutShowIn(); }),
                            FadeOut::create(half), CallFunc::create([this] { finish(); }),
                            nullptr));
}

void TransitionFade::onExit() {
  removeActionsOn(getChildByTag(kFadeTag));
  TransitionScene::onExit();
  removeChildByTag(kFadeTag, false);
}

}  // namespace ge
