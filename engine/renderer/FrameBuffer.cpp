/*
 * Wraps GL framebuffers and the textures or renderbuffers that can be attached to them. Attaching
 * only stores a retained target and marks the framebuffer dirty; the GL attachment calls wait
 * until applyFBO() has bound it. Every FrameBuffer enters itself in a shared registry, which
 * clearAllFBOs() walks. One of them may be the default, which stands for the window's framebuffer:
 * it borrows its GL name, refuses attachments, and is bound again after each clear.
 */
#include "engine/renderer/FrameBuffer.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <new>

#include "engine/renderer/GLStateCache.h"

namespace ge {
namespace experimental {

// These sizes are what the attach functions compare with the framebuffer's own.
bool RenderTargetBase::init(unsigned int width, unsigned int height) {
  width_ = width;
  height_ = height;
  return true;
}

RenderTarget* RenderTarget::create(unsigned int width, unsigned int height,
                                   ge::Texture2D::PixelFormat format) {
  auto* target = new (std::nothrow) RenderTarget();
  if (target && target->init(width, height, format)) {
    target->autorelease();
    return target;
  }
  delete target;
  return nullptr;
}

RenderTarget::~RenderTarget() {
  if (texture_) texture_->release();
}

bool RenderTarget::init(unsigned int width, unsigned int height,
                        ge::Texture2D::PixelFormat format) {
  RenderTargetBase::init(width, height);
  texture_ = new (std::nothrow) ge::Texture2D();
  if (!texture_) return false;
  // Widening to size_t before multiplying keeps large sizes from wrapping where size_t has 64
  // bits: 40000 x 40000 x 4 is 6.4 billion, beyond 32 bits.
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  // calloc may return null for a size of 0, which would look like running out of memory, so at
  // least one byte is requested. The zeros give the texture defined contents from the start.
  void* zeros = std::calloc(bytes ? bytes : 1, 1);
  if (!zeros) {
    texture_->release();
    texture_ = nullptr;
    return false;
  }
  const bool ok = texture_->initWithData(
      zeros, static_cast<ssize_t>(bytes), format, static_cast<int>(width),
      static_cast<int>(height), Size(static_cast<float>(width), static_cast<float>(height)));
  std::free(zeros);
  if (!ok) {
    texture_->release();
    // Cleared because create() deletes the target after a failure, and the destructor would
    // release the texture a second time.
    texture_ = nullptr;
    return false;
  }
  return true;
}

RenderTargetRenderBuffer* RenderTargetRenderBuffer::create(unsigned int width,
                                                           unsigned int height) {
  auto* target = new (std::nothrow) RenderTargetRenderBuffer();
  if (target && target->init(width, height)) {
    target->autorelease();
    return target;
  }
  delete target;
  return nullptr;
}

namespace {

GLuint makeRenderbuffer(GLenum format, unsigned int width, unsigned int height) {
  // The caller's renderbuffer binding is saved and put back, so creating a target leaves that GL
  // state as it was.
  GLint previous = 0;
  glGetIntegerv(GL_RENDERBUFFER_BINDING, &previous);
  GLuint name = 0;
  glGenRenderbuffers(1, &name);
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  glRenderbufferStorage(GL_RENDERBUFFER, format, static_cast<GLsizei>(width),
                        static_cast<GLsizei>(height));
  glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previous));
  return name;
}

}  // namespace

bool RenderTargetRenderBuffer::init(unsigned int width, unsigned int height) {
  RenderTargetBase::init(width, height);
  format_ = GL_RGBA4;
  colorBuffer_ = makeRenderbuffer(format_, width, height);
  return true;
}

RenderTargetRenderBuffer::~RenderTargetRenderBuffer() {
  if (colorBuffer_ && glIsRenderbuffer(colorBuffer_)) glDeleteRenderbuffers(1, &colorBuffer_);
}

RenderTargetDepthStencil* RenderTargetDepthStencil::create(unsigned int width,
                                                           unsigned int height) {
  auto* target = new (std::nothrow) RenderTargetDepthStencil();
  if (target && target->init(width, height)) {
    target->autorelease();
    return target;
  }
  delete target;
  return nullptr;
}

bool RenderTargetDepthStencil::init(unsigned int width, unsigned int height) {
  RenderTargetBase::init(width, height);
  // A packed format: one buffer holds both depth and stencil, which is why applyFBO() attaches the
  // same name at both points.
  depthStencilBuffer_ = makeRenderbuffer(GL_DEPTH24_STENCIL8, width, height);
  return true;
}

RenderTargetDepthStencil::~RenderTargetDepthStencil() {
  if (depthStencilBuffer_ && glIsRenderbuffer(depthStencilBuffer_))
    glDeleteRenderbuffers(1, &depthStencilBuffer_);
}

FrameBuffer* FrameBuffer::s_defaultFBO = nullptr;

std::set<FrameBuffer*>& FrameBuffer::registry() {
  // A function-local static is built on first use, so it exists before the first constructor
  // inserts into it. It holds plain pointers and owns nothing; the destructor takes each entry
  // out.
  static std::set<FrameBuffer*> frameBuffers;
  return frameBuffers;
}

FrameBuffer::FrameBuffer() { registry().insert(this); }

FrameBuffer::~FrameBuffer() {
  // The default framebuffer's name belongs to the window, so it must not be deleted here.
  if (!isDefault_) {
    if (renderTarget_) renderTarget_->release();
    if (depthStencilTarget_) depthStencilTarget_->release();
    if (fbo_) glDeleteFramebuffers(1, &fbo_);
    fbo_ = 0;
  }
  registry().erase(this);
  // Without this the static pointer would outlive the object, and applyDefaultFBO() would use
  // freed memory.
  if (s_defaultFBO == this) s_defaultFBO = nullptr;
}

FrameBuffer* FrameBuffer::create(uint8_t fid, unsigned int width, unsigned int height) {
  auto* fb = new (std::nothrow) FrameBuffer();
  if (fb && fb->init(fid, width, height)) {
    fb->autorelease();
    return fb;
  }
  if (fb) fb->release();
  return nullptr;
}

bool FrameBuffer::init(uint8_t fid, unsigned int width, unsigned int height) {
  fid_ = fid;
  width_ = width;
  height_ = height;
  GLint previous = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glGenFramebuffers(1, &fbo_);
  // glGenFramebuffers only reserves a name; the first bind creates the object. The previous
  // binding is restored straight afterwards.
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
  return true;
}

bool FrameBuffer::initWithGLView(GLView* view) {
  if (!view) return false;
  GLint current = 0;
  // The view is only checked for null; the name comes from whatever is bound now, so the window's
  // framebuffer has to be bound when this runs.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &current);
  fbo_ = static_cast<GLuint>(current);
  return true;
}

FrameBuffer* FrameBuffer::getOrCreateDefaultFBO(GLView* glView) {
  if (s_defaultFBO) return s_defaultFBO;
  auto* fb = new (std::nothrow) FrameBuffer();
  if (!fb) return nullptr;
  // Flag it default first so that a failed one does not delete the window's name.
  fb->isDefault_ = true;
  if (!fb->initWithGLView(glView)) {
    fb->release();
    return nullptr;
  }
  fb->autorelease();
  s_defaultFBO = fb;
  return fb;
}

void FrameBuffer::applyDefaultFBO() {
  if (s_defaultFBO) s_defaultFBO->applyFBO();
}

void FrameBuffer::clearAllFBOs() {
  // clearFBO() must not destroy a FrameBuffer, since erasing the current entry would invalidate
  // this loop's iterator.
  for (FrameBuffer* fb : registry()) fb->clearFBO();
}

void FrameBuffer::attachRenderTarget(RenderTargetBase* renderTarget) {
  // A null colour target is ignored, so a colour target can be replaced but not detached; a size
  // mismatch is also ignored without notice.
  if (isDefault_ || !renderTarget) return;
  if (renderTarget->getWidth() != width_ || renderTarget->getHeight() != height_) return;
  // Retaining before releasing matters when the same target is attached again: the other order
  // could destroy it in between.
  renderTarget->retain();
  if (renderTarget_) renderTarget_->release();
  renderTarget_ = renderTarget;
  rtDirty_ = true;
}

void FrameBuffer::attachDepthStencilTarget(RenderTargetDepthStencil* renderTarget) {
  if (isDefault_) return;
  // Unlike the colour target, null is accepted here and detaches the current buffer.
  if (renderTarget &&
      (renderTarget->getWidth() != width_ || renderTarget->getHeight() != height_))
    return;
  if (renderTarget) renderTarget->retain();
  if (depthStencilTarget_) depthStencilTarget_->release();
  depthStencilTarget_ = renderTarget;
  rtDirty_ = true;
}

void FrameBuffer::applyFBO() {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // Attachments are stored in the GL framebuffer object, so they are sent only after a change;
  // later calls just bind.
  if (rtDirty_ && !isDefault_) {
    if (renderTarget_) {
      if (renderTarget_->getType() == RenderTargetBase::Type::Texture2D)
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               renderTarget_->getTexture()->getName(), 0);
      else
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                  renderTarget_->getBuffer());
    }
    // Name 0 detaches whatever was attached before, which is how a null depth-stencil target takes
    // effect.
    const GLuint depthStencil = depthStencilTarget_ ? depthStencilTarget_->getBuffer() : 0;
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              depthStencil);
    rtDirty_ = false;
  }
  glCheckFramebufferStatus(GL_FRAMEBUFFER);
}

void FrameBuffer::clearFBO() {
  // glClear acts on the bound framebuffer, so binding comes first.
  applyFBO();
  glClearColor(clearColor_.r, clearColor_.g, clearColor_.b, clearColor_.a);
  glClearDepth(clearDepth_);
  glClearStencil(clearStencil_);
  glClear(GL_COLOR_BUFFER_BIT);
  GL::clearDepthStencilWhenUsed(true, true);
  // Leaves the default framebuffer bound, not the one bound before the call; with no default set,
  // this framebuffer stays bound.
  applyDefaultFBO();
}

}  // namespace experimental
}  // namespace ge
