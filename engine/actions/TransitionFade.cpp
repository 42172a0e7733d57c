/*
 * Implements two scene changes that end in the base class's finish. The plain fade runs a colour
 * layer up and down over the live scenes and swaps their visibility while the layer is opaque. The
 * cross-fade draws both scenes into textures once and fades the outgoing picture away over the
 * incoming one. Both keep their layer under the same tag, which onExit uses to find it, stop its
 * actions and take it off.
 */
#include "engine/actions/TransitionFade.h"

#include <GL/gl.h>

#include <new>

#include "engine/2d/Layer.h"
#include "engine/2d/RenderTexture.h"
#include "engine/2d/SceneGraph.h"
#include "engine/2d/Sprite.h"
#include "engine/actions/ActionAppearance.h"
#include "engine/actions/ActionComposite.h"
#include "engine/actions/CallFunc.h"
#include "engine/platform/Director.h"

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
  // Alpha starts at 0, so the layer is invisible until FadeIn raises it.
  color_ = Color4B(color.r, color.g, color.b, 0);
  return true;
}

bool TransitionFade::initWithDuration(float t, Scene* scene) {
  return initWithDuration(t, scene, Color3B(0, 0, 0));
}

void TransitionFade::onEnter() {
  TransitionScene::onEnter();
  LayerColor* layer = LayerColor::create(color_);
  // The base onEnter has already entered the incoming scene; it stays hidden until the midpoint so
  // that only the outgoing one shows behind the layer.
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
  // For a duration of 1 the layer turns opaque by 0.5, the scenes swap, and it is clear again at
  // 1, when finish runs. The callbacks capture this, so the sequence must not outlive the
  // transition.
  runOn(f, Sequence::create(FadeIn::create(half), CallFunc::create([this] { hideOutShowIn(); }),
                            FadeOut::create(half), CallFunc::create([this] { finish(); }),
                            nullptr));
}

void TransitionFade::onExit() {
  // Has to come before the layer is removed, since the tag lookup finds it only while it is a
  // child.
  removeActionsOn(getChildByTag(kFadeTag));
  TransitionScene::onExit();
  removeChildByTag(kFadeTag, false);
}

// ---- Cross-fade ---------------------------------------------------------------------------

namespace {
constexpr unsigned int kDepth24Stencil8 = 0x88F0;

// A window-size render texture holding a snapshot of scene, centred in the window; null
// when it cannot be made or has no sprite to show it.
RenderTexture* snapshot(Scene* scene) {
  Director* director = Director::getInstance();
  const Size s = director->getWinSize();
  RenderTexture* texture = RenderTexture::create(static_cast<int>(s.width),
                                                 static_cast<int>(s.height),
                                                 Texture2D::PixelFormat::RGBA8888,
                                                 kDepth24Stencil8);
  if (!texture || !texture->getSprite()) return nullptr;
  texture->getSprite()->setAnchorPoint(Vec2(0.5f, 0.5f));
  texture->setPosition(s.width / 2, s.height / 2);
  texture->setAnchorPoint(Vec2(0.5f, 0.5f));
  // Everything the visit draws between begin and end goes into the texture instead of the window.
  texture->begin();
  scene->visit(getRenderer(),
               director->getMatrix(Director::MatrixStackType::MATRIX_STACK_MODELVIEW), 0);
  texture->end();
  return texture;
}
}  // namespace

TransitionCrossFade* TransitionCrossFade::create(float t, Scene* scene) {
  TransitionCrossFade* ret = new (std::nothrow) TransitionCrossFade();
  if (ret && ret->initWithDuration(t, scene)) {
    ret->autorelease();
    return ret;
  }
  if (ret) ret->release();
  return nullptr;
}

void TransitionCrossFade::draw(Renderer*, const Mat4&, uint32_t) {}

void TransitionCrossFade::onEnter() {
  TransitionScene::onEnter();
  LayerColor* layer = LayerColor::create(Color4B(0, 0, 0, 0));
  // Each step runs only if the one before succeeded, so testing out alone covers the layer and
  // both snapshots.
  RenderTexture* in = layer ? snapshot(inScene_) : nullptr;
  RenderTexture* out = in ? snapshot(outScene_) : nullptr;
  if (!out) {
    // Nothing to blend: add nothing, run nothing, and go to the incoming scene at once.
    hideOutShowIn();
    finish();
    return;
  }
  // The incoming picture is added onto the clear layer, and the outgoing one is mixed over it by
  // its alpha: at alpha 0.25 the result is a quarter outgoing and three quarters incoming. This
  // needs the incoming picture drawn first.
  in->getSprite()->setBlendFunc(BlendFunc{GL_ONE, GL_ONE});
  out->getSprite()->setBlendFunc(BlendFunc{GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA});
  layer->addChild(in);
  layer->addChild(out);
  in->getSprite()->setOpacity(255);
  out->getSprite()->setOpacity(255);
  // The fade runs on the sprite inside the render texture, not on the texture node, which is why
  // onExit reaches through to the sprites.
  runOn(out->getSprite(), Sequence::create(FadeTo::create(duration_, 0),
                                           CallFunc::create([this] { hideOutShowIn(); }),
                                           CallFunc::create([this] { finish(); }), nullptr));
  addChild(layer, 2, TransitionFade::kFadeTag);
}

void TransitionCrossFade::onExit() {
  // There is no layer when onEnter took the immediate path.
  if (Node* layer = getChildByTag(TransitionFade::kFadeTag)) {
    for (Node* child : layer->getChildren())
      if (auto* texture = dynamic_cast<RenderTexture*>(child)) removeActionsOn(texture->getSprite());
  }
  removeChildByTag(TransitionFade::kFadeTag, false);
  TransitionScene::onExit();
}

}  // namespace ge
