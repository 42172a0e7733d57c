// An older UI file loaded and drawn in a real window, checked by pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/2d/Scene.h"
#include "engine/editor-support/ui/ActionManagerEx.h"
#include "engine/editor-support/ui/GUIReader.h"
#include "engine/ui/Widget.h"
#include "tests/engine/2d/DrawGlFixture.h"
#include "tests/support/TestPaths.h"

namespace {

const std::string kScreenData = zxtest::sourcePath(ZX_UI_DATA);

class UiScreenGl : public zxtest::DrawGlTest {
 protected:
  // The autorelease pool is drained before the two singletons the load used are destroyed, and the
  // base fixture's own teardown comes last.
  void TearDown() override {
    drainPool();
    studio::ActionManagerEx::destroyInstance();
    studio::GUIReader::destroyInstance();
    DrawGlTest::TearDown();
  }
};

TEST_F(UiScreenGl, PanelsOfTheFileDrawWhereAndHowItSays) {
  const std::string file = kScreenData + "/screen.json";
  ge::ui::Widget* root = studio::GUIReader::getInstance()->widgetFromJsonFile(file.c_str());
  // Fatal, because the next lines put the widget into the scene and draw it.
  ASSERT_NE(root, nullptr);
  ge::Scene* scene = makeScene();
  scene->addChild(root);
  showFrame(scene);

  // Window pixels, bottom row first, as the scene's own coordinates.
  const struct {
    const char* what;
    int x, y;
    // Expected channels. The last row is a blend: half of the root's 40 leaves 20 in red and blue,
    // while half of 255 plus half of 40 gives 147.5, about 148, in green.
    int r, g, b;
  } points[] = {
      {"root background", 2, 2, 40, 40, 40},
      {"root background, top right", 125, 93, 40, 40, 40},
      {"red panel, inside", 11, 11, 255, 0, 0},
      {"red panel, far corner", 49, 39, 255, 0, 0},
      {"just past the red panel", 51, 41, 40, 40, 40},
      {"blue panel at half the parent", 65, 49, 0, 0, 255},
      {"blue panel, far corner", 93, 67, 0, 0, 255},
      {"below the blue panel", 65, 46, 40, 40, 40},
      {"hidden panel draws nothing", 110, 20, 40, 40, 40},
      {"half-opaque green over the root", 110, 70, 20, 148, 20},
  };
  for (const auto& p : points) {
    // Names the point in a failure, since the same three checks run for every row.
    SCOPED_TRACE(p.what);
    const Pixel px = at(p.x, p.y);
    // A margin of 3 leaves room for rounding, as in the blended row's 147.5.
    EXPECT_NEAR(px.r, p.r, 3);
    EXPECT_NEAR(px.g, p.g, 3);
    EXPECT_NEAR(px.b, p.b, 3);
  }
}

}  // namespace
