#pragma once
#include <functional>
#include <string>

#include "engine/2d/Node.h"
#include "engine/2d/Scene.h"
#include "public/kyui/UIControlGenerater.h"
#include "tests/engine/ui/UiFixture.h"
#include "tests/support/TempDir.h"

namespace kytest {

/// A panel node that is also a control generator, as the library's panels are.
class Panel : public ge::Node, public KyUI::UIControlGenerater {
 public:
  static Panel* create();
};

/// A window with the engine, a temporary search folder for picture files and the tool
/// sheet's placeholder frames registered from textures of the test.
class KyControlsGlTest : public zxtest::UiGlTest {
 protected:
  /// Placeholder sizes: distinct from every picture the tests write.
  static constexpr int kMissingW = 5, kMissingH = 3;
  static constexpr int kNoPictureW = 7, kNoPictureH = 6;

  void SetUp() override;
  void TearDown() override;
  /// Writes a w x h PNG (one colour) under the search folder; returns its name.
  std::string writePicture(const std::string& name, int w, int h, uint32_t rgba = 0x3366CCFF);
  /// Registers a w x h sprite frame under the name.
  static void addFrame(const std::string& name, int w, int h);
  /// Runs frames until done() holds (true) or `seconds` pass (false); check() runs after
  /// every frame.
  bool pumpUntil(const std::function<bool()>& done, double seconds,
                 const std::function<void()>& check = nullptr);
  /// Runs frames until the picture queue is empty.
  bool drainPictures();

  zxtest::TempDir dir;
  ge::Scene* scene = nullptr;  ///< running from SetUp on
};

}  // namespace kytest
