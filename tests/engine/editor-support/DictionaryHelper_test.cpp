/*
 * Runs a table of short JSON texts through the JSON accessors of DictionaryHelper and compares the
 * results, turned into text, with expected strings. A row pairs a document with a lambda that
 * calls one or more accessors on it, so int, float, bool, string, array and sub-dictionary reads
 * can share one loop. The rows concentrate on missing keys, nulls, wrong types and indexes out of
 * range. The helper is a singleton, fetched once before the table is built and destroyed after the
 * loop.
 */
#include "engine/editor-support/DictionaryHelper.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <rapidjson/document.h>

namespace {

using studio::DictionaryHelper;

// Conversions are narrow. An int read cuts 1.9 to 1, but the string "3", the value true and 1e300,
// which no int can hold, all give the default 7. A bool read differs: "lp": 1 with default true
// yields false, so a present number does not fall back to the default there, while a missing key
// does.
TEST(DictionaryHelperTest, AbsentNullAndMistypedValuesGiveTheDefault) {
  DictionaryHelper* d = DictionaryHelper::getInstance();
  // The lambdas below call through this pointer, so the test has to stop here if it is null.
  ASSERT_NE(d, nullptr);
  using Read = std::function<std::string(const rapidjson::Value&)>;
  // Brings results of different types to one comparable form: an int prints as "7", a bool is
  // promoted to int and prints as "1" or "0", and a float prints with six decimals, as in
  // "3.000000".
  auto num = [](auto v) { return std::to_string(v); };
  struct Case {
    const char* json;
    Read read;
    std::string expected;
  } cases[] = {
      {R"({"z": null})",
       [&](const rapidjson::Value& v) { return num(d->getIntValue_json(v, "z", 7)); }, "7"},
      {R"({})", [&](const rapidjson::Value& v) { return num(d->getIntValue_json(v, "z", 7)); },
       "7"},
      {R"({"z": 1.9})",
       [&](const rapidjson::Value& v) { return num(d->getIntValue_json(v, "z", 7)); }, "1"},
      {R"({"z": "3"})",
       [&](const rapidjson::Value& v) { return num(d->getIntValue_json(v, "z", 7)); }, "7"},
      {R"({"z": 1e300})",
       [&](const rapidjson::Value& v) { return num(d->getIntValue_json(v, "z", 7)); }, "7"},
      {R"({"z": true})",
       [&](const rapidjson::Value& v) { return num(d->getIntValue_json(v, "z", 7)); }, "7"},
      {R"({"x": 3})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValue_json(v, "x", 1)); },
       "3.000000"},
      // Integers past int convert from their integer form: 2^60 + 2^36 + 1 rounds up to
      // 2^60 + 2^37 (through a double it would fall to 2^60).
      {R"({"x": 1152921573326323713})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValue_json(v, "x", 1)); },
       "1152921642045800448.000000"},
      {R"({"x": -1152921573326323713})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValue_json(v, "x", 1)); },
       "-1152921642045800448.000000"},
      {R"({"a": [1152921573326323713]})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValueFromArray_json(v, "a", 0, 2)); },
       "1152921642045800448.000000"},
      {R"({"x": 4294967295})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValue_json(v, "x", 1)); },
       "4294967296.000000"},
      {R"({"x": [1]})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValue_json(v, "x", 1)); },
       "1.000000"},
      {R"({"lp": 1})",
       [&](const rapidjson::Value& v) { return num(d->getBooleanValue_json(v, "lp", true)); }, "0"},
      {R"({"lp": true})",
       [&](const rapidjson::Value& v) { return num(d->getBooleanValue_json(v, "lp", false)); },
       "1"},
      {R"({})",
       [&](const rapidjson::Value& v) { return num(d->getBooleanValue_json(v, "lp", true)); }, "1"},
      {R"({"s": 5})",
       [&](const rapidjson::Value& v) {
         // The number 5 is not rendered as "5"; a value that is no string gives the default.
         return std::string(d->getStringValue_json(v, "s", "def"));
       },
       "def"},
      {R"({"s": "ok"})",
       [&](const rapidjson::Value& v) {
         return std::string(d->getStringValue_json(v, "s", "def"));
       },
       "ok"},
      {R"({"a": {"b": 1}})",
       [&](const rapidjson::Value& v) { return num(d->getArrayCount_json(v, "a", -1)); }, "-1"},
      {R"({"a": [1, 2, 3]})",
       [&](const rapidjson::Value& v) { return num(d->getArrayCount_json(v, "a", -1)); }, "3"},
      {R"({"a": [1, "x"]})",
       [&](const rapidjson::Value& v) { return num(d->getIntValueFromArray_json(v, "a", 1, 9)); },
       "9"},
      {R"({"a": [1, "x"]})",
       [&](const rapidjson::Value& v) { return num(d->getIntValueFromArray_json(v, "a", 5, 9)); },
       "9"},
      {R"({"a": [1, "x"]})",
       [&](const rapidjson::Value& v) { return num(d->getIntValueFromArray_json(v, "a", -1, 9)); },
       "9"},
      {R"({"a": [1, "x"]})",
       [&](const rapidjson::Value& v) {
         return std::string(d->getStringValueFromArray_json(v, "a", 1, "d"));
       },
       "x"},
      {R"({"a": [1, "x"]})",
       [&](const rapidjson::Value& v) {
         // Index 0 holds the number 1, so the default "d" comes back, while index 1 in the row
         // above is a real string.
         return std::string(d->getStringValueFromArray_json(v, "a", 0, "d"));
       },
       "d"},
      {R"({"a": [true, null]})",
       [&](const rapidjson::Value& v) {
         return num(d->getBooleanValueFromArray_json(v, "a", 1, true));
       },
       "1"},
      {R"({"a": 4})",
       [&](const rapidjson::Value& v) { return num(d->getFloatValueFromArray_json(v, "a", 0, 2)); },
       "2.000000"},
      {R"({"color": null})",
       [&](const rapidjson::Value& v) { return num(d->checkObjectExist_json(v, "color")); }, "1"},
      {R"({"color": null})",
       [&](const rapidjson::Value& v) {
         // The key exists but holds null, and the result of the sub-dictionary call must still be
         // usable as input to the next read, which then gives its default 4.
         return num(d->getIntValue_json(d->getSubDictionary_json(v, "color"), "r", 4));
       },
       "4"},
      {R"([1, 2])", [&](const rapidjson::Value& v) { return num(d->checkObjectExist_json(v, 2)); },
       "0"},
      {R"({"a": 1})",
       [&](const rapidjson::Value& v) { return num(d->checkObjectExist_json(v, 0)); }, "0"},
      {R"([1, {"k": 2}])",
       [&](const rapidjson::Value& v) {
         return num(d->getIntValue_json(d->getSubDictionary_json(v, 1), "k", 0));
       },
       "2"},
      {R"([1])",
       [&](const rapidjson::Value& v) {
         // Index 3 lies past the single element, yet the chained read still works and ends in the
         // default 6.
         return num(d->getIntValue_json(d->getSubDictionary_json(v, 3), "k", 6));
       },
       "6"},
      // A document that failed to parse is null: every accessor gives its default.
      {R"({bad)",
       [&](const rapidjson::Value& v) {
         // Three results are joined into one string: "5" for the int default, "0" for no object
         // and "2" for the count default.
         return num(d->getIntValue_json(v, "a", 5)) + num(d->checkObjectExist_json(v)) +
                num(d->getArrayCount_json(v, "a", 2));
       },
       "502"},
  };
  for (const Case& c : cases) {
    rapidjson::Document doc;
    doc.Parse(c.json);
    // Puts the document into a known null state, however far the parser got before the error.
    if (doc.HasParseError()) doc.SetNull();
    // The JSON text is added to the message because it is what tells one row from another.
    EXPECT_EQ(c.read(doc), c.expected) << c.json;
  }
  // The lambdas hold a reference to the pointer, so no row may be read after this call.
  DictionaryHelper::destroyInstance();
}

}  // namespace
