#pragma once
#include <gtest/gtest.h>

namespace zxtest {

/// A director with a connected event dispatcher and scene graph, torn down again after the
/// test (the autorelease pool drained, the director purged). Headless.
class SceneGraphTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// Drains the current autorelease pool.
  static void drainPool();
};

}  // namespace zxtest
