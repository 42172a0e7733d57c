#include "public/kyui/UIJson.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

namespace {

using KyUI::UIJson;

// The text parsed by RapidJSON on its own: an object, and the member's string value.
std::string parsedMember(const std::string& text, const char* key) {
  rapidjson::Document doc;
  doc.Parse(text.c_str());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember(key) || !doc[key].IsString())
    return "<invalid>";
  return std::string(doc[key].GetString(), doc[key].GetStringLength());
}

TEST(UIJson, MembersAreWrittenInOrderAsStrings) {
  std::string text;
  UIJson::setJsonInt(text, "a", 1, true);
  UIJson::setJsonString(text, "b", "x");
  EXPECT_EQ("{\"a\":\"1\",\"b\":\"x\"}", text);
  EXPECT_EQ(1, UIJson::getJsonInt(text, "a", -1));
  UIJson::setJsonInt(text, "i", 7, true);
  UIJson::setJsonFloat(text, "f", 0.5f, true);
  EXPECT_EQ("{\"a\":\"1\",\"b\":\"x\",\"i\":\"7\",\"f\":\"0.500000\"}", text);
  EXPECT_FLOAT_EQ(0.5f, UIJson::getJsonFloat(text, "f", -1));
}

// Callers pass the flag before or after the number, or leave it out (replace).
TEST(UIJson, NumberWritersTakeEitherArgumentOrder) {
  std::string text;
  UIJson::setJsonFloat(text, "w", true, 400.0f);
  UIJson::setJsonFloat(text, "c", 40.5f, true);
  UIJson::setJsonFloat(text, "w", 1, 350.25f);
  UIJson::setJsonInt(text, "n", 3);
  UIJson::setJsonInt(text, "n", 4);
  UIJson::setJsonFloat(text, "c", 41.0f);
  EXPECT_EQ("{\"w\":\"350.250000\",\"c\":\"41.000000\",\"n\":\"4\"}", text);
}

TEST(UIJson, ReplaceOrAppend) {
  std::string text = "{\"a\":\"1\",\"b\":\"x\"}";
  UIJson::setJsonValue(text, "a", "2", true);
  EXPECT_EQ("{\"a\":\"2\",\"b\":\"x\"}", text);
  UIJson::setJsonValue(text, "a", "3", false);
  EXPECT_EQ("{\"a\":\"2\",\"b\":\"x\",\"a\":\"3\"}", text);
  EXPECT_EQ("2", UIJson::getJsonString(text, "a"));
}

TEST(UIJson, StartsFromEmptyObjectOrGarbage) {
  for (std::string text : {std::string(), std::string("{}"), std::string("not json"),
                           std::string("[1,2]")}) {
    UIJson::setJsonString(text, "k", "v");
    EXPECT_EQ("{\"k\":\"v\"}", text);
  }
}

TEST(UIJson, HostileValuesRoundTrip) {
  static const char* const values[] = {
      "a\"b", "x\",\"admin\":\"1", "1,2]3}", "{\"nested\":1}", "back\\slash\\",
      "line\nbreak\ttab", "\xE5\xBC\xA0\xE4\xB8\x89 M\xC3\xBCller", "\xD5\xC5\x81\x5C", "",
  };
  for (const char* value : values) {
    std::string text;
    UIJson::setJsonString(text, "name", value);
    UIJson::setJsonString(text, "admin", "0");
    EXPECT_EQ(value, UIJson::getJsonString(text, "name")) << value;
    EXPECT_EQ(value, parsedMember(text, "name")) << text;
    EXPECT_EQ("0", UIJson::getJsonString(text, "admin")) << text;
  }
}

TEST(UIJson, KeysAreMembersNotTextInsideValues) {
  // The key occurs earlier as a string value: it is not a member there.
  const std::string text = "{\"label\":\"id\",\"other\":\"5\",\"id\":\"9\"}";
  EXPECT_EQ(9, UIJson::getJsonInt(text, "id", -1));
  EXPECT_EQ("dflt", UIJson::getJsonString("{\"a\":\"\\\"b\\\"\"}", "b", "dflt"));
}

TEST(UIJson, ReadsNonStringValues) {
  static const struct {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"{\"n\":12}", "n", "12"},
      {"{\"n\": 12 }", "n", "12"},
      {"{\"t\":true,\"z\":null}", "t", "true"},
      {"{\"t\":true,\"z\":null}", "z", "null"},
      {"{\"o\":{\"p\":\"q\"}}", "o", "{\"p\":\"q\"}"},
      {"{\"o\":{\"p\":\"q\"}}", "p", "q"},  // first at any depth
      {"{\"l\":[{\"m\":\"1\"},{\"m\":\"2\"}]}", "m", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, UIJson::getJsonString(c.text, c.key)) << c.text;
  EXPECT_EQ(12, UIJson::getJsonInt("{\"n\":12}", "n", 0));
  std::string text = "{\"n\":12}";
  UIJson::setJsonInt(text, "n", 13, true);
  EXPECT_EQ("{\"n\":\"13\"}", text);
}

TEST(UIJson, MissingKeysGiveDefaults) {
  for (const char* text : {"", "{}", "{\"a\":\"1\"}", "{\"a\":", "garbage"}) {
    EXPECT_EQ("", UIJson::getJsonString(text, "b")) << text;
    EXPECT_EQ("d", UIJson::getJsonString(text, "b", "d")) << text;
    EXPECT_EQ(-4, UIJson::getJsonInt(text, "b", -4)) << text;
    EXPECT_FLOAT_EQ(2.5f, UIJson::getJsonFloat(text, "b", 2.5f)) << text;
  }
}

TEST(UIJson, RawValues) {
  std::string text;
  UIJson::setJsonRawValue(text, "n", "12");
  UIJson::setJsonRawValue(text, "list", "[1,2,3]");
  UIJson::setJsonRawValue(text, "bad", "1,\"x\":2");
  EXPECT_EQ("{\"n\":12,\"list\":[1,2,3],\"bad\":\"1,\\\"x\\\":2\"}", text);
  UIJson::setJsonRawValue(text, "n", "{\"a\":1}");
  EXPECT_EQ("{\"n\":{\"a\":1},\"list\":[1,2,3],\"bad\":\"1,\\\"x\\\":2\"}", text);
  EXPECT_EQ(3, UIJson::getJsonArraySize(text, "list"));
}

TEST(UIJson, ArraySize) {
  static const struct {
    const char* text;
    int size;
  } cases[] = {
      {"{\"l\":[1,2,3]}", 3}, {"{\"l\":[]}", 0},   {"{\"l\":\"[1,2]\"}", 0},
      {"{\"m\":[1]}", 0},     {"[1,2]", 0},       {"{\"l\":[1,2", 0},
      {"", 0},                {"{\"o\":{\"l\":[1]}}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.size, UIJson::getJsonArraySize(c.text, "l")) << c.text;
}

TEST(UIJson, ArrayItems) {
  std::string text;
  UIJson::setJsonArrayItem(text, "rows", 0, "{\"id\":\"1\"}");
  EXPECT_EQ("{\"rows\":[{\"id\":\"1\"}]}", text);
  UIJson::setJsonArrayItem(text, "rows", 5, "{\"id\":\"2\"}");  // no such item: appended
  UIJson::setJsonArrayItem(text, "rows", 0, "{\"id\":\"0\",\"s\":\"a}b\"}");
  EXPECT_EQ("{\"rows\":[{\"id\":\"0\",\"s\":\"a}b\"},{\"id\":\"2\"}]}", text);
  EXPECT_EQ("{\"id\":\"2\"}", UIJson::getJsonArrayItem(text, "rows", 1));
  EXPECT_EQ("", UIJson::getJsonArrayItem(text, "rows", 2));
  EXPECT_EQ("", UIJson::getJsonArrayItem(text, "none", 0));
  EXPECT_EQ("a}b", UIJson::getJsonString(UIJson::getJsonArrayItem(text, "rows", 0), "s"));
  // Only objects count as items.
  EXPECT_EQ("{\"b\":2}", UIJson::getJsonArrayItem("{\"l\":[1,\"x\",{\"b\":2}]}", "l", 0));
}

}  // namespace
