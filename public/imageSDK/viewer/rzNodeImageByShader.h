#pragma once
#include <cstdint>
#include <vector>

#include "engine/renderer/RenderTypes.h"
#include "engine/renderer/TrianglesCommand.h"
#include "public/imageSDK/viewer/rzNodeImage.h"

namespace rzImageSDK {

/// The slice node that uploads the raw values once as a one-channel 16-bit texture and maps
/// them in a fragment program: whole values are interpolated, then windowed with the colour table's
/// window, ramp and colours (a 256 x 1 texture), so a window change costs no texture rebuild. Falls
/// back to the processor path for good for slices of the maximum texture size or more and, for the
/// whole process, once a frame has taken more than 0.3 s.
///
/// Main thread only; the GL calls run in the frame.
class rzNodeImageByShader : public rzNodeImage {
 public:
  /// Autoreleased; null when the program cannot be built (use an rzNodeImage then).
  static rzNodeImageByShader* create();
  ~rzNodeImageByShader() override;
  /// True when the mapping program compiles and links.
  static bool canCompileProgram();
  /// True once a slow frame has turned the shader path off for the process.
  static bool isShaderSwitchedOff();
  /// The slow-frame guard is on by default; tests and benchmarks that measure the shader
  /// path itself turn it off, since their set-up between frames counts as frame time.
  static void TEST_setFrameTimeGuard(bool enabled);

  bool init() override;
  void cleanup() override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void setSlice(rzSlice* slice) override;
  void setClut(rzClut* clut) override;
  void markWindowDirty() override {}
  void markColorsDirty() override;
  void refreshTexture() override;

  /// 16-bit samples of the current frame (RGB slices: their bytes); false for other types.
  bool makeValueTexture();
  void switchToProcessorPath();
  float getValueOffset() const { return valueOffset_; }
  float getValueScale() const { return valueScale_; }
  unsigned int getValueTexture() const { return valueTexture_; }
  /// The window in texture values: lo, hi and range.
  void windowBounds(float* lo, float* hi, float* range) const;

 protected:
  rzNodeImageByShader() = default;
  void uploadColours();
  void deleteTextures();
  /// Draws with the program of a ramp or of colour slices; false when it does not build.
  bool useVariant(int variant);

  unsigned int colourTexture_ = 0;
  unsigned int valueTexture_ = 0;
  int valueWidth_ = 0;
  int valueHeight_ = 0;
  unsigned int valueFormat_ = 0;  // GL internal format of the value texture
  bool colourDirty_ = false;
  float valueOffset_ = 0.0f;
  float valueScale_ = 1.0f;
  ge::V3F_C4B_T2F quad_[4];
  unsigned short indices_[6] = {0, 1, 2, 3, 2, 1};
  ge::TrianglesCommand command_;
  ge::GLProgramState* states_[4] = {nullptr, nullptr, nullptr, nullptr};  // retained
};

}  // namespace rzImageSDK
