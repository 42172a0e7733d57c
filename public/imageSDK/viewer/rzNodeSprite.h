#pragma once
#include <string>

#include "engine/2d/Sprite.h"
#include "engine/math/Mat4.h"
#include "public/imageSDK/viewer/rzNodeObject.h"

namespace rzImageSDK {

class rzRenderWindowBase;

/// A sprite in the millimetre world of a render window, placed by a 4 x 4 matrix (slice
/// or camera frame) instead of the engine's 2D position, anchor and rotation. The quad
/// always spans from the node's origin to its content size. Drawn only by render-window
/// cameras: the default camera's flag is removed at init. Its scissor and drawing commands
/// are 3D (in the transparent 3D group at order 0, ahead of the window's 2D nodes), clipped
/// to the rectangle its window passes.
///
/// Main thread only.
class rzNodeSprite : public ge::Sprite, public rzNodeObject {
 public:
  /// Autoreleased; null when init fails.
  static rzNodeSprite* create();

  bool init() override;
  void cleanup() override;
  const ge::Mat4& getNodeToParentTransform() const override;
  using ge::Sprite::getNodeToParentTransform;
  /// Loads the file and puts the node back at the origin, unrotated.
  void setTexture(const std::string& filename) override;
  using ge::Sprite::setTexture;
  /// The window that shows the node (not retained).
  virtual void setRenderWindow(rzRenderWindowBase* window) { renderWindow_ = window; }
  rzRenderWindowBase* getRenderWindow() const { return renderWindow_; }

  /// Position from the translation, rotation from the Euler angles of the rotation part.
  void setTransformMatrix(const ge::Mat4& matrix);
  const ge::Mat4& getTransformMatrix() const { return matrix_; }
  /// Degrees (x, y, z) such that Rz(z) Ry(y) Rx(x) is the rotation part of m.
  static ge::Vec3 eulerAngles(const ge::Mat4& m);

  /// RGBA textures with opacity and blending in the image nodes.
  void setUseAlpha(bool useAlpha) { useAlpha_ = useAlpha; }
  bool getUseAlpha() const { return useAlpha_; }

 protected:
  rzNodeSprite() = default;

  ge::Mat4 matrix_;
  rzRenderWindowBase* renderWindow_ = nullptr;
  bool useAlpha_ = false;
};

}  // namespace rzImageSDK
