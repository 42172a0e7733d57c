#include "engine/2d/ClippingNode.h"

#include <GL/gl.h>

#include "engine/2d/SceneGraph.h"
#include "engine/base/Director.h"
#include "engine/base/Log.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace ge {

int ClippingNode::s_stencilLayer = -1;
int ClippingNode::s_stencilBits = -1;

namespace {

bool s_depthWarned = false;

}  // namespace

ClippingNode* ClippingNode::create() { return create(nullptr); }

ClippingNode* ClippingNode::create(Node* stencil) {
  auto* node = new ClippingNode();
  if (node->init(stencil)) return static_cast<ClippingNode*>(node->autorelease());
  delete node;
  return nullptr;
}

ClippingNode::~ClippingNode() {
  if (stencil_ != nullptr) {
    stencil_->stopAllActions();
    stencil_->release();
  }
}

bool ClippingNode::init(Node* stencil) {
  if (stencil != nullptr) stencil->retain();
  if (stencil_ != nullptr) stencil_->release();
  stencil_ = stencil;
  alphaThreshold_ = 1.0f;
  inverted_ = false;
  if (s_stencilBits < 0 && glGetString(GL_VERSION) != nullptr) {
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    s_stencilBits = bits;
  }
  return true;
}

void ClippingNode::setStencil(Node* stencil) {
  if (stencil == stencil_) return;
  if (stencil != nullptr) stencil->retain();
  if (stencil_ != nullptr) stencil_->release();
  stencil_ = stencil;
}

void ClippingNode::onEnter() {
  Node::onEnter();
  if (stencil_ != nullptr) stencil_->onEnter();
}

void ClippingNode::onEnterTransitionDidFinish() {
  Node::onEnterTransitionDidFinish();
  if (stencil_ != nullptr) stencil_->onEnterTransitionDidFinish();
}

void ClippingNode::onExitTransitionDidStart() {
  if (stencil_ != nullptr) stencil_->onExitTransitionDidStart();
  Node::onExitTransitionDidStart();
}

void ClippingNode::onExit() {
  if (stencil_ != nullptr) stencil_->onExit();
  Node::onExit();
}

void ClippingNode::addCameraMask(int flag, bool applyChildren) {
  Node::addCameraMask(flag, applyChildren);
  if (stencil_ != nullptr) stencil_->addCameraMask(flag, applyChildren);
}

void ClippingNode::removeCameraMask(int flag, bool applyChildren) {
  Node::removeCameraMask(flag, applyChildren);
  if (stencil_ != nullptr) stencil_->removeCameraMask(flag, applyChildren);
}

void ClippingNode::visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) {
  if (!visible_ || !hasContent() || !isVisitableByVisitingCamera() || renderer == nullptr) return;
  const uint32_t flags = processParentFlags(parentTransform, parentFlags);
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadMatrix(MS::MATRIX_STACK_MODELVIEW, modelViewTransform_);

  // Every step is queued at the node's own global order, so the group brackets exactly
  // this node's stencil and children wherever the node sorts.
  const float order = getGlobalZOrder();
  groupCommand_.init(order);
  renderer->addCommand(&groupCommand_);
  renderer->pushGroup(groupCommand_.getRenderQueueID());

  beforeVisitCmd_.init(order);
  beforeVisitCmd_.func = [this]() { onBeforeVisit(); };
  renderer->addCommand(&beforeVisitCmd_);
  if (stencil_ != nullptr) stencil_->visit(renderer, modelViewTransform_, flags);
  afterDrawStencilCmd_.init(order);
  afterDrawStencilCmd_.func = [this]() { onAfterDrawStencil(); };
  renderer->addCommand(&afterDrawStencilCmd_);

  const bool visibleByCamera = isVisitableByVisitingCamera();
  sortAllChildren();
  ssize_t i = 0;
  for (; i < children_.size() && children_.at(i)->getLocalZOrder() < 0; ++i)
    children_.at(i)->visit(renderer, modelViewTransform_, flags);
  if (visibleByCamera) draw(renderer, modelViewTransform_, flags);
  for (; i < children_.size(); ++i) children_.at(i)->visit(renderer, modelViewTransform_, flags);

  afterVisitCmd_.init(order);
  afterVisitCmd_.func = [this]() { onAfterVisit(); };
  renderer->addCommand(&afterVisitCmd_);

  renderer->popGroup();
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void ClippingNode::onBeforeVisit() {
  ++s_stencilLayer;
  // 1 << 31 and beyond is undefined, and a level without a plane of its own cannot clip.
  const int bits = s_stencilBits < 0 ? 8 : s_stencilBits;
  active_ = s_stencilLayer < bits && s_stencilLayer < 31;
  if (!active_) {
    if (!s_depthWarned) {
      log("ClippingNode: nesting deeper than the %d stencil bits is not clipped", bits);
      s_depthWarned = true;
    }
    return;
  }
  const GLint maskLayer = 1 << s_stencilLayer;
  maskLayerLE_ = maskLayer | (maskLayer - 1);

  GLint value = 0;
  currentStencilEnabled_ = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
  glGetIntegerv(GL_STENCIL_WRITEMASK, &value);
  currentStencilWriteMask_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_FUNC, &value);
  currentStencilFunc_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_REF, &currentStencilRef_);
  glGetIntegerv(GL_STENCIL_VALUE_MASK, &value);
  currentStencilValueMask_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_FAIL, &value);
  currentStencilFail_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &value);
  currentStencilPassDepthFail_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &value);
  currentStencilPassDepthPass_ = static_cast<unsigned>(value);

  glEnable(GL_STENCIL_TEST);
  glStencilMask(static_cast<GLuint>(maskLayer));
  currentDepthWriteMask_ = GL::isDepthWriteEnabled();
  GL::setDepthWrite(false);

  glStencilFunc(GL_NEVER, maskLayer, static_cast<GLuint>(maskLayer));
  glStencilOp(inverted_ ? GL_REPLACE : GL_ZERO, GL_KEEP, GL_KEEP);
  drawFullScreenQuadClearStencil();

  glStencilFunc(GL_NEVER, maskLayer, static_cast<GLuint>(maskLayer));
  glStencilOp(inverted_ ? GL_ZERO : GL_REPLACE, GL_KEEP, GL_KEEP);

  if (alphaThreshold_ < 1.0f) {
    currentAlphaTestEnabled_ = glIsEnabled(GL_ALPHA_TEST) == GL_TRUE;
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &value);
    currentAlphaTestFunc_ = static_cast<unsigned>(value);
    glGetFloatv(GL_ALPHA_TEST_REF, &currentAlphaTestRef_);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, alphaThreshold_);
  }
}

void ClippingNode::drawFullScreenQuadClearStencil() {
  using MS = Director::MatrixStackType;
  Director* director = Director::getInstance();
  director->pushMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->loadIdentityMatrix(MS::MATRIX_STACK_MODELVIEW);
  director->pushMatrix(MS::MATRIX_STACK_PROJECTION);
  director->loadIdentityMatrix(MS::MATRIX_STACK_PROJECTION);
  GLProgram* program = GLProgramCache::getInstance()->getGLProgram(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_Position_uColor]);
  if (program != nullptr) {
    program->use();
    program->setUniformsForBuiltins();
    program->setUniformLocationWith4f(program->getUniformLocation("u_color"), 1, 1, 1, 1);
    static const GLfloat vertices[] = {-1, -1, 1, -1, 1, 1, -1, 1};
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    GL::bindVAO(0);
    GL::enableVertexAttribs(1u << GLProgram::VERTEX_ATTRIB_POSITION);
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, 0, vertices);
    glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    if (Renderer* renderer = getRenderer()) {
      renderer->addDrawnBatches(1);
      renderer->addDrawnVertices(4);
    }
  }
  director->popMatrix(MS::MATRIX_STACK_PROJECTION);
  director->popMatrix(MS::MATRIX_STACK_MODELVIEW);
}

void ClippingNode::onAfterDrawStencil() {
  if (!active_) return;
  if (alphaThreshold_ < 1.0f) {
    glAlphaFunc(currentAlphaTestFunc_, currentAlphaTestRef_);
    if (!currentAlphaTestEnabled_) glDisable(GL_ALPHA_TEST);
  }
  GL::setDepthWrite(currentDepthWriteMask_);
  glStencilFunc(GL_EQUAL, maskLayerLE_, static_cast<GLuint>(maskLayerLE_));
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void ClippingNode::onAfterVisit() {
  if (active_) {
    glStencilFunc(currentStencilFunc_, currentStencilRef_, currentStencilValueMask_);
    glStencilOp(currentStencilFail_, currentStencilPassDepthFail_, currentStencilPassDepthPass_);
    glStencilMask(currentStencilWriteMask_);
    if (!currentStencilEnabled_) glDisable(GL_STENCIL_TEST);
  }
  --s_stencilLayer;
}

}  // namespace ge
