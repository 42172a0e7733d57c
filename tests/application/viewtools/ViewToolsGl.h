#pragma once
// A 1280 x 720 window (design points = window pixels) over an empty running scene, with
// the program's resources, sheets and language table, a recorder of the notifications,
// and real input through xdotool.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/Size.h"
#include "tests/application/support/viewerRecorder.h"
#include "tests/support/TempDir.h"

namespace ge {
class Director;
class EventListenerCustom;
class GLViewImpl;
class Node;
class Scene;
}  // namespace ge
namespace rzImageSDK {
class rzImageData;
}

namespace viewtoolstest {

constexpr int kW = 1280;
constexpr int kH = 720;

class ViewToolsGl : public ::testing::Test {
 protected:
  /// The window (and design) size; kW x kH unless a fixture asks for another.
  virtual ge::Size windowSize() const { return ge::Size(kW, kH); }
  void SetUp() override;
  void TearDown() override;
  /// Director passes; the last frame's pixels are kept.
  void frames(int count = 2);
  /// Passes (polling the window) until done() holds or 15 seconds pass.
  bool runUntil(const std::function<bool()>& done);
  /// Runs passes for that long.
  void settle(double seconds);
  /// xdotool click at a scene point (origin bottom-left).
  void click(float x, float y);
  /// xdotool drag with button 1 from one scene point to another in `steps` moves, in
  /// bursts of four 0.1 s apart (a burst mostly reaches one pass of the frame loop);
  /// `afterFrame` runs after every pass until the button is up.
  void drag(float x0, float y0, float x1, float y1, int steps, const std::function<void()>& afterFrame);
  /// xdotool wheel turns at a scene point: `button` 4 up, 5 down, `times` clicks.
  void wheel(float x, float y, int button, int times);
  /// xdotool click at the centre of a node's world box.
  void clickNode(ge::Node* node);
  /// Types while the frame loop polls the window.
  void type(const std::string& text);
  /// One key (xdotool key name).
  void key(const std::string& name);
  /// Keys one after another in one xdotool run, 80 ms apart, while the frame loop polls.
  void keys(const std::vector<std::string>& names);
  /// Saves the last frame as <build>/tests/application/viewtools/screens/<name>.png.
  void saveFrame(const std::string& name) const;
  struct Pixel {
    int r, g, b;
  };
  Pixel at(int x, int y) const;
  /// Pixels of a box of the last frame that differ from the colour by more than 40 in a
  /// channel, and the box's size.
  int countUnlike(int x, int y, int w, int h, Pixel colour) const;
  /// Mean of the three channels over a box.
  double meanGrey(int x, int y, int w, int h) const;
  /// The node's world box (x, y, w, h).
  static void worldBox(ge::Node* node, float box[4]);

  /// A CT volume of 32 x 32 x 16 voxels (1 mm, 2 mm slices): a bright disc on -1000, whose
  /// slices are named as files in a temporary folder. The caller owns the reference.
  rzImageSDK::rzImageData* makeCtVolume(const std::string& folder = "ct");
  /// A slice viewer showing the volume, recording its commands, added to the scene.
  zxtest::recordingViewerImage* addViewer(rzImageSDK::rzImageData* data, float x, float y,
                                          float w, float h);

  std::unique_ptr<zxtest::TempHome> home;
  std::unique_ptr<zxtest::TempDir> temp;
  std::unique_ptr<zxtest::viewerRecorder> recorder;
  int winW = kW;
  int winH = kH;
  ge::GLViewImpl* view = nullptr;
  ge::Director* director = nullptr;
  ge::Scene* scene = nullptr;
  std::vector<std::string> savedPaths;
  std::vector<unsigned char> framePixels;  // RGBA rows, bottom first
  ge::EventListenerCustom* afterDraw = nullptr;
};

}  // namespace viewtoolstest
