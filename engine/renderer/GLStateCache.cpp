#include "engine/renderer/GLStateCache.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/platform/Configuration.h"
#include "engine/renderer/DirectorLink.h"
#include "engine/renderer/RenderState.h"

namespace ge {
namespace GL {
namespace {

constexpr GLuint kNone = ~0u;

GLuint s_currentProgram = kNone;
GLuint s_boundTextures[kMaxTextureUnits] = {kNone, kNone, kNone, kNone, kNone, kNone,
                                            kNone, kNone, kNone, kNone, kNone, kNone,
                                            kNone, kNone, kNone, kNone};
GLenum s_blendSrc = kNone;
GLenum s_blendDst = kNone;
GLenum s_activeTexture = kNone;
uint32_t s_attributeFlags = 0;
GLuint s_vao = 0;

void setBlending(GLenum sfactor, GLenum dfactor) {
  RenderState::StateBlock* mirror = RenderState::StateBlock::getDefaultStateBlock();
  if (sfactor == GL_ONE && dfactor == GL_ZERO) {
    glDisable(GL_BLEND);
    if (mirror) mirror->setBlend(false);
  } else {
    glEnable(GL_BLEND);
    glBlendFunc(sfactor, dfactor);
    if (mirror) {
      mirror->setBlend(true);
      mirror->setBlendFunc(sfactor, dfactor);
    }
  }
}

bool haveVAO() {
  Configuration* config = Configuration::getInstance();
  return config && config->supportsShareableVAO();
}

}  // namespace

void invalidateStateCache() {
  directorResetMatrixStacks();
  s_attributeFlags = 0;
  s_currentProgram = kNone;
  for (GLuint& texture : s_boundTextures) texture = kNone;
  s_blendSrc = kNone;
  s_blendDst = kNone;
  s_vao = 0;
}

void setProjectionMatrixStateDirty() {}

void useProgram(unsigned int program) {
  if (program == s_currentProgram) return;
  s_currentProgram = program;
  glUseProgram(program);
}

void deleteProgram(unsigned int program) {
  if (program == s_currentProgram) s_currentProgram = kNone;
  glDeleteProgram(program);
}

void blendFunc(unsigned int sfactor, unsigned int dfactor) {
  if (sfactor == s_blendSrc && dfactor == s_blendDst) return;
  s_blendSrc = sfactor;
  s_blendDst = dfactor;
  setBlending(sfactor, dfactor);
}

void blendResetToCache() {
  glBlendEquation(GL_FUNC_ADD);
  setBlending(s_blendSrc, s_blendDst);
}

void bindTexture2D(unsigned int textureId) { bindTexture2DN(0, textureId); }

void bindTexture2DN(unsigned int unit, unsigned int textureId) {
  bindTextureN(unit, textureId, GL_TEXTURE_2D);
}

void bindTextureN(unsigned int unit, unsigned int textureId, unsigned int textureType) {
  if (s_boundTextures[unit] == textureId) return;
  s_boundTextures[unit] = textureId;
  activeTexture(GL_TEXTURE0 + unit);
  glBindTexture(textureType, textureId);
}

void activeTexture(unsigned int textureUnit) {
  if (s_activeTexture == textureUnit) return;
  s_activeTexture = textureUnit;
  glActiveTexture(textureUnit);
}

void deleteTexture(unsigned int textureId) {
  for (GLuint& texture : s_boundTextures)
    if (texture == textureId) texture = kNone;
  glDeleteTextures(1, &textureId);
}

void deleteTextureN(unsigned int /*unit*/, unsigned int textureId) { deleteTexture(textureId); }

void bindVAO(unsigned int vaoId) {
  if (!haveVAO() || s_vao == vaoId) return;
  s_vao = vaoId;
  glBindVertexArray(vaoId);
}

void enableVertexAttribs(uint32_t flags) {
  bindVAO(0);
  for (GLuint i = 0; i < 16; ++i) {
    const uint32_t bit = 1u << i;
    if ((flags & bit) == (s_attributeFlags & bit)) continue;
    if (flags & bit)
      glEnableVertexAttribArray(i);
    else
      glDisableVertexAttribArray(i);
  }
  s_attributeFlags = flags;
}

unsigned int TEST_currentProgram() { return s_currentProgram; }
unsigned int TEST_boundTexture(unsigned int unit) { return s_boundTextures[unit]; }
unsigned int TEST_activeTexture() { return s_activeTexture; }
uint32_t TEST_vertexAttribFlags() { return s_attributeFlags; }
unsigned int TEST_boundVAO() { return s_vao; }

}  // namespace GL
}  // namespace ge
