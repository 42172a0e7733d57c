/*
 * Brackets a node's drawing with two queued commands, one switching the GL scissor test on and one
 * switching it off. Nothing is queued until setClippingRect() has been called.
 */
#include "engine/2d/ClippingProtocol.h"

#include <GL/gl.h>

#include "engine/platform/Director.h"
#include "engine/platform/GLView.h"
#include "engine/renderer/Renderer.h"

namespace ge {

void ClippingProtocol::setClippingRect(const Rect& rect) {
  clippingRect_ = rect;
  clippingEnabled_ = true;
}

void ClippingProtocol::beginClipping(Renderer* renderer, float globalZOrder) {
  if (!clippingEnabled_ || !renderer) return;
  beginClipCommand_.init(globalZOrder);
  // The rectangle is read when the command runs, so a change made after queuing still applies to
  // this frame.
  beginClipCommand_.func = [this] { onBeginClip(); };
  if (clipping3D_) beginClipCommand_.set3D(true);
  renderer->addCommand(&beginClipCommand_);
}

void ClippingProtocol::endClipping(Renderer* renderer, float globalZOrder) {
  if (!clippingEnabled_ || !renderer) return;
  endClipCommand_.init(globalZOrder);
  endClipCommand_.func = [this] { onEndClip(); };
  if (clipping3D_) endClipCommand_.set3D(true);
  renderer->addCommand(&endClipCommand_);
}

void ClippingProtocol::onBeginClip() {
  glEnable(GL_SCISSOR_TEST);
  // The rectangle needs a view to convert it from points; without one the scissor box stays as it
  // was.
  if (GLView* view = Director::getInstance()->getOpenGLView())
    view->setScissorInPoints(clippingRect_.origin.x, clippingRect_.origin.y,
                             clippingRect_.size.width, clippingRect_.size.height);
}

void ClippingProtocol::onEndClip() { glDisable(GL_SCISSOR_TEST); }

}  // namespace ge
