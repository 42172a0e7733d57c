#pragma once
#include <cstdint>

#include "engine/2d/Node.h"
#include "engine/renderer/CustomCommand.h"
#include "engine/renderer/GroupCommand.h"

namespace ge {

/// Shows its children only where its stencil node draws (or only where it does not, when
/// inverted), through one bit plane of the stencil buffer per nesting level. All GL work
/// runs in commands of one group queued at the node's own global order; the stencil and
/// depth state found before a pass is restored after it. Levels beyond the stencil
/// buffer's bits are not clipped (logged once). Main thread only.
class ClippingNode : public Node {
 public:
  static ClippingNode* create();
  /// @param stencil retained; may be null.
  static ClippingNode* create(Node* stencil);
  ~ClippingNode() override;

  void onEnter() override;
  void onEnterTransitionDidFinish() override;
  void onExit() override;
  void onExitTransitionDidStart() override;
  void visit(Renderer* renderer, const Mat4& parentTransform, uint32_t parentFlags) override;
  void addCameraMask(int flag, bool applyChildren = true) override;
  void removeCameraMask(int flag, bool applyChildren = true) override;
  bool init() override { return init(nullptr); }
  virtual bool hasContent() const { return !children_.empty(); }
  virtual bool init(Node* stencil);

  Node* getStencil() const { return stencil_; }
  void setStencil(Node* stencil);
  float getAlphaThreshold() const { return alphaThreshold_; }
  void setAlphaThreshold(float threshold) { alphaThreshold_ = threshold; }
  bool isInverted() const { return inverted_; }
  void setInverted(bool inverted) { inverted_ = inverted; }

  /// Index of the innermost running clipping level; -1 outside every pass.
  static int getStencilLayer() { return s_stencilLayer; }
  /// Bits of this level and every enclosing one, as set by the last pass.
  int getMaskLayerLE() const { return maskLayerLE_; }

 protected:
  ClippingNode() = default;

 private:
  void onBeforeVisit();
  void onAfterDrawStencil();
  void onAfterVisit();
  void drawFullScreenQuadClearStencil();

  Node* stencil_ = nullptr;
  float alphaThreshold_ = 1.0f;
  bool inverted_ = false;
  bool active_ = false;  // this pass has a stencil plane of its own

  bool currentStencilEnabled_ = false;
  unsigned int currentStencilWriteMask_ = ~0u;
  unsigned int currentStencilFunc_ = 0x0207;  // GL_ALWAYS
  int currentStencilRef_ = 0;
  unsigned int currentStencilValueMask_ = ~0u;
  unsigned int currentStencilFail_ = 0x1E00;  // GL_KEEP
  unsigned int currentStencilPassDepthFail_ = 0x1E00;
  unsigned int currentStencilPassDepthPass_ = 0x1E00;
  bool currentDepthWriteMask_ = true;
  bool currentAlphaTestEnabled_ = false;
  unsigned int currentAlphaTestFunc_ = 0x0207;
  float currentAlphaTestRef_ = 1.0f;
  int maskLayerLE_ = 0;

  GroupCommand groupCommand_;
  CustomCommand beforeVisitCmd_;
  CustomCommand afterDrawStencilCmd_;
  CustomCommand afterVisitCmd_;

  static int s_stencilLayer;
  static int s_stencilBits;
};

}  // namespace ge
