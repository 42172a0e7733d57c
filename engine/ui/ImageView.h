#pragma once
#include <string>

#include "engine/ui/Widget.h"

namespace ge {

class SpriteFrame;

namespace ui {

class Scale9Sprite;

/// A widget showing one image stretched to its size, or as nine slices. The image is
/// refitted lazily before the next draw after a load, a size change or a mode switch.
/// Main thread only.
class ImageView : public Widget {
 public:
  static ImageView* create();
  static ImageView* create(const std::string& fileName, TextureResType type = TextureResType::LOCAL);
  /// The object factory's creator ("ImageView").
  static Ref* createInstance();

  std::string getDescription() const override { return "ImageView"; }
  bool init() override;
  virtual bool init(const std::string& fileName, TextureResType type);
  void ignoreContentAdaptWithSize(bool ignore) override;
  Node* getVirtualRenderer() override;
  Size getVirtualRendererSize() const override { return imageTextureSize_; }

  /// An empty name is ignored.
  void loadTexture(const std::string& fileName, TextureResType type = TextureResType::LOCAL);
  void loadTexture(SpriteFrame* spriteFrame);
  /// Outside nine-slice mode the inner sprite shows this part of its texture; sizes stay.
  void setTextureRect(const Rect& rect);
  void setScale9Enabled(bool enabled);
  bool isScale9Enabled() const { return scale9Enabled_; }
  /// Clamped to the texture (an axis wider than it collapses to 0).
  void setCapInsets(const Rect& capInsets);
  const Rect& getCapInsets() const { return capInsets_; }
  Scale9Sprite* getImageRenderer() const { return imageRenderer_; }

 protected:
  ImageView();

  void onSizeChanged() override;
  void initRenderer() override;
  void adaptRenderers() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  void setupTexture();
  void imageTextureScaleChangedWithSize();

  bool scale9Enabled_ = false;
  bool prevIgnoreSize_ = true;
  Rect capInsets_;
  Scale9Sprite* imageRenderer_ = nullptr;
  TextureResType imageTexType_ = TextureResType::LOCAL;
  Size imageTextureSize_;
  bool imageRendererAdaptDirty_ = true;
};

}  // namespace ui
}  // namespace ge
