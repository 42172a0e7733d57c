/*
 * Holds the text as code points in chars_ with a UTF-8 copy in utf8_, and the selection as two
 * indices, caret_ and anchor_, that are equal when nothing is selected. Inserting and deleting
 * both end in replaceSelection, which changes the characters, collapses the selection and renews
 * the copy. The moves touch the indices alone and keep them within the text.
 */
#include "engine/ui/UIEditBox/EditBoxText.h"

#include "engine/base/StringUtils.h"

namespace ge {
namespace ui {

namespace {

bool decode(const std::string& utf8, std::u32string* out) {
  // A code point takes at least one byte, so one slot per byte is enough. The converter moves
  // cursor past the last one written, which gives the real length; a failure leaves out untouched.
  std::u32string chars(utf8.size(), U'\0');
  void* cursor = &chars[0];
  if (!utf8.empty() &&
      !StringUtils::convertUTF8ToWide(4, utf8.data(), utf8.size(), &cursor, nullptr))
    return false;
  chars.resize(utf8.empty() ? 0 : static_cast<char32_t*>(cursor) - chars.data());
  out->swap(chars);
  return true;
}

std::string encode(const char32_t* chars, size_t n) {
  // UTF-8 needs at most four bytes per code point; the unused rest is cut off afterwards.
  std::string out(n * 4, '\0');
  char* cursor = &out[0];
  for (size_t i = 0; i < n; ++i) StringUtils::convertCodePointToUTF8(chars[i], &cursor);
  out.resize(cursor - out.data());
  return out;
}

size_t units(const std::u32string& chars) {
  size_t n = 0;
  // Code points above 0xFFFF take a surrogate pair in UTF-16, so U+1F600 counts two.
  for (char32_t c : chars) n += c > 0xFFFF ? 2 : 1;
  return n;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

void EditBoxText::setText(const std::string& utf8) {
  if (!decode(utf8, &chars_)) chars_.clear();
  updateUtf8();
  caret_ = anchor_ = chars_.size();
}

void EditBoxText::updateUtf8() { utf8_ = encode(chars_.data(), chars_.size()); }

size_t EditBoxText::utf16Length() const { return units(chars_); }

bool EditBoxText::insert(const std::string& utf8) {
  std::u32string with;
  if (!decode(utf8, &with)) return false;
  std::u32string clean;
  for (char32_t c : with)
    if (!isControl(c)) clean.push_back(c);
  // Input that is empty after cleaning still deletes a selection.
  if (clean.empty() && !hasSelection()) return false;
  // The edit is tried on a copy, so a refusal leaves the text and selection alone.
  std::u32string next = chars_;
  next.replace(selectionStart(), selectionEnd() - selectionStart(), clean);
  const size_t nextUnits = units(next);
  // With a limit of 5 and a text of 8 units from setText, replacing three characters by one gives
  // 6: over the limit but shorter than before, so it is taken.
  if (maxLength_ >= 0 && nextUnits > static_cast<size_t>(maxLength_) &&
      nextUnits > units(chars_))
    return false;
  replaceSelection(clean);
  return true;
}

void EditBoxText::replaceSelection(const std::u32string& with) {
  const size_t start = selectionStart();
  chars_.replace(start, selectionEnd() - start, with);
  caret_ = anchor_ = start + with.size();
  updateUtf8();
}

bool EditBoxText::deleteBackward() {
  if (!hasSelection()) {
    if (caret_ == 0) return false;
    // Selects the one character before the caret, so that the same replacement removes it.
    anchor_ = caret_ - 1;
  }
  replaceSelection(std::u32string());
  return true;
}

bool EditBoxText::deleteForward() {
  if (!hasSelection()) {
    if (caret_ == chars_.size()) return false;
    anchor_ = caret_ + 1;
  }
  replaceSelection(std::u32string());
  return true;
}

void EditBoxText::moveTo(size_t position, bool extend) {
  caret_ = position < chars_.size() ? position : chars_.size();
  if (!extend) anchor_ = caret_;
}

void EditBoxText::moveLeft(bool extend) {
  if (!extend && hasSelection())
    moveTo(selectionStart(), false);
  else
    moveTo(caret_ > 0 ? caret_ - 1 : 0, extend);
}

void EditBoxText::moveRight(bool extend) {
  if (!extend && hasSelection())
    moveTo(selectionEnd(), false);
  else
    moveTo(caret_ < chars_.size() ? caret_ + 1 : caret_, extend);
}

void EditBoxText::moveHome(bool extend) { moveTo(0, extend); }
void EditBoxText::moveEnd(bool extend) { moveTo(chars_.size(), extend); }

void EditBoxText::selectAll() {
  // The caret goes to the end, so extending left afterwards shrinks the selection from the right.
  anchor_ = 0;
  caret_ = chars_.size();
}

std::string EditBoxText::selectedText() const {
  return encode(chars_.data() + selectionStart(), selectionEnd() - selectionStart());
}

std::string EditBoxText::prefix(size_t n, const char* mask) const {
  if (n > chars_.size()) n = chars_.size();
  if (mask == nullptr) return encode(chars_.data(), n);
  std::string out;
  for (size_t i = 0; i < n; ++i) out += mask;
  return out;
}

}  // namespace ui
}  // namespace ge
