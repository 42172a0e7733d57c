/*
 * Clips drawing with one stencil bit per nesting level. A pass has a fixed order: begin() saves
 * the GL state, clears the level's bit and prepares for the stencil, which the caller draws;
 * afterDrawStencil() switches to testing for the content; end() restores the stencil state and
 * gives the level back. The level counter is static, so passes must nest strictly, and each
 * running level needs its own object because the saved state lives in members.
 */
#include "engine/2d/StencilClip.h"

#include <GL/gl.h>

#include "engine/2d/SceneGraph.h"
#include "engine/platform/Director.h"
#include "engine/base/Log.h"
#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"

namespace ge {

int StencilClip::s_layer = -1;
int StencilClip::s_bits = -1;

namespace {

bool s_depthWarned = false;

}  // namespace

bool StencilClip::begin(bool inverted, float alphaThreshold) {
  ++s_layer;
  // The bit count is read at the first pass, when a GL context is current, and then kept.
  if (s_bits < 0) {
    GLint bits = 0;
    glGetIntegerv(GL_STENCIL_BITS, &bits);
    s_bits = bits;
  }
  // A level past the stencil bits writes no plane (the write mask holds no bit the buffer
  // has) and its content stays clipped by the enclosing levels. From level 31 a shift
  // would overflow: such a level has no bit at all and tests levels 0 to 30.
  const bool ownPlane = s_layer < s_bits;
  if (!ownPlane && !s_depthWarned) {
    log("StencilClip: nesting deeper than the %d stencil bits clips by the outer levels only", s_bits);
    s_depthWarned = true;
  }

  alphaThreshold_ = alphaThreshold;
  // Level 2 gets maskLayer 4 and maskLayerLE_ 4 | 3 = 7: its own bit and the two enclosing ones.
  const GLint maskLayer = s_layer < 31 ? GLint(1) << s_layer : 0;
  maskLayerLE_ = s_layer < 31 ? maskLayer | (maskLayer - 1) : 0x7FFFFFFF;

  GLint value = 0;
  savedStencilEnabled_ = glIsEnabled(GL_STENCIL_TEST) == GL_TRUE;
  glGetIntegerv(GL_STENCIL_WRITEMASK, &value);
  savedWriteMask_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_FUNC, &value);
  savedFunc_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_REF, &savedRef_);
  glGetIntegerv(GL_STENCIL_VALUE_MASK, &value);
  savedValueMask_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_FAIL, &value);
  savedFail_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_FAIL, &value);
  savedDepthFail_ = static_cast<unsigned>(value);
  glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &value);
  savedDepthPass_ = static_cast<unsigned>(value);

  // The stencil test that fails every fragment keeps colour out; without a stencil buffer
  // every test passes, so colour writes are off as well until the stencil is drawn.
  glGetBooleanv(GL_COLOR_WRITEMASK, savedColorMask_);
  glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);

  GL::depthOrStencilUsed();
  glEnable(GL_STENCIL_TEST);
  glStencilMask(static_cast<GLuint>(maskLayer));
  savedDepthWrite_ = GL::isDepthWriteEnabled();
  GL::setDepthWrite(false);

  // GL_NEVER fails fragments before the depth test, so only the first operation of glStencilOp
  // acts, and the write mask limits it to this level's bit. The plane starts as 0, or as 1 when
  // inverted.
  glStencilFunc(GL_NEVER, maskLayer, static_cast<GLuint>(maskLayer));
  glStencilOp(inverted ? GL_REPLACE : GL_ZERO, GL_KEEP, GL_KEEP);
  clearPlane();

  // The stencil writes the opposite value: 1 where its shape is kept, 0 where it is cut out.
  glStencilFunc(GL_NEVER, maskLayer, static_cast<GLuint>(maskLayer));
  glStencilOp(inverted ? GL_ZERO : GL_REPLACE, GL_KEEP, GL_KEEP);

  // At a threshold of 1 or more the alpha state is neither saved nor changed; afterDrawStencil()
  // repeats this check before restoring it.
  if (alphaThreshold_ < 1.0f) {
    savedAlphaTest_ = glIsEnabled(GL_ALPHA_TEST) == GL_TRUE;
    glGetIntegerv(GL_ALPHA_TEST_FUNC, &value);
    savedAlphaFunc_ = static_cast<unsigned>(value);
    glGetFloatv(GL_ALPHA_TEST_REF, &savedAlphaRef_);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, alphaThreshold_);
  }
  return ownPlane;
}

// A full-screen quad through the stencil test that always fails, writing the plane.
void StencilClip::clearPlane() {
  using MS = Director::MatrixStackType;
  // Under identity matrices the corners from -1 to 1 span the whole viewport. The pops stand
  // outside the program check so that the stacks balance either way.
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

void StencilClip::afterDrawStencil() {
  glColorMask(savedColorMask_[0], savedColorMask_[1], savedColorMask_[2], savedColorMask_[3]);
  if (alphaThreshold_ < 1.0f) {
    glAlphaFunc(savedAlphaFunc_, savedAlphaRef_);
    if (!savedAlphaTest_) glDisable(GL_ALPHA_TEST);
  }
  GL::setDepthWrite(savedDepthWrite_);
  // Content passes only where all bits of maskLayerLE_ are set: at level 2 a stencil value of 7
  // passes and 3 fails. The keep operations stop content from altering the planes.
  glStencilFunc(GL_EQUAL, maskLayerLE_, static_cast<GLuint>(maskLayerLE_));
  glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
}

void StencilClip::end() {
  glStencilFunc(savedFunc_, savedRef_, savedValueMask_);
  glStencilOp(savedFail_, savedDepthFail_, savedDepthPass_);
  glStencilMask(savedWriteMask_);
  if (!savedStencilEnabled_) glDisable(GL_STENCIL_TEST);
  --s_layer;
}

}  // namespace ge
