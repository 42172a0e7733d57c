#include "engine/base/__String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Value.h"
#include "engine/base/__Array.h"
#include "engine/platform/FileUtils.h"
#include "tests/support/TempDir.h"

namespace {

using ge::__Array;
using ge::__String;

class StringObject : public ::testing::Test {
 protected:
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

std::vector<std::string> parts(__String* s, const char* separators) {
  std::vector<std::string> result;
  ge::__Array* array = s->componentsSeparatedByString(separators);
  for (ssize_t i = 0; i < array->count(); ++i)
    result.push_back(static_cast<__String*>(array->getObjectAtIndex(i))->getCString());
  return result;
}

TEST_F(StringObject, Splitting) {
  static const struct { const char* text; const char* separators; std::vector<std::string> parts; } cases[] = {
      {"a,,b;c", ",;", {"a", "b", "c"}},
      {",a,", ",", {"a"}},
      {"", ",", {}},
      {"whole", "", {"whole"}},
      {"x y", ",", {"x y"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.parts, parts(__String::create(c.text), c.separators)) << c.text;
}

TEST_F(StringObject, Conversions) {
  static const struct { const char* text; int i; double d; bool b; } cases[] = {
      {"", 0, 0.0, false},       {"0", 0, 0.0, false},  {"false", 0, 0.0, false},
      {"FALSE", 0, 0.0, true},   {"12abc", 12, 12.0, true},
      {"0.123456789", 0, 0.1234567, true},  // at most 7 decimals count
      {"-3.5", -3, -3.5, true},
  };
  for (const auto& c : cases) {
    __String* s = __String::create(c.text);
    EXPECT_EQ(c.i, s->intValue()) << c.text;
    EXPECT_DOUBLE_EQ(c.d, s->doubleValue()) << c.text;
    EXPECT_FLOAT_EQ(static_cast<float>(c.d), s->floatValue()) << c.text;
    EXPECT_EQ(c.b, s->boolValue()) << c.text;
  }
}

TEST_F(StringObject, CreationAndComparison) {
  const unsigned char bytes[] = {'a', 'b', 0, 'c'};
  __String* cut = __String::createWithData(bytes, sizeof bytes);
  ASSERT_NE(nullptr, cut);
  EXPECT_STREQ("ab", cut->getCString());
  EXPECT_EQ(2, cut->length());
  EXPECT_EQ(nullptr, __String::createWithData(nullptr, 3));
  __String* formatted = __String::createWithFormat("%d-%s", 5, "x");
  EXPECT_STREQ("5-x", formatted->getCString());
  formatted->appendWithFormat("/%02d", 7);
  EXPECT_STREQ("5-x/07", formatted->getCString());
  EXPECT_TRUE(formatted->equals(__String::create("5-x/07")));
  EXPECT_FALSE(formatted->equals(__String::create("5-x/7")));
  EXPECT_FALSE(formatted->equals(ge::__Array::create()));
  EXPECT_FALSE(formatted->equals(nullptr));
  EXPECT_EQ(0, formatted->compare("5-x/07"));
  __String* copy = formatted->clone();
  EXPECT_NE(copy, formatted);
  EXPECT_TRUE(copy->equals(formatted));
  const std::string big(200000, 'q');
  ASSERT_TRUE(copy->initWithFormat("%s", big.c_str()));
  EXPECT_EQ(102399, copy->length());
}

TEST_F(StringObject, FromFile) {
  zxtest::TempHome home;
  const std::string path = home.path() + "/t.txt";
  ASSERT_TRUE(zxtest::writeFile(path, "file text"));
  EXPECT_STREQ("file text", __String::createWithContentsOfFile(path)->getCString());
  EXPECT_STREQ("", __String::createWithContentsOfFile(path + ".missing")->getCString());
  ge::FileUtils::destroyInstance();
}


class ArrayFromFile : public ::testing::Test {
 protected:
  void TearDown() override {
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

}  // namespace
