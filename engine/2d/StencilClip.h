#pragma once

namespace ge {

/// The render-time stencil work of one clipping level: clear the level's bit plane, let the
/// stencil draw into it, let the content draw where this plane and every enclosing one are
/// set, restore the stencil and depth state found before. Every clipping node and clipping
/// container shares one level counter, so nested levels take consecutive planes. A level
/// beyond the stencil buffer's bits runs the same pass but has no plane of its own: its
/// stencil draws nothing and its content is clipped by the enclosing levels alone (begin
/// answers false; logged once). Colour writes are off while the plane is cleared and the
/// stencil drawn, so that a frame buffer without a stencil buffer shows neither.
/// Runs inside custom commands: main thread, GL context current.
class StencilClip {
 public:
  /// Takes the next level. inverted: the stencil's shape is cut out instead of kept.
  /// alphaThreshold below 1 lets only stencil fragments above it write the plane.
  /// @return false when the level has no plane of its own.
  bool begin(bool inverted, float alphaThreshold);
  void afterDrawStencil();
  void end();

  /// Index of the innermost running level; -1 outside every pass.
  static int getLayer() { return s_layer; }
  /// Test hook: the stencil bits are read again at the next pass.
  static void TEST_forgetStencilBits() { s_bits = -1; }
  /// Bits of this level and every enclosing one, as set by the last begin.
  int getMaskLayerLE() const { return maskLayerLE_; }

 private:
  void clearPlane();

  float alphaThreshold_ = 1.0f;
  bool savedStencilEnabled_ = false;
  unsigned int savedWriteMask_ = ~0u;
  unsigned int savedFunc_ = 0x0207;  // GL_ALWAYS
  int savedRef_ = 0;
  unsigned int savedValueMask_ = ~0u;
  unsigned int savedFail_ = 0x1E00;  // GL_KEEP
  unsigned int savedDepthFail_ = 0x1E00;
  unsigned int savedDepthPass_ = 0x1E00;
  bool savedDepthWrite_ = true;
  unsigned char savedColorMask_[4] = {1, 1, 1, 1};
  bool savedAlphaTest_ = false;
  unsigned int savedAlphaFunc_ = 0x0207;
  float savedAlphaRef_ = 1.0f;
  int maskLayerLE_ = 0;

  static int s_layer;
  static int s_bits;
};

}  // namespace ge
