/*
 * Pins down the nesting bound of the JSON parser and checks that within it texts are read as
 * rapidjson's own parser reads them. Documents are compared as strings, by writing them back to
 * compact text. The last test uses the event form, which feeds a handler and takes its depth bound
 * as an argument instead of building a document.
 */
#include "engine/base/JsonParse.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "tests/support/DeepJson.h"

namespace {

using zxtest::nestedArrays;
using zxtest::nestedObjects;

std::string written(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(JsonParse, TooDeepTextsAreNotJson) {
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) {
    SCOPED_TRACE(deep.name);
    rapidjson::Document doc;
    doc.SetObject();  // what was there before goes
    EXPECT_FALSE(ge::parseJson(doc, deep.text));
    EXPECT_TRUE(doc.IsNull());
  }
}

TEST(JsonParse, TheBoundIsTheDeepestTextTaken) {
  const unsigned limit = ge::kJsonDepthLimit;
  struct Case {
    std::string text;
    bool parses;
  };
  // An enclosing array adds one level, so limit - 1 inside it just fits and limit does not. Two
  // deep siblings also fit, because the depth falls back to one when the first closes.
  const Case cases[] = {
      {nestedArrays(limit), true},
      {nestedObjects(limit), true},
      {nestedArrays(limit + 1), false},
      {nestedObjects(limit + 1), false},
      // Depth counts nesting, not the number of arrays and objects.
      {"[" + std::string(1000, ' ') + "{},{},[],[[]]]", true},
      {"[" + nestedObjects(limit - 1) + "," + nestedArrays(limit - 1) + "]", true},
      {"[" + nestedObjects(limit - 1) + "," + nestedArrays(limit) + "]", false},
  };
  for (const Case& c : cases) {
    // The texts can be very long, so only their start goes into the failure message.
    SCOPED_TRACE(c.text.substr(0, 40));
    rapidjson::Document doc;
    ASSERT_EQ(c.parses, ge::parseJson(doc, c.text));
    // A text that parses gives the document it writes back.
    if (c.parses) {
      std::string compact = c.text;
      // The writer puts in no spaces, so the padding has to go before comparing. This works only
      // while no string in the cases contains a space.
      compact.erase(std::remove(compact.begin(), compact.end(), ' '), compact.end());
      EXPECT_EQ(compact, written(doc));
    }
  }
}

TEST(JsonParse, ReadsAsTheRecursiveParserDoes) {
  struct Case {
    const char* text;
    bool parses;
  };
  const Case cases[] = {
      {"{\"a\":[1,2.5,\"x\\u00e9\",true,null,{\"b\":-3}]}", true},
      {" 7 ", true},
      {"", false},
      {"{\"a\":1", false},
      {"{} {}", false},
      {"[1,]", false},
      {"\"unterminated", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rapidjson::Document ours;
    rapidjson::Document theirs;
    // Running rapidjson first tells a wrong table entry apart from a wrong result of parseJson.
    theirs.Parse(c.text);
    EXPECT_EQ(!theirs.HasParseError(), c.parses);
    ASSERT_EQ(c.parses, ge::parseJson(ours, std::string(c.text)));
    if (c.parses) {
      EXPECT_EQ(written(theirs), written(ours));
    }
  }
  // The C-string form ends at the first NUL, the counted form reads all it is given.
  const char text[] = "[1]\0[2]";
  rapidjson::Document doc;
  EXPECT_TRUE(ge::parseJson(doc, text));
  EXPECT_EQ("[1]", written(doc));
  // The cast selects the C-string form; null is reported as a failed parse.
  EXPECT_FALSE(ge::parseJson(doc, static_cast<const char*>(nullptr)));
}

TEST(JsonParse, EventsStopAtTheBoundBeforeTheHandlerSeesDeeper) {
  struct Counter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Counter> {
    unsigned depth = 0, deepest = 0;
    bool StartArray() {
      deepest = std::max(deepest, ++depth);
      return true;
    }
    bool EndArray(rapidjson::SizeType) {
      --depth;
      return true;
    }
  };
  Counter counter;
  const std::string text = nestedArrays(100000);
  // Of the 100000 levels the handler sees exactly ten: the eleventh bracket ends the parse before
  // StartArray is called for it.
  EXPECT_FALSE(ge::parseJsonEvents(counter, text.data(), text.size(), 10));
  EXPECT_EQ(10u, counter.deepest);
  Counter fits;
  // Starting ten characters before the middle, 20 characters give ten opening and ten closing
  // brackets, which is exactly the bound. More brackets follow in the buffer, so the given length
  // must be respected.
  EXPECT_TRUE(ge::parseJsonEvents(fits, text.data() + 100000 - 10, 20, 10));
  EXPECT_EQ(10u, fits.deepest);
}

}  // namespace
