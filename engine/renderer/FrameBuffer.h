#pragma once
#include <cstdint>
#include <set>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

class GLView;

namespace experimental {

/// A colour or depth-stencil target of a frame buffer. Main thread only.
class RenderTargetBase : public Ref {
 public:
  enum class Type { RenderBuffer = 0, Texture2D = 1 };

  virtual ge::Texture2D* getTexture() const { return nullptr; }
  virtual unsigned int getBuffer() const { return 0; }
  Type getType() const { return type_; }
  unsigned int getWidth() const { return width_; }
  unsigned int getHeight() const { return height_; }

 protected:
  RenderTargetBase() = default;
  ~RenderTargetBase() override = default;
  bool init(unsigned int width, unsigned int height);

  Type type_ = Type::RenderBuffer;
  unsigned int width_ = 0;
  unsigned int height_ = 0;
};

/// A texture colour target (width x height, zero-filled at creation).
class RenderTarget : public RenderTargetBase {
 public:
  /// Autoreleased; null when the texture cannot be made.
  static RenderTarget* create(unsigned int width, unsigned int height,
                              ge::Texture2D::PixelFormat format = ge::Texture2D::PixelFormat::RGBA8888);
  ge::Texture2D* getTexture() const override { return texture_; }

 protected:
  RenderTarget() { type_ = Type::Texture2D; }
  ~RenderTarget() override;
  bool init(unsigned int width, unsigned int height, ge::Texture2D::PixelFormat format);

  ge::Texture2D* texture_ = nullptr;
};

/// A renderbuffer colour target (GL_RGBA4).
class RenderTargetRenderBuffer : public RenderTargetBase {
 public:
  static RenderTargetRenderBuffer* create(unsigned int width, unsigned int height);
  unsigned int getBuffer() const override { return colorBuffer_; }
  unsigned int getFormat() const { return format_; }

 protected:
  RenderTargetRenderBuffer() = default;
  ~RenderTargetRenderBuffer() override;
  bool init(unsigned int width, unsigned int height);

  unsigned int format_;
  unsigned int colorBuffer_ = 0;
};

/// A GL_DEPTH24_STENCIL8 renderbuffer.
class RenderTargetDepthStencil : public RenderTargetBase {
 public:
  static RenderTargetDepthStencil* create(unsigned int width, unsigned int height);
  unsigned int getBuffer() const override { return depthStencilBuffer_; }

 protected:
  RenderTargetDepthStencil() = default;
  ~RenderTargetDepthStencil() override;
  bool init(unsigned int width, unsigned int height);

  unsigned int depthStencilBuffer_ = 0;
};

/// A GL framebuffer with its targets and clear values, or (the default one) the
/// window's own framebuffer. Every frame buffer is in a registry that clearAllFBOs walks.
/// Main thread only.
class FrameBuffer : public Ref {
 public:
  /// Autoreleased; the framebuffer bound before stays bound.
  static FrameBuffer* create(uint8_t fid, unsigned int width, unsigned int height);
  /// The default frame buffer, made on the first call from the framebuffer bound then;
  /// null (and nothing made) for a null view. Autoreleased when made: keep a reference.
  static FrameBuffer* getOrCreateDefaultFBO(GLView* glView);
  static void applyDefaultFBO();
  static void clearAllFBOs();

  bool init(uint8_t fid, unsigned int width, unsigned int height);
  bool initWithGLView(GLView* view);

  void attachRenderTarget(RenderTargetBase* renderTarget);
  void attachDepthStencilTarget(RenderTargetDepthStencil* renderTarget);
  void applyFBO();
  void clearFBO();

  void setClearColor(const Color4F& color) { clearColor_ = color; }
  const Color4F& getClearColor() const { return clearColor_; }
  void setClearDepth(float depth) { clearDepth_ = depth; }
  float getClearDepth() const { return clearDepth_; }
  void setClearStencil(int8_t stencil) { clearStencil_ = stencil; }
  int8_t getClearStencil() const { return clearStencil_; }
  uint8_t getFID() const { return fid_; }
  unsigned int getWidth() const { return width_; }
  unsigned int getHeight() const { return height_; }
  bool isDefaultFBO() const { return isDefault_; }
  unsigned int getFBO() const { return fbo_; }
  RenderTargetBase* getRenderTarget() const { return renderTarget_; }
  RenderTargetDepthStencil* getDepthStencilTarget() const { return depthStencilTarget_; }

 protected:
  FrameBuffer();
  ~FrameBuffer() override;

 private:
  unsigned int fbo_ = 0;
  bool rtDirty_ = true;
  uint8_t fid_ = 0;
  Color4F clearColor_{0.0f, 0.0f, 0.0f, 1.0f};
  float clearDepth_ = 1.0f;
  int8_t clearStencil_ = 0;
  unsigned int width_ = 0;
  unsigned int height_ = 0;
  RenderTargetBase* renderTarget_ = nullptr;
  RenderTargetDepthStencil* depthStencilTarget_ = nullptr;
  bool isDefault_ = false;

  static FrameBuffer* s_defaultFBO;
  static std::set<FrameBuffer*>& registry();
};

}  // namespace experimental
}  // namespace ge
