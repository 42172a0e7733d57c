/*
 * Keeps GL's blend, cull and depth state in step with chains of render states while sending only
 * what changes. A StateBlock holds values plus a bit for each state that differs from the engine
 * default, and one shared default block mirrors what GL holds. Binding a render state puts back
 * the defaults its chain does not override, then applies the chain's blocks through the GL cache.
 * initialize must have run first: with no mirror, restoring and applying do nothing.
 */
#include "engine/renderer/RenderState.h"

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <new>

#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

RenderState::StateBlock* RenderState::StateBlock::s_defaultState = nullptr;

// ---- RenderState ----

RenderState::RenderState() {
  // Stays null when memory runs out, which is why bind and the destructor test it; such a state
  // then adds no bits of its own.
  state_ = new (std::nothrow) StateBlock();
}

RenderState::~RenderState() {
  if (state_) state_->release();
  if (texture_) texture_->release();
}

void RenderState::setTexture(Texture2D* texture) {
  if (texture == texture_) return;
  // Retained before the old texture is released, so a new texture that only the old one keeps
  // alive survives the swap.
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
}

void RenderState::initialize() {
  if (!StateBlock::s_defaultState) StateBlock::s_defaultState = new (std::nothrow) StateBlock();
}

void RenderState::finalize() {
  if (StateBlock::s_defaultState) StateBlock::s_defaultState->release();
  StateBlock::s_defaultState = nullptr;
}

// Gathers the bits of the whole parent chain before touching GL, so a state that some block is
// about to set is not first sent back to its default. With 0x1 in the pass, 0x10 in its material
// and 0x31 in the mirror, overrideBits is 0x11 and only 0x20, the depth function, is restored.
void RenderState::bind() {
  if (texture_) GL::bindTexture2D(texture_->getName());
  int64_t overrideBits = 0;
  for (RenderState* rs = this; rs; rs = rs->parent_)
    if (rs->state_) overrideBits |= rs->state_->bits_;
  StateBlock::restore(overrideBits);

  // getTopmost(nullptr) gives the root and each further call the next state down, so descendants
  // are applied last and win where both set a state. Each step climbs again from this state, as
  // there are no child pointers.
  RenderState* below = nullptr;
  while (RenderState* top = getTopmost(below)) {
    if (top->state_) top->state_->bindNoRestore();
    below = top;
    if (top == this) break;
  }
}

RenderState* RenderState::getTopmost(RenderState* below) {
  RenderState* rs = this;
  // Tested first because nothing lies under this state: without it the walk would climb to the
  // root and return that.
  if (rs == below) return nullptr;
  while (rs) {
    if (rs->parent_ == below || rs->parent_ == nullptr) return rs;
    rs = rs->parent_;
  }
  return nullptr;
}

// ---- StateBlock ----

RenderState::StateBlock::StateBlock()
    : depthFunction_(GL_LESS),
      blendSrc_(GL_ONE),
      blendDst_(GL_ZERO),
      cullFaceSide_(GL_BACK),
      frontFace_(GL_CCW) {}

RenderState::StateBlock::~StateBlock() = default;

RenderState::StateBlock* RenderState::StateBlock::create() {
  StateBlock* block = new (std::nothrow) StateBlock();
  if (block) block->autorelease();
  return block;
}

RenderState::StateBlock* RenderState::StateBlock::getDefaultStateBlock() { return s_defaultState; }

void RenderState::StateBlock::bind() {
  restore(bits_);
  bindNoRestore();
}

// Touches only states whose bit is set: a state put back to its default has no bit and is left to
// the ancestors' blocks or to restore.
void RenderState::StateBlock::bindNoRestore() {
  StateBlock* mirror = s_defaultState;
  if (!mirror) return;
  // The cache drops what GL already has and records each value in the mirror.
  if (bits_ & RS_BLEND) GL::setBlend(blendEnabled_);
  if (bits_ & RS_BLEND_FUNC) {
    // The factors count only with blending on, and the cache's call would switch it on.
    if (blendEnabled_)
      GL::blendFunc(blendSrc_, blendDst_);
    else
      mirror->setBlendFunc(blendSrc_, blendDst_);
  }
  if (bits_ & RS_CULL_FACE) GL::setCullFace(cullFaceEnabled_);
  if (bits_ & RS_CULL_FACE_SIDE) GL::setCullFaceSide(cullFaceSide_);
  if (bits_ & RS_FRONT_FACE) GL::setFrontFace(frontFace_);
  if (bits_ & RS_DEPTH_TEST) GL::setDepthTest(depthTestEnabled_);
  if (bits_ & RS_DEPTH_WRITE) GL::setDepthWrite(depthWriteEnabled_);
  if (bits_ & RS_DEPTH_FUNC) GL::setDepthFunc(depthFunction_);
  mirror->bits_ |= bits_;
}

void RenderState::StateBlock::restore(int64_t overrideBits) {
  StateBlock* mirror = s_defaultState;
  if (!mirror) return;
  // True when each changed state is about to be overridden, or none is changed. Mirror 0x5 with
  // overrides 0x7 gives 0x5 and returns; with overrides 0x4 it gives 0x4, so 0x1 goes on to be
  // restored.
  if ((mirror->bits_ & overrideBits) == mirror->bits_) return;

  // Each setter stores the default in the mirror, which clears its bit there.
  auto due = [&](int64_t bit) { return (mirror->bits_ & bit) && !(overrideBits & bit); };
  if (due(RS_BLEND)) GL::setBlend(true);
  if (due(RS_BLEND_FUNC)) {
    GL::blendFunc(GL_ONE, GL_ZERO);
    mirror->setBlendFunc(GL_ONE, GL_ZERO);  // the pair itself: the call records blending off
  }
  if (due(RS_CULL_FACE)) GL::setCullFace(false);
  if (due(RS_CULL_FACE_SIDE)) GL::setCullFaceSide(GL_BACK);
  if (due(RS_FRONT_FACE)) GL::setFrontFace(GL_CCW);
  if (due(RS_DEPTH_TEST)) GL::setDepthTest(true);
  if (due(RS_DEPTH_WRITE)) GL::setDepthWrite(false);
  if (due(RS_DEPTH_FUNC)) GL::setDepthFunc(GL_LESS);
}

void RenderState::StateBlock::invalidate(int64_t stateBits) {
  if (!s_defaultState) return;
  // Replaces the bits rather than adding to them, so the restore below covers just the named
  // states; with 0 the cache is still invalidated but no default is sent.
  s_defaultState->bits_ = stateBits;
  // Something behind the cache changed these states: the defaults must reach the GL.
  GL::invalidateFixedFunctionState();
  restore(0);
}

void RenderState::StateBlock::enableDepthWrite() {
  StateBlock* mirror = s_defaultState;
  if (!mirror || mirror->depthWriteEnabled_) return;
  GL::setDepthWrite(true);
  // Writes on become what the mirror takes for granted: no restore turns them off.
  mirror->bits_ &= ~RS_DEPTH_WRITE;
}

// Blending and depth testing are on by default, so their bits mark them as off; culling and depth
// writes work the other way round. Each setter must agree with the default that restore sends.
void RenderState::StateBlock::setBlend(bool enabled) {
  blendEnabled_ = enabled;
  if (enabled)
    bits_ &= ~RS_BLEND;
  else
    bits_ |= RS_BLEND;
}

// Goes through the pair setter because both factors share one bit. From the defaults, a source of
// GL_SRC_ALPHA sets it, and going back to GL_ONE clears it.
void RenderState::StateBlock::setBlendSrc(unsigned int factor) { setBlendFunc(factor, blendDst_); }

void RenderState::StateBlock::setBlendDst(unsigned int factor) { setBlendFunc(blendSrc_, factor); }

void RenderState::StateBlock::setBlendFunc(unsigned int src, unsigned int dst) {
  blendSrc_ = src;
  blendDst_ = dst;
  if (src == GL_ONE && dst == GL_ZERO)
    bits_ &= ~RS_BLEND_FUNC;
  else
    bits_ |= RS_BLEND_FUNC;
}

void RenderState::StateBlock::setCullFace(bool enabled) {
  cullFaceEnabled_ = enabled;
  if (enabled)
    bits_ |= RS_CULL_FACE;
  else
    bits_ &= ~RS_CULL_FACE;
}

void RenderState::StateBlock::setCullFaceSide(unsigned int side) {
  cullFaceSide_ = side;
  if (side == GL_BACK)
    bits_ &= ~RS_CULL_FACE_SIDE;
  else
    bits_ |= RS_CULL_FACE_SIDE;
}

void RenderState::StateBlock::setFrontFace(unsigned int winding) {
  frontFace_ = winding;
  if (winding == GL_CCW)
    bits_ &= ~RS_FRONT_FACE;
  else
    bits_ |= RS_FRONT_FACE;
}

void RenderState::StateBlock::setDepthTest(bool enabled) {
  depthTestEnabled_ = enabled;
  if (enabled)
    bits_ &= ~RS_DEPTH_TEST;
  else
    bits_ |= RS_DEPTH_TEST;
}

void RenderState::StateBlock::setDepthWrite(bool enabled) {
  depthWriteEnabled_ = enabled;
  if (enabled)
    bits_ |= RS_DEPTH_WRITE;
  else
    bits_ &= ~RS_DEPTH_WRITE;
}

void RenderState::StateBlock::setDepthFunction(unsigned int func) {
  depthFunction_ = func;
  if (func == GL_LESS)
    bits_ &= ~RS_DEPTH_FUNC;
  else
    bits_ |= RS_DEPTH_FUNC;
}

namespace {

std::string upper(std::string s) {
  // The unsigned char parameter matters: std::toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

GLenum blendFactor(const std::string& value) {
  static const struct { const char* name; GLenum factor; } kFactors[] = {
      {"ZERO", GL_ZERO},
      {"ONE", GL_ONE},
      {"SRC_COLOR", GL_SRC_COLOR},
      {"ONE_MINUS_SRC_COLOR", GL_ONE_MINUS_SRC_COLOR},
      {"DST_COLOR", GL_DST_COLOR},
      {"ONE_MINUS_DST_COLOR", GL_ONE_MINUS_DST_COLOR},
      {"SRC_ALPHA", GL_SRC_ALPHA},
      {"ONE_MINUS_SRC_ALPHA", GL_ONE_MINUS_SRC_ALPHA},
      {"DST_ALPHA", GL_DST_ALPHA},
      {"ONE_MINUS_DST_ALPHA", GL_ONE_MINUS_DST_ALPHA},
      {"CONSTANT_ALPHA", GL_CONSTANT_ALPHA},
      {"ONE_MINUS_CONSTANT_ALPHA", GL_ONE_MINUS_CONSTANT_ALPHA},
      {"SRC_ALPHA_SATURATE", GL_SRC_ALPHA_SATURATE},
  };
  const std::string name = upper(value);
  for (const auto& f : kFactors)
    if (name == f.name) return f.factor;
  return GL_ONE;
}

GLenum cullFaceSide(const std::string& value) {
  const std::string name = upper(value);
  if (name == "FRONT") return GL_FRONT;
  if (name == "FRONT_AND_BACK") return GL_FRONT_AND_BACK;
  return GL_BACK;
}

GLenum frontFace(const std::string& value) {
  return upper(value) == "CW" ? GL_CW : GL_CCW;
}

GLenum depthFunction(const std::string& value) {
  static const struct { const char* name; GLenum func; } kFuncs[] = {
      {"NEVER", GL_NEVER},     {"LESS", GL_LESS},         {"EQUAL", GL_EQUAL},
      {"LEQUAL", GL_LEQUAL},   {"GREATER", GL_GREATER},   {"NOTEQUAL", GL_NOTEQUAL},
      {"GEQUAL", GL_GEQUAL},   {"ALWAYS", GL_ALWAYS},
  };
  const std::string name = upper(value);
  for (const auto& f : kFuncs)
    if (name == f.name) return f.func;
  return GL_LESS;
}

}  // namespace

// Keys and the word true are matched with exact case, while the names of factors, sides and
// functions are not: blendSrc with src_alpha gives GL_SRC_ALPHA, but blend with TRUE turns
// blending off.
void RenderState::StateBlock::setState(const std::string& key, const std::string& value) {
  if (key == "blend")
    setBlend(value == "true");
  else if (key == "blendSrc")
    setBlendSrc(blendFactor(value));
  else if (key == "blendDst")
    setBlendDst(blendFactor(value));
  else if (key == "cullFace")
    setCullFace(value == "true");
  else if (key == "cullFaceSide")
    setCullFaceSide(cullFaceSide(value));
  else if (key == "frontFace")
    setFrontFace(frontFace(value));
  else if (key == "depthTest")
    setDepthTest(value == "true");
  else if (key == "depthWrite")
    setDepthWrite(value == "true");
  else if (key == "depthFunc")
    setDepthFunction(depthFunction(value));
}

}  // namespace ge
