/*
 * Checks the conversion between property-list files and Value trees, with Python's plistlib as an
 * independent partner. One test reads what Python wrote, another has Python read the engine's file
 * and then reads it back, and the last parses from memory without Python. The conversion is lossy:
 * booleans return as integers, dates and data are dropped on reading, and byte values and
 * integer-keyed maps are dropped on writing.
 */
#include "engine/platform/PropertyListValues.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/engine/platform/FileUtilsFixture.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

using ge::Value;
using zxtest::FileUtilsTest;

// Runs a Python script with one argument; returns its output, or fails the test.
std::string python(const std::string& script, const std::string& arg) {
  // With -c, the argument arrives in the script as sys.argv[1]. A failed run is recorded, but the
  // output is still returned and the caller carries on.
  const zxtest::RunResult r = zxtest::run({"/usr/bin/python3", "-c", script, arg});
  EXPECT_EQ(0, r.exitCode) << r.output;
  return r.output;
}

TEST_F(FileUtilsTest, ReadsWhatPlistlibWrites) {
  if (!zxtest::haveProgram("python3")) GTEST_SKIP() << "no python3";
  const std::string path = root_.file("from-python.plist");
  python(
      "import plistlib, sys, datetime\n"
      "d = {'a': True, 'f': False, 'b': 1.5, 'c': 7, 'd': 'x', 'big': 2**40 + 5,\n"
      "     'neg': -3, 'when': datetime.datetime(2024, 1, 2), 'blob': b'\\x00\\x01',\n"
      "     'list': ['s', datetime.datetime(2020, 1, 1), 't'],\n"
      "     'nested': {'k': [1, {'deep': 'v'}]}, 'text': 'a&b <c> \\u00e9\\n'}\n"
      "open(sys.argv[1], 'wb').write(plistlib.dumps(d))\n",
      path);
  // The bare name is enough because the file was written under root_, where the lookup finds it.
  const ge::ValueMap map = files_->getValueMapFromFile("from-python.plist");
  // Must be fatal: at() below throws for a missing key.
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(Value::Type::INTEGER, map.at("a").getType());  // booleans read as integers
  EXPECT_EQ(1, map.at("a").asInt());
  EXPECT_EQ(0, map.at("f").asInt());
  EXPECT_EQ(Value::Type::DOUBLE, map.at("b").getType());
  EXPECT_EQ(1.5, map.at("b").asDouble());
  EXPECT_EQ(Value::Type::INTEGER, map.at("c").getType());
  EXPECT_EQ(7, map.at("c").asInt());
  // 2^40 is a multiple of 2^32, so only the 5 remains.
  EXPECT_EQ(5, map.at("big").asInt());  // the low 32 bits
  EXPECT_EQ(-3, map.at("neg").asInt());
  EXPECT_EQ(Value::Type::STRING, map.at("d").getType());
  EXPECT_EQ("a&b <c> \xC3\xA9\n", map.at("text").asString());
  EXPECT_EQ(0u, map.count("when"));  // dates and data are left out
  EXPECT_EQ(0u, map.count("blob"));
  const ge::ValueVector& list = map.at("list").asValueVector();
  // The date between the two strings is removed without a placeholder, so "t" moves from index 2
  // to index 1.
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("t", list[1].asString());
  EXPECT_EQ("v", map.at("nested").asValueMap().at("k").asValueVector()[1].asValueMap().at("deep")
                     .asString());
  // The wrong top level gives an empty result.
  EXPECT_TRUE(files_->getValueVectorFromFile("from-python.plist").empty());
}

TEST_F(FileUtilsTest, PlistlibReadsWhatWeWrite) {
  if (!zxtest::haveProgram("python3")) GTEST_SKIP() << "no python3";
  ge::ValueMap map;
  map["int"] = Value(-12);
  // 0.25 is exact in binary, so it prints the same after widening to double. The 0.1 below tests
  // that a double is written with enough digits to be read back unchanged.
  map["float"] = Value(0.25f);
  map["double"] = Value(0.1);
  map["bool"] = Value(true);
  map["text"] = Value("tab\tline\r\n<&>");
  map["byte"] = Value(static_cast<unsigned char>(65));  // left out
  map["intkey"] = Value(ge::ValueMapIntKey{{1, Value(2)}});  // left out
  map["list"] = Value(ge::ValueVector{Value(1), Value("two"), Value(ge::ValueMap{})});
  const std::string path = home_.path() + "/ours.plist";
  ASSERT_TRUE(files_->writeToFile(map, path));
  // Sorting makes the output independent of the map's order, and the type name with repr exposes
  // wrong kinds and lost control characters.
  const std::string out = python(
      "import plistlib, sys\n"
      "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
      "for k in sorted(d): print(k, type(d[k]).__name__, repr(d[k]))\n",
      path);
  // The missing lines for byte and intkey show that unsupported values are skipped without failing
  // the write. The \r survives only if it is written as a character reference, because XML parsers
  // turn a plain CR LF into LF.
  EXPECT_EQ(
      "bool bool True\n"
      "double float 0.1\n"
      "float float 0.25\n"
      "int int -12\n"
      "list list [1, 'two', {}]\n"
      "text str 'tab\\tline\\r\\n<&>'\n",
      out);
  // And back through our reader: the boolean is an integer now.
  const ge::ValueMap back = files_->getValueMapFromFile(path);
  EXPECT_EQ(Value::Type::INTEGER, back.at("bool").getType());
  EXPECT_EQ(0u, back.count("byte"));
  EXPECT_EQ("tab\tline\r\n<&>", back.at("text").asString());

  // Overwrites the same file, this time with an array at the top level.
  ge::ValueVector vector{Value("a"), Value(2.5)};
  ASSERT_TRUE(files_->writeValueVectorToFile(vector, path));
  const ge::ValueVector vectorBack = files_->getValueVectorFromFile(path);
  ASSERT_EQ(2u, vectorBack.size());
  EXPECT_EQ(2.5, vectorBack[1].asDouble());
}

TEST_F(FileUtilsTest, ValueMapFromData) {
  const std::string xml =
      "<plist><dict><key>a</key><true/><key>b</key><real>1.5</real><key>c</key>"
      "<integer>7</integer><key>d</key><string>x</string></dict></plist>";
  const ge::ValueMap map = files_->getValueMapFromData(xml.data(), static_cast<int>(xml.size()));
  ASSERT_EQ(4u, map.size());
  // The true element arrives as the integer 1.
  EXPECT_EQ(Value(1), map.at("a"));
  EXPECT_EQ(Value(1.5), map.at("b"));
  EXPECT_EQ(Value(7), map.at("c"));
  EXPECT_EQ(Value("x"), map.at("d"));
  const std::string array = "<plist><array><string>a</string></array></plist>";
  // A valid list with an array on top and plain junk both give an empty map, so callers cannot
  // tell these failures from an empty dictionary.
  EXPECT_TRUE(files_->getValueMapFromData(array.data(), static_cast<int>(array.size())).empty());
  EXPECT_TRUE(files_->getValueMapFromData("junk", 4).empty());
}

}  // namespace
