#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/math/Size.h"
#include "tests/engine/2d/SceneGraphFixture.h"

namespace ge {
class Director;
class EventListenerCustom;
class GLView;
class Scene;
class Texture2D;
}  // namespace ge

namespace zxtest {

/// Colours (0xRRGGBBAA) of the nine 10 x 10 cells of a 30 x 30 test image, row by row
/// from the top: top-left, top, top-right, left, centre, right, bottom-left, bottom,
/// bottom-right. All differ, so every piece and its orientation can be told apart.
extern const uint32_t kNineColours[9];
/// The 30 x 30 image of those cells, top row first; border adds a one-pixel frame of
/// black marker pixels around it (a nine-patch source of 32 x 32).
std::vector<uint32_t> nineCellImage(bool border = false);

/// "WxH" in whole points, for comparing sizes in assertions.
std::string sizeText(const ge::Size& size);

/// A director with the dispatcher and scene graph connected, no window.
using UiTest = SceneGraphTest;

/// A kW x kH window at scale 1 (design size = frame size) with the whole engine connected.
/// frames() runs director passes of the scene and keeps the last frame's pixels, read
/// right after the queue is drawn. touch() feeds the window's touch entry as the GLFW
/// mouse does, in GL coordinates (origin bottom left).
class UiGlTest : public ::testing::Test {
 protected:
  static constexpr int kW = 160;
  static constexpr int kH = 120;
  struct Pixel {
    int r, g, b, a;
  };

  void SetUp() override;
  void TearDown() override;
  static void drainPool();
  ge::Scene* makeScene();
  void frames(ge::Scene* scene, int count = 2);
  Pixel at(int x, int y) const;
  /// Saves the last frame as a PNG file (top row first) in the working folder.
  bool saveFrame(const std::string& file) const;
  enum class Phase { Began, Moved, Ended, Cancelled };
  void touch(Phase phase, float x, float y);
  /// Runs passes, polling the window, until done() holds or 10 seconds pass.
  bool runUntil(const std::function<bool()>& done);
  /// Raises the window and sends it the xdotool command (mousemove, click, mousedown,
  /// mouseup: coordinates in window pixels from the top left).
  void xdotool(const std::vector<std::string>& args);
  /// An RGBA8888 texture of w x h pixels given top row first (reference count 1).
  static ge::Texture2D* makeTexture(const std::vector<uint32_t>& rgba, int w, int h);

  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
};

}  // namespace zxtest
