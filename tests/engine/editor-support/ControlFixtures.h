#pragma once
// Files the control readers' tests load: images, a bitmap font, a character map and tile
// maps, written into a folder at run time.

#include <string>
#include <vector>

#include "tests/engine/ui/UiFixture.h"
#include "tests/support/TempDir.h"

namespace zxtest {
namespace controls {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

/// Writes into folder: btn_normal.png and btn_pressed.png (36 x 24), bar.png,
/// progress.png and loading.png (60 x 8), ball.png (10 x 10), cells.png (ten 8 x 12 cells
/// for '0' to '9'), tiles.png (two 8 x 8 tiles), digits.fnt (digits of kFont at 16
/// pixels), the 4 x 4 tile maps good.tmx, flipped.tmx, hidden_zero.tmx, zero.tmx,
/// second_zero.tmx, below.tmx, no_tilesets.tmx, no_layers.tmx, and broken.tmx.
bool writeResources(const std::string& folder);

/// A window (UiGlTest) with the resources written into a fresh folder at the front of the
/// search paths, which are put back after the test.
class ControlGlTest : public UiGlTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  TempDir dir;

 private:
  std::vector<std::string> searchPaths_;
};

}  // namespace controls
}  // namespace zxtest
