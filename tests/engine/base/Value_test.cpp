/*
 * Pins down how ge::Value behaves: what each stored type converts to, when two values are equal,
 * and who owns the strings and containers inside. The conversion, equality and description tests
 * are tables whose row name is streamed into each failure message. The ownership tests build
 * values step by step and look at both sides after a change. Each test makes its own values, so
 * none depends on another having run first.
 */
#include "engine/base/Value.h"

#include <gtest/gtest.h>

using ge::Value;
using ge::ValueMap;
using ge::ValueMapIntKey;
using ge::ValueVector;

// Sixteen bytes leave room for a type tag and one eight-byte payload such as a double, so a new
// member that makes the object grow fails here.
TEST(Value, HoldsSixteenBytes) { EXPECT_EQ(16u, sizeof(Value)); }

// Narrowing to a byte keeps the low eight bits of the integer: 300 is 256 + 44 and gives 44, -1
// gives 255, and -2.9 is first cut to -2 and then gives 254. Strings use their leading number, so
// "12abc" gives 12. As bools only "0" and "false" are false among the strings; "", "FALSE", "no"
// and "00" are true. Containers convert to zero, false and an empty string.
TEST(Value, ConversionTable) {
  const ValueMap map{{"k", Value(1)}};
  const struct {
    const char* name;
    Value v;
    unsigned char asByte;
    int asInt;
    // Rows built from a float widen that same float, because 0.1f as a double is further from the
    // literal 0.1 than EXPECT_DOUBLE_EQ accepts.
    double asDouble;
    bool asBool;
    // Floats print with seven decimals and doubles with sixteen, so the error of the binary form
    // shows: -2.9f reads "-2.9000001".
    const char* asString;
  } cases[] = {
      {"none", Value(), 0, 0, 0.0, false, ""},
      {"byte 65", Value(static_cast<unsigned char>(65)), 65, 65, 65.0, true, "A"},
      {"byte 0", Value(static_cast<unsigned char>(0)), 0, 0, 0.0, false, nullptr},
      {"int 300", Value(300), 44, 300, 300.0, true, "300"},
      {"int -1", Value(-1), 255, -1, -1.0, true, "-1"},
      {"int 0", Value(0), 0, 0, 0.0, false, "0"},
      {"float 1.5", Value(1.5f), 1, 1, 1.5, true, "1.5000000"},
      {"float 0.1", Value(0.1f), 0, 0, static_cast<double>(0.1f), true, "0.1000000"},
      {"float -2.9", Value(-2.9f), 254, -2, static_cast<double>(-2.9f), true, "-2.9000001"},
      {"float 0", Value(0.0f), 0, 0, 0.0, false, "0.0000000"},
      {"double -2.9", Value(-2.9), 254, -2, -2.9, true, "-2.8999999999999999"},
      {"double 258.75", Value(258.75), 2, 258, 258.75, true, "258.7500000000000000"},
      {"double 0", Value(0.0), 0, 0, 0.0, false, "0.0000000000000000"},
      {"bool true", Value(true), 1, 1, 1.0, true, "true"},
      {"bool false", Value(false), 0, 0, 0.0, false, "false"},
      {"string 12abc", Value("12abc"), 12, 12, 12.0, true, "12abc"},
      {"string 300", Value("300"), 44, 300, 300.0, true, "300"},
      {"string 0", Value("0"), 0, 0, 0.0, false, "0"},
      {"string false", Value("false"), 0, 0, 0.0, false, "false"},
      {"string empty", Value(""), 0, 0, 0.0, true, ""},
      {"string FALSE", Value("FALSE"), 0, 0, 0.0, true, "FALSE"},
      {"string no", Value("no"), 0, 0, 0.0, true, "no"},
      {"string 00", Value("00"), 0, 0, 0.0, true, "00"},
      {"string -2.5", Value("-2.5"), 254, -2, -2.5, true, "-2.5"},
      {"string null pointer", Value(static_cast<const char*>(nullptr)), 0, 0, 0.0, true, ""},
      {"vector", Value(ValueVector{Value(1)}), 0, 0, 0.0, false, ""},
      {"map", Value(map), 0, 0, 0.0, false, ""},
      {"int key map", Value(ValueMapIntKey{{1, Value(2)}}), 0, 0, 0.0, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.asByte, c.v.asByte()) << c.name;
    EXPECT_EQ(c.asInt, c.v.asInt()) << c.name;
    EXPECT_DOUBLE_EQ(c.asDouble, c.v.asDouble()) << c.name;
    // The table has no float column; the expected float is the double column narrowed, which gives
    // back the exact value for rows made from a float.
    EXPECT_FLOAT_EQ(static_cast<float>(c.asDouble), c.v.asFloat()) << c.name;
    EXPECT_EQ(c.asBool, c.v.asBool()) << c.name;
    // nullptr stands for the one-character string holding byte 0.
    EXPECT_EQ(c.asString ? std::string(c.asString) : std::string(1, '\0'), c.v.asString())
        << c.name;
  }
}

// Digits after the seventh decimal are cut off, not rounded: "0.123456789" gives 0.1234567 where
// rounding would give 0.1234568, and "-3.99999999" gives -3.9999999 and not -4.
TEST(Value, StringToFloatKeepsSevenDecimals) {
  static const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"0.123456789", 0.1234567},
      {"1.23456789012", 1.2345678},
      {"-3.99999999", -3.9999999},
      {"42", 42.0},
      {"abc", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.expected, Value(c.text).asDouble()) << c.text;
    EXPECT_FLOAT_EQ(static_cast<float>(c.expected), Value(c.text).asFloat()) << c.text;
  }
}

// A difference in type makes values unequal even when the number is the same, as with 1 and 1.0f.
// Floating-point values compare within a tolerance: doubles 1e-8 apart are equal, 1e-5 apart are
// not. The order in which map entries were listed does not matter.
TEST(Value, Equality) {
  static const struct {
    const char* name;
    Value a, b;
    bool equal;
  } cases[] = {
      {"none", Value(), Value(), true},
      {"floats within epsilon", Value(1.0f), Value(1.0000001f), true},
      {"floats apart", Value(1.0f), Value(1.001f), false},
      {"doubles within epsilon", Value(1.0), Value(1.0 + 1e-8), true},
      {"doubles apart", Value(1.0), Value(1.00001), false},
      {"int and float differ in type", Value(1), Value(1.0f), false},
      {"ints", Value(7), Value(7), true},
      {"strings", Value("ab"), Value(std::string("ab")), true},
      {"strings differ", Value("ab"), Value("abc"), false},
      {"bytes", Value(static_cast<unsigned char>(3)), Value(static_cast<unsigned char>(3)), true},
      {"bools", Value(true), Value(false), false},
      {"vectors of different length", Value(ValueVector{Value(1)}),
       Value(ValueVector{Value(1), Value(2)}), false},
      {"vectors pairwise", Value(ValueVector{Value(1), Value("x")}),
       Value(ValueVector{Value(1), Value("x")}), true},
      {"maps", Value(ValueMap{{"a", Value(1)}, {"b", Value(2)}}),
       Value(ValueMap{{"b", Value(2)}, {"a", Value(1)}}), true},
      {"maps differ in a value", Value(ValueMap{{"a", Value(1)}}),
       Value(ValueMap{{"a", Value(2)}}), false},
      {"maps differ in a key", Value(ValueMap{{"a", Value(1)}}),
       Value(ValueMap{{"b", Value(1)}}), false},
      {"int key maps", Value(ValueMapIntKey{{5, Value("v")}}),
       Value(ValueMapIntKey{{5, Value("v")}}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.equal, c.a == c.b) << c.name;
    // The negated flag is checked on the same pair, so the two operators cannot drift apart.
    EXPECT_EQ(!c.equal, c.a != c.b) << c.name;
  }
}

TEST(Value, CopiesOwnTheirObjects) {
  Value a(ValueVector{Value("x")});
  Value b(a);
  // With a container shared between a and b, this push would show up in both; with a copy of its
  // own, a keeps one element and b has two.
  b.asValueVector().push_back(Value(2));
  EXPECT_EQ(1u, a.asValueVector().size());
  EXPECT_EQ(2u, b.asValueVector().size());

  Value s("text");
  Value t;
  t = s;
  // Replacing the text of t must neither change nor free the string that s still holds.
  t = "other";
  EXPECT_EQ("text", s.asString());
  EXPECT_EQ("other", t.asString());
}

TEST(Value, SelfAssignmentAndMove) {
  Value v(ValueMap{{"a", Value(1)}});
  const Value& alias = v;
  // Source and target are one object here, so an assignment that dropped the old map before
  // copying would lose the entry.
  v = alias;
  EXPECT_EQ(Value::Type::MAP, v.getType());
  EXPECT_EQ(1, v.asValueMap().at("a").asInt());

  Value moved(std::move(v));
  // A moved-from Value is NONE by contract, which is more than the standard library promises for
  // its own types, so callers may test for it.
  EXPECT_EQ(Value::Type::NONE, v.getType());
  EXPECT_EQ(1, moved.asValueMap().at("a").asInt());

  Value target(5);
  target = std::move(moved);
  EXPECT_EQ(Value::Type::NONE, moved.getType());
  EXPECT_EQ(Value::Type::MAP, target.getType());
}

TEST(Value, AssignsFromItsOwnElement) {
  Value v(ValueVector{Value(ValueVector{Value(1), Value(2)}), Value(3)});
  // The source lives inside the vector that this assignment replaces. The new content has to be
  // taken before the old vector is released, or the copy would read freed memory.
  v = v.asValueVector()[0];
  ASSERT_EQ(Value::Type::VECTOR, v.getType());
  EXPECT_EQ(2u, v.asValueVector().size());

  Value m(ValueMap{{"inner", Value("kept")}});
  // The same rule for a move: the string must leave the inner element before the map around it is
  // destroyed.
  m = std::move(m.asValueMap()["inner"]);
  EXPECT_EQ("kept", m.asString());

  Value s(ValueVector{Value("abc")});
  s = s.asValueVector()[0].asString();
  EXPECT_EQ("abc", s.asString());
}

TEST(Value, TypeChangesReleaseAndReset) {
  Value v("abc");
  v = 3;
  EXPECT_EQ(Value::Type::INTEGER, v.getType());
  // Going to another type drops the integer and leaves an empty container that can be filled at
  // once, as the lines below do.
  v.reset(Value::Type::MAP);
  EXPECT_EQ(Value::Type::MAP, v.getType());
  EXPECT_TRUE(v.asValueMap().empty());
  v.asValueMap()["k"] = Value(1);
  v.reset(Value::Type::MAP);  // same type: unchanged
  EXPECT_EQ(1u, v.asValueMap().size());
  v.clear();
  EXPECT_TRUE(v.isNull());
  EXPECT_EQ(Value::Type::NONE, Value::Null.getType());
}

TEST(Value, ConstAccessorsOfOtherTypesGiveEmptyContainers) {
  // The const matters: it selects the read-only accessors, which give an empty container when the
  // stored type does not match.
  const Value v(3);
  EXPECT_TRUE(v.asValueVector().empty());
  EXPECT_TRUE(v.asValueMap().empty());
  EXPECT_TRUE(v.asIntKeyMap().empty());
}

// The whole text stands between two newlines, and each level adds one tab. Vector elements are
// labelled with their index and map entries with their key. A nested container starts on a new
// line after its label, so the space behind "0:" stays at the end of that line. The maps hold one
// entry each, which keeps iteration order out of the expected text.
TEST(Value, Description) {
  static const struct {
    const char* name;
    Value v;
    const char* text;
  } cases[] = {
      {"int", Value(1), "\n1\n"},
      {"map", Value(ValueMap{{"a", Value(1)}}), "\n{\n\ta: 1\n}\n"},
      {"vector", Value(ValueVector{Value("x"), Value(true)}), "\n[\n\t0: x\n\t1: true\n]\n"},
      {"nested", Value(ValueVector{Value(ValueMap{{"k", Value(2)}})}),
       "\n[\n\t0: \n\t{\n\t\tk: 2\n\t}\n]\n"},
      {"int key map", Value(ValueMapIntKey{{7, Value("s")}}), "\n{\n\t7: s\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.v.getDescription()) << c.name;
}
