#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engine/platform/FileUtilsLinux.h"
#include "tests/support/TempDir.h"

namespace zxtest {

/// A fresh FileUtils instance whose resource root is a temporary folder, under a
/// temporary HOME.
class FileUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ge::FileUtils::destroyInstance();
    files_ = static_cast<ge::FileUtilsLinux*>(ge::FileUtils::getInstance());
    ASSERT_NE(nullptr, files_);
    files_->setResourceRoot(root_.path());
  }
  void TearDown() override { ge::FileUtils::destroyInstance(); }

  /// Creates a file under the resource root.
  void resource(const std::string& name, const std::string& bytes = "x") {
    ASSERT_TRUE(writeFile(root_.file(name), bytes)) << name;
  }

  TempHome home_;
  TempDir root_;
  ge::FileUtilsLinux* files_ = nullptr;
};

}  // namespace zxtest
