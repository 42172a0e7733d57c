/*
 * Checks the KyUI text helpers, along with hashing, string objects, matrix conversion, node name
 * lookup and the start and end of the library. Most tests walk a table of inputs and expected
 * results and print the input on failure, so a new case is just a new row. The GB18030 test takes
 * its expected text from the iconv program instead. The library tests pair initLibrary() with
 * releaseLibrary(), since the started state and the data manager are shared by the whole process.
 */
#include "public/kyui/KyStringFunctions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/2d/Node.h"
#include "engine/base/__String.h"
#include "public/kyui/CityHash64.h"
#include "public/kyui/KyDataManager.h"
#include "public/kyui/KyLibrary.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

// The brackets make empty pieces visible: "a" and "" give "[a][]", while no pieces at all give "".
std::string joined(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& p : pieces) out += "[" + p + "]";
  return out;
}

}  // namespace

TEST(KyStrings, Split) {
  // Empty text gives no piece, yet a delimiter at either end gives an empty one. In "1::2::::3"
  // the four colons are two delimiters with an empty piece between them.
  static const struct { const char* text; const char* delimiter; const char* pieces; } cases[] = {
      {"", ",", ""},
      {"a,b,,c", ",", "[a][b][][c]"},
      {"a,", ",", "[a][]"},
      {",a", ",", "[][a]"},
      {"abc", ",", "[abc]"},
      {"1::2::::3", "::", "[1][2][][3]"},
  };
  for (const auto& c : cases) {
    // Starts with an entry to show that splitString() replaces the old contents rather than adding
    // to them.
    std::vector<std::string> pieces = {"left over"};
    KyUI::splitString(c.text, c.delimiter, pieces);
    EXPECT_EQ(c.pieces, joined(pieces)) << '"' << c.text << '"';
  }
}

TEST(KyStrings, ReplaceAndTrim) {
  std::string text = "aaa";
  // The replacement contains the text searched for, so the search must go on behind what was
  // inserted. Scanning it again would never end.
  EXPECT_EQ("aaaaaa", KyUI::replaceAll(text, "a", "aa"));
  text = "x.y.z";
  // The dot stands for itself here and is no pattern character.
  EXPECT_EQ("x--y--z", KyUI::replaceAll(text, ".", "--"));
  static const struct { const char* in; const char* both; const char* left; const char* right; } cases[] = {
      {" \t\r\n\v\f", "", "", ""},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"ab", "ab", "ab", "ab"},
  };
  for (const auto& c : cases) {
    // Each trim function gets its own copy, so a change made by one cannot reach the next.
    std::string both = c.in, left = c.in, right = c.in;
    EXPECT_EQ(c.both, KyUI::trimString(both)) << '"' << c.in << '"';
    EXPECT_EQ(c.left, KyUI::trimLeft(left)) << '"' << c.in << '"';
    EXPECT_EQ(c.right, KyUI::trimRight(right)) << '"' << c.in << '"';
  }
}

TEST(KyStrings, FormatFloatAndFormat) {
  // The value is rounded to the given decimals, then trailing zeros and a bare point go: 2.50
  // gives "2.5". Zeros before the point must stay, as in "10" and "100". At three decimals -0.0004
  // rounds to -0.000, which keeps its sign and becomes "-0".
  static const struct { int decimals; float value; const char* text; } cases[] = {
      {2, 3.0f, "3"}, {2, 2.50f, "2.5"}, {0, 10.0f, "10"}, {3, -0.0004f, "-0"},
      {3, 1.5f, "1.5"}, {3, 0.0f, "0"}, {1, 100.0f, "100"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text, KyUI::formatFloat(c.decimals, c.value)) << c.decimals << " " << c.value;

  EXPECT_EQ("7-x-0.50", KyUI::format("%d-%s-%.2f", 7, "x", 0.5));
  EXPECT_EQ("-12", KyUI::intToString(-12));
  // Longer than the limit, so the result is cut to exactly kFormatLimit characters. The next case,
  // exactly at the limit, must lose nothing.
  const std::string big(70000, 'q');
  EXPECT_EQ(static_cast<size_t>(KyUI::kFormatLimit), KyUI::format("%s", big.c_str()).size());
  const std::string exact(KyUI::kFormatLimit, 'r');
  EXPECT_EQ(exact, KyUI::format("%s", exact.c_str()));
}

TEST(KyStrings, Validation) {
  // The last row has a part too large for a 64-bit integer, so a number that overflows must not
  // wrap around into the valid range of 0 to 255.
  static const struct { const char* text; bool ipv4; } addresses[] = {
      {"192.168.1.1", true}, {"192.168.1.256", false}, {"192.168.1.", false},
      {"192.168.1", false},  {"1..2.3", true},         {"", false},
      {"010.1.1.1", true},   {"1.2.3.4.5", false},     {"a.b.c.d", false},
      {"99999999999999999999.1.1.1", false},
  };
  for (const auto& c : addresses) EXPECT_EQ(c.ipv4, KyUI::isValidIPv4(c.text)) << '"' << c.text << '"';

  // Only digits count, so a minus sign fails. Empty text passes because it holds no other
  // character.
  static const struct { const char* text; bool number; } numbers[] = {{"", true}, {"0123", true}, {"12a", false}, {"-1", false}};
  for (const auto& c : numbers) EXPECT_EQ(c.number, KyUI::isNumberString(c.text)) << '"' << c.text << '"';

  static const struct { const char* text; bool ok; } emails[] = {
      {"ann.lee_1@example.com", true},
      {"a-b@mail.exam.co", true},         // one more dot part
      {"a@example.c", false},             // dot part of one character
      {"a@my-host.com", false},           // minus in the host word
      {"a@x.example.co.uk", false},       // three dot parts after the host word
      {"a b@example.com", false},
      {"a@example.museum1", false},       // six characters
      {"@example.com", false},
  };
  for (const auto& c : emails) EXPECT_EQ(c.ok, KyUI::isValidEmail(c.text)) << '"' << c.text << '"';

  // Unlike isNumberString(), this check refuses empty text.
  static const struct { const char* text; bool ok; } passwords[] = {{"", false}, {"abc_1.2-3", true}, {" ", false}, {"pa$$", false}};
  for (const auto& c : passwords) EXPECT_EQ(c.ok, KyUI::isValidPassword(c.text)) << '"' << c.text << '"';
}

// Samples converted as iconv(1) converts them; invalid input comes back unchanged.
TEST(KyStrings, Gb18030AgainstIconv) {
  if (!zxtest::haveProgram("iconv")) GTEST_SKIP() << "no iconv";
  const std::vector<std::string> samples = {
      "\xd5\xc5\xc8\xfd",          // two hanzi
      "ABC \xb1\xb1\xbe\xa9 123",  // mixed with ASCII
      "\x81\x30\x81\x30",          // a four-byte sequence
      "",
  };
  zxtest::TempDir tmp;
  for (const std::string& s : samples) {
    ASSERT_TRUE(zxtest::writeFile(tmp.file("in"), s));
    // The sample reaches iconv through a file, so the shell never has to quote its raw bytes.
    const zxtest::RunResult r =
        zxtest::run({"sh", "-c", "iconv -f GB18030 -t UTF-8 < " + tmp.file("in")});
    ASSERT_EQ(0, r.exitCode) << r.output;
    EXPECT_EQ(r.output, KyUI::gb18030ToUTF8(s));
  }
  const std::string cut = "\xd5";  // a sequence cut short
  EXPECT_EQ(cut, KyUI::gb18030ToUTF8(cut));
  const std::string bad = "A\xff\xff";
  EXPECT_EQ(bad, KyUI::gb18030ToUTF8(bad));
}

TEST(KyStrings, HashAndObjects) {
  EXPECT_EQ("11160318154034397263", KyUI::hashString(""));
  // Both functions must agree on the same text.
  EXPECT_EQ(KyUI::hashText("1.2.3"), KyUI::hashString("1.2.3"));

  EXPECT_EQ(42, KyUI::getIntValue(KyUI::createStringObject(42)));
  EXPECT_STREQ("abc", KyUI::getCString(KyUI::createStringObject("abc")));
  EXPECT_EQ("x y", KyUI::toStdString(KyUI::createStringObject(std::string("x y"))));
  // The cast picks the overload for string objects, since a bare nullptr would not say which one
  // is meant.
  EXPECT_EQ(0, KyUI::getIntValue(static_cast<ge::__String*>(nullptr)));
  // Parsing stops at the first character that is no digit, and text without leading digits gives
  // 0.
  EXPECT_EQ(12, KyUI::getIntValue(std::string("12ab")));
  EXPECT_EQ(0, KyUI::getIntValue(std::string("ab")));
  EXPECT_EQ("", KyUI::toStdString(static_cast<const char*>(nullptr)));
}

TEST(KyStrings, MatrixFromRowMajor) {
  float v[16];
  // Every element gets a different value, so a swapped row and column shows. Row 1, column 2 holds
  // 6 and must end up in m[2 * 4 + 1], which is m[9].
  for (int i = 0; i < 16; ++i) v[i] = static_cast<float>(i);
  const ge::Mat4 m = KyUI::matrixFromRowMajor(v);
  // Row r, column c is value r*4+c; storage is column-major.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(static_cast<float>(r * 4 + c), m.m[c * 4 + r]);
}

TEST(KyStrings, AncestorNamed) {
  ge::Node* root = ge::Node::create();
  ge::Node* middle = ge::Node::create();
  ge::Node* leaf = ge::Node::create();
  root->setName("panel");
  root->addChild(middle);
  middle->addChild(leaf);
  EXPECT_TRUE(KyUI::hasAncestorNamed(leaf, "panel"));
  // The whole name has to match; a prefix is not enough.
  EXPECT_FALSE(KyUI::hasAncestorNamed(leaf, "pane"));
  EXPECT_FALSE(KyUI::hasAncestorNamed(nullptr, "panel"));
  // The search begins with the node itself, so root matches although it has no parent.
  EXPECT_TRUE(KyUI::hasAncestorNamed(root, "panel"));
}

TEST(KyLibrary, StartsOnceAndEndsWithoutSingletons) {
  KyUI::initLibrary();
  // Starts are not counted: after two of them, the single release below already ends the library.
  KyUI::initLibrary();
  EXPECT_TRUE(KyUI::isLibraryStarted());
  // The field width asks for 70000 characters, so the limit applies to padding as well.
  EXPECT_EQ(static_cast<size_t>(KyUI::kFormatLimit), KyUI::format("%70000d", 1).size());
  KyUI::releaseLibrary();  // no notification centre was ever made
  EXPECT_FALSE(KyUI::isLibraryStarted());
  // Releasing a library that has already ended must be harmless.
  KyUI::releaseLibrary();
}

// The library's end releases what the data manager holds.
TEST(KyLibrary, EndReleasesTheDataManagersObjects) {
  // Counts destructions in an int outside the object, which can still be read once the object is
  // gone.
  struct Counted : ge::Ref {
    explicit Counted(int* gone) : gone_(gone) {}
    ~Counted() override { ++*gone_; }
    int* gone_;
  };
  int gone = 0;
  auto* first = new Counted(&gone);
  auto* second = new Counted(&gone);
  KyUI::initLibrary();
  KyUI::KyDataManager* data = KyUI::KyDataManager::getInstance();
  data->setObject("series", first);
  data->setObject("study", second);
  // With the creator's references dropped, only the data manager keeps the two objects alive.
  first->release();
  second->release();
  EXPECT_EQ(first, data->getObject("series"));
  // The second object is now held under both names, so clearing "study" below must not destroy it.
  data->setObject("series", second);  // replaces and releases the first
  EXPECT_EQ(1, gone);
  EXPECT_EQ(second, data->getObject("series"));
  // Setting null empties the name.
  data->setObject("study", nullptr);
  EXPECT_EQ(nullptr, data->getObject("study"));
  EXPECT_EQ(1, gone) << "still held under the other name";
  // Drops the last reference to the second object. The data pointer must not be used after this.
  KyUI::releaseLibrary();
  EXPECT_EQ(2, gone);
  // Looks without creating; getInstance() would make a new manager here.
  EXPECT_EQ(nullptr, KyUI::KyDataManager::peekInstance());
}
