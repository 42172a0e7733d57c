/*
 * Checks that the base layer's array and string objects read files through the FileUtils instance.
 * The fixture creates that instance, and drains the autorelease pool before it destroys the
 * instance again. The array tests run both array loaders on the same path, because they differ in
 * who owns the result; the string test covers a present and a missing file. The last test stands
 * outside the fixture, since it needs FileUtils gone when it reads.
 */
#include "engine/base/FileSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Value.h"
#include "engine/base/__Array.h"
#include "engine/base/__String.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/TempDir.h"

namespace {

using ge::__Array;
using ge::__String;

// The core's string and array objects read files through the file utilities.
class ArrayFromFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(nullptr, ge::FileUtils::getInstance()); }
  void TearDown() override {
    // No main loop runs here to empty the pool, so autoreleased arrays and strings would pile up
    // from test to test.
    ge::PoolManager::getInstance()->getMainPool()->clear();
    ge::FileUtils::destroyInstance();
  }
  zxtest::TempHome home_;
};

TEST_F(ArrayFromFile, HoldsTheTextOfEachValue) {
  const std::string path = home_.path() + "/list.plist";
  ASSERT_TRUE(zxtest::writeFile(
      path,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<plist version=\"1.0\"><array>"
      "<string>first</string><integer>42</integer><real>1.5</real><string>a &amp; b</string>"
      "</array></plist>\n"));
  // Each value's own text form (a real keeps the digits Value gives it).
  const std::vector<std::string> expected = {"first", "42", ge::Value(1.5).asString(), "a & b"};

  __Array* autoreleased = __Array::createWithContentsOfFile(path);
  __Array* owned = __Array::createWithContentsOfFileThreadSafe(path);
  for (__Array* array : {autoreleased, owned}) {
    ASSERT_NE(nullptr, array);
    ASSERT_EQ(4, array->count());
    EXPECT_EQ(4, array->capacity());
    for (size_t i = 0; i < expected.size(); ++i) {
      auto* text = dynamic_cast<__String*>(array->getObjectAtIndex(static_cast<ssize_t>(i)));
      ASSERT_NE(nullptr, text) << i;
      EXPECT_EQ(expected[i], text->getCString()) << i;
    }
  }
  // Only the first one is in the pool; the caller owns the second.
  ge::AutoreleasePool* pool = ge::PoolManager::getInstance()->getMainPool();
  EXPECT_TRUE(pool->contains(autoreleased));
  EXPECT_FALSE(pool->contains(owned));
  // One reference means that the release below frees the array.
  EXPECT_EQ(1u, owned->getReferenceCount());
  owned->release();
}

TEST_F(ArrayFromFile, MissingFileGivesAnEmptyArray) {
  const std::string path = home_.path() + "/none.plist";
  __Array* autoreleased = __Array::createWithContentsOfFile(path);
  ASSERT_NE(nullptr, autoreleased);
  EXPECT_EQ(0, autoreleased->count());
  __Array* owned = __Array::createWithContentsOfFileThreadSafe(path);
  ASSERT_NE(nullptr, owned);
  EXPECT_EQ(0, owned->count());
  owned->addObject(__String::create("still usable"));
  EXPECT_EQ(1, owned->count());
  owned->release();
}

TEST_F(ArrayFromFile, StringObjectHoldsTheFileText) {
  const std::string path = home_.path() + "/t.txt";
  ASSERT_TRUE(zxtest::writeFile(path, "file text"));
  EXPECT_STREQ("file text", __String::createWithContentsOfFile(path)->getCString());
  EXPECT_STREQ("", __String::createWithContentsOfFile(path + ".missing")->getCString());
}

TEST(FileSourceDeathTest, ReadingWithoutFileUtilsAbortsNamingTheService) {
  ge::FileUtils::destroyInstance();
  // EXPECT_DEATH runs the read in a child process, so the abort does not end the test run; the
  // text is matched against what the child writes to stderr.
  EXPECT_DEATH(__String::createWithContentsOfFile("/etc/hostname"),
               "engine service not connected: file source");
}

}  // namespace
