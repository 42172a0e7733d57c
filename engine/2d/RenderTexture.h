#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "engine/2d/Node.h"
#include "engine/math/Color.h"
#include "engine/math/Mat4.h"
#include "engine/math/Rect.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GroupCommand.h"
#include "engine/renderer/Texture2D.h"

namespace ge {

class Image;
class Sprite;

/// An off-screen target: a texture on a GL frame buffer (with an optional depth-stencil
/// render buffer). What is visited between begin and end is drawn into the texture when the
/// renderer runs the queued commands. The texture can be read back or saved as PNG/JPEG.
/// Main thread only.
/// A child sprite, flipped in y, shows the texture in the scene.
class RenderTexture : public Node {
 public:
  /// Called after a save with the full path and whether the file was written.
  using SaveCallback = std::function<void(RenderTexture*, const std::string&, bool)>;

  static RenderTexture* create(int w, int h);
  static RenderTexture* create(int w, int h, Texture2D::PixelFormat format);
  static RenderTexture* create(int w, int h, Texture2D::PixelFormat format,
                               unsigned int depthStencilFormat);
  ~RenderTexture() override;

  void draw(Renderer* renderer, const Mat4& transform, uint32_t flags) override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  virtual void begin();
  virtual void beginWithClear(float r, float g, float b, float a);
  virtual void beginWithClear(float r, float g, float b, float a, float depthValue);
  virtual void beginWithClear(float r, float g, float b, float a, float depthValue,
                              int stencilValue);
  virtual void end();
  virtual void clearDepth(float depthValue);
  virtual void clearStencil(int stencilValue);
  virtual void beginWithClear(float r, float g, float b, float a, float depthValue,
                              int stencilValue, unsigned int flags);

  bool initWithWidthAndHeight(int w, int h, Texture2D::PixelFormat format);
  bool initWithWidthAndHeight(int w, int h, Texture2D::PixelFormat format,
                              unsigned int depthStencilFormat);
  void clear(float r, float g, float b, float a);
  void setKeepMatrix(bool keepMatrix) { keepMatrix_ = keepMatrix; }
  void setVirtualViewport(const Vec2& rtBegin, const Rect& fullRect, const Rect& fullViewport);

  /// Queues a save of the texture to the writable path + fileName: PNG when the lower-cased
  /// name contains ".png", else JPEG. @return false at once when the name is absolute or
  /// has a ".." component; the write's own result goes to the callback.
  bool saveToFile(const std::string& fileName, bool isRGBA = true, SaveCallback callback = nullptr);
  enum class Format { JPG = 0, PNG = 1 };
  bool saveToFile(const std::string& fileName, Format format, bool isRGBA = true,
                  SaveCallback callback = nullptr);
  /// Reads the texture back. @param flipImage row 0 is the top row when true.
  /// @return a new image owned by the caller (release), or null without a texture.
  Image* newImage(bool flipImage = true);

  Texture2D* getTexture() const { return texture_; }
  Sprite* getSprite() const { return sprite_; }
  bool isAutoDraw() const { return autoDraw_; }
  void setAutoDraw(bool autoDraw) { autoDraw_ = autoDraw; }
  unsigned int getClearFlags() const { return clearFlags_; }
  void setClearFlags(unsigned int flags) { clearFlags_ = flags; }
  const Color4F& getClearColor() const { return clearColor_; }
  void setClearColor(const Color4F& color) { clearColor_ = color; }
  float getClearDepth() const { return clearDepth_; }
  void setClearDepth(float depth) { clearDepth_ = depth; }
  int getClearStencil() const { return clearStencil_; }
  void setClearStencil(int stencil) { clearStencil_ = stencil; }
  const Rect& getFullViewport() const { return fullviewPort_; }
  /// The second target drivers with "GL_QCOM" extensions need; null elsewhere.
  Texture2D* getTextureCopy() const { return textureCopy_; }

 protected:
  RenderTexture() = default;

 private:
  void onBegin();
  void onEnd();
  void onClear();
  void onClearDepth();
  void onSaveToFile(const std::string& fullPath, bool isRGBA);
  void adjustProjection();
  void swapInTextureCopy();

  bool keepMatrix_ = false;
  Rect rtTextureRect_;
  Rect fullRect_;
  Rect fullviewPort_;
  unsigned int FBO_ = 0;
  unsigned int depthRenderBuffer_ = 0;
  int oldFBO_ = 0;
  Texture2D* texture_ = nullptr;  // held by the sprite
  Texture2D* textureCopy_ = nullptr;  // retained
  Sprite* sprite_ = nullptr;      // retained
  Texture2D::PixelFormat pixelFormat_ = Texture2D::PixelFormat::RGBA8888;
  unsigned int clearFlags_ = 0;
  Color4F clearColor_{0, 0, 0, 0};
  float clearDepth_ = 0.0f;
  int clearStencil_ = 0;
  bool autoDraw_ = false;
  GroupCommand groupCommand_;
  CustomCommand beginWithClearCommand_, clearDepthCommand_, clearCommand_, beginCommand_,
      endCommand_, saveToFileCommand_;
  SaveCallback saveFileCallback_;
  Mat4 oldTransMatrix_, oldProjMatrix_;
  Mat4 transformMatrix_, projectionMatrix_;
};

}  // namespace ge
