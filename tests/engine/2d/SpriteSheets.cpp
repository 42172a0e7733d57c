/*
 * Runs a Python script once per process to fill a temporary folder with the sprite-sheet fixtures,
 * then hands later callers the same path, or an empty one if the script failed.
 */
#include "tests/engine/2d/SpriteSheets.h"

#include <gtest/gtest.h>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPaths.h"

namespace zxtest {

const std::string& spriteSheetDir() {
  static TempDir dir;
  static const std::string path = [] {
    const RunResult r = run({"/usr/bin/python3", sourceDir() + "/tests/engine/2d/make_sprite_sheets.py",
                             dir.path()});
    EXPECT_EQ(0, r.exitCode) << r.output;
    return r.exitCode == 0 ? dir.path() : std::string();
  }();
  return path;
}

}  // namespace zxtest
