#pragma once
#include <cstdint>
#include <vector>

#include "engine/renderer/CustomCommand.h"
#include "public/imageSDK/viewer/rzNodeImage.h"

namespace ge {
class GLProgram;
}

namespace rzImageSDK {

/// The slice node that uploads the raw values once as a 16-bit texture (low byte in the
/// luminance channel, high byte in alpha) and maps them in a fragment program with the
/// colour table's window, ramp and colours (a 256 x 1 texture on unit 1), so that a window
/// change costs no texture rebuild. The plain grey table (entry i = (i, i, i)) is drawn by
/// builds that compute its colour, with no colour texture bound or uploaded. The programs
/// are "imageSDK/i.v" with "imageSDK/id.f" ("imageSDK/im.f" on phones and tablets),
/// text-encoded files found through the search paths. Falls back to the processor path for
/// good for slices of the maximum texture size or more and, for the whole process, once a
/// frame is found too slow (the director's smoothed seconds per frame above 0.3): nodes made
/// after that start on the processor path, nodes already on the shader path stay on it.
///
/// Main thread only; the GL calls run in the renderer's commands of the frame.
class rzNodeImageByShader : public rzNodeImage {
 public:
  /// Autoreleased; null when init fails (use an rzNodeImage then).
  static rzNodeImageByShader* create();
  ~rzNodeImageByShader() override;
  /// Loads and builds the program as init does; true when it builds.
  static bool canCompileProgram();
  /// True once a slow frame has turned the shader path off for the process.
  static bool isShaderSwitchedOff();
  /// Turns the process-wide switch back off (tests that start with a fresh director).
  static void TEST_resetShaderSwitch();
  /// Turns the slow-frame guard off or on again: instruction counts under a simulator,
  /// where every frame is slow, measure the shader path itself.
  static void TEST_setFrameTimeGuard(bool on);
  /// Turns the grey table's builds off or on again: off, the grey table is drawn through the
  /// table builds like any other (tests compare the two).
  static void TEST_setGreyShortcut(bool on);

  bool init() override;
  void cleanup() override;
  void draw(ge::Renderer* renderer, const ge::Mat4& transform, uint32_t flags) override;
  void setSlice(rzSlice* slice) override;
  void setClut(rzClut* clut) override;
  /// Nothing to rebuild on the shader path: the window travels in the uniforms.
  void markWindowDirty() override;
  void markColorsDirty() override;
  void refreshTexture() override;

  /// Builds the value texture of the current frame; false for no slice or a pixel type
  /// above 4.
  bool makeValueTexture();
  /// For good: the engine's plain sprite program, the processor's texture of the slice.
  void switchToProcessorPath();
  float getValueOffset() const { return valueOffset_; }
  float getValueScale() const { return valueScale_; }
  /// GL name of the value texture (0 when none).
  unsigned int getValueTexture() const;
  unsigned int getColorTexture() const { return colorTexture_; }
  /// True while the colour texture does not hold the table's colours. The grey table needs
  /// no upload, so a node that has only drawn grey tables stays dirty.
  bool isColorTextureDirty() const { return colorDirty_; }
  /// The window in texture values: lo, hi and range.
  void windowBounds(float* lo, float* hi, float* range) const;

  // The four command functions, run by the renderer inside the frame.
  void enableBlend();
  void bindColorTexture();
  void unbindColorTexture();
  void disableBlend();

 protected:
  rzNodeImageByShader() = default;
  void deleteColorTexture();
  void releaseValueTexture();
  /// Queues a command of the node (its global z, 3D with the node's clipping).
  void queue(ge::Renderer* renderer, ge::CustomCommand* command);
  /// Makes one build of the mapping program the node's (0 linear ramp, 1 log10 ramps, 2
  /// colour slices, 3 and 4 the linear and log10 ramps of the grey table); false when it
  /// does not build.
  bool useProgramFor(int variant);
  /// Reads the table's colours for the upload and notes whether they are the grey ramp.
  void readColors();

  unsigned int colorTexture_ = 0;
  ge::Texture2D* valueTexture_ = nullptr;
  int valueWidth_ = 0;   // size and kind of the value texture's storage
  int valueHeight_ = 0;
  bool valueColour_ = false;
  std::vector<uint16_t> samples_;  // the 16-bit samples of the last upload, when converted
  bool colorDirty_ = false;
  bool colorsUnread_ = false;  // the table's colours may have changed since readColors
  bool greyTable_ = false;
  unsigned char colors_[768] = {};  // RGB bytes of the last readColors
  float valueOffset_ = 0.0f;
  float valueScale_ = 1.0f;
  ge::CustomCommand enableBlendCommand_;
  ge::CustomCommand bindCommand_;
  ge::CustomCommand unbindCommand_;
  ge::CustomCommand disableBlendCommand_;
  ge::GLProgramState* states_[5] = {};  // per build; retained
};

}  // namespace rzImageSDK
