/*
 * Checks the editing model behind the text box without any window: text, caret, selection and
 * length limit. One test runs a table of single edits on a fresh object and compares the returned
 * flag, text, caret and selection. The other walks one object through a chain of caret moves,
 * where each step starts from the state the previous one left. Caret positions count characters,
 * while the limit counts UTF-16 units.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/ui/UIEditBox/EditBoxText.h"

namespace {

using ge::ui::EditBoxText;

const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
// One character in two bytes, which tells character counts from byte counts.
const std::string kEAcute = "\xC3\xA9";

TEST(EditBoxText, EditsAndTheLengthLimit) {
  const struct {
    const char* name;
    // In UTF-16 units; -1 means no limit, while 0 refuses all input.
    int maxLength;
    std::string start;
    // Returns what the editing call returned, which must tell whether the text changed.
    std::function<bool(EditBoxText&)> edit;
    bool changed;
    // A refused edit leaves text and caret as they were. Over the limit, an edit passes if it
    // makes the text shorter: with limit 2, "abcd" with "cd" replaced by "x" becomes "abx", still
    // 3 units but less than 4.
    std::string want;
    // In characters: "abc" and one four-byte character give 4, not 7.
    size_t caret;
  } cases[] = {
      {"typed at the end", -1, "ab", [](EditBoxText& t) { return t.insert("c"); }, true, "abc", 3},
      {"typed in the middle", -1, "ac",
       [](EditBoxText& t) { t.moveLeft(false); return t.insert("b"); }, true, "abc", 2},
      {"a non-BMP character fills a 5-unit limit with 3 more", 5, "abc",
       [](EditBoxText& t) { return t.insert(kGrin); }, true, "abc" + kGrin, 4},
      {"and a sixth unit is refused", 5, "abc" + kGrin,
       [](EditBoxText& t) { return t.insert("d"); }, false, "abc" + kGrin, 4},
      {"one unit left: a non-BMP character does not fit", 5, "abcd",
       [](EditBoxText& t) { return t.insert(kGrin); }, false, "abcd", 4},
      {"a paste past the limit is refused whole", 5, "ab",
       [](EditBoxText& t) { return t.insert("cdefg"); }, false, "ab", 2},
      {"limit 0 takes nothing", 0, "", [](EditBoxText& t) { return t.insert("a"); }, false, "", 0},
      {"a text set past the limit can still be shortened", 2, "abcd",
       [](EditBoxText& t) { return t.deleteBackward(); }, true, "abc", 3},
      {"replacing a selection by a shorter text past the limit", 2, "abcd",
       [](EditBoxText& t) { t.moveLeft(true); t.moveLeft(true); return t.insert("x"); }, true,
       "abx", 3},
      {"backspace removes a whole non-BMP character", -1, "a" + kGrin,
       [](EditBoxText& t) { return t.deleteBackward(); }, true, "a", 1},
      {"backspace at the start", -1, "ab",
       [](EditBoxText& t) { t.moveHome(false); return t.deleteBackward(); }, false, "ab", 0},
      {"delete forward", -1, "ab" + kEAcute,
       [](EditBoxText& t) { t.moveLeft(false); return t.deleteForward(); }, true, "ab", 2},
      {"delete forward at the end", -1, "ab", [](EditBoxText& t) { return t.deleteForward(); },
       false, "ab", 2},
      {"select all and type replaces", -1, "old",
       [](EditBoxText& t) { t.selectAll(); return t.insert("n"); }, true, "n", 1},
      {"select all and backspace clears", -1, "old",
       [](EditBoxText& t) { t.selectAll(); return t.deleteBackward(); }, true, "", 0},
      {"control characters are dropped", -1, "",
       [](EditBoxText& t) { return t.insert("a\nb\tc\x7f"); }, true, "abc", 3},
      {"only control characters: no edit", -1, "x", [](EditBoxText& t) { return t.insert("\n"); },
       false, "x", 1},
      {"invalid UTF-8 is refused", -1, "x", [](EditBoxText& t) { return t.insert("\xFF"); }, false,
       "x", 1},
  };
  for (const auto& c : cases) {
    EditBoxText t;
    // The text comes before the limit so that a row can start with more than the limit allows. It
    // also leaves the caret at the end, where the rows expect it.
    t.setText(c.start);
    t.setMaxLength(c.maxLength);
    EXPECT_EQ(c.changed, c.edit(t)) << c.name;
    EXPECT_EQ(c.want, t.text()) << c.name;
    EXPECT_EQ(c.caret, t.caret()) << c.name;
    // An edit that used a selection must also have cleared it.
    EXPECT_FALSE(t.hasSelection()) << c.name;
  }
}

TEST(EditBoxText, CaretSelectionAndMasks) {
  EditBoxText t;
  t.setText("h" + kEAcute + "llo");
  EXPECT_EQ(5u, t.caret()) << "characters, not bytes";
  EXPECT_EQ(5u, t.utf16Length());
  t.moveHome(false);
  // Extends from 0 to 2, which covers two characters but three bytes.
  t.moveRight(true);
  t.moveRight(true);
  EXPECT_EQ("h" + kEAcute, t.selectedText());
  EXPECT_EQ(0u, t.selectionStart());
  EXPECT_EQ(2u, t.selectionEnd());
  // With a selection of 0..2 a plain left goes to 0, and not one step back from the caret at 2 to
  // 1.
  t.moveLeft(false);
  EXPECT_EQ(0u, t.caret()) << "a plain move leaves a selection at its near edge";
  EXPECT_FALSE(t.hasSelection());
  // Selects 0..5 from the caret at 0; the step back then shrinks the selection to 0..4.
  t.moveEnd(true);
  t.moveLeft(true);
  EXPECT_EQ("h" + kEAcute + "ll", t.selectedText());
  // Drops the selection at its right edge, 4, without a further step.
  t.moveRight(false);
  EXPECT_EQ(4u, t.caret());
  t.moveRight(false);
  t.moveRight(false);
  EXPECT_EQ(5u, t.caret()) << "stops at the end";

  // A null mask yields the text itself; otherwise the mask is repeated once per character.
  EXPECT_EQ("h" + kEAcute, t.prefix(2, nullptr));
  EXPECT_EQ("**", t.prefix(2, "*"));
  EXPECT_EQ("*****", t.prefix(99, "*")) << "one mask per character, at most the length";

  t.setText(kGrin + kGrin);
  EXPECT_EQ(2u, t.length());
  EXPECT_EQ(4u, t.utf16Length());
  // A lead byte without its continuation. The text becomes empty; the earlier one is not kept.
  t.setText("\xC3");
  EXPECT_EQ("", t.text()) << "a broken text is not taken";
}

}  // namespace
