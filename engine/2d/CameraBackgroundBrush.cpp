#include "engine/2d/CameraBackgroundBrush.h"

#include <cstddef>

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/renderer/GLStateCache.h"

namespace ge {

CameraBackgroundBrush::~CameraBackgroundBrush() {
  if (glProgramState_) glProgramState_->release();
}

CameraBackgroundBrush* CameraBackgroundBrush::createNoneBrush() {
  CameraBackgroundBrush* brush = new CameraBackgroundBrush();
  brush->init();
  brush->autorelease();
  return brush;
}

CameraBackgroundDepthBrush* CameraBackgroundBrush::createDepthBrush(float depth) {
  return CameraBackgroundDepthBrush::create(depth);
}

CameraBackgroundColorBrush* CameraBackgroundBrush::createColorBrush(const Color4F& color,
                                                                    float depth) {
  return CameraBackgroundColorBrush::create(color, depth);
}

CameraBackgroundDepthBrush* CameraBackgroundDepthBrush::create(float depth) {
  CameraBackgroundDepthBrush* brush = new CameraBackgroundDepthBrush();
  brush->init();
  brush->depth_ = depth;
  brush->autorelease();
  return brush;
}

bool CameraBackgroundDepthBrush::loadProgramState() {
  if (glProgramState_) return true;
  GLProgram* program = GLProgramCache::getInstance()->getGLProgram(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_CameraClear]);
  if (program) glProgramState_ = GLProgramState::getOrCreateWithGLProgram(program);
  if (glProgramState_) glProgramState_->retain();
  return glProgramState_ != nullptr;
}

bool CameraBackgroundDepthBrush::init() {
  static const Vertex kQuad[4] = {
      {{-1, 1, 0}, {0, 0, 0, 255}, {0, 1}},
      {{-1, -1, 0}, {0, 0, 0, 255}, {0, 0}},
      {{1, 1, 0}, {0, 0, 0, 255}, {1, 1}},
      {{1, -1, 0}, {0, 0, 0, 255}, {1, 0}},
  };
  for (int i = 0; i < 4; ++i) quad_[i] = kQuad[i];
  return true;
}

void CameraBackgroundDepthBrush::drawBackground(Camera*) {
  // Without the clear program there is nothing to draw with; the pass keeps its depth.
  if (!loadProgramState()) return;
  const GLboolean writeColor = clearColor_ ? GL_TRUE : GL_FALSE;
  glColorMask(writeColor, writeColor, writeColor, writeColor);
  glStencilMask(0);

  const GLboolean oldDepthTest = glIsEnabled(GL_DEPTH_TEST);
  GLint oldDepthFunc = GL_LESS;
  glGetIntegerv(GL_DEPTH_FUNC, &oldDepthFunc);
  GLboolean oldDepthMask = GL_TRUE;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &oldDepthMask);

  glDepthMask(GL_TRUE);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_ALWAYS);

  glProgramState_->setUniformFloat("depth", depth_);
  glProgramState_->apply(Mat4());

  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_COLOR) |
                          (1u << GLProgram::VERTEX_ATTRIB_TEX_COORD));
  const GLsizei stride = sizeof(Vertex);
  const char* base = reinterpret_cast<const char*>(quad_);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
                        base + offsetof(Vertex, position));
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        base + offsetof(Vertex, color));
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, stride,
                        base + offsetof(Vertex, texCoord));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  static const GLushort kIndices[6] = {0, 1, 2, 3, 2, 1};
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kIndices);

  if (!oldDepthTest) glDisable(GL_DEPTH_TEST);
  glDepthFunc(static_cast<GLenum>(oldDepthFunc));
  if (!oldDepthMask) glDepthMask(GL_FALSE);
  // Every stencil bit writable again (wider than any stencil buffer on this platform).
  glStencilMask(0xFFFFF);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

CameraBackgroundColorBrush* CameraBackgroundColorBrush::create(const Color4F& color,
                                                               float depth) {
  CameraBackgroundColorBrush* brush = new CameraBackgroundColorBrush();
  brush->init();
  brush->setColor(color);
  brush->depth_ = depth;
  brush->autorelease();
  return brush;
}

bool CameraBackgroundColorBrush::init() {
  const bool ok = CameraBackgroundDepthBrush::init();
  clearColor_ = true;
  return ok;
}

void CameraBackgroundColorBrush::setColor(const Color4F& color) {
  for (Vertex& v : quad_) {
    v.color[0] = static_cast<uint8_t>(color.r * 255);
    v.color[1] = static_cast<uint8_t>(color.g * 255);
    v.color[2] = static_cast<uint8_t>(color.b * 255);
    v.color[3] = static_cast<uint8_t>(color.a * 255);
  }
}

}  // namespace ge
