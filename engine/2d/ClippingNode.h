#pragma once
#include <cstdint>

#include "engine/2d/Node.h"
#include "engine/2d/StencilClip.h"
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
  static int getStencilLayer() { return StencilClip::getLayer(); }
  /// Bits of this level and every enclosing one, as set by the last pass.
  int getMaskLayerLE() const { return clip_.getMaskLayerLE(); }

 protected:
  ClippingNode() = default;

 private:
  Node* stencil_ = nullptr;
  float alphaThreshold_ = 1.0f;
  bool inverted_ = false;
  StencilClip clip_;

  GroupCommand groupCommand_;
  CustomCommand beforeVisitCmd_;
  CustomCommand afterDrawStencilCmd_;
  CustomCommand afterVisitCmd_;
};

}  // namespace ge
