/*
 * Shadows the GL's program, texture, blend, depth, cull and vertex-attribute state in file-level
 * variables, so that a setter calls the GL only when its value changes, and copies the
 * fixed-function values to the default render state block. It also puts off clears of the window's
 * depth and stencil: clearDepthStencilWhenUsed stores them in s_pending, and depthOrStencilUsed
 * sends them before something relies on those buffers. A clear that was carried out may be noted
 * in s_cleared, from which isDepthStencilCleared answers whether a repeat would change nothing.
 * The invalidate functions reset the variables, after which setters and getters turn to the GL
 * again.
 */
#include "engine/renderer/GLStateCache.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/platform/Configuration.h"
#include "engine/renderer/DirectorLink.h"
#include "engine/renderer/GLStateCacheInternal.h"
#include "engine/renderer/RenderState.h"

namespace ge {
namespace GL {
namespace {

// Unequal to program 0 and texture 0 too, so even an unbind reaches the GL after an invalidation.
constexpr GLuint kNone = ~0u;

GLuint s_currentProgram = kNone;
GLuint s_boundTextures[kMaxTextureUnits] = {kNone, kNone, kNone, kNone, kNone, kNone,
                                            kNone, kNone, kNone, kNone, kNone, kNone,
                                            kNone, kNone, kNone, kNone};
// The pair last given to blendFunc, which may be the (GL_ONE, GL_ZERO) pair that is never sent as
// factors.
GLenum s_blendSrc = kNone;
GLenum s_blendDst = kNone;
// The factors last sent to the GL: a (GL_ONE, GL_ZERO) pair only switches blending off, so
// the GL may still hold an earlier pair.
GLenum s_sentBlendSrc = kNone;
GLenum s_sentBlendDst = kNone;
GLenum s_activeTexture = kNone;
uint32_t s_attributeFlags = 0;
GLuint s_vao = 0;

// Fixed-function state: kUnknown until set or read after an invalidation.
constexpr int8_t kUnknown = -1;
int8_t s_blend = kUnknown;
int8_t s_depthTest = kUnknown;
int8_t s_depthWrite = kUnknown;
int8_t s_cullFace = kUnknown;
GLenum s_depthFunc = kNone;
GLenum s_cullFaceSide = kNone;
GLenum s_frontFace = kNone;

// The last depth-stencil clear noted, while it holds.
struct ClearedDepthStencil {
  bool holds = false;
  GLint framebuffer = 0;
  int box[4] = {0, 0, 0, 0};
  float depth = 0;
  int stencil = 0;
};
ClearedDepthStencil s_cleared;

// A clear of the window's whole depth or stencil not sent yet.
struct PendingDepthStencil {
  bool depth = false;
  bool stencil = false;
  float depthValue = 1;
  int stencilValue = 0;
};
PendingDepthStencil s_pending;

// Every box of a framebuffer lies inside this one.
constexpr int kWhole[4] = {-(1 << 28), -(1 << 28), 1 << 29, 1 << 29};
// The stencil bits of the window's depth-stencil buffer.
constexpr GLuint kStencilBits = 0xFF;

GLint drawFramebuffer() {
  GLint framebuffer = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
  return framebuffer;
}

// Neither test on: draws leave depth and stencil as they are.
bool depthAndStencilUnwritten() {
  // The stencil test has no cached value here, so it is asked from the GL at each call.
  return !isDepthTestEnabled() && glIsEnabled(GL_STENCIL_TEST) != GL_TRUE;
}

// Shared edges count as inside. The right edge of kWhole is -2^28 + 2^29 = 2^28, so the sums stay
// within an int.
bool inside(const int box[4], const int outer[4]) {
  return box[0] >= outer[0] && box[1] >= outer[1] && box[0] + box[2] <= outer[0] + outer[2] &&
         box[1] + box[3] <= outer[1] + outer[3];
}

RenderState::StateBlock* mirror() { return RenderState::StateBlock::getDefaultStateBlock(); }

// Compares with the pair sent, not the pair asked for. After pair A, then (GL_ONE, GL_ZERO), then
// A again, the GL still holds A, so only blending is switched back on.
void sendBlendFactors(GLenum sfactor, GLenum dfactor) {
  if (sfactor == s_sentBlendSrc && dfactor == s_sentBlendDst) return;
  s_sentBlendSrc = sfactor;
  s_sentBlendDst = dfactor;
  glBlendFunc(sfactor, dfactor);
}

// True, with the cached value replaced, when value differs from it.
template <class T>
bool differs(T* cached, T value) {
  if (*cached == value) return false;
  *cached = value;
  return true;
}

// kUnknown is -1 and equals neither 0 nor 1, so the first call after an invalidation reaches the
// GL whichever way it switches.
void setCapability(GLenum capability, int8_t* cached, bool enabled) {
  if (!differs(cached, static_cast<int8_t>(enabled))) return;
  if (enabled)
    glEnable(capability);
  else
    glDisable(capability);
}

bool capability(GLenum capability, int8_t* cached) {
  if (*cached == kUnknown) *cached = glIsEnabled(capability) == GL_TRUE ? 1 : 0;
  return *cached == 1;
}

// (GL_ONE, GL_ZERO) is blending off; any other pair is blending on with these factors.
void setBlending(GLenum sfactor, GLenum dfactor) {
  if (sfactor == GL_ONE && dfactor == GL_ZERO) {
    setBlend(false);
    return;
  }
  setBlend(true);  // sends the cached pair, which is this one
  if (RenderState::StateBlock* m = mirror()) m->setBlendFunc(sfactor, dfactor);
}

bool haveVAO() {
  Configuration* config = Configuration::getInstance();
  return config && config->supportsShareableVAO();
}

}  // namespace

// The waiting clear must go out first: invalidateBindings empties s_pending and would lose it.
void invalidateStateCache() {
  depthOrStencilUsed();
  directorResetMatrixStacks();
  invalidateBindings();
  invalidateFixedFunctionState();
}

void invalidateBindings() {
  s_attributeFlags = 0;
  s_currentProgram = kNone;
  for (GLuint& texture : s_boundTextures) texture = kNone;
  s_blendSrc = kNone;
  s_blendDst = kNone;
  s_sentBlendSrc = kNone;
  s_sentBlendDst = kNone;
  s_vao = 0;
  s_cleared.holds = false;
  // Dropped, not sent: this function makes no GL calls, and a clear meant for an earlier context
  // has no place in a new one.
  s_pending = PendingDepthStencil();
}

void invalidateFixedFunctionState() {
  s_blend = s_depthTest = s_depthWrite = s_cullFace = kUnknown;
  s_depthFunc = s_cullFaceSide = s_frontFace = kNone;
  // Comes after the resets, so a waiting clear reads the depth write mask from the GL and restores
  // that, not the value just forgotten.
  depthOrStencilUsed();
}

void setProjectionMatrixStateDirty() {}

void useProgram(unsigned int program) {
  if (program == s_currentProgram) return;
  s_currentProgram = program;
  glUseProgram(program);
}

void deleteProgram(unsigned int program) {
  // The GL may give the number to a new program later; with the old entry left in place,
  // useProgram would skip binding it.
  if (program == s_currentProgram) s_currentProgram = kNone;
  glDeleteProgram(program);
}

void blendFunc(unsigned int sfactor, unsigned int dfactor) {
  // Stored before setBlending, because setBlend sends the factors from these two variables.
  s_blendSrc = sfactor;
  s_blendDst = dfactor;
  setBlending(sfactor, dfactor);
}

void blendResetToCache() {
  glBlendEquation(GL_FUNC_ADD);
  if (s_blendSrc == kNone) return;  // no pair given since the last invalidation
  s_blend = kUnknown;                // applied again without comparing
  // Makes sendBlendFactors send the pair even if it matches the last one. For (GL_ONE, GL_ZERO)
  // only the disabling of blending is sent.
  s_sentBlendSrc = s_sentBlendDst = kNone;
  setBlending(s_blendSrc, s_blendDst);
}

void setBlend(bool enabled) {
  setCapability(GL_BLEND, &s_blend, enabled);
  // Blending on blends with the cached pair, not with whatever the GL kept from before.
  if (enabled && s_blendSrc != kNone) sendBlendFactors(s_blendSrc, s_blendDst);
  if (RenderState::StateBlock* m = mirror()) m->setBlend(enabled);
}

void setDepthTest(bool enabled) {
  // Before the test goes on, so that a waiting clear is in the buffer when the first depth-tested
  // draw compares against it.
  if (enabled) depthOrStencilUsed();
  setCapability(GL_DEPTH_TEST, &s_depthTest, enabled);
  if (RenderState::StateBlock* m = mirror()) m->setDepthTest(enabled);
}

void setDepthWrite(bool enabled) {
  if (differs(&s_depthWrite, static_cast<int8_t>(enabled)))
    glDepthMask(enabled ? GL_TRUE : GL_FALSE);
  if (RenderState::StateBlock* m = mirror()) m->setDepthWrite(enabled);
}

void setDepthFunc(unsigned int func) {
  if (differs(&s_depthFunc, func)) glDepthFunc(func);
  if (RenderState::StateBlock* m = mirror()) m->setDepthFunction(func);
}

void setCullFace(bool enabled) {
  setCapability(GL_CULL_FACE, &s_cullFace, enabled);
  if (RenderState::StateBlock* m = mirror()) m->setCullFace(enabled);
}

void setCullFaceSide(unsigned int face) {
  if (differs(&s_cullFaceSide, face)) glCullFace(face);
  if (RenderState::StateBlock* m = mirror()) m->setCullFaceSide(face);
}

void setFrontFace(unsigned int winding) {
  if (differs(&s_frontFace, winding)) glFrontFace(winding);
  if (RenderState::StateBlock* m = mirror()) m->setFrontFace(winding);
}

bool isDepthTestEnabled() { return capability(GL_DEPTH_TEST, &s_depthTest); }
bool isCullFaceEnabled() { return capability(GL_CULL_FACE, &s_cullFace); }

bool isDepthWriteEnabled() {
  if (s_depthWrite == kUnknown) {
    GLboolean mask = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    s_depthWrite = mask == GL_TRUE ? 1 : 0;
  }
  return s_depthWrite == 1;
}

unsigned int getDepthFunc() {
  if (s_depthFunc == kNone) {
    GLint func = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    s_depthFunc = static_cast<GLenum>(func);
  }
  return s_depthFunc;
}

void noteDepthStencilCleared(const int box[4], float depth, int stencil) {
  // An empty box, or either test being on, leaves nothing noted and also drops the earlier note.
  s_cleared.holds = box[2] > 0 && box[3] > 0 && depthAndStencilUnwritten();
  if (!s_cleared.holds) return;
  s_cleared.framebuffer = drawFramebuffer();
  for (int i = 0; i < 4; ++i) s_cleared.box[i] = box[i];
  s_cleared.depth = depth;
  s_cleared.stencil = stencil;
}

bool isDepthStencilCleared(const int box[4], float depth, int stencil) {
  if (!depthAndStencilUnwritten()) return false;
  const GLint framebuffer = drawFramebuffer();
  // While a clear waits, the buffers do not yet hold its values, so s_cleared is not consulted.
  // Both parts must wait with equal values; box needs no check because a waiting clear covers the
  // whole window.
  if (s_pending.depth || s_pending.stencil)
    return s_pending.depth && s_pending.stencil && framebuffer == 0 &&
           s_pending.depthValue == depth && s_pending.stencilValue == stencil;
  const ClearedDepthStencil& c = s_cleared;
  // With {0, 0, 800, 600} noted, {100, 100, 200, 200} is covered, but {700, 0, 200, 100} is not,
  // as its right edge is 900.
  return c.holds && framebuffer == c.framebuffer && c.depth == depth && c.stencil == stencil &&
         inside(box, c.box);
}

void forgetDepthStencilCleared() { s_cleared.holds = false; }

void depthOrStencilUsed() {
  // Sent before forgetting, since sending can itself note a clear that must not outlast this call.
  applyPendingDepthStencilClear();
  forgetDepthStencilCleared();
}

void clearDepthStencilWhenUsed(bool depth, bool stencil) {
  depth = depth && isDepthWriteEnabled();  // the GL leaves the depth without depth writes
  if (!depth && !stencil) return;
  GLint stencilMask = 0;
  if (stencil) glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
  const GLint framebuffer = drawFramebuffer();
  // glClear keeps to the scissor box, so a clear under the scissor test covers only a part and
  // cannot wait as a whole one.
  const bool whole = framebuffer == 0 && glIsEnabled(GL_SCISSOR_TEST) != GL_TRUE;
  const bool depthWaits = depth && whole;
  // glClear writes only the stencil bits in the mask, while the waiting clear is sent with all of
  // kStencilBits. A mask of 0x0F gives 0x0F, not 0xFF, so that clear is made at once.
  const bool stencilWaits =
      stencil && whole && (static_cast<GLuint>(stencilMask) & kStencilBits) == kStencilBits;
  const GLbitfield now = (depth && !depthWaits ? GL_DEPTH_BUFFER_BIT : 0) |
                         (stencil && !stencilWaits ? GL_STENCIL_BUFFER_BIT : 0);
  if (now != 0) {
    // An older waiting clear sent later would overwrite the values written now. A clear of another
    // framebuffer does not touch the window's, so there it can go on waiting.
    if (framebuffer == 0) applyPendingDepthStencilClear();  // the window's, before this part
    glClear(now);
  }
  s_cleared.holds = false;
  // The clear value is taken now because the caller may change it before the clear is sent. A
  // second waiting clear replaces the value of the first, so one glClear serves both.
  if (depthWaits) {
    GLfloat value = 1.0f;
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &value);
    s_pending.depth = true;
    s_pending.depthValue = value;
  }
  if (stencilWaits) {
    GLint value = 0;
    glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &value);
    s_pending.stencil = true;
    // Only the low eight bits are kept, as the buffer would store them: 0x1FF becomes 0xFF, and
    // isDepthStencilCleared compares with that.
    s_pending.stencilValue = static_cast<int>(static_cast<GLuint>(value) & kStencilBits);
  }
}

void applyPendingDepthStencilClear() {
  if (!s_pending.depth && !s_pending.stencil) return;
  const PendingDepthStencil p = s_pending;
  s_pending = PendingDepthStencil();
  const GLint bound = drawFramebuffer();
  if (bound != 0) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
  // The scissor test is not cached here, so it is switched off and on again directly with the GL.
  if (scissored) glDisable(GL_SCISSOR_TEST);
  GLfloat oldDepth = 1.0f;
  GLint oldStencil = 0, oldMask = 0;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &oldDepth);
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &oldStencil);
  glGetIntegerv(GL_STENCIL_WRITEMASK, &oldMask);
  // Depth writes are changed and restored through the cache, which keeps s_depthWrite and the
  // render state block in step with the GL. The clear values and stencil mask are not cached, so
  // they are saved from the GL and put back directly.
  const bool oldDepthWrite = isDepthWriteEnabled();
  GLbitfield bits = 0;
  if (p.depth) {
    // glClear leaves the depth alone while depth writes are off, and they may have been switched
    // off since the clear was asked for.
    setDepthWrite(true);
    glClearDepth(p.depthValue);
    bits |= GL_DEPTH_BUFFER_BIT;
  }
  if (p.stencil) {
    glStencilMask(kStencilBits);
    glClearStencil(p.stencilValue);
    bits |= GL_STENCIL_BUFFER_BIT;
  }
  glClear(bits);
  glClearDepth(oldDepth);
  glClearStencil(oldStencil);
  glStencilMask(static_cast<GLuint>(oldMask));
  setDepthWrite(oldDepthWrite);
  if (scissored) glEnable(GL_SCISSOR_TEST);
  if (bound != 0) glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(bound));
  // Noted after the restore, as noteDepthStencilCleared records the framebuffer bound at that
  // time: with another one bound, the note would name the wrong buffer. A clear of one part alone
  // says nothing about the other, so it is not noted.
  if (p.depth && p.stencil && bound == 0) noteDepthStencilCleared(kWhole, p.depthValue, p.stencilValue);
}

void bindTexture2D(unsigned int textureId) { bindTexture2DN(0, textureId); }

void bindTexture2DN(unsigned int unit, unsigned int textureId) {
  bindTextureN(unit, textureId, GL_TEXTURE_2D);
}

void bindTextureN(unsigned int unit, unsigned int textureId, unsigned int textureType) {
  // unit is used as an index unchecked and must be below kMaxTextureUnits. On this return the
  // active unit stays as it was, so it need not be the one asked for.
  if (s_boundTextures[unit] == textureId) return;
  s_boundTextures[unit] = textureId;
  // glBindTexture acts on the active unit, so the unit has to be selected first.
  activeTexture(GL_TEXTURE0 + unit);
  glBindTexture(textureType, textureId);
}

void activeTexture(unsigned int textureUnit) {
  if (s_activeTexture == textureUnit) return;
  s_activeTexture = textureUnit;
  glActiveTexture(textureUnit);
}

void deleteTexture(unsigned int textureId) {
  // The GL may hand the same name to a new texture, and a leftover entry would make bindTextureN
  // skip its binding.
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
  // Enabled arrays belong to the bound vertex-array object, and s_attributeFlags describes those
  // of object 0, so it must be bound before the comparison.
  bindVAO(0);
  for (GLuint i = 0; i < 16; ++i) {
    const uint32_t bit = 1u << i;
    // Only changed bits reach the GL: going from flags 7 to 5 disables array 1 and leaves 0 and 2
    // alone.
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
