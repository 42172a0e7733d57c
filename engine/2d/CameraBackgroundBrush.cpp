/*
 * Paints what lies behind a camera's scene: depth alone, a colour with depth, or a cube-mapped
 * sky. The depth and colour brushes share one drawBackground, in which a flag chooses between a
 * plain GL depth clear and a quad over the whole viewport. These two look for their shader program
 * again at draw time if it was not available at creation, while the sky box needs its program at
 * once. The base class holds the program state and releases it for the derived brushes. Depth
 * state goes through the GL wrapper functions, so a change made here must use them too.
 */
#include "engine/2d/CameraBackgroundBrush.h"

#include <algorithm>
#include <cstddef>

#include <GL/gl.h>
#include <GL/glext.h>

#include "engine/renderer/GLProgram.h"
#include "engine/renderer/GLProgramCache.h"
#include "engine/renderer/GLProgramState.h"
#include "engine/2d/Camera.h"
#include "engine/2d/SceneGraph.h"
#include "engine/platform/Configuration.h"
#include "engine/platform/Director.h"
#include "engine/renderer/GLStateCache.h"
#include "engine/renderer/Renderer.h"
#include "engine/renderer/TextureCube.h"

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

// Can be called any number of times: after the first success it returns at once, and until then
// each call tries again. The state is retained here and released by the base destructor.
bool CameraBackgroundDepthBrush::loadProgramState() {
  if (glProgramState_) return true;
  // Without a GL view there is no context to build programs in, and a program cache made
  // now would stay without them.
  if (!Director::exists() || Director::getInstance()->getOpenGLView() == nullptr) return false;
  GLProgram* program = GLProgramCache::getInstance()->getGLProgram(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_CameraClear]);
  if (program) glProgramState_ = GLProgramState::getOrCreateWithGLProgram(program);
  if (glProgramState_) glProgramState_->retain();
  return glProgramState_ != nullptr;
}

bool CameraBackgroundDepthBrush::init() {
  // The result is ignored on purpose, since drawBackground tries again. The corners below are in
  // normalised device coordinates and cover the viewport; the depth is not stored in them but
  // passed as a uniform on each draw, so depth_ can be set after init.
  loadProgramState();
  const Color4B black(0, 0, 0, 255);
  quad_.tl = {Vec3(-1, 1, 0), black, {0, 1}};
  quad_.bl = {Vec3(-1, -1, 0), black, {0, 0}};
  quad_.tr = {Vec3(1, 1, 0), black, {1, 1}};
  quad_.br = {Vec3(1, -1, 0), black, {1, 0}};
  return true;
}

// The depth alone: a clear of the viewport's box (inside any scissor box already set) gives
// the depth a quad over the viewport would write, at a fraction of a quad's cost on a
// software rasteriser, where every camera pass pays for it over its whole viewport.
// The stencil keeps its bits, as under the quad.
void CameraBackgroundDepthBrush::clearDepthOnly() {
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const GLboolean scissored = glIsEnabled(GL_SCISSOR_TEST);
  GLint box[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_SCISSOR_BOX, box);
  GLint x0 = viewport[0], y0 = viewport[1];
  GLint x1 = viewport[0] + viewport[2], y1 = viewport[1] + viewport[3];
  // The box becomes the overlap of viewport and scissor. A viewport of 0, 0, 800, 600 with a
  // scissor box of 100, 50, 200, 100 gives x 100 .. 300 and y 50 .. 150. When they don't overlap,
  // x1 or y1 does not exceed its start and the clear below is skipped.
  if (scissored) {
    x0 = std::max(x0, box[0]);
    y0 = std::max(y0, box[1]);
    x1 = std::min(x1, box[0] + box[2]);
    y1 = std::min(y1, box[1] + box[3]);
  }
  GLfloat previousDepth = 1.0f;
  glGetFloatv(GL_DEPTH_CLEAR_VALUE, &previousDepth);
  GLint clearStencil = 0;
  // Read only to go with the box and depth into the record of what has been cleared; the glClear
  // below leaves the stencil out.
  glGetIntegerv(GL_STENCIL_CLEAR_VALUE, &clearStencil);
  // The quad's depth is in normalised device coordinates; outside -1 .. 1 the quad would
  // be clipped away whole and write nothing.
  if (!(depth_ >= -1.0f && depth_ <= 1.0f)) {
    // The masks end up as they do on the quad path, so later drawing does not depend on which path
    // ran. The negated test sends a NaN depth here as well.
    glStencilMask(0xFFFFF);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    return;
  }
  // Maps -1 .. 1 to the 0 .. 1 of the depth buffer, as GL's default depth range does: 1 stays 1
  // and 0 becomes 0.5.
  const float depth = (depth_ + 1.0f) / 2.0f;
  const int clearBox[4] = {x0, y0, x1 - x0, y1 - y0};
  const bool oldDepthMask = GL::isDepthWriteEnabled();
  // The passes of one frame mostly share the window's box and draw without a depth test:
  // the first pass's clear holds for the others.
  if (x1 > x0 && y1 > y0 && !GL::isDepthStencilCleared(clearBox, depth, clearStencil)) {
    // glClear obeys the depth write mask, so with writes off it would change nothing.
    GL::setDepthWrite(true);
    // glClear ignores the viewport but obeys the scissor box, so the box is what confines the
    // clear to this camera's area.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, y0, x1 - x0, y1 - y0);
    glClearDepth(depth);
    // Depth alone, as the quad would write it: the stencil keeps its bits.
    GL::applyPendingDepthStencilClear();  // outside the box too
    glClear(GL_DEPTH_BUFFER_BIT);
    GL::noteDepthStencilCleared(clearBox, depth, clearStencil);
    // Puts back the clear depth, the scissor box and test, and the write mask read above, so that
    // a scissor set by the caller still holds for the scene.
    glClearDepth(previousDepth);
    glScissor(box[0], box[1], box[2], box[3]);
    if (!scissored) glDisable(GL_SCISSOR_TEST);
    GL::setDepthWrite(oldDepthMask);
  }
  glStencilMask(0xFFFFF);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

void CameraBackgroundDepthBrush::drawBackground(Camera*) {
  // A brush made before the GL context takes its program now. Without it there is
  // nothing to draw the colour with; the depth alone is a clear.
  const bool haveProgram = loadProgramState();
  if (haveProgram) {
    glProgramState_->setUniformFloat("depth", depth_);
    glProgramState_->apply(Mat4());
  }
  if (!clearColor_) {
    clearDepthOnly();
    return;
  }
  if (!haveProgram) return;
  const GLboolean writeColor = clearColor_ ? GL_TRUE : GL_FALSE;
  glColorMask(writeColor, writeColor, writeColor, writeColor);
  // The quad must not touch the stencil bits.
  glStencilMask(0);

  const bool oldDepthTest = GL::isDepthTestEnabled();
  const GLenum oldDepthFunc = GL::getDepthFunc();
  const bool oldDepthMask = GL::isDepthWriteEnabled();

  GL::setDepthWrite(true);
  // GL writes no depth while the depth test is off, so the test is turned on and set to GL_ALWAYS:
  // the quad then passes everywhere and replaces the old depth.
  GL::setDepthTest(true);
  GL::setDepthFunc(GL_ALWAYS);

  // With no vertex array object and no array buffer bound, the pointers below are plain memory
  // addresses into quad_. A buffer left bound would turn them into offsets within it.
  GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  GL::enableVertexAttribs((1u << GLProgram::VERTEX_ATTRIB_POSITION) |
                          (1u << GLProgram::VERTEX_ATTRIB_COLOR) |
                          (1u << GLProgram::VERTEX_ATTRIB_TEX_COORD));
  const GLsizei stride = sizeof(V3F_C4B_T2F);
  const char* base = reinterpret_cast<const char*>(&quad_);
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, stride,
                        base + offsetof(V3F_C4B_T2F, vertices));
  // GL_TRUE normalises the bytes, so 255 reaches the shader as 1.0.
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride,
                        base + offsetof(V3F_C4B_T2F, colors));
  glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_TEX_COORD, 2, GL_FLOAT, GL_FALSE, stride,
                        base + offsetof(V3F_C4B_T2F, texCoords));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  // Two triangles sharing the edge between vertices 1 and 2. The element buffer is unbound just
  // before, so GL reads the indices from this array.
  static const GLushort kIndices[6] = {0, 1, 2, 3, 2, 1};
  glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, kIndices);

  GL::setDepthTest(oldDepthTest);
  GL::setDepthFunc(oldDepthFunc);
  GL::setDepthWrite(oldDepthMask);
  // Every stencil bit writable again (wider than any stencil buffer on this platform).
  glStencilMask(0xFFFFF);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

CameraBackgroundColorBrush* CameraBackgroundColorBrush::create(const Color4F& color,
                                                               float depth) {
  CameraBackgroundColorBrush* brush = new CameraBackgroundColorBrush();
  brush->init();
  // Has to follow init, which fills all four corners with black.
  brush->setColor(color);
  brush->depth_ = depth;
  brush->autorelease();
  return brush;
}

bool CameraBackgroundColorBrush::init() {
  const bool ok = CameraBackgroundDepthBrush::init();
  // This flag sends the shared drawBackground to the quad instead of the plain depth clear.
  clearColor_ = true;
  return ok;
}

void CameraBackgroundColorBrush::setColor(const Color4F& color) {
  // Channels are expected in 0 .. 1, since a larger product would not fit a byte. The fraction is
  // cut off, not rounded: 0.5 gives 127.
  const Color4B bytes(static_cast<uint8_t>(color.r * 255), static_cast<uint8_t>(color.g * 255),
                      static_cast<uint8_t>(color.b * 255), static_cast<uint8_t>(color.a * 255));
  quad_.tl.colors = quad_.bl.colors = quad_.tr.colors = quad_.br.colors = bytes;
}

// ---- Sky box ----------------------------------------------------------------------------

CameraBackgroundSkyBoxBrush* CameraBackgroundBrush::createSkyboxBrush(
    const std::string& positiveX, const std::string& negativeX, const std::string& positiveY,
    const std::string& negativeY, const std::string& positiveZ, const std::string& negativeZ) {
  TextureCube* texture =
      TextureCube::create(positiveX, negativeX, positiveY, negativeY, positiveZ, negativeZ);
  if (!texture) return nullptr;
  // Clamping keeps linear filtering from blending in the opposite edge of a face, which would show
  // as seams. The minifying filter is plain linear, so no mipmaps are needed.
  texture->setTexParameters({GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE});
  CameraBackgroundSkyBoxBrush* brush = CameraBackgroundSkyBoxBrush::create();
  if (brush) brush->setTexture(texture);
  return brush;
}

CameraBackgroundSkyBoxBrush* CameraBackgroundSkyBoxBrush::create() {
  CameraBackgroundSkyBoxBrush* brush = new CameraBackgroundSkyBoxBrush();
  // The sky box does not retry at draw time, so a missing program means no brush. It is not yet
  // autoreleased here and can simply be deleted.
  if (!brush->init()) {
    delete brush;
    return nullptr;
  }
  brush->autorelease();
  return brush;
}

CameraBackgroundSkyBoxBrush::~CameraBackgroundSkyBoxBrush() {
  if (texture_) texture_->release();
  if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
  if (indexBuffer_) glDeleteBuffers(1, &indexBuffer_);
  if (vao_ && Configuration::getInstance()->supportsShareableVAO()) {
    // Binding 0 first makes sure that the array about to be deleted is not the current one.
    GL::bindVAO(0);
    glDeleteVertexArrays(1, &vao_);
  }
}

bool CameraBackgroundSkyBoxBrush::init() {
  GLProgram* program = GLProgramCache::getInstance()->getGLProgram(
      GLProgramCache::kBuiltInKeys[GLProgramCache::kShaderType_3DSkyBox]);
  if (!program) return false;
  glProgramState_ = GLProgramState::create(program);
  if (!glProgramState_) return false;
  glProgramState_->retain();
  // The stride of 12 is three 4-byte floats, and the null pointer is offset 0 in the vertex
  // buffer. This must be set before initBuffer, which applies it to the vertex array.
  glProgramState_->setVertexAttribPointer(
      GLProgram::kAttributeNames[GLProgram::VERTEX_ATTRIB_POSITION], 3, GL_FLOAT, GL_FALSE, 12,
      nullptr);
  initBuffer();
  return true;
}

void CameraBackgroundSkyBoxBrush::initBuffer() {
  const bool shareableVAO = Configuration::getInstance()->supportsShareableVAO();
  // Old objects are deleted first, so a repeated call replaces the buffers instead of leaking
  // them.
  if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
  if (indexBuffer_) glDeleteBuffers(1, &indexBuffer_);
  vertexBuffer_ = indexBuffer_ = 0;
  if (shareableVAO) {
    if (vao_) glDeleteVertexArrays(1, &vao_);
    glGenVertexArrays(1, &vao_);
    // Bound before the buffers, because a vertex array records the element buffer bound while it
    // is current.
    GL::bindVAO(vao_);
  }
  static const float kCorners[24] = {1, -1, 1,  1, 1, 1,  -1, 1, 1,  -1, -1, 1,
                                     1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, -1};
  glGenBuffers(1, &vertexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
  // Two triangles for each of six faces, wound counter-clockwise as seen from inside the cube.
  // Triangle 2, 1, 0 on the z = 1 face, for example, has its normal along -z, towards the centre.
  static const unsigned char kIndices[36] = {2, 1, 0, 3, 2, 0, 1, 5, 4, 1, 4, 0,
                                             4, 5, 6, 4, 6, 7, 7, 6, 2, 7, 2, 3,
                                             2, 6, 5, 2, 5, 1, 3, 0, 4, 3, 4, 7};
  glGenBuffers(1, &indexBuffer_);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof kIndices, kIndices, GL_STATIC_DRAW);
  if (shareableVAO) {
    glEnableVertexAttribArray(GLProgram::VERTEX_ATTRIB_POSITION);
    // Applied while vertexBuffer_ is bound, since an attribute pointer remembers the array buffer
    // current at that moment.
    glProgramState_->applyAttributes(false);
    // The vertex array goes first: unbinding the element buffer while it was still current would
    // remove the indices from it.
    GL::bindVAO(0);
  }
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
}

void CameraBackgroundSkyBoxBrush::setTexture(TextureCube* texture) {
  // The new texture is retained before the old one is released, so setting the same texture again
  // is harmless to it.
  if (texture) texture->retain();
  if (texture_) texture_->release();
  texture_ = texture;
  if (glProgramState_ && texture_) glProgramState_->setUniformTexture("u_Env", texture_->getName());
}

void CameraBackgroundSkyBoxBrush::drawBackground(Camera* camera) {
  if (!glProgramState_ || !camera) return;
  Mat4 rotation = camera->getNodeToWorldTransform();
  glProgramState_->apply(Mat4());
  glProgramState_->setUniformVec4("u_color", Vec4(1, 1, 1, 1));
  // Drops the translation and keeps the rotation, so the sky turns with the camera but never comes
  // nearer as the camera moves.
  rotation.m[12] = rotation.m[13] = rotation.m[14] = 0;
  glProgramState_->setUniformMat4("u_cameraRot", rotation);
  // The uniforms set after apply reach GL on the next apply; make them current now.
  glProgramState_->applyUniforms();

  GL::setDepthTest(true);
  GL::setDepthWrite(true);
  // The sky passes whatever depth is already in the buffer, so no depth clear is needed before it.
  GL::setDepthFunc(GL_ALWAYS);
  GL::setCullFace(true);
  GL::setCullFaceSide(GL_BACK);
  GL::setBlend(false);

  if (Configuration::getInstance()->supportsShareableVAO() && vao_) {
    GL::bindVAO(vao_);
  } else {
    // Without a vertex array nothing was recorded at setup, so the attribute and both buffers are
    // bound again for each draw.
    GL::enableVertexAttribs(1u << GLProgram::VERTEX_ATTRIB_POSITION);
    glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
    glVertexAttribPointer(GLProgram::VERTEX_ATTRIB_POSITION, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer_);
  }
  // The null pointer is offset 0 in the bound index buffer.
  glDrawElements(GL_TRIANGLES, 36, GL_UNSIGNED_BYTE, nullptr);
  if (vao_) GL::bindVAO(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  if (Renderer* renderer = getRenderer()) {
    renderer->addDrawnBatches(1);
    // Counts the cube's eight shared corners, not the 36 indices.
    renderer->addDrawnVertices(8);
  }
}

}  // namespace ge
