#pragma once
#include <cstdint>
#include <vector>

#include "engine/renderer/CustomCommand.h"
#include "public/imageSDK/viewer/rzNodeSprite.h"

namespace KyUI {
class KyNotificationData;
}

namespace ge {
class Texture2D;
}

namespace rzImageSDK {

class rzClut;
class rzImageSlice;
struct rzSlice;

/// One slice of a volume in a render window's world: its values mapped to colours on the
/// processor through a colour table, uploaded as a texture, scaled to millimetres and placed
/// by the slice's matrix (image row r at local y = r). Plays multi-frame slices on 9061,
/// 9063 and 9064 scoped to the render window.
///
/// Main thread only; slices are read while the pipeline is not writing them.
class rzNodeImage : public rzNodeSprite {
 public:
  /// Autoreleased; null when init fails.
  static rzNodeImage* create();
  ~rzNodeImage() override;

  bool init() override;
  void cleanup() override;
  void visit(ge::Renderer* renderer, const ge::Mat4& parentTransform,
             uint32_t parentFlags) override;
  using rzNodeSprite::visit;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void setRenderWindow(rzRenderWindowBase* window) override;

  /// Shows the slice (not retained; it belongs to its volume) at the current frame.
  virtual void setSlice(rzSlice* slice);
  /// Retains the table.
  virtual void setClut(rzClut* clut);
  virtual void markWindowDirty() { dirty_ = true; }
  virtual void markColorsDirty() { dirty_ = true; }
  /// Rebuilds the texture of the current slice and frame (placement unchanged).
  virtual void refreshTexture();

  void requestUpdate() { updateRequested_ = true; }
  /// Pulls what the next visit would (the source's changed output, a changed window or
  /// table) and makes the texture, so that the visit only draws: for a view laid out
  /// before it is shown. Needs the GL context; nothing when the node is hidden.
  void bringUpToDate();
  /// Retains the filter; visits pull slice 0 of its output when it changed.
  void setSliceSource(rzImageSlice* source);
  rzClut* getClut() const { return clut_; }
  rzSlice* getSlice() const { return slice_; }
  int getCurrentFrame() const { return frame_; }
  bool isPlaying() const { return playing_; }
  int getTicksPerFrame() const { return ticksPerFrame_; }
  bool usesShader() const { return !processorPath_; }
  /// Window pixels a texture pixel must cover each way to be magnified without blending:
  /// past it the picture is mostly blends of neighbouring values, colours a capture of a few
  /// pixels does not hold; matrices of 64 and more stay linear in tiles up to 2,048 pixels.
  static constexpr float kNearestFromPixels = 32.0f;
  /// Overrides the engine's maximum texture size (tests of the subsampling).
  void setMaxTextureSize(int size) { maxTextureSize_ = size; }
  float getTextureScaleX() const { return textureScaleX_; }
  float getTextureScaleY() const { return textureScaleY_; }

  /// RGBA bytes of frame `frame` of the slice through the table (the table's alpha when
  /// `alpha`, else 255), subsampled below maxSize; the size and millimetres per texture
  /// pixel go to the out arguments. False when there is no table or no slice.
  static bool buildColours(const rzSlice& slice, rzClut* clut, int frame, bool alpha, int maxSize,
                           std::vector<uint8_t>* out, int* width, int* height, float* scaleX,
                           float* scaleY);

  void onCineCommand(int messageId);
  void onCineTick(float dt);

 protected:
  rzNodeImage() = default;
  /// Sets the texture of the current slice and frame; false when none results.
  bool showTexture();
  /// The slice matrix moved by half a pixel to the outer corner of the first pixel.
  void placeOnSlice();
  /// Called when the quad is queued to draw without blending: notes the window rectangle
  /// it covers on the render window, when the visiting camera shows it as one.
  void noteOpaqueCover(const ge::Mat4& transform);
  /// The magnification filter for how the visiting camera of a render window shows the
  /// node at this transform, measured in the window's pixels (its size, not the GL
  /// viewport): GL_NEAREST once a texture pixel covers kNearestFromPixels of them or more
  /// each way, else GL_LINEAR; 0 outside a render window's pass. No GL calls.
  unsigned int magnificationFor(const ge::Mat4& transform);
  /// Queues a command that gives the texture that filter when the renderer reaches the
  /// node's commands; only when the choice or the upload changed.
  void queueMagnification(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags);
  /// The render window given, else the nearest one among the ancestors.
  rzRenderWindowBase* findWindow();
  void hide();
  void stopPlayback();
  void postFrameButtons();
  void stepFrame(int delta);
  void releaseReferences();

  rzSlice* slice_ = nullptr;
  rzClut* clut_ = nullptr;
  rzImageSlice* source_ = nullptr;
  ge::Texture2D* ownTexture_ = nullptr;  // the texture this node uploads into
  bool dirty_ = false;
  bool updateRequested_ = false;
  bool frameAdvanced_ = false;
  int frame_ = 0;
  bool playing_ = false;
  int tick_ = 0;
  int ticksPerFrame_ = 60;
  int maxTextureSize_ = 4096;
  float textureScaleX_ = 1.0f;
  float textureScaleY_ = 1.0f;
  bool processorPath_ = true;
  unsigned int magFilter_ = 0;  // the filter last queued for the current upload; 0 after one
  ge::CustomCommand magnifyCommand_;
};

}  // namespace rzImageSDK
