#pragma once
#include <cstdint>

// Mirror of a few expensive GL bindings and of the fixed-function depth, blend and cull
// state: each call reaches the GL only when the value differs from the last one given.
// Main thread only, with the window's context current; every program, texture, blend,
// depth, cull and vertex-attribute change of the engine goes through here, and code that
// changes these states behind the cache calls invalidateStateCache.
namespace ge {
namespace GL {

/// Texture units the cache tracks (0 to 15).
constexpr unsigned int kMaxTextureUnits = 16;

/// Resets the director's matrix stacks, then forgets the attribute mask (0), the current
/// program, the 16 bound textures, the blend pair (all "none"), the vertex-array object
/// (0) and the depth, blend and cull state (unknown). The cached active texture unit is
/// kept.
void invalidateStateCache();
/// Forgets only the depth, blend and cull state: the next setter of each reaches the GL.
void invalidateFixedFunctionState();
/// The director calls this when its projection changes; the cache keeps no matrices.
void setProjectionMatrixStateDirty();

void useProgram(unsigned int program);
/// Forgets the program when it is the current one, then deletes it.
void deleteProgram(unsigned int program);

/// (GL_ONE, GL_ZERO) disables blending; any other pair enables it and sets the factors.
/// The default render state block records what was applied.
void blendFunc(unsigned int sfactor, unsigned int dfactor);
/// glBlendEquation(GL_FUNC_ADD) and the cached pair applied again.
void blendResetToCache();

// Fixed-function state. Each setter records the value in the default render state block
// (when it exists), so that a later restore brings it back to the engine default.
/// Blending switched on uses the pair last given to blendFunc (sent again when the GL may
/// hold another one).
void setBlend(bool enabled);
void setDepthTest(bool enabled);
void setDepthWrite(bool enabled);
/// func is GL_LESS, GL_LEQUAL, GL_ALWAYS, ...
void setDepthFunc(unsigned int func);
void setCullFace(bool enabled);
/// face is GL_BACK, GL_FRONT or GL_FRONT_AND_BACK.
void setCullFaceSide(unsigned int face);
/// winding is GL_CCW or GL_CW.
void setFrontFace(unsigned int winding);

/// What the last setter gave; a state not set since the last invalidation is read from the
/// GL once and remembered.
bool isDepthTestEnabled();
bool isDepthWriteEnabled();
unsigned int getDepthFunc();
bool isCullFaceEnabled();

// What a camera's depth clear left. A clear of the depth and stencil over a box of the bound
// framebuffer with the depth test and the stencil test off is noted; switching the depth
// test on, another clear of depth or stencil, or an invalidation forgets it. Nothing else
// writes depth or stencil while both tests are off, so a later clear of a box inside it
// to the same values would change nothing (and on a software rasteriser it fills the whole
// buffer again when something was drawn since).
/// box is x, y, width, height in window pixels.
void noteDepthStencilCleared(const int box[4], float depth, int stencil);
/// True when the last noted clear, or one waiting, covers box with these values and holds.
bool isDepthStencilCleared(const int box[4], float depth, int stencil);
/// For code that clears or writes depth or stencil other than through the cache's tests.
void forgetDepthStencilCleared();

// The frame's clear of the window's depth and stencil waits until something may use them:
// a frame drawn without a depth or stencil test never fills them.
/// Clears the depth (with depth writes on) and the stencil of the bound framebuffer with
/// the current clear values, as glClear would: at once unless it is the window's whole
/// buffers (no scissor test, every stencil bit writable), otherwise at depthOrStencilUsed.
void clearDepthStencilWhenUsed(bool depth, bool stencil);
/// Sends a waiting clear; for code that reads depth or stencil itself.
void applyPendingDepthStencilClear();
/// A waiting clear sent and the noted one forgotten: the depth test switched on, a stencil
/// clip beginning, an invalidation.
void depthOrStencilUsed();

void bindTexture2D(unsigned int textureId);
/// unit is 0 to 15.
void bindTexture2DN(unsigned int unit, unsigned int textureId);
/// Like bindTexture2DN with a target (cube maps); the per-unit entry is shared.
void bindTextureN(unsigned int unit, unsigned int textureId, unsigned int textureType);
/// unit is a GL enum (GL_TEXTURE0 + n).
void activeTexture(unsigned int textureUnit);
/// Forgets the texture on every unit that holds it, then deletes it.
void deleteTexture(unsigned int textureId);
void deleteTextureN(unsigned int unit, unsigned int textureId);

/// Binds a vertex-array object; does nothing without shareable vertex-array objects.
void bindVAO(unsigned int vaoId);
/// Binds vertex-array object 0, then enables and disables arrays 0-15 to match flags
/// (bit 0 position, 1 colour, 2 texture coordinates, ...).
void enableVertexAttribs(uint32_t flags);

/// Values the cache holds (for tests and diagnostics); "none" is all bits set.
unsigned int TEST_currentProgram();
unsigned int TEST_boundTexture(unsigned int unit);
unsigned int TEST_activeTexture();
uint32_t TEST_vertexAttribFlags();
unsigned int TEST_boundVAO();

}  // namespace GL
}  // namespace ge
