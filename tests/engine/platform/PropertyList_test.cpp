/*
 * Checks the property-list parser and writer directly on PlistNode trees. One test parses each
 * kind of element, one feeds malformed documents, and one builds a tree, writes it, parses the
 * text and compares the two. A node's kind tells which of its fields holds the value; strings and
 * data share the text field.
 */
#include "engine/platform/PropertyList.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ge::PlistNode;

bool parse(const std::string& xml, PlistNode* root) {
  return ge::parsePropertyList(xml.data(), xml.size(), root);
}

std::string wrap(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + body +
         "</plist>";
}

TEST(PropertyList, ParsesEveryKind) {
  PlistNode root;
  ASSERT_TRUE(parse(wrap("<dict><key>s</key><string> a&amp;b\n </string>"
                         "<key>i</key><integer>-42</integer>"
                         "<key>big</key><integer>18446744073709551615</integer>"
                         "<key>r</key><real>1.5</real>"
                         "<key>t</key><true/><key>f</key><false/>"
                         "<key>d</key><data>\n\tAAEC\n\t/w==\n</data>"
                         "<key>when</key><date>2024-01-02T03:04:05Z</date>"
                         "<key>a</key><array><string>x</string><dict/></array>"
                         "<key>e</key><string/></dict>"),
                    &root));
  ASSERT_EQ(PlistNode::Kind::Dictionary, root.kind);
  // Keys keep the document's order; they are not sorted.
  EXPECT_EQ((std::vector<std::string>{"s", "i", "big", "r", "t", "f", "d", "when", "a", "e"}),
            root.keys);
  // Entities are decoded, but the white space around the text is kept.
  EXPECT_EQ(" a&b\n ", root.find("s")->text);
  EXPECT_EQ(-42, root.find("i")->integer);
  EXPECT_EQ(-1, root.find("big")->integer);  // the bits of 2^64-1
  EXPECT_EQ(1.5, root.find("r")->real);
  EXPECT_TRUE(root.find("t")->boolean);
  EXPECT_EQ(PlistNode::Kind::Boolean, root.find("f")->kind);
  // The Base64 groups AAEC and /w== decode to 00 01 02 and ff, with the line breaks and tabs
  // between them ignored. The explicit length is needed because the data starts with a zero byte.
  EXPECT_EQ(std::string("\x00\x01\x02\xff", 4), root.find("d")->text);
  EXPECT_EQ(PlistNode::Kind::Date, root.find("when")->kind);
  EXPECT_EQ(2u, root.find("a")->children.size());
  // A self-closing string is present and empty, not missing.
  EXPECT_EQ("", root.find("e")->text);
}

TEST(PropertyList, RefusesMalformedInput) {
  static const char* const cases[] = {
      "",
      "<plist><dict><key>a</key></dict></plist>",         // key without value
      "<plist><dict><string>a</string></dict></plist>",   // value without key
      "<plist><integer>12x</integer></plist>",
      "<plist><real>abc</real></plist>",
      "<plist><unknown/></plist>",
      "<plist><dict>",                                   // not well formed
      "<plist></plist>",
  };
  for (const char* xml : cases) {
    // The filled root shows that a failed parse leaves the caller's node untouched.
    PlistNode root = PlistNode::makeString("kept");
    EXPECT_FALSE(parse(xml, &root)) << xml;
    EXPECT_EQ("kept", root.text) << xml;
  }
}

TEST(PropertyList, WriteThenParseKeepsEverything) {
  PlistNode root = PlistNode::makeDictionary();
  root.set("text", PlistNode::makeString("line1\r\nline2 <&> \xC3\xA9"));
  root.set("n", PlistNode::makeInteger(-7));
  root.set("x", PlistNode::makeReal(0.1));
  root.set("f", PlistNode::makeReal(static_cast<float>(0.1f), true));
  root.set("yes", PlistNode::makeBoolean(true));
  // The length is passed because the first byte is zero and would end a C string.
  root.set("blob", PlistNode::makeData("\0\1\2", 3));
  PlistNode list = PlistNode::makeArray();
  list.children.push_back(PlistNode::makeDictionary());
  list.children.push_back(PlistNode::makeArray());
  root.set("list", list);
  root.set("n", PlistNode::makeInteger(8));  // replaced in place

  const std::string xml = ge::writePropertyList(root);
  // The writer must pick the short form that still reads back as the same double, not 0.1 padded
  // with further digits.
  EXPECT_NE(std::string::npos, xml.find("<real>0.1</real>")) << xml;
  PlistNode back;
  ASSERT_TRUE(parse(xml, &back)) << xml;
  EXPECT_EQ(root.keys, back.keys);
  // Parsers fold a plain CR LF into LF, so this passes only if the writer escapes the CR.
  EXPECT_EQ("line1\r\nline2 <&> \xC3\xA9", back.find("text")->text);
  EXPECT_EQ(8, back.find("n")->integer);
  EXPECT_EQ(0.1, back.find("x")->real);
  // Compared as float, since the decimal text is read as a double that need not equal the widened
  // 0.1f.
  EXPECT_EQ(0.1f, static_cast<float>(back.find("f")->real));
  EXPECT_TRUE(back.find("yes")->boolean);
  EXPECT_EQ(std::string("\0\1\2", 3), back.find("blob")->text);
  EXPECT_EQ(2u, back.find("list")->children.size());
  // erase tells whether the key was there, so the second call returns false. find gives null for
  // an absent key, so its result may be dereferenced only when the key is known to exist.
  EXPECT_TRUE(back.erase("n"));
  EXPECT_FALSE(back.erase("n"));
  EXPECT_EQ(nullptr, back.find("n"));
}

}  // namespace
