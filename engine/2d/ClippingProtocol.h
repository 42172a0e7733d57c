#pragma once
#include "engine/math/Rect.h"
#include "engine/renderer/CustomCommand.h"

namespace ge {

class Renderer;

/// Mix-in with which a drawing node clips its own commands to a scissor rectangle given in
/// the GL view's point coordinates. Main thread only.
class ClippingProtocol {
 public:
  virtual ~ClippingProtocol() = default;
  /// Marks the clip commands as 3D from now on.
  virtual void setClipping3D() { clipping3D_ = true; }
  virtual bool isClipping3D() const { return clipping3D_; }
  /// Stores the rectangle and switches clipping on.
  virtual void setClippingRect(const Rect& rect);

  bool isClippingEnabled() const { return clippingEnabled_; }
  const Rect& getClippingRect() const { return clippingRect_; }
  /// Queue before and after the node's own commands. globalZOrder is the drawing node's,
  /// so that the scissor brackets its commands in the same render group.
  void beginClipping(Renderer* renderer, float globalZOrder);
  void endClipping(Renderer* renderer, float globalZOrder);

 protected:
  void onBeginClip();
  void onEndClip();

  bool clipping3D_ = false;
  bool clippingEnabled_ = false;
  Rect clippingRect_;
  CustomCommand beginClipCommand_;
  CustomCommand endClipCommand_;
};

}  // namespace ge
