#include "public/kyui/UIJson.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/base/JsonParse.h"
#include "tests/support/DeepJson.h"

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

// Without the flag the number writers replace.
TEST(UIJson, NumberWritersReplaceByDefault) {
  std::string text;
  UIJson::setJsonFloat(text, "w", 400.0f);
  UIJson::setJsonFloat(text, "c", 40.5f, true);
  UIJson::setJsonFloat(text, "w", 350.25f);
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

// A string value that holds a separator (as the writers store "a,b") is replaced whole:
// replacing only up to the separator would leave the rest of the string outside the new
// value, and the text would no longer read as it did.
TEST(UIJson, ReplacingAStringThatHoldsASeparatorLeavesNoRest) {
  static const struct {
    const char* text;
    const char* key;
    bool raw;  // setJsonRawValue(key, "5"), else setJsonString(key, "c")
    const char* written;
  } cases[] = {
      {"{\"s\":\"a,b\",\"t\":\"2\"}", "s", false, "{\"s\":\"c\",\"t\":\"2\"}"},
      {"{\"s\":\"a,b\",\"t\":\"2\"}", "s", true, "{\"s\":5,\"t\":\"2\"}"},
      {"{\"o\":{\"p\":\"x]y\"},\"t\":\"2\"}", "p", false, "{\"o\":{\"p\":\"c\"},\"t\":\"2\"}"},
      {"{\"s\": \"a}b\" ,\"t\":\"2\"}", "s", false, "{\"s\":\"c\" ,\"t\":\"2\"}"},
      {"{\"s\":\"x\\\",y\",\"t\":\"2\"}", "s", false, "{\"s\":\"c\",\"t\":\"2\"}"},
      // A string that begins past the separator is another member's.
      {"{\"n\":12,\"t\":\"2\"}", "n", false, "{\"n\":\"c\",\"t\":\"2\"}"},
      {"{\"n\":12,\"t\":\"2\"}", "n", true, "{\"n\":5,\"t\":\"2\"}"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    if (c.raw)
      UIJson::setJsonRawValue(text, c.key, "5");
    else
      UIJson::setJsonString(text, c.key, "c");
    EXPECT_EQ(c.written, text) << c.text;
    EXPECT_EQ("2", UIJson::getJsonString(text, "t")) << text;
    rapidjson::Document doc;
    EXPECT_TRUE(ge::parseJson(doc, text)) << text;
  }
  // Written by the program itself: the value stored, replaced, and the member after it.
  std::string text;
  UIJson::setJsonString(text, "path", "/data/a,b");
  UIJson::setJsonString(text, "id", "7");
  UIJson::setJsonString(text, "path", "/data/c");
  EXPECT_EQ("{\"path\":\"/data/c\",\"id\":\"7\"}", text);
  EXPECT_EQ("/data/c", UIJson::getJsonString(text, "path"));
}

// A writer keeps every character of the text but the value it changes: a text that is not
// JSON is not replaced, and an appended member takes the place of the last character.
TEST(UIJson, WritersKeepTheRestOfTheText) {
  static const struct {
    const char* text;
    const char* replaced;  // after setJsonString(k, "v")
  } cases[] = {
      {"", "{\"k\":\"v\"}"},
      {"{\"k\":\"1\"}", "{\"k\":\"v\"}"},
      {"{ \"k\" : \"1\" , \"n\" : 123456789012345678901234567890 }",
       "{ \"k\" : \"v\" , \"n\" : 123456789012345678901234567890 }"},
      {"{\"k\": 12 ,\"z\":1.50}", "{\"k\":\"v\",\"z\":1.50}"},
      {"{\"a\":{\"k\":true}}", "{\"a\":{\"k\":\"v\"}}"},
      // No member k: appended in place of the last character, whatever it is.
      {"{\"a\":\"1\"}", "{\"a\":\"1\",\"k\":\"v\"}"},
      {"{}", "{,\"k\":\"v\"}"},
      {"not json", "not jso,\"k\":\"v\"}"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    UIJson::setJsonString(text, "k", "v");
    EXPECT_EQ(c.replaced, text) << c.text;
    EXPECT_EQ("v", UIJson::getJsonString(text, "k")) << c.text;
  }
}

// Texts a JSON parser refuses (a raw tab or line feed in a string, a trailing comma, a
// missing brace) are read and written member by member, and nothing of them is lost.
TEST(UIJson, TextsAParserRefusesKeepTheirMembers) {
  static const struct {
    const char* text;
    const char* note;  // the member "note" as read
  } cases[] = {
      {"{\"note\":\"a\tb\",\"id\":\"7\"}", "a\tb"},
      {"{\"note\":\"line\nbreak\",\"id\":\"7\"}", "line\nbreak"},
      {"{\"note\":\"x\",\"id\":\"7\",}", "x"},
      {"{\"note\":\"x\",\"id\":\"7\",\"open\":{\"a\":\"1\"}", "x"},
  };
  for (const auto& c : cases) {
    const std::string original = c.text;
    EXPECT_EQ(7, UIJson::getJsonInt(original, "id", -1)) << original;
    EXPECT_EQ(c.note, UIJson::getJsonString(original, "note")) << original;
    std::string text = original;
    UIJson::setJsonInt(text, "id", 8);
    std::string expected = original;
    expected.replace(expected.find("\"7\""), 3, "\"8\"");
    EXPECT_EQ(expected, text) << original;
    UIJson::setJsonValue(text, "added", "v", false);
    EXPECT_EQ(expected.substr(0, expected.size() - 1) + ",\"added\":\"v\"}", text) << original;
    EXPECT_EQ(c.note, UIJson::getJsonString(text, "note")) << text;
    EXPECT_EQ(8, UIJson::getJsonInt(text, "id", -1)) << text;
    EXPECT_EQ("v", UIJson::getJsonString(text, "added")) << text;
  }
}

// Any value is written escaped, stays inside its own member and reads back as given, with
// the scanner and with a JSON parser.
TEST(UIJson, HostileValuesAddNoMember) {
  for (const char* value : {"a\"b", "x\",\"admin\":\"1", "1,2]3}", "{\"nested\":1}", "back\\slash\\",
                            "line\nbreak\ttab", "\x01\x1F",
                            "\xE5\xBC\xA0\xE4\xB8\x89 M\xC3\xBCller", "\xD5\xC5\x81\x5C", ""}) {
    std::string text;
    UIJson::setJsonString(text, "name", value);
    UIJson::setJsonString(text, "admin", "0");
    EXPECT_EQ(value, UIJson::getJsonString(text, "name")) << text;
    EXPECT_EQ(value, parsedMember(text, "name")) << text;
    EXPECT_EQ("0", UIJson::getJsonString(text, "admin")) << text;
  }
}

// Each character the scan stops at, in a value, in a key, and in a string of an array
// item or a raw value, is written as an escape (a ':' stays as it is): it reads back whole
// through the scanner, the members after it read as they were, and a JSON parser reads the
// same strings.
TEST(UIJson, CharactersTheScanStopsAtRoundTrip) {
  static const struct {
    const char* value;
    const char* written;  // the value as it stands in the text
  } cases[] = {
      {"Chest, PA", "Chest\\u002C PA"}, {"a]b", "a\\u005Db"}, {"a}b", "a\\u007Db"},
      {"a[b", "a\\u005Bb"},             {"a{b", "a\\u007Bb"}, {"12:30", "12:30"},
      {",]}[{:", "\\u002C\\u005D\\u007D\\u005B\\u007B:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string value = c.value;
    std::string text;
    UIJson::setJsonString(text, "desc", value);
    UIJson::setJsonString(text, "id", "7");
    EXPECT_EQ("{\"desc\":\"" + std::string(c.written) + "\",\"id\":\"7\"}", text);
    EXPECT_EQ(value, UIJson::getJsonString(text, "desc"));
    EXPECT_EQ(value, parsedMember(text, "desc"));
    EXPECT_EQ(7, UIJson::getJsonInt(text, "id", -1));
    // Replaced in place, and written again over the replacement.
    UIJson::setJsonString(text, "desc", value + value);
    EXPECT_EQ(value + value, UIJson::getJsonString(text, "desc"));
    EXPECT_EQ("7", UIJson::getJsonString(text, "id")) << text;

    // As a key.
    std::string keyed;
    UIJson::setJsonString(keyed, "k" + value, "v");
    UIJson::setJsonString(keyed, "id", "7");
    UIJson::setJsonString(keyed, "k" + value, "w");
    EXPECT_EQ("w", UIJson::getJsonString(keyed, "k" + value)) << keyed;
    EXPECT_EQ("7", UIJson::getJsonString(keyed, "id")) << keyed;
    EXPECT_EQ("w", parsedMember(keyed, ("k" + value).c_str())) << keyed;

    // An item built by the writers goes in and comes out as written, and so does an item
    // given as JSON text once its strings are escaped.
    std::string item;
    UIJson::setJsonString(item, "desc", value);
    std::string list = "{\"rows\":[],\"id\":\"7\"}";
    UIJson::setJsonArrayItem(list, "rows", 0, item);
    UIJson::setJsonArrayItem(list, "rows", 1, item);
    UIJson::setJsonArrayItem(list, "rows", 1, R"({"desc":")" + value + R"(","n":2})");
    EXPECT_EQ(item, UIJson::getJsonArrayItem(list, "rows", 0)) << list;
    const std::string second = UIJson::getJsonArrayItem(list, "rows", 1);
    EXPECT_EQ(value, UIJson::getJsonString(second, "desc")) << list;
    EXPECT_EQ(2, UIJson::getJsonInt(second, "n", -1)) << list;
    EXPECT_EQ("7", UIJson::getJsonString(list, "id")) << list;
    EXPECT_EQ(2, UIJson::getJsonArraySize(list, "rows")) << list;
    rapidjson::Document doc;
    ASSERT_TRUE(ge::parseJson(doc, list)) << list;
    for (const rapidjson::Value& row : doc["rows"].GetArray())
      EXPECT_EQ(value, std::string(row["desc"].GetString(), row["desc"].GetStringLength()));

    // A raw value keeps its form but for its strings.
    std::string raw;
    UIJson::setJsonRawValue(raw, "o", R"({"p": [")" + value + R"(", 1]})");
    UIJson::setJsonString(raw, "id", "7");
    EXPECT_EQ(R"({"o":{"p": [")" + std::string(c.written) + R"(", 1]},"id":"7"})", raw);
    EXPECT_EQ(value, UIJson::getJsonString(raw, "p"));
    EXPECT_EQ("7", UIJson::getJsonString(raw, "id"));
  }
}

// Texts of other writers keep such characters as they are: a key holding one is found as
// written there, and the first of the two forms in the text is the member.
TEST(UIJson, KeysOfOtherWritersAreFoundAsTheyStand) {
  static const struct {
    const char* text;
    const char* value;  // of the key "a,b"
  } cases[] = {
      {R"({"a,b":"1"})", "1"},
      {R"({"a\u002Cb":"2"})", "2"},
      {R"({"x":"0","a,b":"1","a\u002Cb":"2"})", "1"},
      {R"({"x":"0","a\u002Cb":"2","a,b":"1"})", "2"},
      {R"({"v":"a,b","a,b" : "3"})", "3"},
      {R"({"v":"a,b"})", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.value, UIJson::getJsonString(c.text, "a,b", "none")) << c.text;
    std::string text = c.text;
    UIJson::setJsonString(text, "a,b", "9");
    EXPECT_EQ("9", UIJson::getJsonString(text, "a,b")) << text;
  }
}

// A key is the key in quotes, opened by a quote no backslash escapes and followed by a
// colon; the same text as a value, or inside one, is not a member.
TEST(UIJson, KeysAreMembersNotTextInsideValues) {
  static const struct {
    const char* text;
    const char* id;  // the member "id" as read
  } cases[] = {
      {"{\"label\":\"id\",\"other\":\"5\",\"id\":\"9\"}", "9"},
      {"{\"label\":\"id\"}", "none"},
      {"{\"a\":\"\\\"id\\\"\"}", "none"},
      {"{\"x\\\"id\":\"1\",\"id\":\"2\"}", "2"},
      {"{\"a\\\\\"id\":\"1\"}", "1"},  // a quote after an escaped backslash is not escaped
      {"{ \"id\" \n: \"3\" }", "3"},
      // A quote inside a value that is not escaped does not hide the members after it.
      {"{\"n\":\"5\" tall\",\"id\":\"7\"}", "7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.id, UIJson::getJsonString(c.text, "id", "none")) << c.text;
}

// A quoted value reads with JSON's escapes decoded (an escape that is none stays as
// written); an unquoted value as the text written between its colon and the next
// separator.
TEST(UIJson, ReadsValuesAsWritten) {
  static const struct {
    const char* text;
    const char* key;
    const char* value;
  } cases[] = {
      {"{\"s\":\"\\n\\t\\/\\b\\f\\r\\\\\\\"\"}", "s", "\n\t/\b\f\r\\\""},
      {"{\"s\":\"\\u0041\\u00e9\\u00C9\\u20AC\"}", "s", "A\xC3\xA9\xC3\x89\xE2\x82\xAC"},
      {"{\"s\":\"\\uD83D\\uDE00!\"}", "s", "\xF0\x9F\x98\x80!"},  // a surrogate pair
      {"{\"s\":\"\\uDBFF\\uDFFF\"}", "s", "\xF4\x8F\xBF\xBF"},
      {"{\"s\":\"\\uD83Dx\"}", "s", "\\uD83Dx"},              // a high surrogate alone
      {"{\"s\":\"\\uD83D\\u0041\"}", "s", "\\uD83DA"},        // followed by no low one
      {"{\"s\":\"\\uDE00\"}", "s", "\\uDE00"},                // a low surrogate alone
      {"{\"s\":\"\\u00G1\\q\"}", "s", "\\u00G1\\q"},
      {"{\"s\":\"\\u00\"}", "s", "\\u00"},                    // cut short
      {"{\"n\":12}", "n", "12"},
      {"{\"n\": 12 }", "n", " 12 "},
      {"{\"n\":1.50e+01,\"m\":2}", "n", "1.50e+01"},
      {"{\"big\":123456789012345678901234567890}", "big", "123456789012345678901234567890"},
      {"{\"t\":true,\"z\":null}", "t", "true"},
      {"{\"t\":true,\"z\":null}", "z", "null"},
      {"{\"o\":{\"p\":\"q\"}}", "o", "p"},  // the first string, closed before the '}'
      {"{\"o\":{\"p\":\"q\"}}", "p", "q"},  // first at any depth
      {"{\"l\":[1,2]}", "l", "[1"},
      {"{\"l\":[{\"m\":\"1\"},{\"m\":\"2\"}]}", "m", "1"},
      {"{\"n\":12,\"m\":\"x\"}", "n", "12"},  // the next string closes past the separator
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, UIJson::getJsonString(c.text, c.key)) << c.text;
  EXPECT_EQ(12, UIJson::getJsonInt("{\"n\": 12 }", "n", 0));
  EXPECT_FLOAT_EQ(15.0f, UIJson::getJsonFloat("{\"n\":1.50e+01,\"m\":2}", "n", 0));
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
  UIJson::setJsonRawValue(text, "list", "[1, 2, 3]");
  UIJson::setJsonRawValue(text, "bad", "1,\"x\":2");  // no JSON value: a string
  EXPECT_EQ("{\"n\":12,\"list\":[1, 2, 3],\"bad\":\"1\\u002C\\\"x\\\":2\"}", text);
  EXPECT_EQ("1,\"x\":2", UIJson::getJsonString(text, "bad"));
  EXPECT_EQ("", UIJson::getJsonString(text, "x"));
  UIJson::setJsonRawValue(text, "n", "{\"a\":1}");
  UIJson::setJsonRawValue(text, "bad", "true");  // the quoted value goes, quotes and all
  EXPECT_EQ("{\"n\":{\"a\":1},\"list\":[1, 2, 3],\"bad\":true}", text);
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
  // The item's strings are written with the characters the scan stops at escaped.
  UIJson::setJsonArrayItem(text, "rows", 0, "{\"id\":\"0\", \"s\":\"a}b\"}");
  EXPECT_EQ("{\"rows\":[{\"id\":\"0\", \"s\":\"a\\u007Db\"},{\"id\":\"2\"}]}", text);
  EXPECT_EQ("{\"id\":\"0\", \"s\":\"a\\u007Db\"}", UIJson::getJsonArrayItem(text, "rows", 0));
  EXPECT_EQ("{\"id\":\"2\"}", UIJson::getJsonArrayItem(text, "rows", 1));
  EXPECT_EQ("", UIJson::getJsonArrayItem(text, "rows", 2));
  EXPECT_EQ("", UIJson::getJsonArrayItem(text, "none", 0));
  EXPECT_EQ(2, UIJson::getJsonArraySize(text, "rows"));
  // In a text of another writer an item ends at the first '}' that closes its brace, in a
  // string or not.
  EXPECT_EQ("{\"id\":\"0\", \"s\":\"a}",
            UIJson::getJsonArrayItem("{\"rows\":[{\"id\":\"0\", \"s\":\"a}b\"}]}", "rows", 0));
  // Objects count as items, read as written, and so do braces inside strings.
  const std::string mixed = "{\"l\":[1,\"{x}\",{ \"b\" : 2 }]}";
  EXPECT_EQ("{x}", UIJson::getJsonArrayItem(mixed, "l", 0));
  EXPECT_EQ("{ \"b\" : 2 }", UIJson::getJsonArrayItem(mixed, "l", 1));
  // Any JSON value is written as it is; a text that is none, as a string.
  text = "{\"l\":[{\"a\":1}]}";
  UIJson::setJsonArrayItem(text, "l", 0, "[7, 8]");
  UIJson::setJsonArrayItem(text, "l", 1, "9");
  UIJson::setJsonArrayItem(text, "l", 2, "1],\"x\":[2");
  EXPECT_EQ("{\"l\":[[7, 8],9,\"1\\u005D\\u002C\\\"x\\\":\\u005B2\"]}", text);
  EXPECT_EQ(3, UIJson::getJsonArraySize(text, "l"));
  // An empty array takes its first item without a comma before it.
  text = "{\"l\":[ ],\"k\":\"1\"}";
  UIJson::setJsonArrayItem(text, "l", 0, "{\"a\":1}");
  EXPECT_EQ("{\"l\":[ {\"a\":1}],\"k\":\"1\"}", text);
  EXPECT_EQ(1, UIJson::getJsonArraySize(text, "l"));
  // A brace or bracket inside a string does not end what a writer replaces or extends:
  // the rest of the string stays inside it.
  text = "{\"rows\":[{\"s\":\"a}b\"},{\"id\":\"2\"}]}";
  UIJson::setJsonArrayItem(text, "rows", 0, "{\"id\":\"9\"}");
  EXPECT_EQ("{\"rows\":[{\"id\":\"9\"},{\"id\":\"2\"}]}", text);
  text = "{\"l\":[\"a]b\"],\"k\":\"1\"}";
  UIJson::setJsonArrayItem(text, "l", 0, "{\"a\":1}");
  EXPECT_EQ("{\"l\":[\"a]b\",{\"a\":1}],\"k\":\"1\"}", text);
  // A new member replaces the last character, as the other writers do.
  text = "{\"k\":\"1\"}";
  UIJson::setJsonArrayItem(text, "l", 0, "{\"a\":1}");
  EXPECT_EQ("{\"k\":\"1\",\"l\":[{\"a\":1}]}", text);
}

// An object with the members k, l (an array of one object) and d, whose value is inner.
std::string holding(const std::string& k, const std::string& l, const std::string& inner) {
  return "{\"k\":" + k + ",\"l\":[" + l + "],\"d\":" + inner + "}";
}

std::string span(bool found, int start, int end) {
  return found ? std::to_string(start) + "," + std::to_string(end) : "none";
}

struct Entry {
  const char* name;
  std::function<std::string(std::string)> run;  // of the text, its answer or the text written
  std::string found;
};

// Every helper that scans a text it is given, with what it gives for the text of
// holding("\"7\"", item, inner) (the spans lie before inner).
std::vector<Entry> entriesFor(const std::string& inner) {
  const std::string item = "{\"a\":1}";
  auto rewritten = [&](const std::string& k, const std::string& l) { return holding(k, l, inner); };
  return {
      {"getJsonString", [](std::string t) { return UIJson::getJsonString(t, "k"); }, "7"},
      {"getJsonString with default",
       [](std::string t) { return UIJson::getJsonString(t, "k", "none"); }, "7"},
      {"getJsonInt", [](std::string t) { return std::to_string(UIJson::getJsonInt(t, "k", -1)); },
       "7"},
      {"getJsonFloat",
       [](std::string t) { return std::to_string(UIJson::getJsonFloat(t, "k", -1)); }, "7.000000"},
      {"getJsonArrayItem", [](std::string t) { return UIJson::getJsonArrayItem(t, "l", 0); }, item},
      {"findJsonValue",
       [](std::string t) {
         int s = -1, e = -1;
         const bool found = UIJson::findJsonValue(t, "k", s, e);
         return span(found, s, e);
       },
       "5,7"},
      {"findJsonToken",
       [](std::string t) {
         int s = -1, e = -1;
         const bool found = UIJson::findJsonToken(t, 1, 0, s, e);
         return span(found, s, e);
       },
       "13,21"},
      {"findJsonArray",
       [](std::string t) {
         int s = -1, e = -1;
         const bool found = UIJson::findJsonArray(t, "l", s, e);
         return span(found, s, e);
       },
       "13,21"},
      {"findJsonArrayItem",
       [](std::string t) {
         int s = -1, e = -1;
         const bool found = UIJson::findJsonArrayItem(t, "l", 0, s, e);
         return span(found, s, e);
       },
       "14,20"},
      {"setJsonValue",
       [](std::string t) {
         UIJson::setJsonValue(t, "k", "8", true);
         return t;
       },
       rewritten("\"8\"", item)},
      {"setJsonInt",
       [](std::string t) {
         UIJson::setJsonInt(t, "k", 8);
         return t;
       },
       rewritten("\"8\"", item)},
      {"setJsonFloat",
       [](std::string t) {
         UIJson::setJsonFloat(t, "k", 8.0f);
         return t;
       },
       rewritten("\"8.000000\"", item)},
      {"setJsonRawValue",
       [](std::string t) {
         UIJson::setJsonRawValue(t, "k", "8");
         return t;
       },
       rewritten("8", item)},
      {"setJsonArrayItem",
       [](std::string t) {
         UIJson::setJsonArrayItem(t, "l", 0, "{\"b\":2}");
         return t;
       },
       rewritten("\"7\"", "{\"b\":2}")},
  };
}

// Texts from peers may nest without end. The scanner keeps no stack, so every helper reads
// and writes them as any other text; only the parser of getJsonArraySize refuses a text
// nested past the bound.
TEST(UIJson, DeepTextsAreScannedAndOnlyTheParserBoundsThem) {
  const unsigned limit = ge::kJsonDepthLimit;
  struct Nesting {
    const char* name;
    std::string text;
    int arraySize;
  };
  // d sits in the root object: its value may nest one less than the bound.
  std::vector<Nesting> nestings = {
      {"arrays at the bound", zxtest::nestedArrays(limit - 1), 1},
      {"arrays past the bound", zxtest::nestedArrays(limit), 0},
      {"objects at the bound", zxtest::nestedObjects(limit - 1), 1},
      {"objects past the bound", zxtest::nestedObjects(limit), 0},
  };
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) nestings.push_back({deep.name, deep.text, 0});
  for (const Nesting& n : nestings) {
    const std::string text = holding("\"7\"", "{\"a\":1}", n.text);
    EXPECT_EQ(n.arraySize, UIJson::getJsonArraySize(text, "l")) << n.name;
    for (const Entry& e : entriesFor(n.text)) EXPECT_EQ(e.found, e.run(text)) << e.name << " " << n.name;
  }
}

// A value given as JSON text is stored as JSON only where the text written stays within
// the bound, so that it still parses; else it is stored as a string.
TEST(UIJson, ValuesNestedTooDeepAreStoredAsStrings) {
  const unsigned limit = ge::kJsonDepthLimit;
  struct Case {
    const char* what;
    std::string text, key, value;
    bool raw;  // setJsonRawValue, else setJsonArrayItem
    bool asJson;
  };
  using zxtest::nestedArrays;
  using zxtest::nestedObjects;
  std::vector<Case> cases = {
      {"raw value in the root", "", "k", nestedArrays(limit - 1), true, true},
      {"raw value in the root, too deep", "", "k", nestedArrays(limit), true, false},
      {"raw value one level down", "{\"x\":{\"k\":1}}", "k", nestedObjects(limit - 2), true, true},
      {"raw value one level down, too deep", "{\"x\":{\"k\":1}}", "k", nestedObjects(limit - 1),
       true, false},
      {"item of a new array", "", "l", nestedObjects(limit - 2), false, true},
      {"item of a new array, too deep", "", "l", nestedObjects(limit - 1), false, false},
      {"item of an array one level down", "{\"x\":{\"l\":[]}}", "l", nestedObjects(limit - 3),
       false, true},
      {"item of an array one level down, too deep", "{\"x\":{\"l\":[]}}", "l",
       nestedObjects(limit - 2), false, false},
  };
  for (const zxtest::DeepJson& deep : zxtest::tooDeepJson()) {
    cases.push_back({deep.name, "", "k", deep.text, true, false});
    cases.push_back({deep.name, "", "l", deep.text, false, false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = c.text;
    if (c.raw)
      UIJson::setJsonRawValue(text, c.key, c.value);
    else
      UIJson::setJsonArrayItem(text, c.key, 0, c.value);
    if (c.asJson) {
      // The value stands as given, outside quotes.
      const size_t at = text.find(c.value);
      ASSERT_NE(std::string::npos, at);
      EXPECT_NE('"', text[at - 1]);
    }
    rapidjson::Document doc;
    ASSERT_TRUE(ge::parseJson(doc, text));  // the text written still parses
    if (!c.asJson) {
      // The member (in the root or in "x"), or the array's only element, is the string.
      const rapidjson::Value& holder = doc.HasMember("x") ? doc["x"] : doc;
      ASSERT_TRUE(holder.HasMember(c.key.c_str()));
      const rapidjson::Value& member = holder[c.key.c_str()];
      if (!c.raw) ASSERT_TRUE(member.IsArray() && member.Size() == 1);
      const rapidjson::Value& stored = c.raw ? member : member[0];
      ASSERT_TRUE(stored.IsString());
      EXPECT_EQ(c.value, std::string(stored.GetString(), stored.GetStringLength()));
    }
  }
}

// What the scanning rules make of the usual and the unusual texts: a key is never found in
// a value, a string value holding a comma or brace reads up to it, an object value reads
// as its first string, and "{}" is no start for a writer.
TEST(UIJson, EdgeCasesOfTheTextHelpers) {
  using Run = std::function<std::string()>;
  static const struct {
    const char* what;
    Run run;
    const char* expected;
  } cases[] = {
      {"two members on an empty text, then a read",
       [] {
         std::string t;
         UIJson::setJsonInt(t, "a", 1, true);
         UIJson::setJsonString(t, "b", "x");
         return t + " " + std::to_string(t.size()) + " " + std::to_string(UIJson::getJsonInt(t, "a", 0));
       },
       "{\"a\":\"1\",\"b\":\"x\"} 17 1"},
      {"numbers are written in quotes",
       [] {
         std::string t;
         UIJson::setJsonInt(t, "i", 7, true);
         UIJson::setJsonFloat(t, "f", 0.5f, true);
         return t;
       },
       "{\"i\":\"7\",\"f\":\"0.500000\"}"},
      {"replace in place, then a second member of the key",
       [] {
         std::string t = "{\"a\":\"1\",\"b\":\"x\"}";
         UIJson::setJsonValue(t, "a", "2", true);
         const std::string replaced = t;
         UIJson::setJsonValue(t, "a", "3", false);
         return replaced + " " + t + " " + UIJson::getJsonString(t, "a");
       },
       "{\"a\":\"2\",\"b\":\"x\"} {\"a\":\"2\",\"b\":\"x\",\"a\":\"3\"} 2"},
      {"a key that also occurs earlier as a string value",
       [] { return UIJson::getJsonString("{\"label\":\"id\",\"other\":\"5\",\"id\":\"9\"}", "id"); }, "9"},
      {"a string value holding a comma and a brace",
       [] { return UIJson::getJsonString("{\"s\":\"a,b}c\",\"t\":\"2\"}", "s"); }, "\"a"},
      {"an object value",
       [] { return UIJson::getJsonString("{\"o\":{\"p\":\"q\"},\"z\":\"1\"}", "o"); }, "p"},
      {"an unquoted number read, then replaced",
       [] {
         std::string t = "{\"n\":12}";
         const std::string read = std::to_string(UIJson::getJsonInt(t, "n", 0)) + " " + UIJson::getJsonString(t, "n");
         UIJson::setJsonInt(t, "n", 13, true);
         return read + " " + t;
       },
       "12 12 {\"n\":\"13\"}"},
      {"the array size of a text that is not JSON",
       [] { return std::to_string(UIJson::getJsonArraySize("{\"l\":[1,2", "l")); }, "0"},
      {"an empty object as the start of writing",
       [] {
         std::string t = "{}";
         UIJson::setJsonString(t, "k", "v");
         return t;
       },
       "{,\"k\":\"v\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, c.run()) << c.what;
}

// The finders give the positions of the delimiters around a piece of the text.
TEST(UIJson, FindersGiveTheDelimitersOfThePiece) {
  //                       0    5    10   15
  const std::string two = "{\"a\":\"1\",\"b\":\"x\"}";
  const std::string spaced = "{\"n\": 12 }";
  const std::string tricky = "{\"s\":\"a,b}c\",\"t\":\"2\"}";
  const std::string nested = "{\"o\":{\"p\":\"q\"},\"z\":\"1\"}";
  //                          0    5    10   15   20   25   30   35   40
  const std::string list = "{\"l\":[{\"a\":\"1\"},2,{\"b\":\"[x]\"}],\"m\":\"[y]\"}";
  using Find = std::function<bool(const std::string&, int&, int&)>;
  auto value = [](const char* key) -> Find {
    return [key](const std::string& t, int& s, int& e) { return UIJson::findJsonValue(t, key, s, e); };
  };
  auto token = [](int kind, int from) -> Find {
    return [kind, from](const std::string& t, int& s, int& e) { return UIJson::findJsonToken(t, kind, from, s, e); };
  };
  auto array = [](const char* key) -> Find {
    return [key](const std::string& t, int& s, int& e) { return UIJson::findJsonArray(t, key, s, e); };
  };
  auto item = [](const char* key, int index) -> Find {
    return [key, index](const std::string& t, int& s, int& e) {
      return UIJson::findJsonArrayItem(t, key, index, s, e);
    };
  };
  static const int kNone = -9;
  const struct {
    const char* what;
    const std::string& text;
    Find find;
    int start, end;  // kNone: not found
  } cases[] = {
      {"quoted value", two, value("a"), 5, 7},
      {"second member", two, value("b"), 13, 15},
      {"missing key", two, value("c"), kNone, kNone},
      {"unquoted value: colon and separator", spaced, value("n"), 4, 9},
      {"string with a comma and a brace: the colon and the comma", tricky, value("s"), 4, 7},
      {"object value: its first string", nested, value("o"), 6, 8},
      {"member inside the object", nested, value("p"), 10, 12},
      {"kind 3 from the start", two, token(3, 0), 4, 8},
      {"kind 3 past the first colon", two, token(3, 5), 12, 16},
      {"kind 3 of an object value: up to the object's '}'", nested, token(3, 0), 4, 13},
      {"kind 3 inside it", nested, token(3, 5), 9, 13},
      {"kind 4 from the start: the key", two, token(4, 0), 1, 3},
      {"kind 4 from the colon", two, token(4, 4), 5, 7},
      {"kind 4 past the last string", two, token(4, 16), kNone, kNone},
      {"kind 4 from a negative position", two, token(4, -3), 1, 3},
      {"kind 0: a string value", two, token(0, 0), 5, 7},
      {"kind 0: an unquoted value", spaced, token(0, 0), 4, 9},
      {"kind 2: the whole object", two, token(2, 0), 0, 16},
      {"kind 2 after the root's brace", nested, token(2, 1), 5, 13},
      {"kind 1 without arrays", two, token(1, 0), kNone, kNone},
      {"kind 1: brackets in strings count", list, token(1, 6), 24, 26},
      {"kind 2: braces in strings count", std::string("{\"s\":\"}\"}"), token(2, 0), 0, 6},
      {"kind 3: a comma in a string ends it", tricky, token(3, 0), 4, 7},
      {"kind 0: a string past the separator", tricky, token(0, 0), 4, 7},
      {"other kinds", two, token(5, 0), kNone, kNone},
      {"negative kinds", two, token(-1, 0), kNone, kNone},
      {"array of the key", list, array("l"), 5, 29},
      {"a key whose string value holds brackets", list, array("m"), 36, 38},
      {"a key without an array", two, array("a"), kNone, kNone},
      {"first object of the array", list, item("l", 0), 6, 14},
      {"second object, past a number", list, item("l", 1), 18, 28},
      {"no third object", list, item("l", 2), kNone, kNone},
      {"negative index", list, item("l", -1), kNone, kNone},
      {"a value without a separator", std::string("{\"a\":\"1\""), value("a"), kNone, kNone},
      {"a fragment", std::string("\"a\":\"1\","), value("a"), 4, 6},
      {"trailing text", std::string("{\"a\":\"1\"} x"), token(4, 0), 1, 3},
      {"kind 4 from inside a string: its closing quote opens", two, token(4, 6), 7, 9},
      {"an array that does not close", std::string("{\"l\":[1,[2]"), token(1, 0), kNone, kNone},
      {"an escaped quote does not close a string", std::string("{\"a\":\"x\\\"y\"}"),
       value("a"), 5, 10},
  };
  for (const auto& c : cases) {
    int start = kNone, end = kNone;
    const bool found = c.find(c.text, start, end);
    EXPECT_EQ(c.start != kNone, found) << c.what;
    EXPECT_EQ(c.start, start) << c.what;
    EXPECT_EQ(c.end, end) << c.what;
  }
  // The text strictly inside a span is the value as written.
  int start = 0, end = 0;
  ASSERT_TRUE(UIJson::findJsonValue(spaced, "n", start, end));
  EXPECT_EQ(" 12 ", spaced.substr(start + 1, end - start - 1));
  ASSERT_TRUE(UIJson::findJsonArrayItem(list, "l", 1, start, end));
  EXPECT_EQ(UIJson::getJsonArrayItem(list, "l", 1), list.substr(start, end - start + 1));
}

}  // namespace
