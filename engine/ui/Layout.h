#pragma once
#include <string>

#include "engine/2d/ClippingProtocol.h"
#include "engine/2d/StencilClip.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GroupCommand.h"
#include "engine/ui/Widget.h"

namespace ge {

class DrawNode;
class LayerColor;
class LayerGradient;

namespace ui {

class LayoutManager;
class Scale9Sprite;

/// How layout managers see a container.
class LayoutProtocol {
 public:
  virtual ~LayoutProtocol() = default;
  virtual LayoutManager* createLayoutManager() = 0;
  virtual Size getLayoutContentSize() const = 0;
  virtual const Vector<Node*>& getLayoutElements() const = 0;
  virtual void doLayout() = 0;
};

/// The container widget: an optional background (solid or gradient colour, and an image
/// that may be nine-sliced), clipping of its contents by stencil or scissor (nested
/// containers clip to the intersection), and arrangement of its child widgets by the
/// manager of its layout type, lazily at the next visit after anything changed.
/// Children implementing ClippingProtocol get the scissor rectangle. onBeforeVisit and
/// onAfterVisit run around every visit, even while invisible.
///
/// Threads: main thread only; the stencil and scissor steps run later in the same frame
/// inside the renderer's commands.
class Layout : public Widget, public LayoutProtocol {
 public:
  enum class Type { ABSOLUTE, VERTICAL, HORIZONTAL, HORIZONTAL_LEFT, HORIZONTAL_RIGHT, RELATIVE };
  enum class ClippingType { STENCIL, SCISSOR };
  enum class BackGroundColorType { NONE, SOLID, GRADIENT };

  static Layout* create();
  ~Layout() override;

  // Node.
  std::string getDescription() const override { return "Layout"; }
  void addChild(Node* child) override;
  void addChild(Node* child, int localZOrder) override;
  void addChild(Node* child, int localZOrder, int tag) override;
  void addChild(Node* child, int localZOrder, const std::string& name) override;
  void removeChild(Node* child, bool cleanup = true) override;
  void removeAllChildren() override;
  void removeAllChildrenWithCleanup(bool cleanup) override;
  void onEnter() override;
  void onExit() override;
  using Widget::visit;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  void addCameraMask(int flag, bool applyChildren = true) override;
  bool init() override;

  // Widget.
  bool interceptTouchEvent(TouchEventType event, Widget* sender, Touch* touch) override;

  virtual void setClippingEnabled(bool enabled);
  virtual bool isClippingEnabled() const { return clippingEnabled_; }
  virtual void setLayoutType(Type type);
  virtual Type getLayoutType() const { return layoutType_; }
  /// Marks the layout dirty and arranges at once.
  virtual void forceDoLayout();
  void doLayout() override;
  LayoutManager* createLayoutManager() override;
  Size getLayoutContentSize() const override { return contentSize_; }
  const Vector<Node*>& getLayoutElements() const override { return children_; }
  virtual void onBeforeVisit(Renderer*, const Mat4&, uint32_t) {}
  virtual void onAfterVisit() {}

  /// An empty name keeps the previous image.
  void setBackGroundImage(const std::string& fileName, TextureResType type = TextureResType::LOCAL);
  void setBackGroundImageScale9Enabled(bool enabled);
  bool isBackGroundImageScale9Enabled() const { return backGroundScale9Enabled_; }
  void setBackGroundImageCapInsets(const Rect& capInsets);
  const Rect& getBackGroundImageCapInsets() const { return backGroundImageCapInsets_; }
  void removeBackGroundImage();
  void setBackGroundImageColor(const Color3B& color);
  void setBackGroundImageOpacity(uint8_t opacity);
  /// Re-apply the stored image colour, opacity or both to the image renderer, when it
  /// exists.
  void updateBackGroundImageColor();
  void updateBackGroundImageOpacity();
  void updateBackGroundImageRGBA();
  const Color3B& getBackGroundImageColor() const { return backGroundImageColor_; }
  uint8_t getBackGroundImageOpacity() const { return backGroundImageOpacity_; }
  const Size& getBackGroundImageTextureSize() const { return backGroundImageTextureSize_; }
  Scale9Sprite* getBackGroundImageRenderer() const { return backGroundImage_; }

  void setBackGroundColorType(BackGroundColorType type);
  BackGroundColorType getBackGroundColorType() const { return colorType_; }
  void setBackGroundColor(const Color3B& color);
  void setBackGroundColor(const Color3B& startColor, const Color3B& endColor);
  void setBackGroundColorOpacity(uint8_t opacity);
  void setBackGroundColorVector(const Vec2& vector);
  const Color3B& getBackGroundColor() const { return cColor_; }
  const Color3B& getBackGroundStartColor() const { return gStartColor_; }
  const Color3B& getBackGroundEndColor() const { return gEndColor_; }
  uint8_t getBackGroundColorOpacity() const { return cOpacity_; }
  const Vec2& getBackGroundColorVector() const { return alongVector_; }
  /// opacity from 0 to 1.
  void setSolidBackGround(bool on, const Color3B& color, float opacity);

  void setClippingType(ClippingType type);
  ClippingType getClippingType() const { return clippingType_; }
  /// The world rectangle in points that this container clips to: its own box cut by the
  /// clipping rectangle of the nearest clipping container above (the walk stops at the
  /// first ancestor that is not a container).
  const Rect& getClippingRect();

  void requestDoLayout() { doLayoutDirty_ = true; }
  /// From now on a began touch of a descendant outside this container is refused.
  void enableTouchHitCheck() { touchHitCheck_ = true; }
  void setInterceptingTouch(bool on) { isInterceptTouch_ = on; }
  bool isInterceptingTouch() const { return isInterceptTouch_; }

  /// Index of the innermost running stencil level; -1 outside every pass.
  static int getStencilLayer() { return StencilClip::getLayer(); }

 protected:
  Layout();

  void onSizeChanged() override;
  Widget* createCloneInstance() override;
  void copySpecialProperties(Widget* model) override;

  void supplyTheLayoutParameterLackToChild(Widget* child);
  void addBackGroundImage();
  void setStencilClippingSize();
  void stencilClippingVisit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags);
  void scissorClippingVisit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags);
  void onBeforeVisitStencil();
  void onAfterDrawStencil();
  void onAfterVisitStencil();
  void onBeforeVisitScissor();
  void onAfterVisitScissor();
  /// Gives every child implementing ClippingProtocol (clipping in 3D) the rectangle.
  void passClippingRectToChildren();

  bool backGroundScale9Enabled_ = false;
  Scale9Sprite* backGroundImage_ = nullptr;
  std::string backGroundImageFileName_;
  Rect backGroundImageCapInsets_;
  BackGroundColorType colorType_ = BackGroundColorType::NONE;
  TextureResType bgImageTexType_ = TextureResType::LOCAL;
  Size backGroundImageTextureSize_;
  Color3B backGroundImageColor_ = Color3B::WHITE;
  uint8_t backGroundImageOpacity_ = 255;
  LayerColor* colorRender_ = nullptr;
  LayerGradient* gradientRender_ = nullptr;
  Color3B cColor_ = Color3B::WHITE;
  Color3B gStartColor_ = Color3B::WHITE;
  Color3B gEndColor_ = Color3B::WHITE;
  Vec2 alongVector_{0, -1};
  uint8_t cOpacity_ = 255;
  bool clippingEnabled_ = false;
  Type layoutType_ = Type::ABSOLUTE;
  ClippingType clippingType_ = ClippingType::STENCIL;
  DrawNode* clippingStencil_ = nullptr;
  bool scissorOldState_ = false;
  Rect clippingOldRect_;
  Rect clippingRect_;
  Layout* clippingParent_ = nullptr;
  bool clippingRectDirty_ = true;
  StencilClip stencil_;
  GroupCommand groupCommand_;
  CustomCommand beforeVisitCmdStencil_;
  CustomCommand afterDrawStencilCmd_;
  CustomCommand afterVisitCmdStencil_;
  CustomCommand beforeVisitCmdScissor_;
  CustomCommand afterVisitCmdScissor_;
  bool doLayoutDirty_ = true;
  bool isInterceptTouch_ = false;
  bool touchHitCheck_ = false;
};

}  // namespace ui
}  // namespace ge
