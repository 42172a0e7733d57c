/*
 * Exercises ge::__String: splitting, number parsing, creation from bytes and formats, comparison,
 * cloning and visiting. Strings made with create() are left to the autorelease pool, so the tests
 * do not release them and the fixture empties the main pool after each test. Recorder stores the
 * pointers it is given and so shows which visit overload an object selects.
 */
#include "engine/base/__String.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/AutoreleasePool.h"
#include "engine/base/DataVisitor.h"
#include "engine/base/PoolManager.h"
#include "engine/base/Value.h"
#include "engine/base/__Array.h"
#include "engine/base/__Numbers.h"

namespace {

using ge::__Array;
using ge::__String;

class StringObject : public ::testing::Test {
 protected:
  // Clearing only after the test body keeps the pointers from create() usable for the whole test
  // and stops objects from piling up across tests.
  void TearDown() override { ge::PoolManager::getInstance()->getMainPool()->clear(); }
};

// Copies the pieces into std::string so that a whole result can be compared at once. The cast
// inside relies on the array holding nothing but __String objects.
std::vector<std::string> parts(__String* s, const char* separators) {
  std::vector<std::string> result;
  ge::__Array* array = s->componentsSeparatedByString(separators);
  for (ssize_t i = 0; i < array->count(); ++i)
    result.push_back(static_cast<__String*>(array->getObjectAtIndex(i))->getCString());
  return result;
}

// Each character of the separator list splits by itself, and empty pieces are dropped: "a,,b;c"
// with ",;" gives three parts and ",a," gives one. An empty text gives no parts, while an empty
// separator list gives the whole text as a single part.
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

// The integer is cut toward zero, so "-3.5" gives -3. The bool looks at the text and not at the
// number: "FALSE" is true although it parses as 0. Unlike ge::Value, an empty string is false
// here.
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
  // Four bytes go in, but the text ends at the zero byte, so 'c' is lost and the length is 2.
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
  // The argument can be any object or null, and both must compare unequal instead of being read as
  // a string.
  EXPECT_FALSE(formatted->equals(ge::__Array::create()));
  EXPECT_FALSE(formatted->equals(nullptr));
  EXPECT_EQ(0, formatted->compare("5-x/07"));
  __String* copy = formatted->clone();
  // The clone is a separate object with equal text, so it can be initialised anew below without
  // touching the original.
  EXPECT_NE(copy, formatted);
  EXPECT_TRUE(copy->equals(formatted));
  // The explicit length of 4 makes std::string keep the inner zero byte, and this constructor
  // counts all four characters.
  __String withNul(std::string("ab\0c", 4));
  EXPECT_EQ(4, withNul.length());
  EXPECT_EQ(2, __String(withNul).length());  // a copy ends at the first NUL
  const std::string big(200000, 'q');
  ASSERT_TRUE(copy->initWithFormat("%s", big.c_str()));
  // Formatted text has an upper limit: of 200000 characters 102399 remain, one less than 100 *
  // 1024, and the call still reports success.
  EXPECT_EQ(102399, copy->length());
}

// Records what it was handed.
class Recorder : public ge::DataVisitor {
 public:
  // The pointers are stored without a retain, so they are good only while the pool still holds the
  // objects.
  void visit(const __String* value) override { strings.push_back(value); }
  void visit(const __Array* value) override { arrays.push_back(value); }
  void visit(const ge::__Integer* value) override { integers.push_back(value); }
  std::vector<const __String*> strings;
  std::vector<const __Array*> arrays;
  std::vector<const ge::__Integer*> integers;
};

TEST_F(StringObject, AcceptVisitorHandsItselfToTheStringVisit) {
  __String* s = __String::create("seen");
  Recorder recorder;
  s->acceptVisitor(recorder);
  // Comparing pointers proves that the visitor got the object itself, exactly once, and not a copy
  // with the same text.
  EXPECT_EQ(std::vector<const __String*>{s}, recorder.strings);
  EXPECT_TRUE(recorder.arrays.empty());
  EXPECT_TRUE(recorder.integers.empty());
}

TEST_F(StringObject, AnIntegerObjectGoesToTheIntegerVisit) {
  ge::__Integer* n = ge::__Integer::create(7);
  Recorder recorder;
  n->acceptVisitor(recorder);
  EXPECT_EQ(std::vector<const ge::__Integer*>{n}, recorder.integers);
  EXPECT_TRUE(recorder.strings.empty());
  ge::DataVisitor quiet;  // the base visit does nothing
  n->acceptVisitor(quiet);
}

}  // namespace
