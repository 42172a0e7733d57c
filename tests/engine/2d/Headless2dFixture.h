#pragma once
#include "tests/engine/2d/SceneGraphFixture.h"

namespace zxtest {

/// SceneGraphTest for nodes that look up built-in programs without a GL context: the
/// program cache made empty here is dropped afterwards, so later GL tests build it anew.
class Headless2dTest : public SceneGraphTest {
 protected:
  void TearDown() override;
};

}  // namespace zxtest
