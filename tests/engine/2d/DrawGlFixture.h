#pragma once
#include <gtest/gtest.h>

#include <vector>

namespace ge {
class Director;
class EventListenerCustom;
class GLView;
class Renderer;
class Scene;
}  // namespace ge

namespace zxtest {

/// A 128 x 96 window (or viewW x viewH, set before SetUp) with director and renderer;
/// showFrame runs frames of a scene and keeps the last frame's pixels (read right after the
/// queue is drawn).
class DrawGlTest : public ::testing::Test {
 protected:
  static constexpr int kW = 128;
  static constexpr int kH = 96;
  struct Pixel {
    int r, g, b, a;
  };

  void SetUp() override;
  void TearDown() override;
  static void drainPool();
  ge::Scene* makeScene();
  void showFrame(ge::Scene* scene);
  Pixel at(int x, int y) const;

  int viewW = kW;
  int viewH = kH;
  int stencilBits = 8;  // of the window's context
  ge::GLView* view = nullptr;
  ge::Director* director = nullptr;
  ge::Renderer* renderer = nullptr;
  ge::EventListenerCustom* afterDraw = nullptr;
  std::vector<unsigned char> pixels;
};

}  // namespace zxtest
