#pragma once
#include <cstddef>
#include <string>

namespace ge {
namespace ui {

/// The text of an engine-drawn edit box with its caret and selection, counted in
/// characters (code points). The length limit counts UTF-16 units, so a character
/// outside the basic plane counts two; an edit that would make the text longer than the
/// limit is refused whole, one that shortens it is always taken. Plain value; no GL.
class EditBoxText {
 public:
  /// Replaces the text (not limited); caret at the end, no selection. Invalid UTF-8
  /// gives an empty text.
  void setText(const std::string& utf8);
  const std::string& text() const { return utf8_; }
  /// Negative: no limit.
  void setMaxLength(int units) { maxLength_ = units; }
  int maxLength() const { return maxLength_; }

  /// Replaces the selection (or inserts at the caret) with utf8, without its control
  /// characters. False, and nothing changed, when the text would not change or would
  /// pass the limit, or when utf8 is not valid UTF-8.
  bool insert(const std::string& utf8);
  /// Removes the selection, else the character before (after) the caret; false when
  /// nothing was removed.
  bool deleteBackward();
  bool deleteForward();

  /// Caret moves; extend keeps the anchor and grows or shrinks the selection. A plain
  /// left or right move out of a selection lands at its near edge.
  void moveLeft(bool extend);
  void moveRight(bool extend);
  void moveHome(bool extend);
  void moveEnd(bool extend);
  void selectAll();
  /// Caret to a character position (clamped to the length).
  void moveTo(size_t position, bool extend);

  /// Caret and selection in characters; the selection is [selectionStart, selectionEnd).
  size_t caret() const { return caret_; }
  size_t selectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
  size_t selectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
  bool hasSelection() const { return caret_ != anchor_; }
  std::string selectedText() const;
  size_t length() const { return chars_.size(); }
  /// UTF-16 units of the text.
  size_t utf16Length() const;

  /// The first n characters as UTF-8, or n copies of mask.
  std::string prefix(size_t n, const char* mask) const;

 private:
  void replaceSelection(const std::u32string& with);
  void updateUtf8();

  std::u32string chars_;
  std::string utf8_;
  size_t caret_ = 0;
  size_t anchor_ = 0;  // the other end of the selection
  int maxLength_ = -1;
};

}  // namespace ui
}  // namespace ge
