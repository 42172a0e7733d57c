#pragma once
#include <cstdint>
#include <string>

#include "engine/base/Ref.h"
#include "engine/math/Color.h"
#include "engine/renderer/RenderTypes.h"

namespace ge {

class Camera;
class CameraBackgroundSkyBoxBrush;
class GLProgramState;
class TextureCube;

/// Clears a camera's background before its pass, drawing directly with GL after the
/// camera's viewport is applied. The plain brush does nothing. Main thread only.
class CameraBackgroundBrush : public Ref {
 public:
  enum class BrushType { NONE = 0, DEPTH = 1, COLOR = 2, SKYBOX = 3 };

  static CameraBackgroundBrush* createNoneBrush();
  /// Resets the depth buffer over the viewport to depth (1 is the far plane).
  static class CameraBackgroundDepthBrush* createDepthBrush(float depth);
  /// Also paints color, opaque.
  static class CameraBackgroundColorBrush* createColorBrush(const Color4F& color, float depth);
  /// Paints a cube map seen from the camera's orientation; null when the cube texture
  /// cannot be made from the six files (+x, -x, +y, -y, +z, -z).
  static CameraBackgroundSkyBoxBrush* createSkyboxBrush(
      const std::string& positiveX, const std::string& negativeX, const std::string& positiveY,
      const std::string& negativeY, const std::string& positiveZ, const std::string& negativeZ);

  ~CameraBackgroundBrush() override;

  virtual BrushType getBrushType() const { return BrushType::NONE; }
  virtual void drawBackground(Camera*) {}
  virtual bool init() { return true; }

  GLProgramState* getGLProgramState() const { return glProgramState_; }

 protected:
  CameraBackgroundBrush() = default;

  GLProgramState* glProgramState_ = nullptr;  // retained
};

/// Sets the viewport's depth to a fixed clip depth: with colour (clearColor_) by a
/// full-viewport quad with depth writes on and the depth test always passing, the depth
/// alone by a clear of the viewport's box (the stencil keeps its bits). Each draw applies
/// the shared state of the clear program with its "depth". Leaves the depth test, function
/// and write mask, the scissor box and the clear depth as it found them.
class CameraBackgroundDepthBrush : public CameraBackgroundBrush {
 public:
  static CameraBackgroundDepthBrush* create(float depth);

  BrushType getBrushType() const override { return BrushType::DEPTH; }
  void drawBackground(Camera* camera) override;
  /// Takes the shared state of the clear program and sets up the quad. A brush made
  /// before there is a GL view (cameras can be) takes the state at its first draw.
  bool init() override;

  void setDepth(float depth) { depth_ = depth; }
  float getDepth() const { return depth_; }

 protected:
  /// False without a GL view or when the clear program is not in the program cache.
  bool loadProgramState();
  void clearDepthOnly();

  float depth_ = 0;
  bool clearColor_ = false;
  V3F_C4B_T2F_Quad quad_ = {};
};

class CameraBackgroundColorBrush : public CameraBackgroundDepthBrush {
 public:
  static CameraBackgroundColorBrush* create(const Color4F& color, float depth);

  BrushType getBrushType() const override { return BrushType::COLOR; }
  bool init() override;
  /// Each channel × 255, truncated, on all four corners.
  void setColor(const Color4F& color);
};

/// Draws a unit cube at the far plane with a cube-map texture turned by the camera's
/// rotation. Leaves the depth test and face culling on and blending off (recorded in the
/// renderer's default state block).
class CameraBackgroundSkyBoxBrush : public CameraBackgroundBrush {
 public:
  /// A brush without texture, autoreleased.
  static CameraBackgroundSkyBoxBrush* create();
  ~CameraBackgroundSkyBoxBrush() override;

  BrushType getBrushType() const override { return BrushType::SKYBOX; }
  void drawBackground(Camera* camera) override;
  /// False when the sky-box program is not in the program cache.
  bool init() override;
  /// Retains the texture and sets it on the program's "u_Env".
  void setTexture(TextureCube* texture);

 protected:
  CameraBackgroundSkyBoxBrush() = default;
  void initBuffer();

  unsigned int vao_ = 0;
  unsigned int vertexBuffer_ = 0;
  unsigned int indexBuffer_ = 0;
  TextureCube* texture_ = nullptr;
};

}  // namespace ge
